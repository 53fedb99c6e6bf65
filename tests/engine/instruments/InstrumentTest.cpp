// The instrument record: reset, copies, the untouched-record test, key-map folding and the
// pitch-bend factor.
#include "engine/instruments/Instrument.h"

#include "engine/cells/ModelLimits.h"
#include "engine/instruments/Sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace TQ {
namespace {

// Keeps at most two characters and always terminates them. The second character is read only when
// the first is not the terminator, so an empty text is not read past its end.
void setLabel(Instrument& i, const char* text) {
    i.label[0] = text[0];
    i.label[1] = text[0] ? text[1] : 0;
    i.label[2] = 0;
}

// Slot 4 is shown as number 5, so each key plays sample 5 and the record's default label is "05".
// A key's pitch is its own row number.
TEST(Instrument, ResetMapsEveryKeyAndIsUntouchedOnlyWithItsDefaultLabelAndBlankName) {
    Instrument i(4);
    for (int k = 0; k < Instrument::kKeys; ++k) {
        const DUVorudRow* cell = i.keymap.findCell(k);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->pitch, k);
        EXPECT_EQ(cell->instrument, 5);
    }
    EXPECT_TRUE(i.isDefault()) << "an empty label makes the record untouched at once";
    setLabel(i, "05");
    EXPECT_FALSE(i.isDefault()) << "the name is not 25 spaces";
    i.name = std::string(25, ' ');
    EXPECT_TRUE(i.isDefault());
    EXPECT_FALSE(i.hasCustomLabel());

    // Each entry alters one thing in an otherwise untouched record, so a field dropped from
    // `isDefault` is reported by name. The lambdas capture nothing and so convert to plain
    // function pointers.
    struct Change {
        const char* what;
        void (*apply)(Instrument&);
    } changes[] = {
        {"label", [](Instrument& r) { setLabel(r, "Pn"); }},
        {"colour", [](Instrument& r) { r.colour = 0x80FF80FF; }},
        {"layer", [](Instrument& r) { r.layers[7][0] = Instrument::makeLayer(0, 64, 3); }},
        {"key sample", [](Instrument& r) { r.keymap.row(3)->instrument = 9; }},
        {"key formula", [](Instrument& r) { r.keymap.row(3)->formulas.insert(1, "x"); }},
        {"global", [](Instrument& r) { r.global = 100; }},
        {"MIDI out", [](Instrument& r) { r.MIDIOut = 1; }},
        {"bend", [](Instrument& r) { r.setMIDIPitchBend(12); }},
        {"effect digit", [](Instrument& r) { r.MIDIEffect[3] = 7; }},
        {"envelope", [](Instrument& r) { r.envelopes[Instrument::kPitch].insertPoint(0, 1, 1); }},
        {"output mask", [](Instrument& r) { r.outputMask = 1; }},
        {"range", [](Instrument& r) { r.range = 1; }},
    };
    for (const Change& c : changes) {
        Instrument r(4);
        // The number and blank name have to be set before the change. With an empty label
        // `isDefault` answers true at once, and the changed field would never be looked at.
        setLabel(r, "05");
        r.name = std::string(25, ' ');
        c.apply(r);
        EXPECT_FALSE(r.isDefault()) << c.what;
    }
    Instrument r(4);
    setLabel(r, "05");
    r.name = std::string(25, ' ');
    // These two may differ while the record still counts as untouched, so a search for a free slot
    // can hand out a record that carries them.
    r.velocity = 9;
    r.spareValue = 3;
    EXPECT_TRUE(r.isDefault()) << "filter velocity and the spare value are not part of the test";
}

// Each entry leaves the key map in a different shape, and `reset` must bring it back to that of a
// new record for the same slot. The cases go beyond changed fields: missing cells, cells of
// another type, and maps that are too long or too short.
TEST(Instrument, AResetKeyMapIsANewRecordsWhateverItsCellsHeld) {
    struct Change {
        const char* what;
        void (*apply)(Instrument&);
    } changes[] = {
        {"cell fields",
         [](Instrument& r) {
             DUVorudRow& c = *r.keymap.row(3);
             c.pitch = 90, c.volume = 12, c.panning = 3, c.depth = 4, c.code[0] = 'P';
         }},
        {"effect with its terminator",
         [](Instrument& r) {
             r.keymap.row(5)->effect = {'x', 'Q', '1', '2', 'z'};
         }},
        {"formulas", [](Instrument& r) { r.keymap.row(7)->formulas.insert(2, "1+1"); }},
        {"sub-rows", [](Instrument& r) { r.keymap.row(9)->setSubrow(4, DUVorudSubrow(4)); }},
        {"a data cell",
         [](Instrument& r) {
             // The key's ordinary cell is deleted first so that a cell of another type can take
             // its place. The reset has to restore the type as well as the contents, which the
             // `type()` comparison below checks.
             r.keymap.deleteCell(11);
             r.keymap.row(11, 1)->volume = 5;
         }},
        {"a missing cell", [](Instrument& r) { r.keymap.deleteCell(13); }},
        {"cells past the keys",
         [](Instrument& r) {
             r.keymap.resize(256);
             r.keymap.row(200)->pitch = 1;
         }},
        {"fewer rows", [](Instrument& r) { r.keymap.resize(20); }},
    };
    const Instrument fresh(4);
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        Instrument r(4);
        c.apply(r);
        r.reset();
        ASSERT_EQ(r.keymap.rowCount(), fresh.keymap.rowCount());
        // Runs to the row limit and not just to the last key, so a cell left behind at row 200 is
        // caught. Where neither map has a cell there is nothing more to compare.
        for (int k = 0; k < kMaxRows; ++k) {
            const DUVorudRow* a = r.keymap.findCell(k);
            const DUVorudRow* b = fresh.keymap.findCell(k);
            ASSERT_EQ(a == nullptr, b == nullptr) << k;
            if (!a) continue;
            EXPECT_EQ(a->type(), b->type()) << k;
            EXPECT_EQ(a->index, b->index) << k;
            EXPECT_EQ(a->pitch, b->pitch) << k;
            EXPECT_EQ(a->volume, b->volume) << k;
            EXPECT_EQ(a->instrument, b->instrument) << k;
            EXPECT_EQ(a->code[0], b->code[0]) << k;
            EXPECT_EQ(a->panning, b->panning) << k;
            EXPECT_EQ(a->depth, b->depth) << k;
            // Compares the raw bytes, so characters left behind after the effect's terminator
            // would count as a difference even though the text reads the same.
            EXPECT_EQ(std::memcmp(&a->effect, &b->effect, sizeof a->effect), 0) << k;
            EXPECT_TRUE(a->formulas.empty()) << k;
            EXPECT_EQ(a->formulas.mask(), 0u) << k;
            EXPECT_EQ(a->subrows(), nullptr) << k;
        }
        EXPECT_TRUE(r.keymapIsDefault(4));
    }
}

// Slot 99 is number 100, which does not fit a two-character label, so its default is "00".
// `setLabel` cuts "100" down to "10", and that counts as a custom label.
TEST(Instrument, DefaultLabelOfTheHundredthSlotWrapsToZero) {
    Instrument i(99);
    setLabel(i, "00");
    EXPECT_FALSE(i.hasCustomLabel());
    setLabel(i, "100");
    EXPECT_TRUE(i.hasCustomLabel());
}

TEST(Instrument, AssignCopiesEverythingButTheSlotAndADefaultLabel) {
    Instrument source(2);
    source.name = "Piano";
    // "03" is the default label of slot 2. Copied as it stands it would be a custom label in slot
    // 7, whose own number is 08, so the copy's label is left empty instead.
    setLabel(source, "03");
    source.category = "Keyboard";
    source.colour = 0x112233FF;
    source.layers[10][0] = Instrument::makeLayer(0, 31, 3);
    source.keymap.row(10)->instrument = 0;
    source.keymap.deleteCell(11);
    source.envelopes[Instrument::kVolume].insertPoint(0, 64, 0);
    source.envelopes[Instrument::kVolume].insertPoint(8, 0, 0);
    source.global = 120;
    source.MIDIOutPort = "Port A";
    source.outputDevice = 2;
    source.setMIDIPitchBend(2);
    source.MIDIEffect[9] = 1;

    Instrument copy(7);
    copy.assign(source);
    EXPECT_EQ(copy.index, 7);
    EXPECT_EQ(copy.label[0], 0) << "the source's own number is no label of its own";
    EXPECT_EQ(copy.name, "Piano");
    EXPECT_EQ(copy.category, "Keyboard");
    EXPECT_EQ(copy.colour, 0x112233FFu);
    EXPECT_EQ(copy.layers[10][0], source.layers[10][0]);
    EXPECT_EQ(copy.keymap.cellAt(10).instrument, 0);
    EXPECT_EQ(copy.keymap.findCell(11), nullptr) << "a cell the source lacks is deleted";
    // Key 12 was never changed, yet it plays sample 3, the source's default, and not 8, the
    // default of the slot copied into. The key map is taken over as it is, without renumbering.
    EXPECT_EQ(copy.keymap.cellAt(12).instrument, 3);
    EXPECT_EQ(copy.envelopes[Instrument::kVolume].count, 2);
    // The slope is worked out from the two points: the value falls by 64 over a distance of 8,
    // giving -8 per step.
    EXPECT_FLOAT_EQ(copy.envelopes[Instrument::kVolume].points[1].slope, -8.0f);
    EXPECT_EQ(copy.global, 120);
    EXPECT_EQ(copy.MIDIOutPort, "Port A");
    EXPECT_EQ(copy.outputDevice, 2);
    EXPECT_EQ(copy.MIDIPitchBend, 2);
    EXPECT_EQ(copy.pitchBendFactor, source.pitchBendFactor);
    EXPECT_EQ(copy.MIDIEffect[9], 1);

    // A label that is not the source's own number does travel with the copy. This second `assign`
    // also runs on a record that is already filled.
    setLabel(source, "Pn");
    copy.assign(source);
    EXPECT_STREQ(copy.label, "Pn");
}

// The factor is 8192 / ln(2^(range/12)). A new record's 5909.278887 corresponds to a range of 24
// semitones, since ln(4) is about 1.386294. For 12 semitones the factor is twice that.
TEST(Instrument, PitchBendFactorTurnsTheRangeIntoFullScaleForEveryRange) {
    // A bend of exactly `range` semitones upwards must reach +8192 units, whatever the range.
    EXPECT_NEAR(Instrument().pitchBendFactor, 5909.278887, 1e-6);
    for (int range : {1, 2, 6, 12, 24, 48}) {
        Instrument i;
        i.setMIDIPitchBend(range);
        // The divisor has to be floating point: with integer division, ranges below 12 would give
        // 0 and the logarithm would be 0 as well.
        const double units = i.pitchBendFactor * std::log(std::pow(2.0, range / 12.0));
        EXPECT_NEAR(units, 8192.0, 1e-9) << range;
        EXPECT_TRUE(std::isfinite(i.pitchBendFactor)) << range;
    }
    Instrument i;
    i.setMIDIPitchBend(12);
    const double before = i.pitchBendFactor;
    // A range of 0 would put ln(1) = 0 in the divisor, so the earlier factor is kept and stays
    // finite.
    i.setMIDIPitchBend(0);
    EXPECT_EQ(i.pitchBendFactor, before) << "a zero range keeps the factor";
}

// Key 5 has 0-31 and 32-64, both on sample 3, which together cover 0-64. They become one sample on
// the key cell, and the layer word is cleared. Key 6 meets at the same point but uses samples 3
// and 4, so its layers remain and its cell holds 0.
TEST(Instrument, BuildKeymapRowsFoldsAdjacentLayersIntoTheKeyCell) {
    Instrument i(0);
    i.layers[5] = {Instrument::makeLayer(0, 31, 3), Instrument::makeLayer(32, 64, 3), 0, 0};
    i.layers[6] = {Instrument::makeLayer(0, 31, 3), Instrument::makeLayer(32, 127, 4), 0, 0};
    i.layers[7] = {Instrument::makeLayer(0, 10, 2), Instrument::makeLayer(11, 20, 2), Instrument::makeLayer(21, 64, 2),
                   0};
    // Key 8 has no layers. Rebuilding clears this code and leaves the cell on sample 1, the
    // default for slot 0.
    i.keymap.row(8)->code[0] = 'x';
    i.buildKeymapRows();

    EXPECT_EQ(i.keymap.cellAt(5).instrument, 3);
    EXPECT_EQ(i.layers[5][0], 0u);
    EXPECT_EQ(i.keymap.cellAt(6).instrument, 0) << "different samples stay layers";
    EXPECT_EQ(i.layers[6][1], Instrument::makeLayer(32, 127, 4));
    EXPECT_EQ(i.keymap.cellAt(7).instrument, 2) << "three layers merge into one";
    EXPECT_EQ(i.layers[7][0], 0u);
    EXPECT_EQ(i.keymap.cellAt(8).instrument, 1);
    EXPECT_EQ(i.keymap.cellAt(8).code[0], 0);
}

TEST(Instrument, CollectSamplesTakesKeyCellsElseLayers) {
    Instrument i(0);
    std::set<int> samples;
    i.collectSamples(samples);
    EXPECT_EQ(samples, std::set<int>{1});

    i.keymap.row(2)->instrument = 0;
    // The zero word ends the list, so sample 50 in the last place is not collected. The key cell
    // has to be 0 for the layers to be considered at all.
    i.layers[2] = {Instrument::makeLayer(0, 31, 7), Instrument::makeLayer(32, 64, 9), 0, Instrument::makeLayer(0, 1, 50)};
    i.keymap.row(3)->instrument = 4;
    i.layers[3][0] = Instrument::makeLayer(0, 64, 60);  // the key cell's sample wins
    // The 99 is missing from the result, so this function replaces the set's contents, whereas the
    // bank's function of the same name appends to its list.
    samples = {99};
    i.collectSamples(samples);
    EXPECT_EQ(samples, (std::set<int>{1, 4, 7, 9}));
}

// The table is indexed by sample number minus 1 and holds new numbers that also count from 0.
// Sample 1 reads entry 0, which is 9, and becomes 10. Sample 3 reads 4 and becomes 5.
TEST(Instrument, RemapSamplesRenumbersKeysAndLayers) {
    Instrument i(0);  // every key plays sample 1
    i.keymap.row(1)->instrument = 0;
    i.layers[1] = {Instrument::makeLayer(0, 31, 2), Instrument::makeLayer(32, 64, 3), 0, 0};
    const std::vector<int> table{9, -1, 4};
    i.remapSamples(table);
    EXPECT_EQ(i.keymap.cellAt(0).instrument, 10);
    EXPECT_EQ(i.layers[1][0] >> 16, 2u) << "an entry of -1 leaves the word";
    EXPECT_EQ(i.layers[1][1] >> 16, 5u);
    // The upper 16 bits of a layer hold the sample and the lower 16 its velocity limits. 0x40 is
    // the high limit 64 and 0x20 the low limit 32, and renumbering must leave both alone.
    EXPECT_EQ(i.layers[1][1] & 0xFFFF, 0x4020u);
}

// A zero word is a free place, so the key starts with room for four. The 0-10 layer goes ahead of
// the 0-31 ones although all of them start at 0, so the upper limit takes part in the order. Once
// the four places are full, the insert returns false.
TEST(Instrument, InsertLayerKeepsVelocityOrderAndRefusesAFifth) {
    std::array<KeyLayer, 4> key{};
    EXPECT_TRUE(Instrument::insertLayer(key, Instrument::makeLayer(32, 64, 2)));
    EXPECT_TRUE(Instrument::insertLayer(key, Instrument::makeLayer(0, 31, 1)));
    EXPECT_TRUE(Instrument::insertLayer(key, Instrument::makeLayer(0, 31, 5)));
    EXPECT_EQ(key[0] >> 16, 1u);
    EXPECT_EQ(key[1] >> 16, 5u) << "an equal layer goes after the existing one";
    EXPECT_EQ(key[2] >> 16, 2u);
    EXPECT_TRUE(Instrument::insertLayer(key, Instrument::makeLayer(0, 10, 6)));
    EXPECT_EQ(key[0] >> 16, 6u);
    EXPECT_FALSE(Instrument::insertLayer(key, Instrument::makeLayer(0, 1, 7)));
}

// A sample with index 41 is number 42, which every key is expected to play; key 60 is checked.
// Initialising also returns the global volume from 7 to 64 but keeps the record's slot number.
TEST(Instrument, InitForSampleAndTrimmedName) {
    DUVorudSample sample(41);
    Instrument i(3);
    i.global = 7;
    i.initForSample(sample);
    EXPECT_EQ(i.global, 64);
    EXPECT_EQ(i.keymap.cellAt(60).instrument, 42);
    EXPECT_EQ(i.index, 3);

    // Only spaces at the end are in question here, and a name made up entirely of spaces comes
    // back empty.
    i.name = "Bass   ";
    EXPECT_EQ(i.trimmedName(), "Bass");
    i.name = "    ";
    EXPECT_EQ(i.trimmedName(), "");
}

}  // namespace
}  // namespace TQ
