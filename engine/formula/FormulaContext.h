// The evaluation context of cell code: the song, pattern and cell an evaluation pass works on,
// the language's variables and per-pass string table, which cells the pass read, and the
// requests the built-ins leave for playback and the editors (a pending jump, the playback
// command ring, queued editor actions). The shared services object holds the one context of the
// process; every parser of the process shares it without a lock, relying on the song lock its
// callers hold while they evaluate.
//
// Nothing here allocates after construction, except pushAction, which copies an action's text
// (editor thread only).
#pragma once

#include "engine/support/Profiler.h"
#include "engine/formula/GraphicsObjects.h"
#include "engine/formula/TypedValue.h"
#include "engine/model/ScoreSelection.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace TQ {

class Module;
class Pattern;
class CodeSlot;
class DUVorudV2;
class MidiQueues;

namespace Formula {
class BlockWork;
class DUVorudParser;
class CodeSynth;
class CodeGuitar;

/// A queued editor action: a dotted command name (kind 1) or a 12-byte key sequence (kind 2).
/// Its room is made when it is constructed and kept when it is cleared, so that code queueing
/// actions on the audio thread does not allocate (command names are far shorter than the room).
class Action {
public:
    enum Kind : int { kEmpty = 0, kText = 1, kBlock = 2 };
    static constexpr int kBlockSize = 12;
    static constexpr std::size_t kTextRoom = 128;

    Action();
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;
    ~Action() { clear(); }

    /// Marks the action empty (its room is kept); harmless on an empty action.
    void clear();
    /// Replaces the payload with a copy of the text / of the block.
    void setText(std::string_view text);
    void setBlock(const std::uint8_t (&block)[kBlockSize]);
    /// The payload of `other` copied into this action (its own released first).
    void copyFrom(const Action& other);

    Kind kind() const { return kind_; }
    const std::string* text() const { return kind_ == kText ? text_.get() : nullptr; }
    const std::uint8_t* block() const { return kind_ == kBlock ? block_.get() : nullptr; }

private:
    Kind kind_ = kEmpty;
    std::unique_ptr<std::string> text_;
    std::unique_ptr<std::uint8_t[]> block_;
};
}  // namespace Formula

class FormulaContext {
public:
    static constexpr std::uint16_t kNoCell = 0xFFFF;
    static constexpr int kAccessPairs = 16384;
    static constexpr int kActions = 128;
    static constexpr int kCommandRing = 64;
    static constexpr int kVariables = Formula::kVariableSlots;
    static constexpr int kStrings = Formula::kStringEntries;
    static constexpr int kStringSize = Formula::kStringEntrySize;

    /// The cell being evaluated: its 32-bit cell code is row << 24 | sub-row << 16 | track << 8
    /// | member.
    struct CellPosition {
        std::uint16_t track = kNoCell;
        std::uint16_t member = 0;  // formula member; 9 = the cell's code
        std::uint16_t row = 0;
        std::uint16_t subRow = 0;

        std::uint32_t cellCode() const { return cellCode(member); }
        std::uint32_t cellCode(int withMember) const {
            return static_cast<std::uint32_t>(row & 0xFF) << 24 | static_cast<std::uint32_t>(subRow & 0xFF) << 16 |
                   static_cast<std::uint32_t>(track & 0xFF) << 8 | static_cast<std::uint32_t>(withMember & 0xFF);
        }
    };

    /// {accessed first, accessed last, evaluating first, evaluating last}: cell codes whose low
    /// byte is 0 for a value read, 6 for an effect read; an evaluating code's low byte is the
    /// member, 0xFF while it is not known yet.
    struct AccessPair {
        std::uint32_t accessedFirst = 0;
        std::uint32_t accessedLast = 0;
        std::uint32_t evaluatingFirst = 0;
        std::uint32_t evaluatingLast = 0;
    };

    /// One queued playback command.
    struct PlaybackCommand {
        std::uint8_t firstTrack = 0;
        std::uint8_t firstRow = 0;
        std::uint8_t lastTrack = 0;
        std::uint8_t lastRow = 0;
        std::uint8_t pattern = 0;
        std::uint8_t command = 0;  // 0 empty, 4 stop
        std::uint8_t spare[2] = {0, 0};
    };
    static_assert(sizeof(PlaybackCommand) == 8);

    //----------------------------------------------------------------------------------------------
    // Requests for the pattern editor and the score view, read and applied after an evaluation.

    /// Move the cursor to a cell and column; track -1 = no request.
    struct CursorRequest {
        std::int16_t track = -1;
        std::int16_t column = 0;
        std::int16_t row = 0;
        std::int16_t subRow = 0;
        std::int16_t pattern = 0;
    };

    /// Select a rectangle of a pattern (flag 1) or clear the selection (flag 255); flag 0 = no
    /// request.
    struct SelectionRequest {
        static constexpr std::uint8_t kNone = 0;
        static constexpr std::uint8_t kSet = 1;
        static constexpr std::uint8_t kClear = 255;
        std::uint8_t firstTrack = 0;
        std::uint8_t firstRow = 0;
        std::uint8_t lastTrack = 0;
        std::uint8_t lastRow = 0;
        std::uint8_t pattern = 0;
        std::uint8_t flag = kNone;
    };

    /// Scroll the view to a position; -1 keeps that coordinate.
    struct ViewRequest {
        std::int32_t track = -1;
        std::int32_t column = -1;
        std::int32_t row = -1;
        std::int32_t subRow = -1;
    };

    /// A rectangle of cells from (first track, first row, first sub-row) to the last ones.
    struct Area {
        std::int32_t firstTrack = 0;
        std::int32_t firstRow = 0;
        std::int32_t firstSubRow = 0;
        std::int32_t lastTrack = 0;
        std::int32_t lastRow = 0;
        std::int32_t lastSubRow = 0;
        std::int32_t pattern = 0;
        bool active = false;
    };

    /// What the score view shows: the tracks and instruments selected, the range of cells, and
    /// a second selection to compare with.
    struct ScoreRequest {
        Score::Selection selection;  // the channels and instruments shown; transpositions stay 0
        Area range;
        Area comparison;

        ScoreRequest() { reset(); }
        /// Every track and instrument selected; no range, no comparison.
        void reset() {
            selection.reset(1, 1);
            range = Area{};
            comparison = Area{};
        }
    };

    /// The routine that animates the texts code draws: none, the routine that changes nothing,
    /// or the wipe that reveals them character by character.
    enum class TextAnimation { None, Still, Wipe };

    /// All fields zero, variables 0, no cell, recording on, no actions, no pending request,
    /// empty command ring.
    FormulaContext();
    FormulaContext(const FormulaContext&) = delete;
    FormulaContext& operator=(const FormulaContext&) = delete;

    /// The context evaluation works in: the shared services object's while it exists, else a
    /// context of the process kept for programs and tests that run code without one. There is
    /// one context per process, so no pointer to it is kept that could outlive the services
    /// object.
    static FormulaContext& current();

    /// Before each evaluation pass: the process's context becomes current; song, slot, slot
    /// table and pattern become null; the cell position is reset; the pass counter and the
    /// string table are emptied, the access pairs too with `clearAccess`; recording is switched
    /// on; the MIDI exchange's incoming and code-output vectors are emptied (waiting at most
    /// 10 ms for it); the parser's busy flag is cleared. Variables, actions and the command ring persist.
    static FormulaContext& begin(Formula::DUVorudParser* parser, bool clearAccess);

    /// Between songs and on stop: cell position and requests reset, string table emptied, the
    /// pass counter zeroed, actions released, the editor requests and the text animation reset,
    /// the pending drawing objects deleted. Editor thread.
    void clear();

    void setSlot(CodeSlot* slot, void* table) {
        playbackSlot = slot;
        slotTable = table;
    }

    /// Records that `evaluating` read `accessed`, when recording is on and room is left.
    void recordAccess(std::uint32_t evaluating, std::uint32_t accessed);
    void recordAccess(std::uint32_t evaluatingFirst, std::uint32_t evaluatingLast, std::uint32_t accessedFirst,
                      std::uint32_t accessedLast);

    /// The next free entry of the playback command ring; "Too many playback commands queued."
    /// (parser error) when it is full (63 queued).
    PlaybackCommand& pushPlaybackCommand();
    /// The oldest queued command, or null when none is queued (an empty entry also gives null).
    const PlaybackCommand* popPlaybackCommand();

    /// Whether a jump to a cell is pending; with `payload` given, also its 40-bit address
    /// payload, and the request is reset to none.
    bool takePendingPlay(std::uint64_t* payload);

    /// Queues a copy of the action; dropped when 128 are queued. Without allocating, so any
    /// thread that holds the song's lock (code queues them on the audio thread too).
    void pushAction(const Formula::Action& action);
    /// The same for a command name / a key sequence, without an action to copy from.
    void pushActionText(std::string_view text);
    void pushActionBlock(const std::uint8_t (&block)[Formula::Action::kBlockSize]);

    /// The variable slot's value; none for slots outside 0..99.
    double variable(std::int64_t slot) const {
        return slot >= 0 && slot < kVariables ? variables[slot] : Formula::noneValue();
    }

    /// Empties the string table (count 0, all bytes 0).
    void clearStrings();

    Module* module = nullptr;
    CodeSlot* playbackSlot = nullptr;
    void* slotTable = nullptr;  // the slot's companion table; opaque to the language
    Pattern* pattern = nullptr;
    Formula::CodeSynth* synth = nullptr;  // the engine's synthesizer while its code runs
    Formula::CodeGuitar* guitars[2] = {nullptr, nullptr};  // the engine's two guitars
    /// The MIDI exchange and the block's unfinished work the engine hands the code it runs; null
    /// until an engine hands them.
    MidiQueues* midi = nullptr;
    Formula::BlockWork* work = nullptr;
    /// The MIDI exchange and block work code reaches: the ones the engine handed, else (code run
    /// without an engine: the tools, the formula tests) the process's.
    MidiQueues& midiQueues() const;
    Formula::BlockWork& blockWork() const;
    CellPosition position;
    char strings[kStrings][kStringSize];
    int stringCount = 0;
    double variables[kVariables];
    int passCounter = 0;
    bool accessRecording = true;
    std::unique_ptr<AccessPair[]> accessPairs;
    int accessCount = 0;
    Formula::Action actions[kActions];
    int actionWrite = 0;
    int actionCount = 0;
    double pendingPlay;  // none when nothing is pending
    PlaybackCommand commands[kCommandRing];
    int commandWrite = 0;
    int commandRead = 0;
    /// The node every evaluation is timed on, and the statistics its scopes add to; none: untimed.
    ProfilerType<1, 1>* profiler = nullptr;
    IProfiler::Statistics* profilerStatistics = nullptr;

    CursorRequest cursor;
    SelectionRequest selection;
    ViewRequest view;
    float zoom = -1.0f;  // 0.125 to 2; -1 = no request
    ScoreRequest score;
    /// The drawings code made since the editor last took them.
    Graphics::Objects drawingObjects;
    TextAnimation textAnimation = TextAnimation::None;
    double textAnimationSeconds = 0;
};

}  // namespace TQ
