// The synthesizer's state as text: the patch loaded on one of its channels, written as lines
// "name = value" in four sections, and its modulation routings as "destination << source *
// amount" (the form of the cell code's routing operator). The listing view shows it in its
// second mode; qvtool prints it. Reads only; any patch is safe to write, whatever its floats
// and counts hold.
#pragma once

#include <string>
#include <string_view>

namespace TQ {

namespace V2 {
class Synth;
struct Patch;
}  // namespace V2

/// Section flags of synthStateText, in the order the text puts them.
namespace SynthSection {
inline constexpr int kGlobal = 1;      // the channel (mixer, effect chain) parameters
inline constexpr int kVoice = 2;       // panning, transpose, oscillators, filters
inline constexpr int kModulators = 4;  // envelopes and LFOs
inline constexpr int kRoutings = 8;    // the modulation lines
inline constexpr int kAll = 15;
}  // namespace SynthSection

/// The mode text a truncated value names, "<invalid>" for NaN, a negative value or one at or
/// beyond the end of the table.
extern const char* const kInvalidText;

/// Appends the patch loaded on synthesizer channel `channel` (0-64): "No patch loaded.\n" and
/// false when the channel has none (or the channel is outside the synthesizer); otherwise the
/// sections `flags` select (2, 4, 1, then 8) and true.
bool synthStateText(const V2::Synth& synth, int channel, std::string& text, int flags);
/// The same for a patch at hand.
void patchStateText(const V2::Patch& patch, std::string& text, int flags);

/// Section writers: the voice parameters (flags 2 and 4), the channel parameters (the patch's
/// global section), the routings (at most the 16 a working patch keeps, whatever its count).
void voiceStateText(const float* voice, std::string& text, int flags);
void globalStateText(const float* global, std::string& text);
void modulationStateText(const V2::Patch& patch, std::string& text);

/// Group writers: each takes the group's first parameter and the prefix of its labels.
void oscillatorText(const float* p, std::string& text, std::string_view prefix);
void filterText(const float* p, std::string& text, std::string_view prefix);
void envelopeText(const float* p, std::string& text, std::string_view prefix);
void lfoText(const float* p, std::string& text, std::string_view prefix);
void distortionText(const float* p, std::string& text, std::string_view prefix);
void delayText(const float* p, std::string& text, std::string_view prefix);
void compressorText(const float* p, std::string& text, std::string_view prefix);

}  // namespace TQ
