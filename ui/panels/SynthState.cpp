// Writers of the synthesizer state text. Every value is bounded before it indexes a table:
// patches come from code and from files, and their floats may be anything.
#include "ui/panels/SynthState.h"

#include "engine/instruments/SynthModeNames.h"
#include "engine/sound/synth/Synth.h"

#include <array>
#include <cstdio>

namespace TQ {

// The header's extern declaration has to come first: without it, a const at namespace scope is
// local to its source file and other files could not link to it.
const char* const kInvalidText = "<invalid>";

namespace {

// A mode value truncated to its entry; NaN and negative values would otherwise index before
// the table, and the comparison is made on the float so that huge values never reach an int.
template <std::size_t N>
const char* modeName(const std::array<const char*, N>& table, float value) {
    // Written as a negation because NaN fails the comparison and so lands here. With 3 entries,
    // 2.9 gives entry 2, 3.0 is rejected, and so is -0.5, although it would truncate to 0.
    if (!(value >= 0.0f) || value >= static_cast<float>(N)) return kInvalidText;
    return table[static_cast<std::size_t>(value)];
}

// Appends to what the text already holds. The prefix brings its own dot: "osc1.", "ring" and "64"
// give "osc1.ring = 64".
void line(std::string& text, std::string_view prefix, std::string_view label, std::string_view value) {
    text.append(prefix).append(label).append(" = ").append(value).append("\n");
}

void number(std::string& text, std::string_view prefix, std::string_view label, const char* format, float value) {
    // Room for any float in the formats used here: the largest has 39 digits before the point, so
    // with sign, point, one decimal and terminator it takes 43 bytes.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, static_cast<double>(value));
    line(text, prefix, label, buffer);
}

// Rounds where modeName truncates: 2.6 prints as 3 here but would pick entry 2 there.
void whole(std::string& text, std::string_view prefix, std::string_view label, float value) {
    number(text, prefix, label, "%.0f", value);
}

void tenth(std::string& text, std::string_view prefix, std::string_view label, float value) {
    number(text, prefix, label, "%.1f", value);
}

}  // namespace

// Reads 6 floats from p, a size that the offsets in voiceStateText rely on. The empty line closes
// the group, as in the other group writers.
void oscillatorText(const float* p, std::string& text, std::string_view prefix) {
    line(text, prefix, "mode", modeName(SynthNames::kOscillator, p[0]));
    whole(text, prefix, "ring", p[1]);
    whole(text, prefix, "pitch", p[2]);
    whole(text, prefix, "detune", p[3]);
    whole(text, prefix, "color", p[4]);
    whole(text, prefix, "gain", p[5]);
    text += '\n';
}

void filterText(const float* p, std::string& text, std::string_view prefix) {
    line(text, prefix, "mode", modeName(SynthNames::kFilter, p[0]));
    whole(text, prefix, "cutoff", p[1]);
    whole(text, prefix, "resonance", p[2]);
    text += '\n';
}

void envelopeText(const float* p, std::string& text, std::string_view prefix) {
    tenth(text, prefix, "attack", p[0]);
    tenth(text, prefix, "decay", p[1]);
    tenth(text, prefix, "sustain", p[2]);
    tenth(text, prefix, "sustaindelta", p[3]);
    tenth(text, prefix, "release", p[4]);
    tenth(text, prefix, "gain", p[5]);
    text += '\n';
}

void lfoText(const float* p, std::string& text, std::string_view prefix) {
    line(text, prefix, "mode", modeName(SynthNames::kLfo, p[0]));
    // Exactly 0 is the first state and anything else, NaN included, the second, so a corrupt float
    // still gets a text without a table lookup.
    line(text, prefix, "sync", p[1] == 0.0f ? "free" : "key");
    line(text, prefix, "oneshot", p[2] == 0.0f ? "continuous" : "oneshot");
    whole(text, prefix, "rate", p[3]);
    whole(text, prefix, "phase", p[4]);
    whole(text, prefix, "polarity", p[5]);
    whole(text, prefix, "gain", p[6]);
    text += '\n';
}

void distortionText(const float* p, std::string& text, std::string_view prefix) {
    line(text, prefix, "mode", modeName(SynthNames::kDistortion, p[0]));
    whole(text, prefix, "gain", p[1]);
    whole(text, prefix, "param1", p[2]);
    whole(text, prefix, "param2", p[3]);
    text += '\n';
}

void delayText(const float* p, std::string& text, std::string_view prefix) {
    whole(text, prefix, "amount", p[0]);
    whole(text, prefix, "feedback", p[1]);
    whole(text, prefix, "time0", p[2]);
    whole(text, prefix, "time1", p[3]);
    whole(text, prefix, "modrate", p[4]);
    whole(text, prefix, "moddepth", p[5]);
    whole(text, prefix, "modphase", p[6]);
    text += '\n';
}

void compressorText(const float* p, std::string& text, std::string_view prefix) {
    // Values other than 0 and 1 read as rms, so this mode needs no bounds check.
    line(text, prefix, "mode", p[0] == 0.0f ? "off" : p[0] == 1.0f ? "peak" : "rms");
    line(text, prefix, "stereo", p[1] == 0.0f ? "mono" : "stereo");
    line(text, prefix, "autogain", p[2] == 0.0f ? "off" : "on");
    whole(text, prefix, "lookahead", p[3]);
    whole(text, prefix, "ratio", p[5]);
    whole(text, prefix, "attack", p[6]);
    whole(text, prefix, "release", p[7]);
    whole(text, prefix, "gain", p[8]);
    text += '\n';
}

// Walks the voice parameters by fixed offsets: a group that gains or loses a parameter moves the
// start of the groups after it, and the numbers here must follow.
void voiceStateText(const float* voice, std::string& text, int flags) {
    if (flags & SynthSection::kVoice) {
        tenth(text, "", "panning", voice[0]);
        tenth(text, "", "transpose", voice[1]);
        text += '\n';
        static constexpr std::array<const char*, 3> kOsc{"osc1.", "osc2.", "osc3."};
        // Oscillator n starts at 2 + 6n, that is 2, 8 and 14; the third ends at 19, just before
        // the first filter.
        for (int n = 0; n < 3; ++n) oscillatorText(voice + 2 + 6 * n, text, kOsc[static_cast<std::size_t>(n)]);
        filterText(voice + 20, text, "filter1.");
        filterText(voice + 23, text, "filter2.");
        line(text, "", "filter.routing", voice[26] == 0.0f ? "single" : voice[26] == 1.0f ? "serial" : "parallel");
        tenth(text, "", "filter.balance", voice[27]);
        text += '\n';
    }
    if (flags & SynthSection::kModulators) {
        // Envelopes take 6 floats (32 to 37, 38 to 43) and LFOs take 7 (44 to 50, 51 to 57).
        envelopeText(voice + 32, text, "env1.");
        envelopeText(voice + 38, text, "env2.");
        lfoText(voice + 44, text, "lfo1.");
        lfoText(voice + 51, text, "lfo2.");
    }
}

void globalStateText(const float* global, std::string& text) {
    tenth(text, "", "gain", global[0]);
    text += '\n';
    // The array holds both receives (1, 2) before both sends (3, 4), while the text pairs receive
    // and send of each bus, so the indexes do not ascend.
    tenth(text, "", "mixer.auxarcv", global[1]);
    tenth(text, "", "mixer.auxasnd", global[3]);
    tenth(text, "", "mixer.auxbrcv", global[2]);
    tenth(text, "", "mixer.auxbsnd", global[4]);
    tenth(text, "", "mixer.reverb", global[5]);
    tenth(text, "", "mixer.delay", global[6]);
    line(text, "", "mixer.routing", global[7] == 0.0f ? "distortion>delay" : "delay>distortion");
    tenth(text, "", "mixer.bassboost", global[8]);
    text += '\n';
    // Each start is the previous one plus the size of its group: 9 + 4 = 13 for the delay, 13 + 7
    // = 20 for the compressor.
    distortionText(global + 9, text, "distortion.");
    delayText(global + 13, text, "delay.");
    compressorText(global + 20, text, "compressor.");
}

void modulationStateText(const V2::Patch& patch, std::string& text) {
    // A count from code or a file may be anything: never more than the entries that exist.
    const int count = patch.modulationCount < 0                  ? 0
                      : patch.modulationCount > V2::kModulations ? V2::kModulations
                                                                 : patch.modulationCount;
    for (int i = 0; i < count; ++i) {
        const V2::Modulation& m = patch.modulations[i];
        // Destination and source are checked separately, so a routing with one bad index still
        // shows its other half.
        text.append(m.destination < V2::kPatchParameters ? V2::kPatchTable[m.destination].name : kInvalidText);
        text.append(" << ").append(m.source < SynthNames::kSource.size() ? SynthNames::kSource[m.source]
                                                                         : kInvalidText);
        text.append(" * ").append(std::to_string(static_cast<int>(m.amount))).append("\n");
    }
}

void patchStateText(const V2::Patch& patch, std::string& text, int flags) {
    // One call writes both voice sections. The order of the calls sets the order of the text, not
    // the bit values: kGlobal is 1 yet comes after the modulators.
    voiceStateText(patch.voice, text, flags);
    if (flags & SynthSection::kGlobal) globalStateText(patch.channel, text);
    if (flags & SynthSection::kRoutings) modulationStateText(patch, text);
}

bool synthStateText(const V2::Synth& synth, int channel, std::string& text, int flags) {
    // A channel out of range gets kPrograms, one past the last program, and so takes the same "no
    // patch" path below without channelStates being indexed.
    const int program = channel >= 0 && channel < V2::kChannels
                            ? synth.channelStates[static_cast<std::size_t>(channel)].program
                            : V2::kPrograms;
    if (program >= V2::kPrograms) {
        text += "No patch loaded.\n";
        return false;
    }
    patchStateText(synth.patches[static_cast<std::size_t>(program)], text, flags);
    return true;
}

}  // namespace TQ
