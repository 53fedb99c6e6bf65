/*
 * Checks the doubles that formulas compute with, where a plain number stands for itself and
 * anything else travels as a NaN whose bits hold a tag and a payload. Values are packed, their raw
 * bits or unpacked fields compared, and then resolved to numbers through the formula context. That
 * context is one shared object: variables, strings, the current pattern and the access records
 * live in it and outlast a test, so the fixture resets what the tests rely on. Comparisons go
 * through sameTyped(), isNone() or the raw bits, because a NaN never equals itself.
 */
#include "engine/formula/TypedValue.h"

#include "engine/formula/FormulaContext.h"
#include "engine/formula/ParserError.h"
#include "engine/cells/Cell.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

using namespace TQ;
using namespace TQ::Formula;

namespace {

class TypedValueTest : public ::testing::Test {
protected:
    // begin() with true keeps the variables of the pass before, so they are zeroed by hand;
    // otherwise one test's assignments would show up in the next.
    void SetUp() override {
        context = &FormulaContext::begin(nullptr, true);
        for (double& v : context->variables) v = 0;
    }
    // A test may point the context at a Pattern on its own stack, and the context outlives it, so
    // the pointer must not stay behind.
    void TearDown() override { context->pattern = nullptr; }

    // Not owned. Tests go on using it after a further begin(), which relies on begin() handing
    // back the same object.
    FormulaContext* context = nullptr;
};

TEST_F(TypedValueTest, PackingRoundTrips) {
    // 63 and 255 set all bits of a six-bit and an eight-bit number, so a field spilling into its
    // neighbour would show in the comparisons below.
    const CellAddress a{6, 63, 17, 255, 199};
    for (int tag : {Tag::kAddress, Tag::kEffectRef, Tag::kLabel}) {
        const double v = a.toValue(tag);
        EXPECT_TRUE(isTyped(v));
        EXPECT_EQ(tag, tagOf(v));
        const CellAddress b = CellAddress::fromValue(v);
        EXPECT_EQ(a.property, b.property);
        EXPECT_EQ(a.track, b.track);
        EXPECT_EQ(a.subRow, b.subRow);
        EXPECT_EQ(a.row, b.row);
        EXPECT_EQ(a.pattern, b.pattern);
    }

    // The six fields lie back to back from bit 8 to bit 49, with widths 8, 6, 8, 6, 8 and 6. The
    // third starts at bit 22, in the middle of a byte, so it has to be shifted before it is
    // masked.
    const CellRange r{200, 63, 7, 5, 255, 0x3A};
    const double rv = r.toValue();
    EXPECT_TRUE(isRange(rv));
    // The documented bit positions of the raw value.
    EXPECT_EQ(200u, (bitsOf(rv) >> 8) & 0xFF);
    EXPECT_EQ(63u, (bitsOf(rv) >> 16) & 0x3F);
    EXPECT_EQ(7u, (bitsOf(rv) >> 22) & 0xFF);
    EXPECT_EQ(5u, (bitsOf(rv) >> 30) & 0x3F);
    EXPECT_EQ(255u, (bitsOf(rv) >> 36) & 0xFF);
    EXPECT_EQ(0x3Au, (bitsOf(rv) >> 44) & 0x3F);
    const CellRange r2 = CellRange::fromValue(rv);
    EXPECT_EQ(r.lastRow, r2.lastRow);
    EXPECT_EQ(r.lastTrack, r2.lastTrack);
    EXPECT_EQ(r.firstRow, r2.firstRow);
    EXPECT_EQ(r.firstTrack, r2.firstTrack);
    EXPECT_EQ(r.pattern, r2.pattern);
    EXPECT_EQ(r.property, r2.property);

    // A chord without root sets bits 40-63, the sign bit among them; it stays a chord.
    const double noRoot = Chord{0x91000000u, -1}.toValue();
    EXPECT_TRUE(isChord(noRoot));
    EXPECT_TRUE(std::signbit(noRoot));
    EXPECT_EQ(-1, Chord::fromValue(noRoot).root);
    EXPECT_EQ(0x91000000u, Chord::fromValue(noRoot).mask);
    // A root of 60 leaves the sign bit clear while a missing root sets it, so chords occur with
    // either sign and the sign cannot serve to recognise them.
    const double rooted = Chord{0x90000000u, 60}.toValue();
    EXPECT_EQ(60, Chord::fromValue(rooted).root);
    EXPECT_FALSE(std::signbit(rooted));

    // The sign bit never changes what a value is.
    EXPECT_TRUE(isNone(noneValue()));
    // Negating a NaN flips its sign bit alone, so a minus in front of a typed value leaves tag and
    // payload as they were.
    EXPECT_TRUE(isNone(-noneValue()));
    EXPECT_TRUE(sameTyped(variableValue(3), -variableValue(3)));
    EXPECT_FALSE(isNone(nullValue()));
    // An infinity shares the all-ones exponent with the NaNs but has an empty mantissa; it must
    // count as a number and carry no tag.
    EXPECT_EQ(0, tagOf(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(isTyped(-std::numeric_limits<double>::infinity()));
    EXPECT_EQ(0x7FF8000000000001ULL, bitsOf(noneValue()));
}

TEST_F(TypedValueTest, ModulationAmountIsClamped) {
    struct Case {
        double amount;
        int expected;
    } cases[] = {{0.5, 96}, {3, 128}, {-2, 0}, {0, 64}, {std::nan(""), 0}};
    // The stored byte is 64 + 64 * amount, held to 0..128: 0.5 gives 96, 3 would give 256 and
    // stops at 128, -2 would give -64 and stops at 0. NaN is stored as 0.
    for (const Case& c : cases) {
        const double v = modulationValue(10, c.amount);
        EXPECT_TRUE(isObjectAttribute(v));
        EXPECT_EQ(234u, payloadOf(v) & 0xFF);
        EXPECT_EQ(static_cast<unsigned>(c.expected), (bitsOf(v) >> 40) & 0xFF) << c.amount;
    }
}

TEST_F(TypedValueTest, VariablesResolveAndPersist) {
    EXPECT_EQ(0.0, resolveValue(variableValue(0)));  // never assigned
    context->variables[1] = 7.5;
    context->variables[2] = variableValue(1);  // a variable holding a variable
    // Resolving follows the chain: variable 2 holds variable 1, which holds 7.5.
    EXPECT_EQ(7.5, resolveValue(variableValue(2)));
    EXPECT_TRUE(isNumber(variableValue(2)));
    // SetUp() zeroed every stored variable, so a result of none rather than 0 shows that index 100
    // lies outside the table.
    EXPECT_TRUE(isNone(resolveValue(variableValue(100))));
    EXPECT_FALSE(isNumber(variableValue(100)));
    // A loop of variables ends as none instead of running forever.
    context->variables[3] = variableValue(4);
    context->variables[4] = variableValue(3);
    EXPECT_TRUE(isNone(resolveValue(variableValue(3))));

    FormulaContext::begin(nullptr, true);  // the next pass keeps the values
    EXPECT_EQ(7.5, resolveValue(variableValue(1)));
}

TEST_F(TypedValueTest, ConditionRule) {
    EXPECT_TRUE(isFalse(noneValue()));
    EXPECT_TRUE(isFalse(0.0));
    EXPECT_TRUE(isFalse(variableValue(5)));  // holds 0
    context->variables[5] = 2;
    EXPECT_FALSE(isFalse(variableValue(5)));
    EXPECT_FALSE(isFalse(stringValue(0)));  // typed values that stay typed are true
    // Fractions between 0 and 1 are decided by chance, so one call could pass by luck; 200 calls
    // show that 1.0 and -0.5 are true without a draw.
    for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(isFalse(1.0));
        EXPECT_FALSE(isFalse(-0.5));
    }
    // The fixed seed makes the count repeatable. With 20000 draws at 0.25 the standard deviation
    // is about 0.003, so the 0.02 margin is more than six times that.
    System::srand(12345);
    int taken = 0;
    constexpr int kRuns = 20000;
    for (int i = 0; i < kRuns; ++i) taken += isFalse(0.25) ? 0 : 1;
    EXPECT_NEAR(0.25, static_cast<double>(taken) / kRuns, 0.02);
}

TEST_F(TypedValueTest, GuardedIntegerConversion) {
    struct Case {
        double value;
        double bias;
        int expected;
    } cases[] = {
        {2.9999, 0.001, 3},
        {-2.7, 0, -2},
        {std::nan(""), 0, -7},
        {noneValue(), 0, -7},
        {1e300, 0, INT_MAX},
        {-std::numeric_limits<double>::infinity(), 0, INT_MIN},
        {2147483647.5, 0, INT_MAX},
    };
    // The bias is added before cutting toward zero: 2.9999 + 0.001 gives 3, and -2.7 gives -2. NaN
    // and none return the fallback -7. Values beyond the int range stop at its ends, since C++
    // leaves such a cast undefined.
    for (const Case& c : cases) EXPECT_EQ(c.expected, toInt(c.value, c.bias, -7)) << c.value;
    context->variables[0] = 12.6;
    EXPECT_EQ(13, toInt(variableValue(0), 0.5));
}

TEST_F(TypedValueTest, RoundToEven) {
    struct Case {
        double in, out;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-1.5, -2}, {2.4, 2}, {4503599627370497.0, 4503599627370497.0}};
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The last input is 2^52 + 1:
    // doubles of that size have no fraction left and must come back unchanged.
    for (const Case& c : cases) EXPECT_EQ(c.out, roundToEven(c.in)) << c.in;
    // -0.0 compares equal to 0.0, so only the sign bit shows that the sign was kept.
    EXPECT_TRUE(std::signbit(roundToEven(-0.5)));
    EXPECT_TRUE(std::isnan(roundToEven(std::nan(""))));
}

TEST_F(TypedValueTest, PitchCodes) {
    struct Case {
        double in;
        std::uint16_t code;
    } cases[] = {{60.5, 60 | 50 << 8}, {60, 60}, {0, 0}, {119.99, 119 | 99 << 8}, {121, 0xFFFF},
                 {-1, 0xFFFF},         {125, 125}, {126.5, 126}, {127, 127}, {128, 0xFFFF}, {std::nan(""), 0xFFFF}};
    // The low byte is the whole pitch and the high byte the hundredths: 60.5 gives 60 + 50 * 256 =
    // 12860. 126.5 loses its fraction, and 121, numbers outside the range and NaN give 0xFFFF.
    for (const Case& c : cases) EXPECT_EQ(c.code, pitchFromNumber(c.in)) << c.in;

    EXPECT_DOUBLE_EQ(60.5, pitchToValue(60 | 50 << 8));
    EXPECT_TRUE(isNone(pitchToValue(0xFFFF)));
    EXPECT_TRUE(sameTyped(specialValue(Special::kOff), pitchToValue(127)));
    // 121 is refused as a number above, yet as a stored code it reads back as a special value.
    EXPECT_EQ(121, specialCode(pitchToValue(121)));
}

TEST_F(TypedValueTest, StringTable) {
    struct Case {
        std::string first, second, stored;
    } cases[] = {
        {"a\\qb", "", "a\\b"},         // unknown escape: the backslash stays, the letter goes
        {"x\\ny", "", "x\ny"},         // line feed
        {"x\\ty", "", "x\ty"},         // tab
        {"\\bold\\i", "", "\\bold\\i"},  // markup codes stay as written
        {"ab\\0cd", "", "ab"},         // ends the visible text
        {"ab\\", "", "ab"},            // a backslash at the end ends it too
        {"left", "right", "leftright"},
        {"a\\", "nb", "a\nb"},         // escapes read across the join
    };
    // Both parts are joined before escapes are read: "a\" alone would end at its backslash, but
    // followed by "nb" the pair becomes a line feed.
    for (const Case& c : cases) {
        const int index = addString(c.first, c.second);
        ASSERT_GE(index, 0);
        bool found = false;
        EXPECT_EQ(c.stored, std::string(stringOf(stringValue(index), &found))) << c.first;
        EXPECT_TRUE(found);
    }

    // At most 255 source characters, never past the entry.
    const int longIndex = addString(std::string(600, 'x'));
    EXPECT_EQ(255u, stringOf(stringValue(longIndex)).size());

    // Starts as true so that a lookup which forgets to write the flag is noticed.
    bool found = true;
    EXPECT_TRUE(stringOf(stringValue(255), &found).empty());
    EXPECT_FALSE(found);
    stringOf(3.0, &found);
    EXPECT_FALSE(found);

    while (context->stringCount < kStringEntries) ASSERT_GE(addString("fill"), 0);
    // With the table full, addString() reports -1 and leaves the decision to its caller, while
    // makeString() throws.
    EXPECT_EQ(-1, addString("one too many"));
    EXPECT_THROW(makeString("one too many"), mu::ParserError);

    FormulaContext::begin(nullptr, false);  // a new pass empties the table
    EXPECT_EQ(0, context->stringCount);
    // Indices start again at 0, so a string value kept from an earlier pass would now name a
    // different text.
    EXPECT_EQ(0, addString("again"));
}

TEST_F(TypedValueTest, AddressesResolveToTheEffectParameter) {
    Pattern pattern;
    pattern.index = 3;
    pattern.setRowCount(16);
    pattern.track(1)->row(5)->effect.setValue(0x40);
    pattern.track(1)->row(6);  // a cell without parameter
    context->pattern = &pattern;
    // Track 2, row 9 is the cell doing the reading; it reappears in the access record below.
    context->position.track = 2;
    context->position.row = 9;
    context->accessRecording = false;

    const double address = CellAddress{0, 1, 0, 5, 3}.toValue();
    EXPECT_EQ(64.0, resolveValue(address));
    // An address counts as numeric but not as a number, unlike a variable holding 7.5, which
    // isNumber() accepts.
    EXPECT_TRUE(isNumeric(address));
    EXPECT_FALSE(isNumber(address));
    // Reading a cell switches recording on and records which cell read which.
    EXPECT_TRUE(context->accessRecording);
    ASSERT_EQ(1, context->accessCount);
    // The row sits in the top byte and the track in bits 8 to 15: row 5, track 1 gives 0x05000100,
    // and the reader at row 9, track 2 gives 0x0900 followed by 02.
    EXPECT_EQ(0x05000100u, context->accessPairs[0].accessedFirst);
    EXPECT_EQ(0x090002FFu, context->accessPairs[0].evaluatingFirst);

    // A missing parameter or sub-row is an ordinary empty result; a track, row or pattern that
    // does not exist is an error, as the loop below checks.
    EXPECT_TRUE(isNone(resolveValue(CellAddress{0, 1, 0, 6, 3}.toValue())));
    EXPECT_TRUE(isNone(resolveValue(CellAddress{0, 1, 4, 5, 3}.toValue())));  // no such sub-row
    EXPECT_EQ(64.0, resolveValue(CellAddress{0, 1, 0, 5, 3}.toValue(Tag::kLabel)));

    // Each address has one wrong part: track 64, row 16 where rows end at 15, and pattern 4 while
    // the context holds pattern 3.
    for (const CellAddress& bad : {CellAddress{0, 64, 0, 5, 3}, CellAddress{0, 1, 0, 16, 3}, CellAddress{0, 1, 0, 5, 4}}) {
        try {
            resolveValue(bad.toValue());
            ADD_FAILURE() << "no error";
        } catch (const mu::ParserError& e) {
            EXPECT_EQ("Address out of range.", e.message());
        }
    }
}

TEST_F(TypedValueTest, ObjectAttributesNeedTheirReader) {
    EXPECT_THROW(resolveValue(objectAttributeValue(10)), mu::ParserError);
    setObjectAttributeReader([](double) { return 0.75; });
    EXPECT_EQ(0.75, resolveValue(objectAttributeValue(10)));
    EXPECT_TRUE(isNumber(objectAttributeValue(10)));
    // The reader is shared by the whole program; left in place, it would stop the first
    // expectation from throwing if the test ran again.
    setObjectAttributeReader(nullptr);
}

}  // namespace
