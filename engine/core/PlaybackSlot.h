// A playback slot is one running playback of a pattern over a channel range and a row range, with
// its own position, tempo, speed and loop mode; the engine keeps 64 of them in its slot table.
// Slot 0 is the main transport; formulas and song mode start the others.
//
// This file holds the slot's state, its timing, the per-frame position arithmetic and the slot
// table with its channel-to-slot map. The row processing that reads cells and effects belongs to
// the engine, which calls into these. Everything here runs on the audio thread under the song
// lock (or on the user-interface thread holding it) and never allocates after construction.
#pragma once

#include "engine/formula/CodeSlot.h"
#include "engine/model/Playlist.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/instruments/Instrument.h"
#include "engine/cells/Channel.h"
#include "engine/cells/ModelLimits.h"
#include "engine/sound/Buffer.h"
#include "engine/sound/ChannelVoices.h"
#include "engine/sound/speech/PhraseTranslator.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace TQ {

class DUVorudSubrow;
class Engine;
class Module;
class Pattern;

/// What every slot of one engine reads from the engine: its song and its sample rate. The engine
/// owns one and keeps it current, so no slot ever holds a stale song pointer.
struct SlotEnvironment {
    Module* module = nullptr;
    double sampleRate = 0.0;  // 0 until the host or device gives one
    const int* slotFlags = nullptr;          // the engine's per-frame flags
    const Channel* liveChannels = nullptr;   // the 65 live channel records
    VoiceScratch* scratch = nullptr;         // the engine's render scratch
    MidiOutput* midi = nullptr;              // the engine's MIDI devices; null: notes send nothing
    Guitar* guitars[2] = {nullptr, nullptr};  // the engine's guitars
};

/// Peak meter of one channel buffer.
struct ChannelMeter {
    float value[2] = {0.0f, 0.0f};
    int count = 0;
};

/// The channel buffers the engine's slots render into, shared by the 64 slots. Built only by
/// make(), on fresh zero pages: its 8.5 MB are backed by memory as blocks first write them.
struct SlotBuffers {
    static constexpr int kChannels = kChannelRecords;

    static std::unique_ptr<SlotBuffers> make() { return std::unique_ptr<SlotBuffers>(new SlotBuffers); }
    SlotBuffers(const SlotBuffers&) = delete;
    SlotBuffers& operator=(const SlotBuffers&) = delete;
    static void* operator new(std::size_t bytes);
    static void operator delete(void* block, std::size_t bytes) noexcept;

    std::array<std::array<Buffer, 2>, kChannels> channels;
    int voiceCount[kChannels] = {};
    ChannelMeter meters[kChannels];
    /// The channel's buffers hold what the last block rendered (else they are still zero).
    bool written[kChannels] = {};
    int writtenFrames = 0;

    /// Has the system back the first `frames` samples of every channel's buffers now, not in the
    /// first block that plays (where a page's first write costs the block its fault): writes the
    /// zeros the buffers not holding a block already hold. Not on the audio thread.
    void back(int frames);

private:
    SlotBuffers() : channels(onZeroPages(std::make_index_sequence<kChannels>())) {}
    template <std::size_t... I>
    static std::array<std::array<Buffer, 2>, kChannels> onZeroPages(std::index_sequence<I...>) {
        return {{((void)I, std::array<Buffer, 2>{{Buffer(Buffer::OnZeroPages{}), Buffer(Buffer::OnZeroPages{})}})...}};
    }
};

/// Bits of the per-frame advance's answer.
namespace SlotFlags {
inline constexpr int kNewRow = 2;
inline constexpr int kNewTick = 8;
}  // namespace SlotFlags

/// What a slot is doing; ending still sounds but takes no new rows.
enum class SlotState { free = 0, playing = 1, ending = 2 };

/// Adds `step` to `moved` once a frame, rounding each sum as the serial sum `moved += step`
/// does, while fewer than `count` frames ran and `moved` lies below `bound`: the frames run, with
/// `started` set to where the last of them started (left alone when none ran). Runs of frames
/// whose sums stay within one binade are taken at once: there every sum adds the same whole
/// number of the binade's units, without rounding.
int stepBelow(double& moved, double& started, double step, double bound, int count);

class PlaybackSlot final : public CodeSlot {
public:
    static constexpr double kMaxTempo = 512.0;

    /// A slot of no engine: no environment (sample rate 0, so it does not move), slot number 0.
    PlaybackSlot() : PlaybackSlot(nullptr, 0, nullptr, nullptr) {}
    PlaybackSlot(Engine* engine, int slotNumber, SlotBuffers* buffers, const SlotEnvironment* environment);
    PlaybackSlot(const PlaybackSlot&) = delete;
    PlaybackSlot& operator=(const PlaybackSlot&) = delete;

    /// The song played: the slot's own, else the engine's; null when neither is set.
    Module* playedModule() const;
    /// The engine's sample rate, 0 without an environment.
    double sampleRate() const { return environment ? environment->sampleRate : 0.0; }
    /// Where a song playlist build for this slot resumes: its playlist, its song, its position.
    PlaylistResume resumePoint() const { return {playlist, module, position}; }
    /// The number of the pattern played, -1 when none.
    int patternNumber() const;

    /// Works the timing out again from tempo, speed, the song's rows per beat and the sample
    /// rate. A factor that is 0 (no sample rate yet, tempo 0, no rows per beat or no speed)
    /// leaves the slot standing: the increment becomes 0 and the tick lengths keep their last
    /// values, so no division by zero can happen.
    void updateTiming();
    /// The code language's name for it.
    void recomputeTiming() override { updateTiming(); }
    void say(int channel, const char* text) override;
    /// Takes a tempo segment: a segment no tempo command set (time -1) stands for the song's own
    /// tempo. The tempo is clamped to -512..512 and the timing updated when it changed;
    /// tempoIndex becomes the segment's end.
    void setTempo(const TempoSegment& segment);
    /// Sets the tempo (clamped to -512..512) and updates the timing when it changed.
    void setTempo(double bpm);
    /// Sets the speed and updates the timing when it changed.
    void setSpeed(double ticksPerRow);

    /// The per-frame position step: keeps a looping slot near its row range, works out the tick
    /// and, from transport mode 3 on (3 row audition, 4 song, 5 pattern), the row. Answers
    /// SlotFlags: kNewTick on a new tick, kNewRow | kNewTick on a new row going forwards (and on
    /// the first tick of a row going backwards). The engine clears its evaluated-cell list when
    /// kNewRow is set. On a new row, a playing slot none of whose channels is on ends (see
    /// hasActiveChannel).
    int advanceFrame(int transportMode, const Channel* liveChannels);
    /// After all slots took their frame step: the position moves by the increment; a looping
    /// slot playing backwards below its first row wraps to its last rows.
    void advancePosition();
    /// For a slot that moves alone: runs up to `limit` frames, each advanceFrame then
    /// advancePosition, as long as advanceFrame would answer 0 and change nothing but the tick
    /// position; the frames run. The frame that starts a tick or row (or keeps a looping slot
    /// near its range) is left for advanceFrame.
    int quietFrames(int transportMode, int limit);

    /// Back to free: no pattern, row 0, positions 0, rowIndex, tick, jumpRow and pendingPattern
    /// -1, state free, every loop record reset. The channel map is the table's business.
    void clearPlayback();
    /// Every loop record armed, its rows and count 0.
    void resetLoops();

    /// Playing, and some channel of the range is on: bit 0 of the active flag of its live record
    /// (`liveChannels`, the 64 live mixer records; null counts every channel as on).
    bool hasActiveChannel(const Channel* liveChannels) const;

    /// Plays a cell on a channel's voice list; pattern -1 means the slot's current pattern.
    void playCell(int channel, const Module* module, int frame, int listPosition, const DUVorudSubrow& cell,
                  int pattern);
    /// Advances one channel's voices by a tick; true while something sounds there.
    bool updateChannel(int channel, const Module* module, int frame, int frames);
    /// Keys off every note of a channel's list.
    void keyOffChannel(int channel);
    /// The MIDI device of the first note on the channel (0 when none, -1 when it has no device).
    int noteDevice(int channel) const;
    /// What the slot's voice lists need of it for one call.
    VoiceContext voiceContext(const Module* song) const;
    /// Appends " %03d:%03d" (pattern number, row), or " %s:%03d" for a named pattern, to the
    /// zero-terminated text in `text` of `size` bytes; cut at the end of the buffer.
    void appendStatus(char* text, std::size_t size) const;

    // Fields, in the order the engine knows them (the pattern, row, range, tempo, speed, loop-pass
    // counters and channel records code reads are CodeSlot's).
    Engine* engine = nullptr;
    Module* module = nullptr;      // null: the engine's song
    Playlist* playlist = nullptr;  // null: the engine's song playlist
    void* further = nullptr;
    SlotState state = SlotState::free;
    int slotNumber = 0;
    double position = 0.0;      // in rows, with the fraction
    double tickPosition = 0.0;  // the fraction of the row times the speed
    int rowIndex = -1;          // the last whole row reached
    int tick = -1;              // the last whole tick reached
    int jumpRow = -1;           // a pending jump
    int pendingPattern = -1;    // the pattern to switch to at the next row
    double increment = 0.0;     // rows per sample
    double msPerTick = 1.0;
    double samplesPerTick = 0.0;
    double time = -1.0;
    int tempoIndex = 0;
    double rowsPerBeat = 4.0;  // used when no song gives one
    std::array<SlotLoop, kVoiceLists> loops;
    std::array<ChannelVoices, kVoiceLists> voices;
    Speech::PhraseTranslator phrases;  // the speech built-in's, for this slot's channels
    Instrument instrument;
    /// A cell was played or a tick updated on the voice lists since the table last reset them.
    bool voicesUsed = true;
    /// The lists a cell, tick or key-off reached since the table's MIDI walks last went over
    /// them, one set per walk (a release's walk also does a clear's). Only such a list can hold
    /// a note whose device link a walk would change: a walk leaves its notes silent, and a
    /// silent note's link changes only when a cell or tick reaches it. A list never played holds
    /// no note on a device.
    std::bitset<kVoiceLists> midiClearPending;
    std::bitset<kVoiceLists> midiReleasePending;
    /// The reverb send level every strip of the slot took from the table since the strips were
    /// last reset; -1 when not known (a reset of a list sets it so).
    int stripReverbLevel = -1;
    /// The list was reached by a cell, a tick or a key-off: the next MIDI walks go over it.
    void markMidiList(int channel) {
        midiClearPending.set(static_cast<std::size_t>(channel));
        midiReleasePending.set(static_cast<std::size_t>(channel));
    }
    SlotBuffers* buffers = nullptr;
    const SlotEnvironment* environment = nullptr;

private:
    // std::floor(position + 1e-7) as advanceFrame last worked it out: every frame first checks
    // whether the whole row still holds, which spares the floor call within a row.
    double positionFloor_ = std::numeric_limits<double>::quiet_NaN();
};

/// The engine's 64 slots and the map of which slot owns each channel.
class SlotTable {
public:
    static constexpr int kSlots = kPlaybackSlots;
    static constexpr std::uint8_t kNoSlot = 255;

    /// 64 free slots sharing one buffer set and this table's environment.
    explicit SlotTable(Engine* engine = nullptr);
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    PlaybackSlot& operator[](int i) { return *slots[static_cast<std::size_t>(i)]; }
    const PlaybackSlot& operator[](int i) const { return *slots[static_cast<std::size_t>(i)]; }

    /// Starts a playback for a request: a slot in use with the same range and mode bytes is
    /// reused; else slot 0 when free; else the first free slot; else the first ending slot. The
    /// slot becomes playing and owns the request's channels. Null when all 64 slots play.
    PlaybackSlot* claim(const SlotRange& request);
    /// Slot 0 covers channels 0-63 and rows 0-255 and plays; the others are free; slot 0 owns
    /// every channel.
    void resetTable();
    /// Every slot takes the default speed and tempo (clamped), with its timing; then resetTable.
    void initSlots(double defaultTempo, double defaultSpeed);
    /// Frees a slot other than slot 0 and unmaps its channels.
    void release(PlaybackSlot& slot);
    /// A playing slot ends: freed at once when every channel of its range has fallen silent,
    /// else it goes to ending to sound out.
    void finish(PlaybackSlot& slot);
    /// Every slot in use goes to ending, and every note of every slot is cut (notes on MIDI
    /// devices send their note-off).
    void stopAll();
    /// Notes on MIDI devices forget the device link and what they last sent there (after a
    /// device reset, whatever they sent is gone).
    void releaseMidiLinks();
    /// Notes on MIDI devices no longer hold their key there (every held key was answered at
    /// once): they send no note-off of their own, and end.
    void clearMidiOut();
    void resetVoices(PlaybackSlot& slot);
    void resetAllVoices();
    /// What setStripReverbLevels does to the slots other than the first, for a song loading off
    /// the audio thread: the start that follows finds their 4,095 strips set.
    void prepareStripReverbLevels(std::uint8_t level);
    /// Every strip's reverb send takes `level`, the song's reverb amount. The strips of a slot
    /// other than the first that hold it since their last reset are passed over: only the first
    /// slot's strips send, so nothing else moves theirs.
    void setStripReverbLevels(std::uint8_t level);
    /// Every note group of every slot back to the pools (before the pools go).
    void destroyVoices();
    /// Every list's init again (once the pools exist): slot 0's head groups made.
    void initVoices();

    /// Whether channel c (0-63) belongs to the slot.
    bool owns(const PlaybackSlot& slot, int channel) const;

    std::array<std::unique_ptr<PlaybackSlot>, kSlots> slots;
    std::array<std::uint8_t, 256> channelMap;
    std::unique_ptr<SlotBuffers> buffers;
    SlotEnvironment environment;

private:
    void unmap(const PlaybackSlot& slot);
};

}  // namespace TQ
