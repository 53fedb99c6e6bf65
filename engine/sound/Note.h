// A sounding voice (`Note`) and the parameter states of a voice inside one audio block
// (`Note::Frame`). Both live in fixed pools shared by the whole process and are never taken from
// the heap on the audio thread; a note's copy of the cell that started it holds plain fields
// only, so copying a note never allocates.
#pragma once

#include "engine/instruments/Envelope.h"
#include "engine/instruments/Sample.h"
#include "engine/cells/Cell.h"
#include "engine/sound/ResonantFilter.h"

#include <cstdint>

namespace TQ {

class Channel;
class ChannelX;
class Instrument;
class MidiOutput;

/// The plain fields of a cell (no formulas).
struct CellFields {
    std::uint16_t pitch = Pitch::kEmpty;
    std::int16_t volume = -1;
    std::int16_t instrument = 0;
    std::int16_t panning = -1;
    std::uint16_t depth = 0xFFFF;
    DUVorudEffect effect;
    std::int16_t index = 0;

    void assign(const DUVorudSubrowData& cell) {
        pitch = cell.pitch;
        volume = cell.volume;
        instrument = cell.instrument;
        panning = cell.panning;
        depth = cell.depth;
        effect = cell.effect;
        index = cell.index;
    }
    bool hasPitch() const { return (pitch & 0x8000) == 0; }
    int note() const { return pitch & 0x7F; }
    /// The fine offset in hundredths of a semitone (counted for notes up to 120).
    int fine() const { return note() <= 120 ? (pitch >> 8) & 0x7F : 0; }
    bool isTonePortamento() const { return effect.command == 'G' || effect.command == 'L'; }
};

/// Bits of a frame's voice flags.
namespace VoiceFlag {
inline constexpr std::uint8_t kActive = 1;
inline constexpr std::uint8_t kWaiting = 2;
inline constexpr std::uint8_t kReleased = 4;
inline constexpr std::uint8_t kSampleVoice = 8;
inline constexpr std::uint8_t kMidiVoice = 16;
inline constexpr std::uint8_t kPositionSet = 32;
// Marks the notes and frames of an offline render; says nothing about whether the voice sounds.
inline constexpr std::uint8_t kRender = 128;
/// No voice left: nothing but the render mark (or nothing at all) is set.
inline constexpr bool silent(std::uint8_t flags) { return (flags & ~kRender) == 0; }
}  // namespace VoiceFlag

/// Bits of a note's flags.
namespace NoteFlag {
inline constexpr std::uint16_t kTrigger = 1;
inline constexpr std::uint16_t kNewRow = 2;
inline constexpr std::uint16_t kFirstTick = 4;
inline constexpr std::uint16_t kNewTick = 8;
inline constexpr std::uint16_t kVolumeGiven = 16;
inline constexpr std::uint16_t kPanningGiven = 32;
inline constexpr std::uint16_t kKeyChanged = 64;
inline constexpr std::uint16_t kInstrumentGiven = 128;
inline constexpr std::uint16_t kMacro = 256;
}  // namespace NoteFlag

/// The voice parameters that hold from one sample offset of a block onwards.
struct NoteFrameData {
    std::uint16_t start = 0;  // offset in the block
    std::uint8_t flags = 0;   // VoiceFlag bits
    std::uint8_t bus = 1;     // output bus, from 1
    float gain[2] = {0.0f, 0.0f};
    std::int32_t frame = -1;  // playback position; -1 = not started
    float fraction = 0.0f;
    std::int32_t rateInt = 1;  // sample frames per output frame, integer part exact
    float rateFraction = 0.0f;
    std::int32_t vibratoDepth = 0;
    std::uint8_t vibratoPosition = 0;
    std::uint8_t loopPhase = 1;  // 1 held in the sustain loop, 3 released from it
    std::uint8_t direction = 0;  // 0 forward, 1 backward

    /// Whether the renderer must see a new frame when this state follows `last`.
    bool differsFrom(const NoteFrameData& last) const {
        return gain[0] != last.gain[0] || gain[1] != last.gain[1] || rateInt != last.rateInt ||
               rateFraction != last.rateFraction || vibratoDepth != last.vibratoDepth ||
               vibratoPosition != last.vibratoPosition || loopPhase != last.loopPhase || direction != last.direction ||
               bus != last.bus || flags != last.flags || ((flags | last.flags) & VoiceFlag::kPositionSet) != 0;
    }
};

/// The voice state of a note (everything but its frame chain's links).
struct NoteData {
    ResonantFilter filter;
    float baseRate = 1.0f;
    float rate = 1.0f;
    std::uint32_t volume[2] = {0, 0};  // full scale 2^24
    const DUVorudSample* sample = nullptr;
    const Instrument* instrument = nullptr;
    const Channel* channel = nullptr;
    ChannelX* processor = nullptr;
    int slot = -1;  // owning playback slot; -1 none
    EnvelopeState envelopes[4];
    // MIDI-out side (kept for the device layer).
    std::int16_t midiKey = -1;
    std::int8_t midiChannel = 0;
    std::int16_t device = -1;
    std::int32_t lastBend = -1;
    std::int16_t lastVolume = -1;
    std::int16_t lastPanning = -1;
    std::uint8_t deviceState = 0;
    std::uint8_t newNoteAction = 0;
    std::int8_t key = -1;
    std::uint8_t pattern = 0;
    std::int16_t playedKey = -1;
    char text[4] = {0, 0, 0, 0};
    float pitchOffset = 0.0f;
    std::int32_t effectiveVolume = 0;
    std::int16_t cellVolume = 0;
    std::int16_t scaledVolume = 0;
    std::int16_t fade = -1;
    std::uint16_t noteFlags = 0;
    std::uint8_t velocity = 0;
    std::uint8_t cutoff = 127;
    std::uint8_t resonance = 0;
    std::int16_t panning = 32;
    std::uint8_t effectivePanning = 32;
    std::uint8_t rotation = 0;
    std::int16_t depth = 0;
    std::int16_t effectiveDepth = 0;
    std::int32_t pitchPan = 0;
    std::int16_t lastInstrument = 0;
    // Rendering: where the last segment ended, and the ramped gain of each output channel.
    SamplePosition saved{0, 0.0f};
    std::uint8_t savedDirection = 0;
    float rampCurrent[2] = {0.0f, 0.0f};
    float rampTarget[2] = {0.0f, 0.0f};
    // The triggering cell's plain fields and its sub-row index.
    CellFields cell;
    std::int16_t subrow = 0;
    // The internal synthesizer's voice this note holds (-1 none), the allocation serial it was
    // bound with (a voice re-bound since then is no longer this note's), and whether the note
    // has started on the synthesizer.
    std::int16_t synthVoice = -1;
    std::int32_t synthSerial = -1;
    bool synthStarted = false;
    // A guitar note: 0 until plucked, then 2; the string it holds (-1 none).
    std::uint8_t guitarState = 0;
    std::int8_t guitarString = -1;
};

class Note : public NoteData {
public:
    /// Frames form a doubly linked chain; copying a frame copies its data only.
    class Frame : public NoteFrameData {
    public:
        Frame() = default;
        virtual ~Frame();
        Frame(const Frame& other) noexcept : NoteFrameData(other) {}
        Frame& operator=(const Frame& other) noexcept {
            static_cast<NoteFrameData&>(*this) = other;
            return *this;
        }
        void copyFrom(const Frame& other) noexcept { *this = other; }

        /// Returns every frame after this one, then this one, to the frame pool.
        void releaseChain() noexcept;
        /// Frames from this one to the end (a frame linked to itself ends the chain).
        int chainLength() const;
        /// Sets the voice flags of this frame and of every frame after it.
        void setChainFlags(std::uint8_t flags);
        /// ORs `flags` into the voice flags of this frame and of every frame after it.
        void flagChain(std::uint8_t flags);
        Frame* last();

        Frame* previous = nullptr;
        Frame* next = nullptr;
    };

    Note() = default;
    virtual ~Note();
    /// Plain copy of the voice state and the current frame; the chain is not shared (a copy
    /// starts without one). Pools copy through copyFrom.
    Note(const Note& other) noexcept : NoteData(other), current(other.current) {}
    Note& operator=(const Note&) = delete;

    /// Full copy: voice state, current frame, cell copy; the own chain is returned first and the
    /// source's chain cloned from the frame pool (as far as it gives frames).
    void copyFrom(const Note& other) noexcept;
    /// Idle: no owner, no chain, empty cell copy, frame and filter and envelopes reset.
    void reset() noexcept;
    /// Auto-vibrato cleared, gains and ramps at `gain`, filter and envelopes reset, no fade.
    void resetVoice(float gain);
    void releaseChain() noexcept;

    void cut(bool quiet);
    void noteOff(bool quiet);
    void fadeOut(bool quiet);
    /// Applies the new-note action: 0 cut, 2 note-off, 3 fade; 1 continues.
    void release();

    /// The new note: actions, envelopes, filter, position and gains start afresh.
    void start(double msPerTick);
    /// What a played cell does to this layer, then the tick computations without moving
    /// envelopes, auto-vibrato or fade: the channel's update of the same tick moves them, so a
    /// note's first tick sounds its envelopes' first values and a played cell does not step twice.
    void applyCell(double sampleRate, double msPerTick, bool speech = true);
    /// Envelopes, rate, filter, volume, pan law: run on every tick. Envelopes, auto-vibrato and
    /// fade move one step only when `advance`.
    void tick(double msPerTick, bool advance = true);

    /// The MIDI messages of a note whose instrument plays on a MIDI device (not the internal
    /// synthesizer or a guitar), at frame `offset`; `tickFrames` is the length of a tick. A
    /// released note sends its note-off and ends. Without `out` (or for a render's note) nothing
    /// is sent, but a released note still ends.
    void sendMidi(MidiOutput* out, int offset, int tickFrames);
    /// Plays on a MIDI device rather than on the internal synthesizer or a guitar.
    bool playsOnDevice() const;

    bool isSampleVoice() const;
    bool usesInternalSynth() const;
    bool sounding() const { return (current.flags & (VoiceFlag::kActive | VoiceFlag::kReleased)) != 0; }

    /// Counts a started note and writes the channel's started text.
    void noteStarted();
    /// Counts an ended note and writes the channel's ended text (unless quiet).
    void noteEnded(bool quiet);

    NoteFrameData current;
    Frame* chain = nullptr;
};

}  // namespace TQ
