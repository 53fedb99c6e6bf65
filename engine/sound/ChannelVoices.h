// One channel's list of sounding note groups in a playback slot: the group of the channel's
// current cell first, then the groups of earlier notes that still ring. Cells become triggered
// note groups here (instrument and key map, velocity layers, note delay, past-note, new-note and
// duplicate actions); every tick records each note's parameters as frames; each block renders the
// notes through their filters and gain ramps into the channel's buffers.
//
// Every played cell is also recorded in the process's trigger log, so that playback can be
// followed and tested. Nothing here allocates on the audio thread: groups, notes and frames come
// from the shared pools.
#pragma once

#include "engine/instruments/Sample.h"
#include "engine/cells/Cell.h"
#include "engine/sound/Buffer.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/Note.h"
#include "engine/sound/NoteGroup.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace TQ {

class Channel;
class DUVorudInstruments;
class DUVorudV2;
class MidiOutput;
class Guitar;
class Module;
class Pattern;

/// What one playCell was asked to sound.
struct TriggerRecord {
    int slot = 0;
    int channel = 0;
    int frame = 0;
    int listPosition = 0;
    int pattern = -1;  // the pattern number the cell came from; -1 when the caller gave none
    const DUVorudSubrow* cell = nullptr;
    // The cell's fields as they were when it was played (the cell may change afterwards).
    std::uint16_t pitch = 0;
    std::int16_t volume = -1;
    std::int16_t instrument = 0;
    std::int16_t panning = -1;
    std::uint16_t depth = 0xFFFF;
    DUVorudEffect effect;
    std::int16_t row = 0;
};

/// The process's fixed-size record of triggered cells. One writer (the audio thread) appends;
/// readers look after the writer is done. A full log keeps its first records and counts the
/// dropped ones.
class TriggerLog {
public:
    static constexpr int kCapacity = 8192;

    static TriggerLog& instance();

    void clear();
    void append(const TriggerRecord& record);
    int size() const { return size_.load(std::memory_order_acquire); }
    int dropped() const { return dropped_.load(std::memory_order_acquire); }
    /// Record i (0 .. size - 1).
    const TriggerRecord& operator[](int i) const { return records_[i]; }

private:
    TriggerRecord records_[kCapacity];
    std::atomic<int> size_{0};
    std::atomic<int> dropped_{0};
};

/// What a list needs to know of its slot and engine for one call.
struct VoiceContext {
    const Module* module = nullptr;  // the song played (instruments, samples, slave cells)
    const Pattern* pattern = nullptr;  // the slot's current pattern
    int row = 0;                       // the slot's current row
    int slot = 0;
    int slotState = 1;
    int slotFlags = 0;          // the engine's per-frame flags, copied into triggered notes
    double sampleRate = 44100.0;
    double msPerTick = 20.833333333333332;
    const Channel* liveChannels = nullptr;  // the 65 live settings records; null: the list's own
    /// The engine's internal synthesizer; null: its notes stay silent.
    DUVorudV2* synth = nullptr;
    /// The device table notes of instruments with MIDI out send to; null: they send nothing.
    MidiOutput* midi = nullptr;
    /// The length of a tick in frames.
    int tickFrames() const { return static_cast<int>(msPerTick * sampleRate / 1000.0); }
    /// The engine's two guitars (instruments on the synthesizer's MIDI channels 2 and 3).
    Guitar* guitars[2] = {nullptr, nullptr};
};

/// The engine's render scratch: a position list with room for the block plus the four entries
/// the kernels read past it, and the buffers one note renders into before it is added.
struct VoiceScratch {
    static constexpr int kPositions = 16384 + SampleVoice::kLookAhead;
    SamplePosition positions[kPositions];
    Buffer channels[2];
    Buffer synthInput[2];  // voice-mode notes gathered for the synthesizer's channel effects
};

/// Scales samples by a gain that moves 1% of the way to its target per sample; true when any
/// result is at or above the silence floor (2^-43).
bool applyGainRamp(float (&gain)[2], float* samples, int count);
/// The same ramp, with the scaled samples added into `into` and `samples` left as they are.
bool addWithGainRamp(float (&gain)[2], const float* samples, float* into, int count);
/// Two channels' ramps at once, each as addWithGainRamp takes it; true when either is.
bool addWithGainRamps(float (&gains)[2][2], const float* const (&samples)[2], float* const (&into)[2], int count);
/// Adds `count` samples from `start` of each of `channels` source buffers into the output
/// channel of the same index.
void mixIntoBus(float* const* outputs, int outputChannels, const Buffer* source, int channels, int count, int start);

class ChannelVoices {
public:
    ChannelVoices() = default;
    ~ChannelVoices();
    ChannelVoices(const ChannelVoices&) = delete;
    ChannelVoices& operator=(const ChannelVoices&) = delete;

    /// The slot and channel this list belongs to; builds its channel strip (not on the audio
    /// thread) and, in slot 0 when the pools exist, its head group (another slot's list makes it
    /// when its first cell plays).
    void init(int slot, int channel);

    /// Plays one cell for the group at a list position (0 the head) at a sample offset of the
    /// block; pattern -1 when the caller names none. Also recorded in the trigger log. True
    /// when a note was started.
    bool playCell(const VoiceContext& context, int frame, int listPosition, const DUVorudSubrow& cell, int pattern);
    /// The per-tick pass at a block offset: delayed groups count down, every note's parameters
    /// are worked out and recorded as a frame. True while some note is active or released.
    bool update(const VoiceContext& context, int frame);
    /// Renders the block into the channel's buffers (`channels` of them, 1 or 2 used); the
    /// number of notes that were sounding.
    int render(const VoiceContext& context, Buffer* buffers, int channels, int frames, VoiceScratch& scratch);
    /// The same into two plain channels (offline renders); the number of notes sounding.
    int renderInto(const VoiceContext& context, float* left, float* right, int frames, VoiceScratch& scratch);

    bool pushGroup(const NoteGroup* source);
    NoteGroup* removeGroup(NoteGroup* group);
    /// Every group returned to the pool.
    void clear();
    /// Every group after the head returned; the head's notes silenced.
    void stopAll();
    /// Head idle, its notes' frames reset and chains returned, envelopes reset; the strip reset.
    void reset();
    /// Every note of the list keyed off (display "===").
    void keyOff();
    /// Every note of the list cut, its frames marked released; notes on MIDI devices send their
    /// note-off to `midi` at frame `offset`.
    void cutAll(MidiOutput* midi = nullptr, int offset = 0, int tickFrames = 0);
    /// ORs `flags` into each note of the head group and every frame of its frame list.
    void flagHeadGroup(std::uint8_t flags);
    /// Re-runs the release of the notes that play `key` of chain instrument `instrument` (-1 any).
    void releaseKey(int instrument, int key);

    /// The pattern number (255 none) and row of the cell that started the head note.
    static constexpr int kNoPattern = 255;
    int headPattern() const { return headPattern_; }
    int headRow() const { return headRow_; }
    /// The MIDI device of the first note of the head group: 0 when there is no note.
    int noteDevice() const;
    /// The notes counted sounding by the last render.
    int voiceCount() const { return sounding_; }

    int slot() const { return slot_; }
    int channel() const { return channel_; }
    ChannelX* processor() const { return processor_.get(); }
    NoteGroup* head() const { return head_; }
    int groupCount() const;

private:
    NoteGroup* triggerNote(NoteGroup& group, const VoiceContext& context, int frame, const CellFields* cell,
                           const CellFields* overrideCell, int pattern);
    bool playGroup(const VoiceContext& context, int frame, int listPosition, const CellFields* cell, int pattern);
    const Channel& settings(const VoiceContext& context) const;
    int renderBlock(const VoiceContext& context, float* const* outputs, int channels, int frames,
                    VoiceScratch& scratch);

    NoteGroup* head_ = nullptr;
    std::unique_ptr<ChannelX> processor_;
    int slot_ = 0;
    int channel_ = 0;
    int sounding_ = 0;
    int headPattern_ = kNoPattern;
    int headRow_ = -1;
    // Effect memories the note delay reads (the effect column keeps the full set).
    std::uint8_t delayMemory_[2] = {0, 0};
    std::uint8_t plusMemory_ = 0;
};

}  // namespace TQ
