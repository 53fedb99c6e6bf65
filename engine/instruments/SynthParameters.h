// The synthesizer's parameter tables: the 89 patch parameters (voice 0..58, channel 59..87,
// polyphony 88) and the 23 global parameters, with the file version each appeared in, their
// kind and choices, and the default patch every bank slot starts from. The bank reader, the
// bank tool, the XML element and the cell code all number parameters by these tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace TQ::V2 {

// The voice, channel and polyphony counts add up to kPatchParameters (59 + 29 + 1 = 89), and a
// row's position in kPatchTable is its parameter number. Inserting a row therefore renumbers those
// after it, which also shifts the positions in kDefaultParameters and the destinations in
// kDefaultModulations.
inline constexpr int kVoiceParameters = 59;
inline constexpr int kChannelParameters = 29;
inline constexpr int kPatchParameters = 89;  // with polyphony, which the working patch drops
inline constexpr int kGlobalParameters = 23;
inline constexpr int kModulations = 16;       // entries a working patch keeps
inline constexpr int kFileModulations = 255;  // entries a patch record has room for
inline constexpr int kPrograms = 128;
inline constexpr int kVersion = 6;                                               // the newest bank version
// 89 parameter bytes, one further byte and 255 entries of three bytes: 89 + 1 + 765.
inline constexpr int kRecordSize = kPatchParameters + 1 + 3 * kFileModulations;  // 855

// Decides how holdParameter limits a value: continuous ones keep their fraction, toggles and
// selectors become whole choice numbers.
enum class ParameterKind : std::uint8_t { toggle = 0, continuous = 1, selector = 2 };

struct ParameterInfo {
    std::string_view name;
    std::uint8_t version;  // the bank version that first stores it
    ParameterKind kind;
    // Must be at least 1 in a row that is not continuous, since holdParameter takes choices - 1 as
    // the highest value. A selector's count equals the names in its text, so "!Off|On" has 2.
    std::uint8_t choices;   // selector choices or switch states; 0 for continuous values
    std::string_view text;  // the selector's choice text as stored ("!" and "|" included)
};

namespace detail {
using K = ParameterKind;
inline constexpr std::string_view kOscModes = "Off|Saw/Tri|Pulse|Sin|Noise|XX|AuxA|AuxB";
inline constexpr std::string_view kFilterModes = "Off|Low|Band|High|Notch|All|MoogL|MoogH";
// Eleven names, so a distortion mode is held to 0..10.
inline constexpr std::string_view kDistModes = "Off|OD|Clip|Crush|Dec|LPF|BPF|HPF|NoF|APF|MoL";
inline constexpr std::string_view kOnOff = "!Off|On";
}  // namespace detail

// Rows stand in number order, not version order: transpose, number 1, first appears in version 2.
// If kPatchParameters grows without a new row, the array ends in an empty version 0 row, and the
// size check for version 0 fails with 835 in place of 834.
inline constexpr std::array<ParameterInfo, kPatchParameters> kPatchTable{{
    {"pan", 0, detail::K::continuous, 0, ""},
    {"transpose", 2, detail::K::continuous, 0, ""},
    {"osc1.mode", 0, detail::K::selector, 8, detail::kOscModes},
    {"osc1.ring", 2, detail::K::toggle, 2, ""},
    {"osc1.transpose", 0, detail::K::continuous, 0, ""},
    {"osc1.detune", 0, detail::K::continuous, 0, ""},
    {"osc1.width", 0, detail::K::continuous, 0, ""},
    {"osc1.gain", 0, detail::K::continuous, 0, ""},
    {"osc2.mode", 0, detail::K::selector, 8, detail::kOscModes},
    {"osc2.ring", 2, detail::K::toggle, 2, ""},
    {"osc2.transpose", 0, detail::K::continuous, 0, ""},
    {"osc2.detune", 0, detail::K::continuous, 0, ""},
    {"osc2.width", 0, detail::K::continuous, 0, ""},
    {"osc2.gain", 0, detail::K::continuous, 0, ""},
    {"osc3.mode", 0, detail::K::selector, 8, detail::kOscModes},
    {"osc3.ring", 2, detail::K::toggle, 2, ""},
    {"osc3.transpose", 0, detail::K::continuous, 0, ""},
    {"osc3.detune", 0, detail::K::continuous, 0, ""},
    {"osc3.width", 0, detail::K::continuous, 0, ""},
    {"osc3.gain", 0, detail::K::continuous, 0, ""},
    {"filter1.mode", 0, detail::K::selector, 8, detail::kFilterModes},
    {"filter1.cutoff", 0, detail::K::continuous, 0, ""},
    {"filter1.resonance", 0, detail::K::continuous, 0, ""},
    {"filter2.mode", 0, detail::K::selector, 8, detail::kFilterModes},
    {"filter2.cutoff", 0, detail::K::continuous, 0, ""},
    {"filter2.resonance", 0, detail::K::continuous, 0, ""},
    {"filter.routing", 0, detail::K::selector, 3, "!single|serial|parallel"},
    {"filter.balance", 3, detail::K::continuous, 0, ""},
    {"distortion.mode", 0, detail::K::selector, 11, detail::kDistModes},
    {"distortion.gain", 0, detail::K::continuous, 0, ""},
    {"distortion.param1", 0, detail::K::continuous, 0, ""},
    {"distortion.param2", 0, detail::K::continuous, 0, ""},
    {"env1.attack", 0, detail::K::continuous, 0, ""},
    {"env1.decay", 0, detail::K::continuous, 0, ""},
    {"env1.sustain", 0, detail::K::continuous, 0, ""},
    {"env1.sustainrate", 0, detail::K::continuous, 0, ""},
    {"env1.release", 0, detail::K::continuous, 0, ""},
    {"env1.gain", 0, detail::K::continuous, 0, ""},
    {"env2.attack", 0, detail::K::continuous, 0, ""},
    {"env2.decay", 0, detail::K::continuous, 0, ""},
    {"env2.sustain", 0, detail::K::continuous, 0, ""},
    {"env2.sustainrate", 0, detail::K::continuous, 0, ""},
    {"env2.release", 0, detail::K::continuous, 0, ""},
    {"env2.gain", 0, detail::K::continuous, 0, ""},
    {"lfo1.mode", 0, detail::K::selector, 5, "Saw|Tri|Pulse|Sin|S+H"},
    {"lfo1.sync", 0, detail::K::selector, 2, detail::kOnOff},
    {"lfo1.oneshot", 0, detail::K::selector, 2, detail::kOnOff},
    {"lfo1.rate", 0, detail::K::continuous, 0, ""},
    {"lfo1.phase", 0, detail::K::continuous, 0, ""},
    {"lfo1.polarity", 5, detail::K::selector, 3, "!+|-|\xc2\xb1"},
    {"lfo1.gain", 0, detail::K::continuous, 0, ""},
    {"lfo2.mode", 0, detail::K::selector, 5, "Saw|Tri|Pulse|Sin|S+H"},
    {"lfo2.sync", 0, detail::K::selector, 2, detail::kOnOff},
    {"lfo2.oneshot", 0, detail::K::selector, 2, detail::kOnOff},
    {"lfo2.rate", 0, detail::K::continuous, 0, ""},
    {"lfo2.phase", 0, detail::K::continuous, 0, ""},
    {"lfo2.polarity", 5, detail::K::selector, 3, "!+|-|\xc2\xb1"},
    {"lfo2.gain", 0, detail::K::continuous, 0, ""},
    {"sync", 0, detail::K::selector, 3, "!None|Osc|Full"},
    {"gain", 0, detail::K::continuous, 0, ""},
    {"mixer.auxarcv", 6, detail::K::continuous, 0, ""},
    {"mixer.auxbrcv", 6, detail::K::continuous, 0, ""},
    {"mixer.auxasnd", 6, detail::K::continuous, 0, ""},
    {"mixer.auxbsnd", 6, detail::K::continuous, 0, ""},
    {"mixer.reverb", 0, detail::K::continuous, 0, ""},
    {"mixer.delay", 0, detail::K::continuous, 0, ""},
    {"mixer.routing", 0, detail::K::selector, 2, "!Dis -> Cho|Cho -> Dis"},
    {"mixer.bassboost", 1, detail::K::continuous, 0, ""},
    {"mixer.distortion.mode", 0, detail::K::selector, 11, detail::kDistModes},
    {"mixer.distortion.gain", 0, detail::K::continuous, 0, ""},
    {"mixer.distortion.param1", 0, detail::K::continuous, 0, ""},
    {"mixer.distortion.param2", 0, detail::K::continuous, 0, ""},
    {"delay.amount", 0, detail::K::continuous, 0, ""},
    {"delay.feedback", 0, detail::K::continuous, 0, ""},
    {"delay.time0", 0, detail::K::continuous, 0, ""},
    {"delay.time1", 0, detail::K::continuous, 0, ""},
    {"delay.modrate", 0, detail::K::continuous, 0, ""},
    {"delay.moddepth", 0, detail::K::continuous, 0, ""},
    {"delay.modphase", 0, detail::K::continuous, 0, ""},
    {"compressor.mode", 1, detail::K::selector, 3, "!Off|Peak|RMS"},
    {"compressor.stereo", 1, detail::K::selector, 2, "!Mono|Stereo"},
    {"compressor.autogain", 1, detail::K::selector, 2, detail::kOnOff},
    {"compressor.lookahead", 1, detail::K::continuous, 0, ""},
    {"compressor.threshold", 1, detail::K::continuous, 0, ""},
    {"compressor.ratio", 1, detail::K::continuous, 0, ""},
    {"compressor.attack", 1, detail::K::continuous, 0, ""},
    {"compressor.release", 1, detail::K::continuous, 0, ""},
    {"compressor.gain", 1, detail::K::continuous, 0, ""},
    {"polyphony", 0, detail::K::continuous, 0, ""},
}};

// Numbered from 0 on its own. Some names occur in both tables: delay.amount is global 4 and patch
// 72, so such a name needs its table to be clear.
inline constexpr std::array<ParameterInfo, kGlobalParameters> kGlobalTable{{
    {"reverb.time", 0, detail::K::continuous, 0, ""},
    {"reverb.highcut", 0, detail::K::continuous, 0, ""},
    {"reverb.lowcut", 4, detail::K::continuous, 0, ""},
    {"reverb.amount", 0, detail::K::continuous, 0, ""},
    {"delay.amount", 0, detail::K::continuous, 0, ""},
    {"delay.feedback", 0, detail::K::continuous, 0, ""},
    {"delay.time0", 0, detail::K::continuous, 0, ""},
    {"delay.time1", 0, detail::K::continuous, 0, ""},
    {"delay.modrate", 0, detail::K::continuous, 0, ""},
    {"delay.moddepth", 0, detail::K::continuous, 0, ""},
    {"delay.modphase", 0, detail::K::continuous, 0, ""},
    {"filter.lowcut", 0, detail::K::continuous, 0, ""},
    {"filter.highcut", 0, detail::K::continuous, 0, ""},
    {"compressor.mode", 1, detail::K::selector, 3, "!Off|Peak|RMS"},
    {"compressor.couple", 1, detail::K::selector, 2, "!Mono|Stereo"},
    {"compressor.autogain", 1, detail::K::selector, 2, detail::kOnOff},
    {"compressor.lookahead", 1, detail::K::continuous, 0, ""},
    {"compressor.threshold", 1, detail::K::continuous, 0, ""},
    {"compressor.ratio", 1, detail::K::continuous, 0, ""},
    {"compressor.attack", 1, detail::K::continuous, 0, ""},
    {"compressor.release", 1, detail::K::continuous, 0, ""},
    {"compressor.gain", 1, detail::K::continuous, 0, ""},
    {"DUMMY", 6, detail::K::continuous, 0, ""},
}};

/// Whether a parameter may be a modulation destination: every continuous one but polyphony.
constexpr bool isModulatable(int parameter) {
    // The range tests come first because they guard the table index. The upper limit is what
    // excludes polyphony, number 88, itself a continuous row. For example 37 (env1.gain) passes,
    // while 26 (filter.routing) is a selector and does not.
    return parameter >= 0 && parameter < kPatchParameters - 1 &&
           kPatchTable[static_cast<std::size_t>(parameter)].kind == ParameterKind::continuous;
}

/// Parameter bytes a file of version `v` stores per patch, and its global-section size.
constexpr int parametersOfVersion(int v) {
    int n = 0;
    // Counts the rows no newer than v: 68 for version 0, 78 for version 1, 89 for version 6. These
    // rows are not a prefix of the table, so the count alone does not tell which parameters are
    // stored. A v above 6 gives the same as 6, a negative one gives 0.
    for (const auto& p : kPatchTable) n += p.version <= v ? 1 : 0;
    return n;
}
// Only the parameter count depends on the version; the other 766 bytes are constant, so version 1
// gives 78 + 766 = 844.
constexpr int recordSizeOfVersion(int v) { return parametersOfVersion(v) + 1 + 3 * kFileModulations; }
constexpr int globalsOfVersion(int v) {
    int n = 0;
    // Grows from 12 to 21 with the nine compressor rows of version 1, to 22 with reverb.lowcut in
    // version 4 and to 23 with DUMMY in version 6.
    for (const auto& p : kGlobalTable) n += p.version <= v ? 1 : 0;
    return n;
}
// Ties the version column to the record sizes at build time. A row added as version 7 would make
// recordSizeOfVersion(6) fall short of kRecordSize, so kVersion and this check have to move along
// with the table.
static_assert(recordSizeOfVersion(0) == 834 && recordSizeOfVersion(6) == kRecordSize);
static_assert(globalsOfVersion(0) == 12 && globalsOfVersion(1) == 21 && globalsOfVersion(6) == 23);

/// The default patch's parameter bytes by number.
inline constexpr std::array<std::uint8_t, kPatchParameters> kDefaultParameters{{
    64, 64,                                  // pan, transpose
    1,  0,   64,  64, 0,  128,               // osc1
    0,  0,   64,  64, 0,  128,               // osc2
    0,  0,   64,  64, 0,  128,               // osc3
    1,  128, 0,   0,  64, 0,   0,   64,      // filters, routing, balance
    0,  32,  0,   64,                        // distortion
    0,  0,   128, 64, 1,  0,                 // env1
    0,  0,   128, 64, 0,  128,               // env2
    1,  1,   0,   64, 0,  2,   128,          // lfo1
    1,  1,   0,   64, 0,  2,   128,          // lfo2
    0,                                       // sync
    0,  0,   0,   0,  0,  0,   0,   0,  0,   // gain, aux, reverb, delay, routing, bass boost
    0,  32,  100, 64,                        // channel distortion
    64, 64,  32,  32, 0,  0,   64,           // chorus
    0,  0,   1,   2,  90, 32,  20,  64, 64,  // compressor
    1,                                       // polyphony
}};

// Three one-byte fields, matching the three bytes per entry in recordSizeOfVersion. A default-made
// entry points velocity at pan with the neutral amount, so it changes nothing.
struct Modulation {
    std::uint8_t source = 0;   // 0 velocity, 1..7 controllers, 8/9 envelopes, 10/11 LFOs, 12 note
    std::uint8_t amount = 64;  // 64 = none
    std::uint8_t destination = 0;
};

// Velocity drives env1.gain (37), modulation lfo1.gain (50) and volume the channel's gain (59).
// Both 37 and 59 start at 0 in kDefaultParameters. The destinations are plain numbers and must be
// changed by hand when rows of kPatchTable move.
inline constexpr std::array<Modulation, 3> kDefaultModulations{{{0, 128, 37}, {1, 128, 50}, {7, 128, 59}}};

// In kGlobalTable order: the 127 at index 3 is reverb.amount, the 90 at index 17
// compressor.threshold. A list shorter than the table would still compile, with 0 for the missing
// tail.
inline constexpr std::array<std::uint8_t, kGlobalParameters> kDefaultGlobals{
    {64, 64, 32, 127, 100, 80, 64, 64, 0, 0, 64, 0, 127, 0, 0, 1, 2, 90, 32, 20, 64, 64, 0}};

/// Holds a parameter to what its kind allows: continuous values to 0..128, selectors and
/// switches to their choices. Bytes from files and values from code may be anything.
inline float holdParameter(const ParameterInfo& info, float value) {
    // Written as a negated >= because comparisons with NaN are false; a plain value < 0 would let
    // NaN through.
    if (!(value >= 0.0f)) return 0.0f;  // NaN too
    if (info.kind == ParameterKind::continuous) return value > 128.0f ? 128.0f : value;
    const float top = static_cast<float>(info.choices - 1);
    // The limit is tested before the cast, so infinity or a huge value does not reach the
    // conversion to int, which would be undefined for it. With 8 choices top is 7: 7.9 gives 7 by
    // the limit, 2.9 gives 2 by truncation.
    return value > top ? top : static_cast<float>(static_cast<int>(value));
}

/// The patch parameter named `name`, or -1.
inline int patchParameterIndex(std::string_view name) {
    // Exact, case-sensitive match over the patch table only: "delay.amount" gives 72, while
    // "reverb.time" is a global parameter and gives -1. Test for -1 before indexing with the
    // result; isModulatable accepts it and returns false.
    for (std::size_t i = 0; i < kPatchTable.size(); ++i)
        if (kPatchTable[i].name == name) return static_cast<int>(i);
    return -1;
}

}  // namespace TQ::V2
