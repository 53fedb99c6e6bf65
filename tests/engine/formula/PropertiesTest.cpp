/*
 * Runs small assignments against the fixture's pattern and checks the doubles they produce, which
 * hold a plain number or a tag with a packed payload such as an address, range, ramp or object.
 * Script results travel through run() into variable a and back out through valueOf, while errorOf
 * yields the error text. Other checks call decodeAddress, reference and fieldMaskOf directly,
 * after setting the context fields they rely on. Script addresses count tracks from one, whereas
 * cell() and CellAddress count from zero.
 */
#include "CellCodeFixture.h"

#include "engine/formula/Properties.h"

#include <cmath>
#include <functional>

namespace cell_code_test {
namespace {

class PropertiesTest : public CellCodeTest {
protected:
    /// The value code leaves in variable a.
    double valueOf(const std::string& expression, int track = 0, int row = 0) {
        // A marker value, so that code which stores nothing cannot pass on the result of an
        // earlier call.
        context->variables[0] = -12345;
        const auto lines = run("a = " + expression, track, row);
        // The streamed message is evaluated only when the check fails, so front() is not reached
        // on an empty list.
        EXPECT_TRUE(lines.empty()) << expression << ": " << lines.front();
        return context->variables[0];
    }
};

TEST_F(PropertiesTest, ReadsCellProperties) {
    DUVorudRow& c = cell(0, 0);
    // The semitone sits in the low byte and the cents above it, so this stores 60 + 25 * 256 =
    // 6460, which reads back as 60.25.
    c.pitch = 60 | 25 << 8;  // C-5 and 25 cents
    c.instrument = 5;
    c.volume = 40;
    c.effect.command = 'C';
    c.effect.setValue(0x40);
    // A digit command reads as its number, 3, while the letter C above reads as its character
    // code, 67.
    cell(1, 2).effect.command = '3';
    pattern->annotations.insertSorted(Annotation({2, 0, 4, 0}, "Verse"));
    // The end is set after insertion, and back() finds the new label only as long as no annotation
    // sorts after it. Rows 4 to 9 inclusive give the length of 6 expected below.
    pattern->annotations.items.back().end = {3, 0, 9, 0};

    struct Case {
        const char* expression;
        double expected;
    } cases[] = {
        {"[1:0].pitch", 60.25},
        {"[1:0].instr", 5},
        {"[1:0].volume", 40},
        {"[1:0].type", 67},
        {"[1:0].type == C", 1},
        {"[2:2].type", 3},
        {"[1:0].param", 0x40},
        {"[2:3].row", 3},
        {"[1:0].track", 1},
        {"[2:3].pattern", 4},
        {"[3:4].length", 6},    // the labelled range's rows
        {"[1:0].length", 16},   // else the pattern's
        {"!track", 1},
        {"!0", 1},
        {"!7", 0},
        {"1.5 + 0.25", 1.75},  // decimals stay numbers beside the property operator
    };
    for (const Case& k : cases) EXPECT_DOUBLE_EQ(k.expected, valueOf(k.expression)) << k.expression;

    // Empty fields read as none.
    for (const char* e : {"[4:9].pitch", "[4:9].instr", "[4:9].volume", "[4:9].type", "[4:9].param"})
        EXPECT_TRUE(isNone(valueOf(e))) << e;
    // A number on the left means the current cell.
    EXPECT_DOUBLE_EQ(valueOf("(0).volume", 0, 0), valueOf("(5).volume", 0, 0));
}

TEST_F(PropertiesTest, ToMakesRampsThatAreNeverCells) {
    struct Case {
        const char* expression;
        int first;
        int last;
    } cases[] = {{"0 to 300", 0, 44}, {"-1 to 3", 255, 3}, {"0 to 5", 0, 5}, {"2.9 to 64", 2, 64}};
    // Ends lose their fraction and keep eight bits: 300 becomes 300 - 256 = 44, -1 becomes 255 and
    // 2.9 becomes 2.
    for (const Case& k : cases) {
        const double v = valueOf(k.expression);
        ASSERT_TRUE(isRamp(v)) << k.expression;
        // A ramp keeps its two ends in the row fields of a range, so the same decoder reads both.
        const CellRange r = CellRange::fromValue(v);
        EXPECT_EQ(k.first, r.firstRow) << k.expression;
        EXPECT_EQ(k.last, r.lastRow) << k.expression;
    }

    // The cells of track 0 from row 0 to 5 have the same fields as the ramp 0 to 5, and stay cells.
    const double cells = valueOf("[1:0] to [1:5]");
    ASSERT_TRUE(isRange(cells));
    EXPECT_FALSE(isRamp(cells));
    const CellRange r = CellRange::fromValue(cells);
    EXPECT_EQ(0, r.firstTrack);
    EXPECT_EQ(5, r.lastRow);
    CellAddress first, last;
    Pattern* p = pattern;
    context->pattern = pattern;
    EXPECT_TRUE(DUVorudParser::decodeAddress(cells, first, last, p));
    // A ramp is turned down by the return value, not by an exception.
    EXPECT_FALSE(DUVorudParser::decodeAddress(valueOf("0 to 5"), first, last, p));

    EXPECT_EQ("Internal Error ('to'): Invalid origin.", errorOf("a = \"x\" to [1:0]"));
    EXPECT_EQ("Internal Error ('to'): Invalid destination.", errorOf("a = [1:0] to \"x\""));
    // If a ramp passed for cells, this would empty rows 0 to 5 of the first track.
    EXPECT_EQ("Invalid range.", errorOf("clear(0 to 5)"));
}

TEST_F(PropertiesTest, LabelsDecodeToTheirRanges) {
    pattern->annotations.insertSorted(Annotation({1, 0, 2, 0}, "Verse"));
    pattern->annotations.items.back().end = {2, 0, 5, 0};
    context->pattern = pattern;
    context->module = &song;
    struct Case {
        double value;
        int firstTrack, firstRow, lastTrack, lastRow;
    } cases[] = {
        {labelAddress("Verse"), 1, 2, 2, 5},
        {CellAddress{3, 1, 0, 2, 4}.toValue(), 1, 2, 2, 5},  // a plain address of the start: the whole range
        {CellAddress{0, 1, 0, 3, 4}.toValue(), 1, 3, 1, 3},  // inside it: the cell alone
    };
    for (const Case& k : cases) {
        CellAddress first, last;
        // Starting from null proves that decodeAddress fills in the pattern, here the one numbered
        // 4 in the address.
        Pattern* p = nullptr;
        ASSERT_TRUE(DUVorudParser::decodeAddress(k.value, first, last, p));
        EXPECT_EQ(pattern, p);
        EXPECT_EQ(k.firstTrack, first.track);
        EXPECT_EQ(k.firstRow, first.row);
        EXPECT_EQ(k.lastTrack, last.track);
        EXPECT_EQ(k.lastRow, last.row);
    }
    // The property of the start cell stays with the range; a labelled cell elsewhere fails.
    CellAddress first, last;
    Pattern* p = nullptr;
    ASSERT_TRUE(DUVorudParser::decodeAddress(CellAddress{3, 1, 0, 2, 4}.toValue(), first, last, p));
    // The leading 3 of the address is its property, and it must survive the widening from one cell
    // to the whole range.
    EXPECT_EQ(3, last.property);
    try {
        // Track 5, row 5 lies outside the label's tracks 1 to 2 and rows 2 to 5. A plain address
        // there would be a single cell, but the label tag demands a label.
        DUVorudParser::decodeAddress(CellAddress{0, 5, 0, 5, 4}.toValue(Tag::kLabel), first, last, p);
        ADD_FAILURE() << "no error";
    } catch (const mu::ParserError& e) {
        EXPECT_EQ("Label not found.", e.message());
    }
    // An address in another pattern of the song switches to it.
    song.pattern(9);
    ASSERT_TRUE(DUVorudParser::decodeAddress(CellAddress{0, 0, 0, 0, 9}.toValue(), first, last, p));
    // Until this call p held pattern 4 from the earlier decoding, so the check shows that it is
    // replaced.
    EXPECT_EQ(song.pattern(9), p);
}

TEST_F(PropertiesTest, ObjectPathsAndFunctionValues) {
    // Synths are numbered from 64 up in the low byte, so synth[3] is 64 + 3 = 67.
    EXPECT_EQ(67u, payloadOf(valueOf("synth[3]")) & 0xFF);
    EXPECT_EQ(17u, payloadOf(valueOf("string[7]")) & 0xFF);  // (7 - 1) mod 6 + 1 strings above `string`
    // The preset number fills the low byte and the function the byte above it: 0x82 for store,
    // 0x81 for load.
    EXPECT_EQ(0x8205u, payloadOf(valueOf("store(5)")) & 0xFFFF);
    context->variables[1] = 9;
    EXPECT_EQ(0x8209u, payloadOf(valueOf("store(b)")) & 0xFFFF);  // the number a variable holds
    EXPECT_EQ(0x81FFu & 0xFF00u, payloadOf(valueOf("load(127)")) & 0xFF00);

    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"a = synth[0]", "Synth out of range - one per channel (1 to 64)."},
        {"a = string[0]", "String out of range - one per channel (1 to 64)."},
        {"a = guitar plus [2]", "Object is not an array."},
        {"a = load(128)", "Invalid preset. Must be 0 to 127 (7Fh)."},
        {"a = store(none)", "Invalid preset. Must be 0 to 127 (7Fh)."},
        {"a = store(0/0)", "Invalid preset. Must be 0 to 127 (7Fh)."},
        {"a = store(200)", "Invalid preset. Must be 0 to 127 (7Fh)."},
        {"a = channel(65)", "Channel out of range (65)."},
        {"a = say(5)", "Cannot convert to text."},
        {"a = none.pitch", "Invalid address."},
        {"a = [1:0].5", "Property name not recognised."},
        {"a = synth.osc1", "Synth not initialised."},
        {"with(5)", "Object name not recognised."},
        {"a = 3 plus [1:0]", "Syntax error before address."},
        {"a = [1:0] plus 3", "Syntax error after address."},
    };
    // Limits are tried just outside their range, such as 0, 65 and 128. The values none and 0/0
    // must be refused as presets too, with the same message as a number that is too large.
    for (const Case& k : cases) EXPECT_EQ(k.message, errorOf(k.code)) << k.code;
}

TEST_F(PropertiesTest, ReferencesNameWhatAssignmentWrites) {
    context->pattern = pattern;
    context->position = {2, 9, 7, 0};
    // The cell comes from context->position and the property from the argument; the checks below
    // read both back.
    const double here = referenceHere(propertyValue(Property::kTempo));
    // Stops the test on a wrong tag, since the payload would otherwise be decoded as an address it
    // does not hold.
    ASSERT_EQ(Tag::kAddress, tagOf(here));
    EXPECT_EQ(Property::kTempo, CellAddress::fromValue(here).property);
    EXPECT_EQ(2, CellAddress::fromValue(here).track);

    // The arguments are first track, first row, last track and last row, so this covers tracks 1
    // to 3 and rows 2 to 4.
    const double range = reference(rangeWithProperty(1, 2, 3, 4, 0, 0), propertyValue(Property::kVolume));
    EXPECT_EQ(Property::kVolume, CellRange::fromValue(range).property);
    try {
        reference(rangeWithProperty(1, 2, 3, 4, 0, 0), propertyValue(Property::kRow));
        ADD_FAILURE();
    } catch (const mu::ParserError& e) {
        EXPECT_EQ("Property not supported for ranges.", e.message());
    }
    // Adding a property must not turn a labelled address into a plain one, because decodeAddress
    // treats the two differently.
    const double labelled = reference(CellAddress{0, 1, 0, 2, 4}.toValue(Tag::kLabel), propertyValue(Property::kPitch));
    EXPECT_EQ(Tag::kLabel, tagOf(labelled));
    // Masks have one bit per field, and a property may cover several: 0x18 is bits 3 and 4, and
    // 0x1FF is all nine low bits.
    EXPECT_EQ(0x18, fieldMaskOf(propertyValue(Property::kEffect)));
    EXPECT_EQ(0x1FF, fieldMaskOf(propertyValue(Property::kFormulas)));
    // A cell's synthesiser is that of its channel: synth.osc1 of track 3 is synth 68's osc1.
    const double osc = reference(CellAddress{0, 3, 0, 0, 4}.toValue(), makeTyped(Tag::kObjectAttribute, 0x4001));
    // The low byte keeps the attribute, 0x01, while the byte above changes from 0x40 to 0x44:
    // track 3 counted from zero is the fourth channel, and 64 + 4 = 68.
    EXPECT_EQ(0x4401u, payloadOf(osc) & 0xFFFFFFFFu);
    EXPECT_EQ(0x140, fieldMaskOf(propertyValue(Property::kFormula)));
    // With 0x80 set on the property, the mask includes bit 6, which kFormula's mask has as well.
    EXPECT_EQ(0x41, fieldMaskOf(propertyValue(Property::kPitch | 0x80)));
}

}  // namespace
}  // namespace cell_code_test
