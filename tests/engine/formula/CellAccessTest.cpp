/*
 * Checks the functions that cell code uses to find, read and write cells and channel attributes,
 * together with the conversions behind colours, tunings, pitch names, cell order and chords. Most
 * checks call the functions directly on the fixture's 16-row pattern, and a few run source text
 * through the parser to show that the language reaches the same result. The direct calls read the
 * pattern and module from the shared formula context, so the fixture sets both before each test.
 * Refusals are checked by their exact message.
 */
#include "CellCodeFixture.h"

#include "platform/Random.h"

#include <bit>
#include <cmath>
#include <set>

namespace cell_code_test {
namespace {

class CellAccessTest : public CellCodeTest {
protected:
    // The base has to run first, as it obtains the context and the pattern used here. Tests that
    // call the functions directly have no evaluation to set these two pointers for them.
    void SetUp() override {
        CellCodeTest::SetUp();
        context->pattern = pattern;
        context->module = &song;
    }
    // Turns a thrown parser error into its text. A call that does not throw gives "", so a missing
    // error shows up as a mismatch, and an exception of another type still fails the test.
    template <class F>
    std::string messageOf(F&& f) {
        try {
            f();
        } catch (const mu::ParserError& e) {
            return e.message();
        }
        return "";
    }
};

// From row 5 of track 1, "last" looks upwards and "next" downwards. The pitch in row 2 is
// therefore found only by last, and the volume in row 6 only by next.
TEST_F(CellAccessTest, SearchesForTheNearestUsedCell) {
    cell(1, 2).pitch = 62;
    cell(1, 6).volume = 3;
    cell(1, 9).formulas.set(Property::kCode, "1");
    context->position = {1, 9, 5, 0};
    EXPECT_EQ(2, CellAddress::fromValue(findLast(Property::kPitch)).row);
    EXPECT_TRUE(isNone(findLast(Property::kVolume)));
    EXPECT_EQ(6, CellAddress::fromValue(findNext(Property::kVolume)).row);
    EXPECT_EQ(9, CellAddress::fromValue(findNext(Property::kCode)).row);
    // Property 0 accepts a cell with any content, so the volume in row 6 wins over the code in row
    // 9.
    EXPECT_EQ(6, CellAddress::fromValue(findNext(0)).row);
    context->position = {1, 9, 0, 0};
    EXPECT_TRUE(isNone(findLast(0)));  // row 0 has nothing above it

    EXPECT_TRUE(run("a = last.pitch", 1, 5).empty());
    EXPECT_DOUBLE_EQ(62, context->variables[0]);
    // Finding nothing is no error: the log stays empty and the variable receives the none value.
    EXPECT_TRUE(run("a = last.pitch", 1, 0).empty());
    EXPECT_TRUE(isNone(context->variables[0]));

    // Without a pattern both searches throw a message that names the word used in code.
    context->pattern = nullptr;
    EXPECT_EQ("Internal Error ('last').", messageOf([] { findLast(0); }));
    EXPECT_EQ("Internal Error ('next').", messageOf([] { findNext(0); }));
}

// Each value is written and read back through the same code number, which shows the stored form:
// 100.4 loses its fraction, 70 is held at 64, -3 is raised to 0, and code 45 keeps 77.5 whole.
TEST_F(CellAccessTest, ChannelAttributesReadBackWhatWasWritten) {
    Channel& c = song.channels[3];
    struct Case {
        int code;
        double written;
        double read;
    } cases[] = {{34, 100.4, 100}, {35, 70, 64}, {41, -3, 0}, {45, 77.5, 77.5}, {49, 12.2, 12}, {33, 1, 1}, {33, 0, 0}};
    for (const Case& k : cases) {
        EXPECT_TRUE(writeChannelAttribute(c, 3, k.written, k.code)) << k.code;
        EXPECT_DOUBLE_EQ(k.read, readChannelAttribute(3, k.code, 0)) << k.code;
    }
    // Null and none differ here: null is refused, while none is accepted and stores 0, which
    // replaces the volume of 100 left by the first case.
    EXPECT_FALSE(writeChannelAttribute(c, 3, nullValue(), 34));
    EXPECT_TRUE(writeChannelAttribute(c, 3, noneValue(), 34));
    EXPECT_EQ(0, c.volume);
    EXPECT_FALSE(writeChannelAttribute(c, 3, 5, 38));  // a group
    // Index 64 is the first one refused, and the message counts channels from 1, hence 65.
    EXPECT_EQ("Channel out of range (65).", messageOf([] { readChannelAttribute(64, 34, 0); }));
    EXPECT_EQ("Property not supported for channel.", messageOf([] { readChannelAttribute(3, 42, 0); }));
    EXPECT_EQ("Property not supported for channel.", messageOf([] { readChannelAttribute(3, 61, 0); }));
    EXPECT_EQ(Tag::kColour, tagOf(readChannelAttribute(3, 59, 0)));
}

// Row 16 and track 64 are each the first index past the end. Within the range, a write makes the
// missing cell and subrow, while a read makes nothing.
TEST_F(CellAccessTest, CellsPastTheRowCountAreNeverMade) {
    EXPECT_EQ("Address out of range.", messageOf([&] { cellForWrite(CellAddress{0, 0, 0, 16, 4}, *pattern, false); }));
    EXPECT_EQ("Address out of range.", messageOf([&] { cellForWrite(CellAddress{0, 64, 0, 0, 4}, *pattern, false); }));
    EXPECT_EQ(nullptr, existing(0, 16));
    DUVorudSubrow& sub = cellForWrite(CellAddress{0, 2, 5, 3, 4}, *pattern, false);
    EXPECT_EQ(5, sub.index);
    // The same address, not just equal content: the reference handed out for writing is the subrow
    // stored in the pattern.
    EXPECT_EQ(&sub, cell(2, 3).findSubrow(5));
    // A missing cell reads as the one shared default subrow, and the check after it shows that
    // track 9 was not created on the way.
    EXPECT_EQ(&defaultSubrow(), &cellForRead(CellAddress{0, 9, 0, 9, 4}, *pattern, false));
    EXPECT_EQ(nullptr, pattern->tracks[9].get());

    // A data track's cell keeps the number assigned to the whole cell.
    pattern->track(5)->setMode(1);
    // The row is made after the mode is set, which decides the type of cell made. Code counts
    // tracks from 1, so [6:2] below is track index 5.
    pattern->track(5)->row(2);
    ASSERT_TRUE(run("[6:2] = 2.5").empty());
    auto* data = dynamic_cast<DUVorudRowData*>(pattern->track(5)->findCell(2));
    ASSERT_NE(nullptr, data);
    EXPECT_DOUBLE_EQ(2.5, data->value);

    // A range held in a variable decodes like the range itself.
    cell(0, 0).pitch = 60;
    cell(0, 1).pitch = 61;
    ASSERT_TRUE(run("a = [1:0] to [1:1]; reverse(a)").empty());
    EXPECT_EQ(61, cell(0, 0).pitch);
}

// Colours pack as RRGGBBAA. Three arguments get an alpha of 255, and a single argument is taken as
// the packed value itself.
TEST_F(CellAccessTest, Conversions) {
    const double red[] = {255, 0, 0};
    EXPECT_EQ(0xFF0000FFu, colourFromArguments(red, 3));
    const double quarter[] = {1, 2.5, 3.5, 128};
    EXPECT_EQ(0x01020480u, colourFromArguments(quarter, 4));  // ties to even
    const double packed[] = {static_cast<double>(0x11223344u)};
    EXPECT_EQ(0x11223344u, colourFromArguments(packed, 1));
    const double two[] = {1, 2};
    EXPECT_EQ("Invalid arguments for colour - expected 1 (e.g. hex value), 3 (R,G,B), or 4 (R,G,B,A).",
              messageOf([&] { colourFromArguments(two, 2); }));
    // Text travels as a double too, so it has to be recognised by its tag before the number is
    // used.
    const double text[] = {makeString("red"), 0, 0};
    EXPECT_EQ("Invalid arguments for gfx.colour() - arguments must be numeric - e.g. (R,G,B) or (R,G,B,A).",
              messageOf([&] { colourFromArguments(text, 3); }));

    // A small argument is already a ratio and a large one is in cents: 1200 gives 2.0, and 100
    // gives 2^(1/12). NaN falls back to 1.0, no change of pitch.
    EXPECT_DOUBLE_EQ(1.5, tuningRatio(1.5));
    EXPECT_DOUBLE_EQ(2.0, tuningRatio(1200));
    EXPECT_DOUBLE_EQ(1.0, tuningRatio(std::nan("")));
    EXPECT_NEAR(1.059463094359, tuningRatio(100), 1e-12);

    std::uint8_t flags[64] = {};
    setChannelFlags(flags, 5, 1);
    setChannelFlags(flags, 64, 1);
    EXPECT_EQ(1, flags[5]);
    EXPECT_EQ(0, flags[4]);
    // Channel -1 addresses all channels at once, as the last entry shows.
    setChannelFlags(flags, -1, 7);
    EXPECT_EQ(7, flags[63]);

    static PitchNameTable table;
    std::uint8_t names[12][3];
    // The first byte of each name is its own number, so a byte read from the table tells which
    // name was put there. A name takes 3 bytes and is stored twice, so name n starts at byte 6n:
    // 69 = 6 * 11 + 3 is the second copy of the twelfth.
    for (int n = 0; n < 12; ++n) names[n][0] = static_cast<std::uint8_t>(n), names[n][1] = 0, names[n][2] = 'x';
    setPitchNames(table, names, 0);
    EXPECT_EQ(0, table[262][0]);
    EXPECT_EQ(0, table[262][3]);   // each name twice
    EXPECT_EQ(1, table[262][6]);
    EXPECT_EQ(11, table[7][69]);
    EXPECT_EQ(0, table[7][72]);    // the first name again after the twelfth
    EXPECT_EQ('x', table[7][77]);

    DUVorudSubrow empty, low;
    // The shift binds tighter than the or, so this is 90 in the high byte and 3 in the low one,
    // 23043.
    low.pitch = 3 | 90 << 8;
    EXPECT_TRUE(cellBefore(CellOrder::Pitch, empty, low));
    EXPECT_FALSE(cellBefore(CellOrder::Pitch, low, empty));
    low.effect.command = 'A';
    EXPECT_TRUE(cellBefore(CellOrder::EffectType, empty, low));  // '.' sorts before letters

    // Mask bits count down from the top: 89000000h has bits 31, 27 and 24 set, the intervals 0, 4
    // and 7. A negative root or an empty mask has no nearest note.
    EXPECT_EQ(-1, nearestChordNote(Chord{0x89000000u, -1}, 61, true));
    EXPECT_EQ(-1, nearestChordNote(Chord{0, 0}, 61, true));
    std::set<int> ties;
    // With root 60 the notes 60 and 64 are both two away from 62, and the tie is drawn at random.
    // Forty draws make it very unlikely that one side never appears.
    for (int i = 0; i < 40; ++i) ties.insert(nearestChordNote(Chord{0x89000000u, 60}, 62, true));
    EXPECT_EQ((std::set<int>{60, 64}), ties);  // D lies between C and E: both happen
    EXPECT_EQ(-1, randomSetBit(0));
    EXPECT_EQ(4, randomSetBit(0x08000000u));
}

// A fixed seed for the generator makes the 300 chords the same on each run. Whatever is drawn, the
// root's own interval is in the mask, the chord has at least three notes, and the root lies within
// the octave from 48 to 59.
TEST_F(CellAccessTest, ChordsFromSeeds) {
    System::srand(7);
    for (int seed = 0; seed < 6; ++seed)
        for (int draw = 0; draw < 50; ++draw) {
            const Chord chord = chordFromSeed(48, seed);
            EXPECT_TRUE(chord.mask & 0x80000000u);
            EXPECT_GE(std::popcount(chord.mask), 3) << seed;
            EXPECT_GE(chord.root, 48);
            EXPECT_LT(chord.root, 60);
        }
    EXPECT_EQ("Invalid seed.", messageOf([] { chordFromSeed(48, 6); }));
}

}  // namespace
}  // namespace cell_code_test
