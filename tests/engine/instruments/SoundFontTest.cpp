// SoundFont banks made by the test writer: the chunk tree and listings, the zone conversion
// rules, and presets imported as instruments, with the banks that are wrong in one way each.
#include "engine/instruments/Instrument.h"
#include "tests/engine/instruments/InstrumentTestSupport.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/SoundFont.h"
#include "tests/engine/instruments/AudioTestSupport.h"
#include "tests/support/Sf2Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace TQ {
namespace {

using test::Sf2Writer;
using Z = SF2::Zone;

// A bank with one piano preset over one instrument of two zones (keys 0-59 and 60-127).
Sf2Writer pianoBank() {
    Sf2Writer w;
    const auto low = w.addSample("Piano Low", 400, 48);
    const auto high = w.addSample("Piano High", 400, 72);
    w.instruments.push_back({"Piano",
                             {{{Z::kKeyRange, Sf2Writer::range(0, 59)}, {Z::kSampleModes, 1}, {Z::kSampleId, low}},
                              {{Z::kKeyRange, Sf2Writer::range(60, 127)}, {Z::kSampleId, high}}}});
    w.presets.push_back({"Grand Piano", 0, 0, {{{Z::kInstrument, 0}}}});
    return w;
}

struct Bank {
    // A folder of the test's own: tests run in parallel processes.
    explicit Bank(const Sf2Writer& writer, const char* name = "bank.sf2")
        : folder(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        path = folder.file(name);
        test::writeFile(path, writer.bytes());
    }
    int import(int preset, Instrument& target) {
        return target.importFile((path + "::" + std::to_string(preset)).c_str(), *bank, 0);
    }
    test::ScratchFolder folder;
    std::string path;
    std::unique_ptr<DUVorudInstruments> bank = std::make_unique<DUVorudInstruments>(99, 2000);
};

// A written bank read back by the parser (its records point into the buffer).
struct ParsedBank {
    explicit ParsedBank(const Sf2Writer& writer) : bank(writer) {
        parsed = buffer.load(bank.path.c_str()) && file.parse(buffer.data, buffer.size);
    }
    Bank bank;
    FileBuffer buffer;
    SF2::File file;
    bool parsed = false;
};

using test::layerHigh;
using test::layerLow;

TEST(SoundFont, ListsEveryPresetAndSampleButTheTerminalRecords) {
    Sf2Writer w = pianoBank();
    w.presets.push_back({"A name of twenty chr", 5, 8, {{{Z::kInstrument, 0}}}});
    Bank bank(w);
    const auto presets = SF2::listPresets(bank.path.c_str());
    ASSERT_TRUE(presets);
    ASSERT_EQ(presets->size(), 2u);
    EXPECT_EQ((*presets)[0].name, "Grand Piano");
    EXPECT_EQ((*presets)[1].name, "A name of twenty chr");
    EXPECT_EQ((*presets)[1].record.bank, 8);
    const auto samples = SF2::listSamples(bank.path.c_str());
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 2u);
    EXPECT_EQ((*samples)[1].name, "Piano High");

    // A file that is no RIFF list, one cut inside a chunk and one without "shdr" list nothing.
    std::vector<std::uint8_t> bytes = w.bytes();
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } broken[] = {
        {"text.sf2", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
        {"cut.sf2", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 60)},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        test::writeFile(bank.folder.file(b.name), b.bytes);
        EXPECT_FALSE(SF2::listPresets(bank.folder.file(b.name).c_str()));
    }
    EXPECT_FALSE(SF2::listPresets(bank.folder.file("absent.sf2").c_str()));
}

TEST(SoundFont, ZoneConversionRules) {
    Sf2Writer::Generators gens{{Z::kStartOffset, 10}, {Z::kStartCoarse, 1}, {Z::kAttackVolEnv, 0}};
    Sf2Writer w;
    w.instruments.push_back({"x", {gens}});
    w.presets.push_back({"p", 0, 0, {{{Z::kFilterFc, 1200}, {Z::kInstrument, 0}}}});
    ParsedBank bank(w);
    ASSERT_TRUE(bank.parsed);
    const SF2::File& file = bank.file;
    Z zone;
    zone.readInstrumentGenerators(file.instrumentGenerators(), 0, 3);
    EXPECT_EQ(zone.startOffset, 32778);
    EXPECT_NEAR(zone[Z::kVolAttack], 1000.0, 1e-3);
    // No initialFilterFc: the cutoff 20000, which sets no instrument cutoff.
    EXPECT_TRUE(zone.has(Z::kFilterFc));
    EXPECT_FLOAT_EQ(zone.cutoff.representative(), 20000.0f);
    // An absent LFO frequency is the format's default, not 0.
    EXPECT_NEAR(zone[Z::kVibFrequency], 8.176, 1e-3);
    Z preset;
    preset.readPresetGenerators(file.presetGenerators(), 0, 2);
    zone.cutoff.counts = {{1000.0f, 1}};
    EXPECT_TRUE(zone.applyPreset(preset));
    EXPECT_NEAR(zone.cutoff.representative(), 2000.1, 0.01);  // scaled by 2.0001

    SF2::CutoffSet three{{{100.0f, 1}, {200.0f, 1}, {400.0f, 1}}};
    EXPECT_FLOAT_EQ(three.median(), 200.0f);
    SF2::CutoffSet four{{{100.0f, 1}, {200.0f, 1}, {400.0f, 1}, {800.0f, 1}}};
    EXPECT_FLOAT_EQ(four.median(), 300.0f);

    // Averaging: the accumulator's first value counts twice against each later one.
    Z a, b, total;
    a[Z::kVolAttack] = 100.0f;
    a.set(Z::kAttackVolEnv);
    b[Z::kVolAttack] = 400.0f;
    b.set(Z::kAttackVolEnv);
    total.accumulate(a);
    total.accumulate(b);
    EXPECT_FLOAT_EQ(total[Z::kVolAttack], 200.0f);
}

TEST(SoundFont, GeneratorAmountsAreHeldToTheFormatsRanges) {
    // Amounts at the ends of 16 bits, beyond what the format allows: each converts as the end
    // of its documented range does. A preset zone's amount adds to its instrument's, and the sum
    // is held to the same range.
    const double time5000 = 1000.0 * std::exp2(5000.0 / 1200.0);
    const double time8000 = 1000.0 * std::exp2(8000.0 / 1200.0);
    const struct {
        const char* name;
        std::uint16_t generator;
        std::int16_t amount;
        Z::Value value;
        double expected;
    } cases[] = {
        {"volume delay", Z::kDelayVolEnv, 32767, Z::kVolDelay, time5000},
        {"volume attack", Z::kAttackVolEnv, 32767, Z::kVolAttack, time8000},
        {"volume hold", Z::kHoldVolEnv, 32767, Z::kVolHold, time5000},
        {"volume decay", Z::kDecayVolEnv, 32767, Z::kVolDecay, time8000},
        {"volume release", Z::kReleaseVolEnv, 32767, Z::kVolRelease, time8000},
        {"modulation attack", Z::kAttackModEnv, 32767, Z::kModAttack, time8000},
        {"modulation sustain", Z::kSustainModEnv, 32767, Z::kModSustain, 100.0},
        {"volume sustain", Z::kSustainVolEnv, 32767, Z::kVolSustain, -144.0},
        {"a gain above full", Z::kAttenuation, -32768, Z::kAttenuationValue, 0.0},
        {"LFO frequency", Z::kFreqModLfo, -32768, Z::kLfoFrequency, Z::kLfoHz * std::exp2(-16000.0 / 1200.0)},
        {"vibrato frequency", Z::kFreqVibLfo, 32767, Z::kVibFrequency, Z::kLfoHz * std::exp2(4500.0 / 1200.0)},
        {"tremolo depth", Z::kModLfoToVolume, 32767, Z::kLfoToVolume, 96.0},
        {"envelope to cutoff", Z::kModEnvToFilterFc, 32767, Z::kModToCutoff, std::exp2(10.0) + 0.0001},
        {"pan", Z::kPan, -32768, Z::kPanValue, -100.0},
        {"reverb", Z::kReverbSend, -1, Z::kReverb, 100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sf2Writer w;
        w.instruments.push_back({"x", {{{c.generator, static_cast<std::uint16_t>(c.amount)}}}});
        w.presets.push_back({"p", 0, 0, {{{c.generator, static_cast<std::uint16_t>(c.amount)}, {Z::kInstrument, 0}}}});
        ParsedBank bank(w);
        ASSERT_TRUE(bank.parsed);
        const SF2::File& file = bank.file;
        Z zone;
        zone.readInstrumentGenerators(file.instrumentGenerators(), 0, 1);
        EXPECT_NEAR(zone[c.value], c.expected, std::fabs(c.expected) * 1e-5 + 1e-6);
        Z preset;
        preset.readPresetGenerators(file.presetGenerators(), 0, 2);
        EXPECT_TRUE(zone.applyPreset(preset));
        EXPECT_NEAR(zone[c.value], c.expected, std::fabs(c.expected) * 1e-5 + 1e-6) << "with the preset's added";
    }

    // Tunings, in whole cents and semitones.
    Sf2Writer w;
    w.instruments.push_back({"x", {{{Z::kFineTune, 32767}, {Z::kCoarseTune, static_cast<std::uint16_t>(-32768)}}}});
    w.presets.push_back(
        {"p",
         0,
         0,
         {{{Z::kFineTune, 32767}, {Z::kCoarseTune, static_cast<std::uint16_t>(-32768)}, {Z::kInstrument, 0}}}});
    ParsedBank bank(w);
    ASSERT_TRUE(bank.parsed);
    const SF2::File& file = bank.file;
    Z zone;
    zone.readInstrumentGenerators(file.instrumentGenerators(), 0, 2);
    EXPECT_EQ(zone.fineTune, 99);
    EXPECT_EQ(zone.coarseTune, -120);
    Z preset;
    preset.readPresetGenerators(file.presetGenerators(), 0, 3);
    EXPECT_TRUE(zone.applyPreset(preset));
    EXPECT_EQ(zone.fineTune, 99);
    EXPECT_EQ(zone.coarseTune, -120);
}

TEST(SoundFont, EnvelopeTimesAtTheEndsOfTheirRangesMakeAnEnvelopeInOrder) {
    // Delay, attack and hold of the volume envelope at 32767 time cents, and the modulation
    // envelope's too: the delay lasts the format's longest delay, everything after it lands on
    // the envelope's last tick.
    Sf2Writer w;
    const auto s = w.addSample("Tone", 100);
    Sf2Writer::Generators longest;
    for (const std::uint16_t g :
         {Z::kDelayVolEnv, Z::kAttackVolEnv, Z::kHoldVolEnv, Z::kDecayVolEnv, Z::kReleaseVolEnv, Z::kDelayModEnv,
          Z::kAttackModEnv, Z::kHoldModEnv, Z::kDecayModEnv, Z::kReleaseModEnv})
        longest.push_back({g, 32767});
    longest.push_back({Z::kModEnvToPitch, 1200});
    longest.push_back({Z::kModEnvToFilterFc, 1200});
    longest.push_back({Z::kFilterFc, 6000});
    longest.push_back({Z::kModLfoToVolume, 60});
    longest.push_back({Z::kFreqModLfo, static_cast<std::uint16_t>(-32768)});
    longest.push_back({Z::kSampleId, s});
    w.instruments.push_back({"Slow", {longest}});
    // The preset stretches every time once more.
    w.presets.push_back(
        {"Slow",
         0,
         0,
         {{{Z::kDelayVolEnv, 32767}, {Z::kAttackVolEnv, 32767}, {Z::kHoldVolEnv, 32767}, {Z::kInstrument, 0}}}});
    Bank bank(w);
    auto target = std::make_unique<Instrument>(0);
    ASSERT_EQ(bank.import(0, *target), 2);
    const Envelope& volume = target->envelopes[Instrument::kVolume];
    // Silent up to the end of the delay (the curve's points between are silent too).
    int delayEnd = -1;
    for (int i = 0; i < volume.count && volume.points[i].tick <= 17959; ++i) {
        EXPECT_EQ(volume.points[i].value, 0) << i;
        delayEnd = volume.points[i].tick;
    }
    EXPECT_EQ(delayEnd, 17959) << "the longest delay, 5000 time cents";
    for (const int e : {Instrument::kVolume, Instrument::kFilter, Instrument::kPitch}) {
        SCOPED_TRACE(e);
        const Envelope& envelope = target->envelopes[static_cast<std::size_t>(e)];
        for (int i = 1; i < envelope.count; ++i) {
            EXPECT_GE(envelope.points[i].tick, envelope.points[i - 1].tick) << i;
            EXPECT_LE(envelope.points[i].tick, Envelope::kMaxTick) << i;
        }
    }
}

TEST(SoundFont, PresetImportsAsAnInstrumentWithItsSamples) {
    Bank bank(pianoBank());
    auto target = std::make_unique<Instrument>(4);
    ASSERT_EQ(bank.import(0, *target), 2);
    EXPECT_EQ(target->name, "Grand Piano");
    // The import leaves no empty label, so the slot is not taken for a free one.
    EXPECT_STREQ(target->label, "05");
    EXPECT_FALSE(target->isDefault());
    const DUVorudSample& low = *bank.bank->sample(1);
    const DUVorudSample& high = *bank.bank->sample(2);
    EXPECT_EQ(low.name, "Piano Low");
    EXPECT_EQ(low.audio.frames, 400);
    EXPECT_EQ(low.audio.pitch, 48);
    EXPECT_EQ(low.audio.speed, 44100);
    EXPECT_EQ(low.audio.buffer.scale, 0.0f);
    EXPECT_FLOAT_EQ(low.audio.buffer.channel[0][3], 1003.0f);  // integer values, unscaled
    EXPECT_EQ(low.loop.type, 1);
    EXPECT_EQ(low.loop.begin, 100);
    EXPECT_EQ(low.loop.end, 300);
    EXPECT_EQ(high.loop.type, 0);
    EXPECT_EQ(high.audio.pitch, 72);
    // Whole-velocity zones become the key cells' samples.
    EXPECT_EQ(target->keymap.findCell(59)->instrument, 1);
    EXPECT_EQ(target->keymap.findCell(60)->instrument, 2);
}

TEST(SoundFont, PresetZonesNarrowTheirInstrumentsKeysAndVelocities) {
    Sf2Writer w = pianoBank();
    // The kit borrows the piano outside its own keys: only keys 36-40 may sound, soft ones only.
    w.presets[0].zones = {
        {{Z::kKeyRange, Sf2Writer::range(36, 40)}, {Z::kVelRange, Sf2Writer::range(0, 63)}, {Z::kInstrument, 0}},
        {{Z::kKeyRange, Sf2Writer::range(90, 100)}, {Z::kInstrument, 0}}};
    Bank bank(w);
    auto target = std::make_unique<Instrument>(0);
    ASSERT_EQ(bank.import(0, *target), 2);
    for (int key = 0; key < Instrument::kKeys; ++key) {
        SCOPED_TRACE(key);
        const KeyLayer first = target->layers[static_cast<std::size_t>(key)][0];
        const DUVorudRow* cell = target->keymap.findCell(key);
        if (key >= 36 && key <= 40) {
            EXPECT_EQ(Instrument::layerSample(first), 1);
            EXPECT_EQ(layerLow(first), 0);
            EXPECT_EQ(layerHigh(first), 31);
        } else if (key >= 90 && key <= 100) {
            EXPECT_EQ(cell->instrument, 2);
        } else {
            EXPECT_EQ(first, 0u);
            EXPECT_EQ(cell->instrument, 0);
        }
        EXPECT_EQ(target->layers[static_cast<std::size_t>(key)][1], 0u);
    }
}

TEST(SoundFont, VelocityLayersAndSharedSamples) {
    Sf2Writer w;
    const auto soft = w.addSample("Soft", 100);
    const auto loud = w.addSample("Loud", 100);
    w.instruments.push_back({"Layers",
                             {{{Z::kVelRange, Sf2Writer::range(0, 64)}, {Z::kSampleId, soft}},
                              {{Z::kVelRange, Sf2Writer::range(64, 127)}, {Z::kSampleId, loud}},
                              // The same sample at the same pitch: one slot, one wider layer.
                              {{Z::kKeyRange, Sf2Writer::range(10, 10)},
                               {Z::kVelRange, Sf2Writer::range(64, 127)},
                               {Z::kSampleId, soft}}}});
    w.presets.push_back({"Layers", 0, 0, {{{Z::kInstrument, 0}}}});
    Bank bank(w);
    auto target = std::make_unique<Instrument>(0);
    ASSERT_EQ(bank.import(0, *target), 2);
    const auto& key = target->layers[20];
    EXPECT_EQ(layerLow(key[0]), 0);
    EXPECT_EQ(layerHigh(key[0]), 31);
    EXPECT_EQ(layerLow(key[1]), 32);
    EXPECT_EQ(layerHigh(key[1]), 64);
    EXPECT_TRUE(bank.bank->sample(3)->isDefault());  // only two slots were used
    // Key 10: the soft sample's layer widened over both of its zones.
    EXPECT_EQ(Instrument::layerSample(target->layers[10][0]), 1);
    EXPECT_EQ(layerLow(target->layers[10][0]), 0);
    EXPECT_EQ(layerHigh(target->layers[10][0]), 64);
}

TEST(SoundFont, ZonesSharingASampleKeepTheirOwnLevelTuningAndLoop) {
    // One sample on four keys of a kit: the zones that play it as the first does share its
    // slot, the others get slots of their own.
    Sf2Writer w;
    const auto drum = w.addSample("Drum", 100);
    const auto zone = [&](int key, Sf2Writer::Generators more) {
        Sf2Writer::Generators g{{Z::kKeyRange, Sf2Writer::range(key, key)}};
        g.insert(g.end(), more.begin(), more.end());
        g.push_back({Z::kSampleId, drum});
        return g;
    };
    w.instruments.push_back({"Kit",
                             {zone(60, {}), zone(61, {}), zone(62, {{Z::kAttenuation, 60}}),
                              zone(63, {{Z::kFineTune, 50}}), zone(64, {{Z::kSampleModes, 1}})}});
    w.presets.push_back({"Kit", 0, 128, {{{Z::kInstrument, 0}}}});
    Bank bank(w);
    auto target = std::make_unique<Instrument>(0);
    ASSERT_EQ(bank.import(0, *target), 2);
    const auto played = [&](int key) { return target->keymap.findCell(key)->instrument; };
    EXPECT_EQ(played(60), 1);
    EXPECT_EQ(played(61), 1);
    const struct {
        int key;
        int globalVolume, speed, loopType;
    } cases[] = {{60, 64, 44100, 0}, {62, 32, 44100, 0}, {63, 64, 45392, 0}, {64, 64, 44100, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const DUVorudSample& s = *bank.bank->sample(played(c.key));
        EXPECT_EQ(s.globalVolume, c.globalVolume);
        EXPECT_EQ(s.audio.speed, c.speed);
        EXPECT_EQ(s.loop.type, c.loopType);
    }
    EXPECT_EQ(played(62), 2);
    EXPECT_EQ(played(63), 3);
    EXPECT_EQ(played(64), 4);
}

TEST(SoundFont, ModulationEnvelopesReachAndHoldTheirSustain) {
    // The filter's and the pitch's envelope from the modulation envelope: the sustain point
    // lies at the level instrument and preset give together (the peak where none gives one),
    // the release point after it (not on it, without a release time), and without a decay time
    // a given sustain is reached at once.
    Sf2Writer w;
    const auto s = w.addSample("Tone", 100);
    w.instruments.push_back({"Filtered",
                             {{{Z::kFilterFc, 5000},
                               {Z::kModEnvToFilterFc, 4800},
                               {Z::kDecayModEnv, 0},
                               {Z::kSustainModEnv, 300},
                               {Z::kSampleId, s}}}});
    w.instruments.push_back({"Bent", {{{Z::kModEnvToPitch, 400}, {Z::kSustainModEnv, 1000}, {Z::kSampleId, s}}}});
    w.presets.push_back({"Filtered", 0, 0, {{{Z::kSustainModEnv, 200}, {Z::kInstrument, 0}}}});
    w.presets.push_back({"Bent", 1, 0, {{{Z::kInstrument, 1}}}});
    // No sustain given: the envelope decays nowhere and holds its peak.
    w.instruments.push_back(
        {"Open", {{{Z::kFilterFc, 5000}, {Z::kModEnvToFilterFc, 4800}, {Z::kDecayModEnv, 0}, {Z::kSampleId, s}}}});
    w.presets.push_back({"Open", 2, 0, {{{Z::kInstrument, 2}}}});
    Bank bank(w);
    auto target = std::make_unique<Instrument>(0);
    ASSERT_EQ(bank.import(0, *target), 2);
    const Envelope& filter = target->envelopes[Instrument::kFilter];
    ASSERT_EQ(filter.sustain.begin, filter.sustain.end);
    ASSERT_EQ(filter.sustain.end, filter.count - 2);
    // Four octaves (68 steps) of sweep: the peak 17 units up, the sustain (half of it: 30 %
    // and 20 % decrease) 9 units.
    EXPECT_EQ(filter.points[0].value, 49);
    EXPECT_EQ(filter.points[filter.sustain.end].value, 41);
    EXPECT_EQ(filter.points[filter.count - 1].value, 32);
    EXPECT_GT(filter.points[filter.count - 1].tick, filter.points[filter.sustain.end].tick);

    ASSERT_EQ(bank.import(1, *target), 2);
    const Envelope& pitch = target->envelopes[Instrument::kPitch];
    ASSERT_GE(pitch.count, 2);
    EXPECT_EQ(pitch.points[0].value, 40);  // four semitones up at the start
    EXPECT_EQ(pitch.points[pitch.sustain.end].value, 32) << "held at no bend";
    EXPECT_LE(pitch.points[pitch.sustain.end].tick, 1);

    ASSERT_EQ(bank.import(2, *target), 2);
    const Envelope& open = target->envelopes[Instrument::kFilter];
    EXPECT_EQ(open.points[open.sustain.end].value, 49);
}

TEST(SoundFont, ImportResultsAndBadSampleHeaders) {
    test::MessageCollector messages;
    // Sample 1's range runs past "smpl", 2's is reversed, 3's rate is 0, 4 links past the
    // list, 5 is the terminal record: each zone is skipped with a warning; 0 still imports.
    Sf2Writer w;
    w.addSample("Good", 100);
    for (const char* name : {"Past", "Reversed", "NoRate", "BadLink"}) w.addSample(name, 100);
    w.samples[1].end = 1000000;
    std::swap(w.samples[2].start, w.samples[2].end);
    w.samples[3].rate = 0;
    w.samples[4].type = 2;
    w.samples[4].link = 99;
    // A ROM sample, and a sample index past the terminal record.
    const auto rom = w.addSample("Rom", 10);
    w.samples[rom].type = 0x8001;
    Sf2Writer::Instrument inst{"Mixed", {}};
    for (std::uint16_t s = 0; s <= 5; ++s) {
        const std::uint16_t index =
            s == 5 ? static_cast<std::uint16_t>(w.samples.size()) : s;  // 5: the terminal record
        inst.zones.push_back({{Z::kKeyRange, Sf2Writer::range(10 * s, 10 * s + 9)}, {Z::kSampleId, index}});
    }
    w.instruments.push_back(inst);
    w.presets.push_back({"Mixed", 0, 0, {{{Z::kInstrument, 0}}}});
    w.instruments.push_back({"Rom", {{{Z::kSampleId, rom}}}});
    w.presets.push_back({"Rom", 1, 0, {{{Z::kInstrument, 1}}}});
    w.instruments.push_back({"Beyond", {{{Z::kSampleId, 50}}}});
    w.presets.push_back({"Beyond", 2, 0, {{{Z::kInstrument, 2}}}});
    Bank bank(w);

    auto target = std::make_unique<Instrument>(0);
    ASSERT_EQ(bank.import(0, *target), 2);
    EXPECT_EQ(target->keymap.findCell(5)->instrument, 1);
    for (int key = 10; key < 60; ++key) EXPECT_EQ(target->keymap.findCell(key)->instrument, 0) << key;
    int warnings = 0;
    for (const auto& line : messages.lines) warnings += line.rfind("WARNING: ", 0) == 0;
    EXPECT_EQ(warnings, 5);

    const struct {
        std::string path;
        int result;
    } cases[] = {
        {bank.path + "::1", 3},
        {bank.path + "::2", 1},
        {bank.path + "::3", 1},  // the terminal preset record
        {bank.folder.file("absent.sf2") + "::0", 0},
        {bank.path, 1},  // no preset named: not an instrument path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto other = std::make_unique<Instrument>(1);
        EXPECT_EQ(other->importFile(c.path.c_str(), *bank.bank, 0), c.result);
        EXPECT_TRUE(other->isDefault());
    }

    // No free slot: 4, the target unchanged.
    DUVorudInstruments full(99, 1);
    full.sample(1)->name = "taken";
    auto untouched = std::make_unique<Instrument>(2);
    EXPECT_EQ(untouched->importFile((bank.path + "::0").c_str(), full, 0), 4);
    EXPECT_TRUE(untouched->isDefault());
}

TEST(SoundFont, AbsentLfoFrequenciesAreTheDefaultAndVibratoDelayZeroClamps) {
    Sf2Writer w;
    const auto s = w.addSample("Tone", 100);
    w.instruments.push_back({"Tone",
                             {{{Z::kVibLfoToPitch, 50},
                               {Z::kDelayVibLfo, static_cast<std::uint16_t>(-12000)},
                               {Z::kModLfoToVolume, 60},
                               {Z::kModLfoToPitch, 100},
                               {Z::kSampleId, s}}}});
    w.presets.push_back({"Tone", 0, 0, {{{Z::kInstrument, 0}}}});
    Bank bank(w);
    auto target = std::make_unique<Instrument>(0);
    ASSERT_EQ(bank.import(0, *target), 2);
    const DUVorudSample& sample = *bank.bank->sample(1);
    EXPECT_EQ(sample.vibrato.speed, 33);  // 8.176 Hz
    EXPECT_EQ(sample.vibrato.depth, 32);
    EXPECT_EQ(sample.vibrato.rate, 255);
    // The tremolo's and pitch LFO's quarter period: 250 / 8.176 = 31 ticks.
    const Envelope& pitch = target->envelopes[Instrument::kPitch];
    ASSERT_GE(pitch.count, 2);
    EXPECT_EQ(pitch.points[1].tick - pitch.points[0].tick, 31);
}

TEST(SoundFont, SampleValuesBecomeTheirIntegersAtEveryLength) {
    // Lengths around the converter's blocks of eight, with the ends of the 16-bit range.
    const std::uint32_t lengths[] = {1, 7, 8, 9, 16, 23};
    Sf2Writer w;
    for (std::size_t p = 0; p < std::size(lengths); ++p) {
        const auto id = w.addSample("S" + std::to_string(p), lengths[p]);
        const std::int16_t ends[] = {-32768, 32767, -1, 0, 1, -12345, 256, -256};
        for (std::uint32_t i = 0; i < lengths[p]; ++i)
            w.data[w.samples[id].start + i] = ends[(i + p) % std::size(ends)];
        w.instruments.push_back({"I" + std::to_string(p), {{{Z::kSampleId, id}}}});
        w.presets.push_back({"P" + std::to_string(p),
                             static_cast<std::uint16_t>(p),
                             0,
                             {{{Z::kInstrument, static_cast<std::uint16_t>(p)}}}});
    }
    Bank bank(w);
    for (std::size_t p = 0; p < std::size(lengths); ++p) {
        SCOPED_TRACE(lengths[p]);
        bank.bank->clear();
        auto target = std::make_unique<Instrument>();
        ASSERT_EQ(bank.import(static_cast<int>(p), *target), 2);
        const SampleData& audio = bank.bank->sample(1)->audio;
        ASSERT_EQ(audio.frames, static_cast<std::int32_t>(lengths[p]));
        const float* frames = audio.buffer.channel[0];
        for (std::uint32_t i = 0; i < lengths[p]; ++i)
            ASSERT_EQ(frames[i], static_cast<float>(w.data[w.samples[p].start + i])) << "frame " << i;
        for (std::uint32_t i = lengths[p]; i < audio.buffer.capacity; ++i)
            ASSERT_EQ(frames[i], 0.0f) << "guard frame " << i;
    }
}

TEST(SoundFont, StereoPairsBecomeOneTwoChannelSample) {
    Sf2Writer w;
    const auto left = w.addSample("Left", 50, 60, 100);
    const auto right = w.addSample("Right", 50, 60, -100);
    w.samples[left].type = 4;
    w.samples[left].link = right;
    w.samples[right].type = 2;
    w.samples[right].link = left;
    w.instruments.push_back({"Pair", {{{Z::kSampleId, right}}, {{Z::kSampleId, left}}}});
    w.presets.push_back({"Pair", 0, 0, {{{Z::kInstrument, 0}}}});
    Bank bank(w);
    auto target = std::make_unique<Instrument>(0);
    ASSERT_EQ(bank.import(0, *target), 2);
    const DUVorudSample& s = *bank.bank->sample(1);
    ASSERT_EQ(s.audio.channels, 2);
    EXPECT_EQ(s.name, "Left");
    EXPECT_FLOAT_EQ(s.audio.buffer.channel[0][0], 100.0f);
    EXPECT_FLOAT_EQ(s.audio.buffer.channel[1][0], -100.0f);
    EXPECT_TRUE(bank.bank->sample(2)->isDefault());  // both zones play the one slot
}

// What a bank's sample slot holds, field by field and frame by frame.
void expectSameSample(const DUVorudSample& a, const DUVorudSample& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.globalVolume, b.globalVolume);
    EXPECT_EQ(a.loop.type, b.loop.type);
    EXPECT_EQ(a.loop.begin, b.loop.begin);
    EXPECT_EQ(a.loop.end, b.loop.end);
    EXPECT_EQ(a.sustain.type, b.sustain.type);
    EXPECT_EQ(a.sustain.end, b.sustain.end);
    EXPECT_EQ(a.vibrato.depth, b.vibrato.depth);
    const SampleData& x = a.audio;
    const SampleData& y = b.audio;
    EXPECT_EQ(x.filename, y.filename);
    EXPECT_EQ(x.speed, y.speed);
    EXPECT_EQ(x.pitch, y.pitch);
    EXPECT_EQ(x.channels, y.channels);
    ASSERT_EQ(x.frames, y.frames);
    ASSERT_EQ(x.buffer.capacity, y.buffer.capacity);
    for (int c = 0; c < x.channels; ++c)
        for (std::int64_t i = -1; i < static_cast<std::int64_t>(x.buffer.capacity); ++i)
            ASSERT_EQ(x.buffer.channel[c][i], y.buffer.channel[c][i]) << "channel " << c << " value " << i;
}

// The instrument's document, which holds its key map, layers and envelopes.
std::string instrumentXml(const Instrument& instrument) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    instrument.writeXml(0, f, 0);
    std::fclose(f);
    std::string xml(text, size);
    std::free(text);
    return xml;
}

// A piano over two zones, velocity layers sharing a sample, and a stereo pair.
Sf2Writer threePresetBank() {
    Sf2Writer w = pianoBank();
    const auto soft = w.addSample("Soft", 100);
    const auto loud = w.addSample("Loud", 120, 64, 7);
    w.instruments.push_back(
        {"Layers",
         {{{Z::kVelRange, Sf2Writer::range(0, 64)}, {Z::kSampleId, soft}},
          {{Z::kVelRange, Sf2Writer::range(64, 127)}, {Z::kAttenuation, 60}, {Z::kSampleId, loud}}}});
    w.presets.push_back({"Layers", 0, 1, {{{Z::kInstrument, 1}}}});
    const auto left = w.addSample("Left", 50, 60, 100);
    const auto right = w.addSample("Right", 40, 60, -100);
    w.samples[left].type = 4;
    w.samples[left].link = right;
    w.samples[right].type = 2;
    w.samples[right].link = left;
    w.instruments.push_back({"Pair", {{{Z::kSampleId, right}}, {{Z::kSampleId, left}}}});
    w.presets.push_back({"Pair", 0, 2, {{{Z::kInstrument, 2}}}});
    return w;
}

TEST(SoundFont, ABankReadOnceImportsEveryPresetAsTheFileDoesPresetByPreset) {
    Bank byPath(threePresetBank());
    SF2::Bank once;
    ASSERT_TRUE(once.open(byPath.path.c_str()));
    // The listings are those of the file.
    const auto presets = SF2::listPresets(byPath.path.c_str());
    const auto samples = SF2::listSamples(byPath.path.c_str());
    ASSERT_TRUE(presets && samples);
    ASSERT_EQ(once.presets().size(), 3u);
    ASSERT_EQ(once.samples().size(), samples->size());
    for (std::size_t i = 0; i < presets->size(); ++i) EXPECT_EQ(once.presets()[i].name, (*presets)[i].name);
    for (std::size_t i = 0; i < samples->size(); ++i) EXPECT_EQ(once.samples()[i].name, (*samples)[i].name);
    auto fromBank = std::make_unique<DUVorudInstruments>(99, 2000);
    for (std::uint32_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        byPath.bank->clear();
        fromBank->clear();
        ASSERT_EQ(byPath.import(static_cast<int>(p), *byPath.bank->instrumentAt(0)), 2);
        ASSERT_EQ(Instrument::importSoundFont(*fromBank->instrumentAt(0), once, p, *fromBank, -1), 2);
        EXPECT_EQ(instrumentXml(*fromBank->instrumentAt(0)), instrumentXml(*byPath.bank->instrumentAt(0)));
        for (int s = 1; s <= 3; ++s) expectSameSample(*fromBank->sample(s), *byPath.bank->sample(s));
    }
    // An index past the presets, and a bank that did not open, import nothing.
    EXPECT_EQ(Instrument::importSoundFont(*fromBank->instrumentAt(0), once, 3, *fromBank, -1), 1);
    SF2::Bank missing;
    EXPECT_FALSE(missing.open(byPath.folder.file("absent.sf2").c_str()));
    EXPECT_EQ(Instrument::importSoundFont(*fromBank->instrumentAt(0), missing, 0, *fromBank, -1), 1);
}

TEST(SoundFont, ABankClearedBetweenPresetsTakesEachAsANewBankDoes) {
    // As a tool plays a bank preset by preset: one bank cleared before each import, in an order
    // where a preset of fewer slots follows one of more.
    Bank file(threePresetBank());
    SF2::Bank once;
    ASSERT_TRUE(once.open(file.path.c_str()));
    auto reused = std::make_unique<DUVorudInstruments>(99, 2000);
    for (const std::uint32_t p : {2u, 0u, 1u, 2u, 1u, 0u}) {
        SCOPED_TRACE(p);
        reused->clear();
        auto fresh = std::make_unique<DUVorudInstruments>(99, 2000);
        ASSERT_EQ(Instrument::importSoundFont(*reused->instrumentAt(0), once, p, *reused, -1), 2);
        ASSERT_EQ(Instrument::importSoundFont(*fresh->instrumentAt(0), once, p, *fresh, -1), 2);
        EXPECT_EQ(instrumentXml(*reused->instrumentAt(0)), instrumentXml(*fresh->instrumentAt(0)));
        for (int s = 1; s <= 4; ++s) expectSameSample(*reused->sample(s), *fresh->sample(s));
        EXPECT_EQ(reused->findUnusedSample(0), fresh->findUnusedSample(0));
        EXPECT_EQ(reused->findUnusedSample(4), 4) << "the earlier presets' samples are gone";
    }
}

}  // namespace
}  // namespace TQ
