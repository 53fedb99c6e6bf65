// Cell code reaching the synthesizer: every patch and global attribute by its path, the values
// code may write, the preset rows loaded into a patch's components with their messages, the
// member functions, the channel-processing switch and the modulation matrix.
#include "engine/formula/CellAccess.h"
#include "engine/formula/Properties.h"
#include "engine/formula/SynthAttributes.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "tests/engine/formula/CellCodeFixture.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace cell_code_test;
namespace V2 = TQ::V2;

// The patch number shared by these tests. It is not 0, so code that ignored the channel's program
// and wrote to patch 0 would leave the checked values unchanged.
constexpr int kProgram = 5;

// Runs cell code against a synthesizer of its own. The context gets only a raw pointer, while the
// fixture's unique_ptr keeps ownership, and channel 0 is given a program because code on a channel
// without one is refused with "Channel has no active synthesiser."
class SynthCode : public CellCodeTest {
protected:
    void SetUp() override {
        CellCodeTest::SetUp();
        synth = std::make_unique<DUVorudV2>();
        context->synth = synth.get();
        // Channel 0 plays program 5, as after a note of an instrument with that program.
        synth->core->channelStates[0].program = kProgram;
    }
    void TearDown() override {
        // The pointer is cleared while the synthesizer still exists. Members of this class are
        // destroyed before those of the base, so a context kept by the base would otherwise be
        // left holding a dangling pointer.
        context->synth = nullptr;
        CellCodeTest::TearDown();
    }
    V2::Patch& patch() { return synth->core->patches[kProgram]; }
    // The index runs through the whole patch in one count, from 0 to kPatchParameters - 1. It is
    // the same index the tables of expected numbers below use, for example 2 for osc1.mode and 59
    // for gain.
    float parameter(int index) { return *synth->patchParameter(kProgram, index); }
    // Returns a copy, so a test can take it before running code, change the entries it expects to
    // move and compare the rest as untouched.
    std::vector<float> allParameters() {
        std::vector<float> v;
        for (int i = 0; i < V2::kPatchParameters; ++i) v.push_back(parameter(i));
        return v;
    }
    /// The value code reads from an expression (through variable a).
    double read(const std::string& expression) {
        // Variable a is the context's variables[0]. An empty result from run means that the code
        // raised no message; otherwise the first message is shown with the expression.
        const auto lines = run("a = " + expression);
        EXPECT_TRUE(lines.empty()) << expression << ": " << (lines.empty() ? "" : lines.front());
        return resolveValue(context->variables[0]);
    }

    std::unique_ptr<DUVorudV2> synth;
};

// A value each parameter can hold that differs from 0: the top of its range.
float topOf(const V2::ParameterInfo& info) {
    // A selector with 8 choices gives 7. A continuous parameter gives 100, which lies inside
    // 0..128 and keeps clear of 127, a number that synth.gain turns into 0.
    return info.kind == V2::ParameterKind::continuous ? 100.0f : static_cast<float>(info.choices - 1);
}

// Relies on patchAttributes, kPatchTable and patchParameter sharing one order: row i of each must
// mean the same parameter. Values set in earlier rounds stay in the patch, so the snapshot is
// taken anew for each row.
TEST_F(SynthCode, EveryPatchAttributeIsWrittenAndReadByItsPathAndTouchesOnlyItsParameter) {
    const AttributeDescriptor* rows = patchAttributes();
    std::set<std::uint32_t> keys;
    for (int i = 0; i < kPatchAttributes; ++i) {
        const V2::ParameterInfo& info = V2::kPatchTable[static_cast<std::size_t>(i)];
        SCOPED_TRACE(std::string(info.name));
        // insert reports false in second when the key is already in the set, which is how a
        // duplicate is found.
        EXPECT_TRUE(keys.insert(rows[i].key).second) << "two rows share a key";
        *synth->patchParameter(kProgram, i) = 0.0f;
        std::vector<float> expected = allParameters();
        // Only entry i may differ from the snapshot, so a write that spills into a neighbouring
        // parameter fails the comparison of the whole vector.
        expected[static_cast<std::size_t>(i)] = topOf(info);
        const std::string path = "synth." + std::string(info.name);
        EXPECT_TRUE(run(path + " = " + std::to_string(static_cast<int>(topOf(info)))).empty());
        EXPECT_EQ(expected, allParameters());
        EXPECT_EQ(topOf(info), read(path));
        // The same attribute of the channel by number.
        EXPECT_EQ(topOf(info), read("synth[1]." + std::string(info.name)));
    }
}

TEST_F(SynthCode, EveryGlobalAttributeIsWrittenAndReadByItsPath) {
    // A changed table size ends the test here, before the loop indexes the table and the globals
    // together.
    ASSERT_EQ(22, kGlobalAttributes);
    std::set<std::uint32_t> keys;
    for (int i = 0; i < kGlobalAttributes; ++i) {
        const V2::ParameterInfo& info = V2::kGlobalTable[static_cast<std::size_t>(i)];
        SCOPED_TRACE(std::string(info.name));
        EXPECT_TRUE(keys.insert(globalAttributes()[i].key).second);
        synth->core->globals[i] = 0.0f;
        const std::string path = "synths." + std::string(info.name);
        EXPECT_TRUE(run(path + " = " + std::to_string(static_cast<int>(topOf(info)))).empty());
        EXPECT_EQ(topOf(info), synth->core->globals[i]);
        EXPECT_EQ(topOf(info), read(path));
    }
    // The patch table's paths do not reach the globals, nor the other way round.
    EXPECT_EQ("", errorOf("a = synths.osc1.mode"));
    EXPECT_TRUE(isNone(resolveValue(context->variables[0])));
}

TEST_F(SynthCode, ValuesWrittenToParametersAreHeldToWhatTheParameterTakes) {
    struct Case {
        const char* code;
        int index;
        float expected;
    };
    // A preset name gives a number that depends on the component: saw is 1 for an oscillator but 0
    // for an LFO, whose sine is 3 and square 4. Fractions are cut, not rounded, so 2.7 becomes 2.
    const Case cases[] = {
        {"synth.osc1.mode = 200", 2, 7.0f},         // a selector: its last choice
        {"synth.osc1.mode = 2.7", 2, 2.0f},         // choices are whole
        {"synth.gain = 300", 59, 128.0f},           // continuous: 0..128
        {"synth.gain = -5", 59, 0.0f},
        {"synth.gain = 127", 59, 0.0f},             // 127 is the pitch code of off
        {"synth.gain = 126", 59, 126.0f},
        {"synth.osc1.mode = pulse", 2, 2.0f},       // a preset name: its first number
        {"synth.lfo1.mode = saw", 44, 0.0f},        // LFO waves by the oscillator names
        {"synth.lfo2.mode = square", 51, 4.0f},
        {"synth.lfo1.mode = sine", 44, 3.0f},
        {"synth.osc2.gain = synth.osc3.detune", 13, 64.0f},  // another parameter's value
        {"synth.filter.routing = parallel", 26, 2.0f},
        {"synth.compressor.mode = rms", 79, 2.0f},
    };
    *synth->patchParameter(kProgram, V2::patchParameterIndex("osc3.detune")) = 64.0f;
    // The target is first set to 33, which no case expects, so code that silently wrote nothing
    // would fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        *synth->patchParameter(kProgram, c.index) = 33.0f;
        EXPECT_TRUE(run(c.code).empty());
        EXPECT_EQ(c.expected, parameter(c.index));
    }
    // The right side names a whole component, which has no single number to store.
    EXPECT_EQ("Incompatible types.", errorOf("synth.gain = synth.osc1"));
}

TEST_F(SynthCode, PresetsLoadIntoAPatchsComponents) {
    struct Case {
        const char* code;
        int first;
        std::vector<float> numbers;
    };
    // The numbers go into consecutive parameters from first on: "synth.osc2 = am" fills 8 to 13
    // with 3, 1, 80, 64, 0, 127. They are stored as they stand, so the 127 at the end of an
    // oscillator's row remains 127, although writing 127 to synth.gain stores 0.
    const Case cases[] = {
        {"synth.osc1 = 0", 2, {0, 0, 64, 64, 32, 127}},
        {"synth.osc3 = none", 14, {0, 0, 64, 64, 32, 127}},
        {"synth.osc2 = am", 8, {3, 1, 80, 64, 0, 127}},
        {"synth.filter = mooglpf", 20, {6, 80, 0}},
        {"synth.filter2 = moogbpf", 23, {7, 80, 0}},  // past the filter modes: the last one
        {"synth.filter1 = apf", 20, {5, 0, 0}},
        {"synth.distortion = 127", 28, {0, 32, 0, 0}},
        {"synth.distortion = bitcrusher", 28, {3, 128, 96, 96}},
        {"synth.env2 = adsr", 38, {64, 64, 80, 64, 64, 128}},
        {"synth.lfo2 = square", 51, {4, 1, 0, 64, 0, 2, 128}},
        {"synth.lfo1 = triangle", 44, {1, 1, 0, 64, 0, 2, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Each case starts from the default patch, so numbers loaded by the case before cannot
        // hide a missing write. The snapshot must come after this reset.
        synth->resetProgram(kProgram);
        std::vector<float> expected = allParameters();
        std::copy(c.numbers.begin(), c.numbers.end(), expected.begin() + c.first);
        EXPECT_TRUE(run(c.code).empty());
        EXPECT_EQ(expected, allParameters());
    }
}

TEST_F(SynthCode, AWholePatchAssignmentStartsFromTheDefaultPatch) {
    synth->resetProgram(kProgram);
    const std::vector<float> defaults = allParameters();
    struct Case {
        const char* code;
        std::vector<float> osc1, osc2;
        const char* error;
    };
    // An empty list means that the oscillator keeps its default numbers. fm fills two oscillators,
    // noise only the first.
    const Case cases[] = {
        {"synth = noise", {4, 0, 64, 64, 0, 127}, {}, ""},
        {"synth = fm", {3, 0, 64, 64, 32, 127}, {5, 0, 64, 64, 0, 127}, ""},
        {"synth = lpf", {}, {}, "Cannot convert to synth."},  // the reset stays
    };
    // Parameters 59 and 8 are set to 7 before each case, yet the expected patch is built from the
    // defaults alone. In the lpf case the message arrives and both are back at their defaults, so
    // the reset happens before the name is refused and is not undone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        *synth->patchParameter(kProgram, 59) = 7.0f;
        *synth->patchParameter(kProgram, 8) = 7.0f;
        std::vector<float> expected = defaults;
        std::copy(c.osc1.begin(), c.osc1.end(), expected.begin() + 2);
        std::copy(c.osc2.begin(), c.osc2.end(), expected.begin() + 8);
        EXPECT_EQ(c.error, errorOf(c.code));
        EXPECT_EQ(expected, allParameters());
    }
}

TEST_F(SynthCode, ComponentAndObjectErrorsNameWhatWentWrong) {
    // An empty message means that the code is accepted. The number 0 loads a row for an
    // oscillator, as the preset test shows, but an LFO refuses it, and 5 is refused as a value for
    // an oscillator object. Channel 2 must have no program while this table runs.
    const std::pair<const char*, const char*> cases[] = {
        {"synth.lfo1 = noise", "Cannot convert to LFO."},
        {"synth.lfo1 = cubic", "Cannot convert to LFO."},
        {"synth.lfo2 = 0", "Cannot convert to LFO."},
        {"synth.osc1 = lpf", "Cannot convert to oscillator."},
        {"synth.filter1 = saw", "Cannot convert to filter."},
        {"synth.distortion = adsr", "Cannot convert to distortion."},
        {"synth.env1 = saw", "Cannot convert to envelope."},
        {"synth.osc1 = 5", "Invalid value for object."},
        {"synth.osc1 = [1:0]", "Invalid value for object."},
        {"synth.mixer = saw", "Operation not supported for this object."},
        {"synth.osc1.ring.mode = saw", "Operation not supported for this object."},
        {"synth[2].osc1 = saw", "Channel has no active synthesiser."},
        {"a = synth[2].gain + 1", "Channel has no active synthesiser."},
        {"synth.store(3)", "Error: synth.store() not yet supported."},
        {"synth[2].load(3)", "Channel has no active synthesiser."},
        {"synth.load(128)", "Invalid preset. Must be 0 to 127 (7Fh)."},
        {"synth.osc1.gain << velocity", ""},
        {"synth.osc1.mode << velocity", "Invalid modulation destination."},
        {"synth.polyphony << lfo1", "Invalid modulation destination."},
        {"synths.load(3)", "Object does not support functions."},
        // A global the synthesizer lacks is no silent success.
        {"synths.osc1.gain = 5", "Invalid object attribute."},
        {"synths.osc1.mode = 1", "Invalid object attribute."},
        {"chn_old(2).load(3)", "Error: Function not supported."},
    };
    for (const auto& [code, message] : cases) EXPECT_EQ(message, errorOf(code)) << code;
    // A synthesizer on another channel answers once that channel has a program.
    synth->core->channelStates[1].program = 9;
    EXPECT_EQ("", errorOf("synth[2].osc1 = saw"));
    // The write lands in patch 9, the program just given to channel 2, and not in patch 5 of the
    // channel the other cases use.
    EXPECT_EQ(1.0f, synth->core->patches[9].voice[2]);
    // Without the engine's synthesizer nothing of it is reached.
    context->synth = nullptr;
    EXPECT_EQ("Synth not initialised.", errorOf("synth.osc1 = saw"));
    EXPECT_EQ("Synth not initialised.", errorOf("a = synths.reverb.time"));
}

TEST_F(SynthCode, InitAndLoadReplaceTheChannelsWorkingPatch) {
    V2::Patch bank;
    struct Case {
        const char* code;
        int bankPatch;  // -1: the default patch
    };
    const Case cases[] = {{"synth.load(3)", 3}, {"synth.load(14)", 14}, {"synth.init()", -1}, {"synth[1].load(31)", 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Filling the patch with 1 makes every parameter that a load or init fails to replace
        // visible in the comparison.
        for (int i = 0; i < V2::kPatchParameters; ++i) *synth->patchParameter(kProgram, i) = 1.0f;
        V2::convertPatch(bank, c.bankPatch < 0 ? synth->bank.defaultRecord() : synth->bank.record(c.bankPatch));
        // Record 14 alone is changed after conversion. Filter 1 starts at index 20, so 21 and 22
        // are its second and third numbers; LFO 1 starts at 44, so 47 and 50 are its fourth and
        // seventh. The next round's convertPatch writes over these changes in bank.
        if (c.bankPatch == 14) {
            // The sweep patch: a lower resonant cutoff under a slow LFO.
            bank.voice[21] = 98.0f;
            bank.voice[22] = 90.0f;
            bank.voice[47] = 14.0f;
            bank.voice[50] = 70.0f;
        }
        EXPECT_EQ("", errorOf(c.code));
        EXPECT_TRUE(std::equal(bank.voice, bank.voice + V2::kVoiceParameters, patch().voice));
        EXPECT_TRUE(std::equal(bank.channel, bank.channel + V2::kChannelParameters, patch().channel));
        EXPECT_EQ(bank.modulationCount, patch().modulationCount);
    }
    // The member functions reach the with-object too.
    for (int i = 0; i < V2::kPatchParameters; ++i) *synth->patchParameter(kProgram, i) = 1.0f;
    // The second line begins with a dot, so its function is applied to the object named by with.
    EXPECT_EQ("", errorOf("with(synth)\n.init()"));
    EXPECT_EQ(1.0f, patch().voice[2]);  // the default patch's oscillator 1 is a saw
    // The patch was filled with 1 just before, so 128 here can only come from init having run.
    EXPECT_EQ(128.0f, patch().voice[7]);
}

TEST_F(SynthCode, TheVoiceModeAttributeSwitchesChannelProcessing) {
    const std::pair<const char*, int> cases[] = {
        {"synth.voice.mode = 1", 1}, {"synth.voice.mode = 0", 0}, {"synth.voice.mode = 0.5", 1}, {"synth.voice.mode = 0.0", 0}};
    // The value ends up in the core's channelMode, not in a patch. Unlike a selector, a fraction
    // is not cut: 0.5 switches the mode on, and only zero switches it off.
    for (const auto& [code, mode] : cases) {
        EXPECT_EQ("", errorOf(code)) << code;
        EXPECT_EQ(mode, synth->core->channelMode) << code;
    }
    EXPECT_EQ("Channel has no active synthesiser.", errorOf("synth[3].voice.mode = 1"));
}

TEST_F(SynthCode, ModulationEntriesAreAddedUpdatedAndRemoved) {
    using Entries = std::vector<std::array<int, 3>>;
    // Reads the first modulationCount entries in order as source, amount and destination, so the
    // comparisons also fix the order in which entries are kept.
    const auto entries = [&] {
        Entries out;
        for (int i = 0; i < patch().modulationCount; ++i)
            out.push_back({patch().modulations[i].source, patch().modulations[i].amount, patch().modulations[i].destination});
        return out;
    };
    const int gain = V2::patchParameterIndex("osc1.gain");
    const int cutoff = V2::patchParameterIndex("filter1.cutoff");
    // Clears the entries the patch already holds, so the steps below start from an empty matrix.
    EXPECT_EQ("", errorOf("synth << none"));
    EXPECT_EQ(Entries{}, entries());
    struct Step {
        const char* code;
        Entries after;
    };
    // Each step builds on the one before. The destination is a patch parameter index, and the
    // starting amount depends on the source: velocity, pitch and env2 start at 128, lfo1 at 0.
    // Sending none to the cutoff removes both of its entries, 10 and 12, and leaves the one for
    // the gain.
    const Step steps[] = {
        {"synth.osc1.gain << velocity", {{0, 128, gain}}},
        {"synth.filter1.cutoff << lfo1", {{0, 128, gain}, {10, 0, cutoff}}},
        {"synth.osc1.gain << velocity", {{0, 128, gain}, {10, 0, cutoff}}},  // one entry per pair
        {"synth.filter1.cutoff << pitch", {{0, 128, gain}, {10, 0, cutoff}, {12, 128, cutoff}}},
        {"synth.filter1.cutoff << none", {{0, 128, gain}}},
        {"synth.osc1.gain << env2", {{0, 128, gain}, {9, 128, gain}}},
    };
    for (const Step& s : steps) {
        EXPECT_EQ("", errorOf(s.code)) << s.code;
        EXPECT_EQ(s.after, entries()) << s.code;
    }
    // A full matrix takes no more entries.
    const char* names[] = {"osc1.transpose", "osc1.detune", "osc1.width", "osc2.transpose", "osc2.detune", "osc2.width",
                           "osc2.gain", "osc3.transpose", "osc3.detune", "osc3.width", "osc3.gain", "filter1.cutoff",
                           "filter2.cutoff", "filter1.resonance", "filter2.resonance"};
    // Two entries remain from the steps, so the first 14 of these 15 names fill the matrix to 16.
    // The last name finds no room, and the code still ends without a message.
    for (const char* name : names) EXPECT_EQ("", errorOf(std::string("synth.") + name + " << cc1"));
    EXPECT_EQ(16, patch().modulationCount);
    EXPECT_EQ("", errorOf("synth.gain << cc2"));
    EXPECT_EQ(16, patch().modulationCount);
}

TEST_F(SynthCode, ChannelObjectsReadAndWriteTheChannelRecord) {
    EXPECT_EQ("", errorOf("chn_old(3).volume = 40"));
    EXPECT_EQ(40.0, read("chn_old(3).volume"));
    EXPECT_EQ("", errorOf("chn_old(3).eq.low = 300"));
    // The 300 written above is held to 128, the top of the range.
    EXPECT_EQ(128.0, read("chn_old(3).eq.low"));
    // Writing and reading an unknown property give different messages, "not supported" and "not
    // recognised", so both directions are checked.
    EXPECT_EQ("Channel property not supported (256).", errorOf("chn_old(3).osc1 = 1"));
    EXPECT_EQ("Channel property not recognised (256).", errorOf("a = chn_old(3).osc1 + 1"));
}

// A path holds four names: joining an object's names to more is refused, never cut short.
TEST_F(SynthCode, NamesJoinedPastWhatAPathHoldsAreRefused) {
    // A path packs one name into each byte, the last name lowest: 0x40010203 holds the four names
    // 40, 01, 02 and 03.
    const auto attribute = [](std::uint32_t path) { return makeTyped(Tag::kObjectAttribute, path); };
    struct Case {
        double object;
        double member;
        const char* message;
    };
    // The member rows each come to five names: 0x400102 holds three and 0x0304 two, while
    // 0x40010203 holds four and 0x04 one more.
    const Case cases[] = {
        // A range's channel group (one or two names) above a path that leaves no room for it.
        {rangeWithProperty(1, 2, 3, 4, 0, 32), attribute(0x90000010), "Object does not support ranges."},
        {rangeWithProperty(1, 2, 3, 4, 0, 38), attribute(0x010203), "Object does not support ranges."},
        {rangeWithProperty(1, 2, 3, 4, 0, 42), attribute(0x01020304), "Object does not support ranges."},
        // A member after an object whose names already fill the path.
        {attribute(0x400102), attribute(0x0304), "Invalid object attribute."},
        {attribute(0x40010203), attribute(0x04), "Invalid object attribute."},
    };
    for (const Case& c : cases) {
        try {
            // The call must throw, so the line after it is reached only when names that do not fit
            // were accepted.
            reference(c.object, c.member);
            ADD_FAILURE() << std::hex << (payloadOf(c.member) & 0xFFFFFFFFu);
        } catch (const mu::ParserError& e) {
            EXPECT_EQ(c.message, e.message()) << std::hex << (payloadOf(c.member) & 0xFFFFFFFFu);
        }
    }
    // Names that fit are joined.
    EXPECT_EQ(0x40010203u, payloadOf(memberApplication(attribute(0x4001), attribute(0x0203))) & 0xFFFFFFFFu);
}

// The product's path: a song whose cells hold code plays on an engine; the code reaches that
// engine's synthesizer through the channel a note of an instrument on it set up.
TEST(SynthCodeInSongs, PlayingCodeChangesTheEnginesSynthesizerAndStopReleasesItsVoices) {
    TQ::test::SongRig rig(44100.0f);
    Module& song = rig.song();
    Instrument& instrument = *song.instruments.instrumentAt(0);
    instrument.reset();
    instrument.MIDIOut = 1;
    instrument.outputDevice = 1;
    // MIDI channel 1 is the synthesizer's channel 0, while the program number is used as the patch
    // index unchanged, as the check of channelPatch(0) below shows.
    instrument.MIDIChannel = 1;
    instrument.MIDIProgram = kProgram;
    TQ::test::note(song, 0, 60, 1, 64);
    // The lines depend on their order: load replaces the whole working patch, so the saw for
    // oscillator 2 would be lost if it were set first.
    TQ::test::cellAt(song, 2).formulas.set(Property::kCode, "synth.load(14)\nsynth.osc2 = saw\nsynths.reverb.time = 20");
    TQ::test::cellAt(song, 3).formulas.set(Property::kCode, "synth.voice.mode = 1");
    DUVorudV2& synth = *rig.engine.master().synth();
    rig.start();
    // Long enough for the note to start, which gives channel 0 its program before the code in the
    // later cells needs it.
    rig.run(6000);
    EXPECT_EQ(kProgram, synth.channelPatch(0));
    const auto bound = [&] {
        int n = 0;
        // A slot with a negative channel is free, so this counts the slots that a note still
        // holds.
        for (const auto& slot : synth.core->slots) n += slot.channel >= 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(1, bound());
    rig.run(40000);
    // Loading program 14 changes the contents of patch 5, not the channel's program number, so the
    // result is looked up under kProgram.
    const V2::Patch& p = synth.core->patches[kProgram];
    EXPECT_EQ(98.0f, p.voice[21]);  // program 14 with the sweep's adjustment
    EXPECT_EQ(70.0f, p.voice[50]);
    EXPECT_EQ(1.0f, p.voice[8]);    // oscillator 2: a saw
    EXPECT_EQ(20.0f, synth.core->globals[0]);
    EXPECT_EQ(1, synth.core->channelMode);

    rig.engine.stop();
    for (const auto& voice : synth.core->voices) EXPECT_FALSE(voice.gate);
    // Closing the gates does not by itself show that the slots are free, so the engine renders on
    // after the stop before they are counted again.
    rig.run(2048);
    EXPECT_EQ(0, bound());
}

}  // namespace
