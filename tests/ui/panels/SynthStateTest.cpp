/*
 * Checks the text that synthStateText and patchStateText write for a synthesizer patch, from two
 * sides. The first test plays the named patches of the bank's source file and compares the text
 * with what that source sets: namedPatches parses the file, shownParameters translates names and
 * values into the text's wording, and allSections gathers the text from a running synth. The other
 * tests need no source file. They look at channels without a patch, and at hand-made V2::Patch
 * values with modes, modulation counts and entries outside their ranges, as well as the order of
 * the sections.
 */
#include "ui/panels/SynthState.h"

#include "engine/sound/synth/Synth.h"
#include "tests/engine/sound/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace TQ;

namespace {

// How a parameter the bank's source sets appears in the state text: its label there, the number
// format, and the printed names of the choices the source writes by name. Parameters the text
// leaves out (the voice distortion, the oscillator sync, the compressor threshold) have none.
struct Shown {
    // What stands left of " = " on the line; it can differ from the name in the source.
    std::string label;
    // Has to give the same digits as the state text, because the test compares characters and not
    // numbers: 64 under "%.1f" is "64.0" and would not match "64".
    const char* format;  // "%.0f" or "%.1f"
    // From the source's spelling to the printed one. It is empty for plain numbers, and a value
    // not found here is read as a number.
    std::map<std::string, std::string> choices;
};

const std::map<std::string, std::string> kOscChoices{{"Off", "OFF"},   {"Saw/Tri", "SAW"}, {"Pulse", "PULSE"},
                                                     {"Sin", "SIN"},   {"Noise", "NOISE"}, {"XX", "FM"},
                                                     {"AuxA", "AUXA"}, {"AuxB", "AUXB"}};
const std::map<std::string, std::string> kFilterChoices{{"Off", "BYPASS"},    {"Low", "LPF"},      {"Band", "BPF"},
                                                        {"High", "HPF"},      {"Notch", "BRF"},    {"All", "APF"},
                                                        {"MoogL", "MOOGLPF"}, {"MoogH", "MOOGHPF"}};
const std::map<std::string, std::string> kLfoChoices{
    {"Saw", "SAW"}, {"Tri", "TRIANGLE"}, {"Pulse", "PULSE"}, {"Sin", "SIN"}, {"S+H", "SAMPLE"}};
const std::map<std::string, std::string> kDistortionChoices{
    {"Off", "OFF"},       {"OD", "OVERDRIVE"}, {"Clip", "HARDCLIP"}, {"Crush", "BITCRUSHER"},
    {"Dec", "DECIMATOR"}, {"LPF", "LPF"},      {"BPF", "BPF"},       {"HPF", "HPF"},
    {"NoF", "BRF"},       {"APF", "APF"},      {"MoL", "MOOGLPF"}};

// The key is the parameter's name in the source, put together from a prefix and a short name, such
// as "osc2." and "detune". A source name without an entry here is skipped by the test.
std::map<std::string, Shown> shownParameters() {
    std::map<std::string, Shown> m;
    m["pan"] = {"panning", "%.1f", {}};
    m["transpose"] = {"transpose", "%.1f", {}};
    for (const char* osc : {"osc1.", "osc2.", "osc3."}) {
        const std::string o = osc;
        m[o + "mode"] = {o + "mode", "%.0f", kOscChoices};
        m[o + "ring"] = {o + "ring", "%.0f", {}};
        // Here the label departs from the source: osc1.transpose is printed as osc1.pitch and, two
        // lines on, osc1.width as osc1.color.
        m[o + "transpose"] = {o + "pitch", "%.0f", {}};
        m[o + "detune"] = {o + "detune", "%.0f", {}};
        m[o + "width"] = {o + "color", "%.0f", {}};
        m[o + "gain"] = {o + "gain", "%.0f", {}};
    }
    for (const char* filter : {"filter1.", "filter2."}) {
        const std::string f = filter;
        m[f + "mode"] = {f + "mode", "%.0f", kFilterChoices};
        m[f + "cutoff"] = {f + "cutoff", "%.0f", {}};
        m[f + "resonance"] = {f + "resonance", "%.0f", {}};
    }
    // The words are the same on both sides, yet they must be listed: a word that is not among the
    // choices would go to std::stod, which throws on it.
    m["filter.routing"] = {
        "filter.routing", "%.0f", {{"single", "single"}, {"serial", "serial"}, {"parallel", "parallel"}}};
    m["filter.balance"] = {"filter.balance", "%.1f", {}};
    for (const char* env : {"env1.", "env2."}) {
        const std::string e = env;
        for (const char* p : {"attack", "decay", "sustain", "release", "gain"}) m[e + p] = {e + p, "%.1f", {}};
        // Another label that differs: env1.sustainrate in the source is env1.sustaindelta in the
        // text.
        m[e + "sustainrate"] = {e + "sustaindelta", "%.1f", {}};
    }
    for (const char* lfo : {"lfo1.", "lfo2."}) {
        const std::string l = lfo;
        m[l + "mode"] = {l + "mode", "%.0f", kLfoChoices};
        m[l + "sync"] = {l + "sync", "%.0f", {{"Off", "free"}, {"On", "key"}}};
        m[l + "oneshot"] = {l + "oneshot", "%.0f", {{"Off", "continuous"}, {"On", "oneshot"}}};
        // The polarity is a number in the text: its choices' places.
        m[l + "polarity"] = {l + "polarity", "%.0f", {{"+", "0"}, {"-", "1"}, {"\xc2\xb1", "2"}}};
        for (const char* p : {"rate", "phase", "gain"}) m[l + p] = {l + p, "%.0f", {}};
    }
    m["gain"] = {"gain", "%.1f", {}};
    for (const char* p : {"auxarcv", "auxbrcv", "auxasnd", "auxbsnd", "reverb", "delay", "bassboost"})
        m[std::string("mixer.") + p] = {std::string("mixer.") + p, "%.1f", {}};
    // Accepts the routing as a number or by name, and both spellings lead to the same text: "0"
    // and "Dis -> Cho" each expect distortion>delay.
    m["mixer.routing"] = {"mixer.routing",
                          "%.0f",
                          {{"0", "distortion>delay"},
                           {"1", "delay>distortion"},
                           {"Dis -> Cho", "distortion>delay"},
                           {"Cho -> Dis", "delay>distortion"}}};
    // The text drops the "mixer." prefix for the distortion's parameters but keeps it for the
    // other mixer lines.
    m["mixer.distortion.mode"] = {"distortion.mode", "%.0f", kDistortionChoices};
    for (const char* p : {"gain", "param1", "param2"})
        m[std::string("mixer.distortion.") + p] = {std::string("distortion.") + p, "%.0f", {}};
    for (const char* p : {"amount", "feedback", "time0", "time1", "modrate", "moddepth", "modphase"})
        m[std::string("delay.") + p] = {std::string("delay.") + p, "%.0f", {}};
    m["compressor.mode"] = {"compressor.mode", "%.0f", {{"Off", "off"}, {"Peak", "peak"}, {"RMS", "rms"}}};
    m["compressor.stereo"] = {"compressor.stereo", "%.0f", {{"Mono", "mono"}, {"Stereo", "stereo"}}};
    m["compressor.autogain"] = {"compressor.autogain", "%.0f", {{"Off", "off"}, {"On", "on"}}};
    for (const char* p : {"lookahead", "ratio", "attack", "release", "gain"})
        m[std::string("compressor.") + p] = {std::string("compressor.") + p, "%.0f", {}};
    return m;
}

struct SourceSetting {
    std::string name, value;
};
struct NamedPatch {
    // Counted from one in the source, whereas the synth's program counts from zero.
    int number = 0;
    std::string name;
    std::vector<SourceSetting> settings;
};

// The named patches of the bank's source, with the parameters each sets.
std::vector<NamedPatch> namedPatches() {
    std::vector<NamedPatch> out;
    // If the file cannot be opened the loop below never runs and the list comes back empty, which
    // the test's check on the number of patches reports.
    std::ifstream in(QV_SYNTH_SOURCE);
    std::string line;
    // True between a "patch" line and its "end". Settings are taken only then, so out.back() below
    // has a patch to refer to.
    bool inside = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "patch") {
            NamedPatch p;
            words >> p.number;
            // The name is what lies between the first and the last quote. For the line patch 3
            // "Bass" the quotes are at 8 and 13, so four characters from 9 on are taken: Bass.
            const auto a = line.find('"'), b = line.rfind('"');
            p.name = line.substr(a + 1, b - a - 1);
            out.push_back(p);
            inside = true;
        } else if (word == "end") {
            inside = false;
        } else if (inside && word != "mod" && word != "unpitched") {
            std::string value;
            // Takes the rest of the line and not just one word, since a value such as "Dis -> Cho"
            // contains spaces. Skipping the white space first keeps the gap after the name out of
            // the value.
            std::getline(words >> std::ws, value);
            // Cuts a trailing remark: "64 # soft" becomes "64 " here and "64" once the spaces are
            // trimmed. Without a '#', find gives npos and the whole value stays.
            value = value.substr(0, value.find('#'));
            while (!value.empty() && value.back() == ' ') value.pop_back();
            out.back().settings.push_back({word, value});
        }
    }
    return out;
}

// The four calls share one string, so this relies on synthStateText adding to the text and not
// replacing it.
std::string allSections(const V2::Synth& synth, int channel) {
    std::string text;
    for (int section :
         {SynthSection::kVoice, SynthSection::kModulators, SynthSection::kGlobal, SynthSection::kRoutings})
        synthStateText(synth, channel, text, section);
    return text;
}

}  // namespace

TEST(SynthState, EveryNamedPatchOfTheBankShowsWhatItsSourceSets) {
    const auto patches = namedPatches();
    // Stops here when the source was not found or hardly parsed; otherwise the loop would have
    // nothing to compare.
    ASSERT_GT(patches.size(), 20u);
    const auto shown = shownParameters();
    int checked = 0;
    for (const NamedPatch& patch : patches) {
        // A note of the patch's program: the synthesizer loads the patch on the note's channel (a
        // note without a channel strip plays on channel 64, as the editor's previews do).
        test::SynthRig rig(44100, patch.number - 1);
        rig.play(60, test::SynthRig::kBlock);
        const V2::Synth& synth = *rig.synth->core;
        constexpr int kChannel = 64;
        // Patch 1 of the source is program 0. With another program on the channel every comparison
        // below would be against the wrong patch, hence the ASSERT.
        ASSERT_EQ(patch.number - 1, synth.channelStates[kChannel].program) << patch.name;
        const std::string text = allSections(synth, kChannel);
        for (const SourceSetting& s : patch.settings) {
            const auto it = shown.find(s.name);
            if (it == shown.end()) continue;  // not part of the text
            std::string value;
            // A spelling listed among the choices is translated, "Saw/Tri" to "SAW" for an
            // oscillator. Anything else has to be a number, even for a parameter that has choices.
            if (!it->second.choices.empty() && it->second.choices.count(s.value)) {
                value = it->second.choices.at(s.value);
            } else {
                char buffer[32];
                // std::stod throws when the value does not start with a number, so a choice
                // missing from the tables above ends the test with a failure and is not passed
                // over.
                std::snprintf(buffer, sizeof buffer, it->second.format, std::stod(s.value));
                value = buffer;
            }
            const std::string line = it->second.label + " = " + value + "\n";
            // The line breaks on both sides make this a match of a whole line: "gain = 10" is
            // found neither inside "osc1.gain = 10" nor at the start of "gain = 100".
            EXPECT_NE(std::string::npos, text.find("\n" + line)) << patch.name << ": " << s.name << " " << s.value;
            ++checked;
        }
    }
    // Parameters without an entry are skipped silently, so a floor on the comparisons made catches
    // names that no longer agree with the source.
    EXPECT_GT(checked, 300);
}

TEST(SynthState, AChannelWithoutAPatchWritesOneLineWhateverTheFlags) {
    auto synth = std::make_unique<V2::Synth>();
    for (int flags : {0, 1, 2, 4, 8, 15}) {
        // Channels 0 and 63 exist but have nothing loaded on a new synth; the others lie outside
        // the range, just past channel 64 or far from it. All are expected to give the same
        // answer.
        for (int channel : {0, 63, -1, 65, 1000}) {
            std::string text;
            EXPECT_FALSE(synthStateText(*synth, channel, text, flags));
            EXPECT_EQ("No patch loaded.\n", text) << flags << " " << channel;
        }
    }
    // The channel is valid this time and its program is not: 128 has to count as no patch.
    synth->channelStates[3].program = 128;
    std::string text;
    EXPECT_FALSE(synthStateText(*synth, 3, text, 15));
    EXPECT_EQ("No patch loaded.\n", text);
}

TEST(SynthState, ModesAndSwitchesOutsideTheirTablesAreBounded) {
    struct Case {
        const char* name;
        int where;  // voice parameter, or 100 + channel parameter
        float value;
        const char* line;
    };
    // Two rules show in this table. Oscillator, LFO and distortion modes past their last name
    // print <invalid>: distortion 11 still has a name, 12 has none. Filter routing and compressor
    // mode instead fall to their last choice, so routing 7 and even NaN read as parallel. A
    // fraction is dropped before the lookup, which turns oscillator mode 7.9 into 7, AUXB.
    const Case cases[] = {
        {"oscillator mode 8", 2, 8.0f, "osc1.mode = <invalid>\n"},
        {"oscillator mode -3", 8, -3.0f, "osc2.mode = <invalid>\n"},
        {"oscillator mode NaN", 14, NAN, "osc3.mode = <invalid>\n"},
        {"oscillator mode 7.9 truncates", 2, 7.9f, "osc1.mode = AUXB\n"},
        {"oscillator mode huge", 2, 3e38f, "osc1.mode = <invalid>\n"},
        {"filter mode -0.5 truncates to 0", 20, -0.5f, "filter1.mode = <invalid>\n"},
        {"filter mode 8", 23, 8.0f, "filter2.mode = <invalid>\n"},
        {"LFO mode 5", 44, 5.0f, "lfo1.mode = <invalid>\n"},
        {"LFO mode infinite", 51, INFINITY, "lfo2.mode = <invalid>\n"},
        {"distortion mode 12", 109, 12.0f, "distortion.mode = <invalid>\n"},
        {"distortion mode 11", 109, 11.0f, "distortion.mode = MOOGHPF\n"},
        {"routing 2 is parallel", 26, 2.0f, "filter.routing = parallel\n"},
        {"routing 7 is parallel", 26, 7.0f, "filter.routing = parallel\n"},
        {"routing NaN is parallel", 26, NAN, "filter.routing = parallel\n"},
        {"routing 1 is serial", 26, 1.0f, "filter.routing = serial\n"},
        {"compressor mode 5 is rms", 120, 5.0f, "compressor.mode = rms\n"},
    };
    for (const Case& c : cases) {
        V2::Patch patch;
        // Channel parameters share the field with an offset of 100: 109 sets channel[9].
        if (c.where >= 100) patch.channel[c.where - 100] = c.value;
        else patch.voice[c.where] = c.value;
        std::string text;
        patchStateText(patch, text, SynthSection::kAll);
        EXPECT_NE(std::string::npos, text.find(c.line)) << c.name << "\n" << text;
        // The group's other lines are written as usual.
        EXPECT_NE(std::string::npos, text.find("lfo2.gain = 0\n")) << c.name;
        EXPECT_NE(std::string::npos, text.find("compressor.gain = 0\n")) << c.name;
    }
}

TEST(SynthState, RoutingLinesAreBoundedByTheEntriesThatExist) {
    struct Case {
        std::int32_t count;
        int lines;
    };
    // The count is stored apart from the entries and may disagree with them: 17 and 200 stop at
    // the 16 entries there are, and negative counts write no line.
    for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{16, 16}, Case{17, 16}, Case{200, 16}, Case{-5, 0},
                          Case{INT32_MIN, 0}, Case{INT32_MAX, 16}}) {
        V2::Patch patch;
        patch.modulationCount = c.count;
        // Each entry holds source, amount and destination, in that order: 8, 100, 37 is expected
        // as "env1.gain << ENV1 * 100". All are filled, so a line from any of them has known
        // content.
        for (int i = 0; i < V2::kModulations; ++i) patch.modulations[i] = {8, 100, 37};
        std::string text;
        patchStateText(patch, text, SynthSection::kRoutings);
        int lines = 0;
        for (char ch : text) lines += ch == '\n';
        EXPECT_EQ(c.lines, lines) << c.count;
        if (c.lines) {
            EXPECT_EQ(0u, text.find("env1.gain << ENV1 * 100\n")) << text;
        }
    }
    // Unknown sources and destinations; the amount is the stored byte.
    V2::Patch patch;
    patch.modulationCount = 4;
    patch.modulations[0] = {12, 64, 0};
    patch.modulations[1] = {13, 0, 1};
    // kPatchParameters is the first destination past the last parameter. Among the sources, 12 is
    // still Note and 13 already has no name.
    patch.modulations[2] = {255, 127, V2::kPatchParameters};
    patch.modulations[3] = {0, 255, 255};
    std::string text;
    patchStateText(patch, text, SynthSection::kRoutings);
    // Comparing the whole text also shows that an entry with an unknown side keeps its line and is
    // not dropped.
    EXPECT_EQ(
        "pan << Note * 64\n"
        "transpose << <invalid> * 0\n"
        "<invalid> << <invalid> * 127\n"
        "<invalid> << Velocity * 255\n",
        text);
}

TEST(SynthState, SectionsComeInTheirOrderAndGroupsEndWithAnEmptyLine) {
    V2::Patch patch;
    patch.voice[0] = 64;
    patch.voice[1] = 76.5f;
    patch.channel[0] = 100;
    std::string voice, all;
    patchStateText(patch, voice, SynthSection::kVoice);
    // Position 0 means the text starts with these lines, without a heading before them.
    EXPECT_EQ(0u, voice.find("panning = 64.0\ntranspose = 76.5\n\nosc1.mode = OFF\nosc1.ring = 0\n"));
    EXPECT_NE(std::string::npos,
              voice.find("filter2.resonance = 0\n\nfilter.routing = single\nfilter.balance = 0.0\n\n"));
    EXPECT_EQ(std::string::npos, voice.find("env1."));
    patchStateText(patch, all, SynthSection::kAll);
    const auto at = [&](const char* s) { return all.find(s); };
    EXPECT_LT(at("filter.balance"), at("env1.attack"));
    // Matches the channel's own gain, set to 100 above, as a group of its own between the
    // modulators and the mixer.
    EXPECT_LT(at("lfo2.gain"), at("\ngain = 100.0\n\nmixer.auxarcv"));
    EXPECT_LT(at("mixer.bassboost"), at("distortion.mode"));
    EXPECT_LT(at("distortion.param2"), at("delay.amount"));
    EXPECT_LT(at("delay.modphase"), at("compressor.mode"));
    EXPECT_EQ(std::string::npos, at("threshold"));
    // No modulations were set, so the routings add nothing after the compressor, and the last
    // group ends with an empty line like the others.
    EXPECT_TRUE(all.ends_with("compressor.gain = 0\n\n"));
}
