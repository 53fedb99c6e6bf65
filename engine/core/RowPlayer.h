// The code a row step runs, and the parsers it runs in: the formulas of the cells the slots reach
// (the playback parser), the row and frame parts of the song's effect macros (a parser each),
// the song's MIDI event handlers (a parser each; the last one also runs the live link's code),
// the pattern's code block; the row and frame sections split from the song's code, the playing
// note's copy of its cell for frame code; the playback requests code leaves behind and the MIDI
// it produces.
//
// Audio thread, under the song's lock that block processing holds (the event handlers also under
// the MIDI exchange's lock); prepareSongCode also on the editing thread holding the song's lock,
// so that the audio thread finds the sections split and compiled. Nothing here allocates on the
// audio thread once the song's code is prepared.
#pragma once

#include "engine/formula/MidiQueues.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace TQ {

struct DUVorudEffect;
class DUVorudRow;
class FormulaContext;
class Global;
class MasterBus;
class MidiDevices;
class Module;
class Pattern;
class PlaybackSlot;
class SlotTable;
class Transport;
namespace Formula {
class BlockWork;
class DUVorudParser;
}  // namespace Formula

/// What code in a row step works on, handed in by the engine (once for a row step, which begins
/// the formula context its cells' code runs in; else for each call): the song, the slots, the
/// shared services, the transport, the objects code reaches (the master bus's synthesizer and
/// guitars), the MIDI devices, the MIDI exchange, the block's unfinished work and the formula
/// context. Any pointer but the song's, the exchange's, the work's and the context's may be null.
struct RowScope {
    Module* module = nullptr;
    SlotTable* slots = nullptr;
    Global* global = nullptr;
    Transport* transport = nullptr;
    const MasterBus* master = nullptr;
    MidiDevices* devices = nullptr;
    MidiQueues* midi = nullptr;
    Formula::BlockWork* work = nullptr;
    FormulaContext* context = nullptr;

    /// Hands the code about to run in `code` (a formula context) what it reaches of the engine:
    /// the synthesizer and the guitars, the MIDI exchange and the block's work.
    void bind(FormulaContext& code) const;
};

class RowPlayer {
public:
    static constexpr int kMacroParsers = 10;
    static constexpr int kEventParsers = 4;
    /// Compiled texts kept: cell formulas of the playback parser; each macro and event parser.
    static constexpr int kPlaybackCodeCache = 16384;
    static constexpr int kMacroCodeCache = 16;

    RowPlayer();
    ~RowPlayer();
    RowPlayer(const RowPlayer&) = delete;
    RowPlayer& operator=(const RowPlayer&) = delete;

    /// A full engine's parsers (with their compile caches and the constants their runs are
    /// given) and the macro scratch row. Engine construction.
    void makeParsers();
    /// The playback, macro and event parsers go (before the shared parser is released).
    void releaseParsers();

    /// The playback parser (cell formulas, texts evaluated for events); macro parser 0-9; event
    /// parser 0-3 (note on, note off, controller, the live link's code).
    Formula::DUVorudParser& playbackParser() { return *playback_; }
    const Formula::DUVorudParser& playbackParser() const { return *playback_; }
    Formula::DUVorudParser& macroParser(int k) { return *macros_[static_cast<std::size_t>(k)]; }
    const Formula::DUVorudParser& macroParser(int k) const { return *macros_[static_cast<std::size_t>(k)]; }
    Formula::DUVorudParser& eventParser(int k) { return *events_[static_cast<std::size_t>(k)]; }

    /// After the song's own code (effect macros, event handlers) changed, and before playback:
    /// splits each member into its sections and compiles them in the parsers that run them.
    void prepareSongCode(const Module* song);
    /// The formulas of a slot's cell at its row, then its effect macro's row part. False only
    /// when the slot has no pattern.
    bool evaluateRowCell(const RowScope& scope, PlaybackSlot& slot, int channel, int frame);
    /// The frame parts of the effect macros of the notes playing in the slot, and the sub-rows
    /// of the tick.
    void runMacroFrames(const RowScope& scope, PlaybackSlot& slot, int frame);
    /// The song's MIDI event handlers over the queued input events; the queue is emptied.
    /// Caller holds the MIDI exchange's lock.
    bool runEventCode(const RowScope& scope, std::vector<MidiQueues::Event>& events);
    /// Runs the pattern's code block once (playback from row 0).
    void runPatternCode(const RowScope& scope, PlaybackSlot& slot, Pattern& pattern);
    /// Carries out the playback requests code queued, for `slot` (null: the first playing slot,
    /// else slot 0). True when it changed what plays.
    bool applyCodeRequests(const RowScope& scope, PlaybackSlot* slot);
    /// Points the formula context at what code outside a row step works on, with an empty string
    /// table: each event's code is a pass of its own.
    void prepareFormulaContext(const RowScope& scope);
    /// Hands the MIDI messages code queued to the MIDI devices (device -1: each keeps its own)
    /// and empties the queue; emptying the queues' own output list frees its system-exclusive
    /// messages too.
    static void flushCodeMidi(MidiQueues& midi, MidiDevices* devices, std::vector<MidiQueues::Record>& queue, int frame,
                              int flag, int device);

private:
    /// The row and frame sections of the song's members 0-12, refreshed only when a member's
    /// text changed, so the audio thread hands the parsers stable texts without copying them.
    struct MemberSections {
        std::string source;
        std::string rows;
        std::string frames;
        bool present = false;
    };
    /// The section (1 rows, 2 frames) of member `member` of the song's formula list; null when
    /// the member is missing or the section empty.
    const std::string* memberSection(const Module* song, int member, int part);
    /// Defines the parameter constants x, y, xy and xx of an effect macro in its parser.
    static void defineMacroParameters(Formula::DUVorudParser& parser, const DUVorudEffect& effect);
    /// Hands the lines code printed on; runs the code's MIDI through flushCodeMidi.
    static void flushCodeOutput(const RowScope& scope, int frame, int device);

    std::unique_ptr<Formula::DUVorudParser> playback_;
    std::array<std::unique_ptr<Formula::DUVorudParser>, kMacroParsers> macros_;
    std::array<std::unique_ptr<Formula::DUVorudParser>, kEventParsers> events_;
    std::array<MemberSections, 13> sections_;
    std::unique_ptr<Formula::DUVorudParser> patternCode_;  // made on first use
    std::unique_ptr<DUVorudRow> macroScratch_;             // the playing note's copy of its cell, for frame code
};

}  // namespace TQ
