// The cell code built-ins that reach outside the song: MIDI, system-exclusive and timecode
// messages, lines for a listening application, and requests to the editor (cursor, selection,
// view, zoom, score, commands and keys), with the small conversions hex, str, int and round.
//
// None of them acts directly: MIDI goes to the MIDI exchange's code-output vector, which the
// engine flushes after each evaluation; lines go to the process's output message ring; editor
// requests stay in the formula context for the pattern editor and the score view, and commands
// and keys are queued as actions for the editor, through the command gate.
//
// `midi`, `midiin` and `midicc` run on the audio thread during playback. They only append
// records (the code-output vector keeps the room it reserved: records past it are dropped rather
// than grow it there) and read bytes; a system-exclusive message allocates its byte vector.
#pragma once

#include "engine/formula/MidiQueues.h"

#include <cstdint>
#include <vector>

namespace TQ {

class Channel;

/// A code record's field when it names no system-exclusive message (else it holds the index).
inline constexpr std::uint32_t kNoSysexIndex = 0xFFFFFFFFu;

/// The peaks of one meter: two float peaks and their count.
struct VolumeMeter {
    float peaks[2] = {0, 0};
    std::int32_t count = 0;

    /// The meter level of the largest peak: max(0, 20 ln(m) / 96 + 1), so 1.0 gives 1 and
    /// 96 dB below gives 0; 0 without a positive peak.
    static float levelOf(const VolumeMeter& meter);
};

/// The colour a channel shows: its colour (the default display colour when unset), red, green
/// and blue scaled by 0.43 for a muted channel; alpha kept.
std::uint32_t channelDisplayColour(const Channel& channel);
inline constexpr std::uint32_t kDefaultDisplayColour = 0xC0C0C0FF;

/// The byte that lights a controller pad in a colour 0xRRGGBBAA (alpha ignored): 64 + the index
/// of an exact match among the 64 reference colours, else red x 16 + green x 4 + blue of the
/// nearest of the levels 0x00, 0x54, 0xA8, 0xFF (ties to the lower).
std::uint8_t controllerColourIndex(std::uint32_t colour);

/// The MIDI exchange's incoming events or code-output records when it holds any, else null.
const std::vector<MidiQueues::Event>* pendingInput(const MidiQueues& queues);
const std::vector<MidiQueues::Record>* pendingOutput(const MidiQueues& queues);

namespace Formula {

class DUVorudParser;

/// Defines these built-ins in a parser.
void registerOutputVocabulary(DUVorudParser& parser);

/// A variable stands for its slot's value, which may name a further variable; other values come
/// back as they are.
double followVariables(double v);

/// The timecode frame-rate code `mtc` keeps between calls (0 = 24 fps at start, 1 = 25,
/// 2 = 29.97, 3 = 30).
int timecodeRateCode();
void setTimecodeRateCode(int code);

}  // namespace Formula

}  // namespace TQ
