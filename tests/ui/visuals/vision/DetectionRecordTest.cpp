// The record's fields: three-character values, hexadecimal digits, the confidence and the two
// record kinds.
#include "tests/ui/visuals/vision/VisionTestSupport.h"
#include "ui/visuals/vision/DetectionClasses.h"
#include "ui/visuals/vision/DetectionOverlay.h"
#include "ui/visuals/vision/DetectionRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace TQ::test {
namespace {

// The first character decides early: a minus gives 0 whatever follows, so "-9a" is 0.0 although
// its last character is no digit. Otherwise three digits count as thousandths, "123" giving 0.123,
// and -1.0 marks text that cannot be read.
TEST(DetectionRecord, ThreeCharacterValuesReadAsFractionsOrTheirMarks) {
    struct Case {
        std::string text;
        double value;
    };
    // The NUL cases need the explicit length, as a string built from the bare literal would end at
    // the NUL. The literals are split so that the escape stays "\0"; joined to "12" it would be
    // the single octal character "\012".
    const Case cases[] = {
        {"1.0", 1.0},
        {"---", 0.0},
        {"abc", -1.0},
        {std::string("\0"
                     "12",
                     3),
         -1.0},
        {"123", 0.123},
        {"999", 0.999},
        {"000", 0.0},
        {"12x", -1.0},
        {"-9a", 0.0},
        {"0.5", 1.0},
        {"1 2", -1.0},
        {std::string("1\0"
                     "2",
                     3),
         -1.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(AI::readValue(c.text.data()), c.value) << c.text;
}

// 0 is also the result for a character that is no digit, so a caller cannot tell 'G' from '0' by
// the value alone.
TEST(DetectionRecord, HexadecimalDigitsOfEitherCaseAndZeroForOtherCharacters) {
    const std::string text = "09AFafGg-[";
    const int values[] = {0, 9, 10, 15, 10, 15, 0, 0, 0, 0};
    for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(AI::hexDigit(text[i]), values[i]) << text[i];
}

TEST(DetectionRecord, ConfidenceReadsADigitPointAndUpToTwoMoreAndGivesTheOverlaysAlpha) {
    struct Case {
        std::string text;
        double confidence;
        int alpha;
    };
    // The alpha is the confidence times 255, cut to a whole number and held to 0..255: 0.50 gives
    // 127.5 and so 127, 0.01 gives 2.55 and so 2, 2.5 stops at 255 and -1.0 at 0. The confidence
    // itself is not capped, as 9.99 shows.
    const Case cases[] = {
        {"0.50", 0.50, 127}, {"1.00", 1.0, 255}, {"9.99", 9.99, 255},
        {"-", 0.0, 0},       {"-1.0", 0.0, 0},   {std::string(4, '\0'), -1.0, 0},
        {"0.5x", 0.5, 127},  {"x.50", -1.0, 0},  {"0,50", -1.0, 0},
        {"0.0", 0.0, 0},     {"0.01", 0.01, 2},  {"2.5", 2.5, 255},
    };
    for (const Case& c : cases) {
        std::string field = c.text;
        // readConfidence gets no length, so short texts are padded with NUL to the four characters
        // of the field.
        field.resize(4, '\0');
        const double confidence = AI::readConfidence(field.data());
        EXPECT_DOUBLE_EQ(confidence, c.confidence) << c.text;
        EXPECT_EQ(AI::confidenceAlpha(confidence), c.alpha) << c.text;
    }
}

TEST(DetectionRecord, ThePlaceOfTheBracketTellsTheKind) {
    const std::vector<char> c = cells({plain(0x1C, "250", "500", "100", "200", "0.75"),
                                       tracked(0xBEEF, plain(0, "1.0", "---", "abc", "001")), "no record here"});
    const AI::RecordFields a = AI::readRecord(c.data());
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.kind, 28);
    EXPECT_EQ(a.identity, -1);
    EXPECT_DOUBLE_EQ(a.x, 0.25);
    EXPECT_DOUBLE_EQ(a.y, 0.5);
    EXPECT_DOUBLE_EQ(a.w, 0.1);
    EXPECT_DOUBLE_EQ(a.h, 0.2);
    EXPECT_DOUBLE_EQ(a.confidence, 0.75);
    const AI::RecordFields b = AI::readRecord(c.data() + AI::kRecordCell);
    ASSERT_TRUE(b.valid);
    EXPECT_EQ(b.kind, 0);
    EXPECT_EQ(b.identity, 0xBEEF);
    EXPECT_DOUBLE_EQ(b.x, 1.0);
    EXPECT_DOUBLE_EQ(b.y, 0.0);
    // An unreadable value leaves the record valid and shows only as -1.0 in its own field.
    EXPECT_DOUBLE_EQ(b.w, -1.0);
    EXPECT_DOUBLE_EQ(b.h, 0.001);
    EXPECT_FALSE(AI::readRecord(c.data() + 2 * AI::kRecordCell).valid);
}

// Kinds on either side of 0..79 must give an empty name, not a null pointer, which EXPECT_STREQ
// would tell apart from "".
TEST(DetectionClasses, TheTableNamesEightyClassesAndColoursTheRestWhite) {
    struct Case {
        int kind;
        const char* name;
        // The lowest byte is the alpha.
        std::uint32_t colour;
    };
    const Case cases[] = {
        {0, "Person", 0xFF00FFFF},    {1, "Bicycle", 0x0000FFFF},
        {6, "Train", 0x0080FFFF},     {9, "Traffic light", 0xFFFFFFFF},
        {14, "Bird", 0xFF0000FF},     {23, "Giraffe", 0xFF0000FF},
        {24, "Backpack", 0xFF8000FF}, {26, "Handbag", 0xFF0080FF},
        {28, "Suitcase", 0xFF0000FF}, {36, "Skateboard", 0xFFFFFFFF},
        {46, "Banana", 0x80FF80FF},   {55, "Cake", 0x80FF80FF},
        {56, "Chair", 0xFFFFFFFF},    {62, "Screen", 0x00FFFFFF},
        {72, "Fridge", 0x00FFFFFF},   {79, "Toothbrush", 0xFFFFFFFF},
        {80, "", 0xFFFFFFFF},         {255, "", 0xFFFFFFFF},
        {-1, "", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(AI::className(c.kind), c.name) << c.kind;
        EXPECT_EQ(AI::classColour(c.kind), c.colour) << c.kind;
    }
}

}  // namespace
}  // namespace TQ::test
