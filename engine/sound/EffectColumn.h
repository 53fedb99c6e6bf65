// The effect column: what a cell's effect command does to the note it plays. On the row's first
// tick the parameter goes into a per-letter memory; on the following ticks the command slides
// volume, panning and pitch, runs vibrato, tremolo, panbrello, tremor, arpeggio and retrigger, and
// sets offsets, filter and envelope switches. Tempo, speed, jump, break and global-volume letters
// belong to row sequencing and do nothing here.
#pragma once

#include "engine/cells/Cell.h"

#include <cstdint>

namespace TQ {

class Channel;
class ChannelX;
class Note;

/// The value of a two-character effect parameter through the effect digits ("1F" 31, ":0" 16,
/// "0:" 1); 0 when either character has no value (lower case included).
int hexByteValue(char high, char low);

/// The four vibrato, tremolo and panbrello waveforms (sine, square, ramp down, triangle), 256
/// signed steps each; the sample auto-vibrato reads the same table.
int effectWave(int waveform, int position);

struct EffectMemory {
    std::uint8_t value = 0;
    std::uint8_t merge = 0;  // nibbles replace separately
};

/// A nonzero value replaces the memory (0 keeps it); with the merge flag each nonzero nibble
/// replaces its own nibble.
std::uint8_t mergeParameter(const EffectMemory& memory, int value);

/// The state one effect column runs in: the letter of the row, its tick counters, the memories
/// and the modulations it currently adds to a note.
class EffectColumnState {
public:
    static constexpr int kActionTicks = 64;  // slides stop after this many actions in one row

    EffectColumnState() { reset(); }

    /// Memories 0, no target, every counter, step, position and modulation at rest.
    void reset();
    /// Runs the command `effect` on `note` for this tick; `channel` is the live settings record
    /// that M, N, X and S8 write (null: they write nothing).
    void apply(Note& note, Channel* channel, const DUVorudEffect& effect);

    /// What the state adds to the note's tick computations (only while its letter runs).
    double rateFactor() const;
    int volumeOffset() const;
    int panningOffset() const;
    bool muted() const { return tremorMute != 0; }

    char letter = '.';
    std::int32_t count = 0;
    std::int32_t wait = 0;
    EffectMemory memory[256];
    std::int16_t portamentoTarget = -1;  // (fine << 8) | key, -1 none
    std::uint8_t portamentoSpeed = 0;
    float portamentoRate = 0.0f;  // the rate of the target key
    float slideFactor = 1.0f;
    std::int8_t volumeStep = 0;
    std::int8_t panStep = 0;
    std::int32_t vibratoSpeed = 0, vibratoWaveform = 0, vibratoDepth = 0;
    std::uint8_t vibratoPosition = 0;
    float vibratoFactor = 1.0f;
    std::int32_t tremoloSpeed = 0, tremoloWaveform = 0, tremoloDepth = 0;
    std::uint8_t tremoloPosition = 0;
    std::int8_t tremoloValue = 0;
    std::int32_t panbrelloSpeed = 0, panbrelloWaveform = 0, panbrelloDepth = 0;
    std::uint8_t panbrelloPosition = 0;
    std::int8_t panbrelloValue = 0;
    std::uint8_t tremorMute = 0;
    float arpeggioFactor = 1.0f;

private:
    void volumeSlideSetup(int x, int y, bool macro, bool channelVolume);
    void portamentoSetup(Note& note, bool macro);
    void vibratoSetup(const Note& note, int speed, int depth);
    void vibratoTick();
    void volumeSlideTick(Note& note);
    void portamentoTick(Note& note);
    void extendedCommand(Note& note, Channel* channel, int x, int y, bool first);
};

namespace ChannelEffects {
/// Runs a channel processor's two states for a note: the note's own cell effect, then the effect
/// of the instrument's key-map cell of the note's key. The layers of one cell share the
/// processor's speech: only the call with `speech` set moves or releases it.
void process(ChannelX* processor, Note& note, bool speech = true);
}  // namespace ChannelEffects

}  // namespace TQ
