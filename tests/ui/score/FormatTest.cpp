// The element writers: pitch names, durations, meters, margins, pickups, tied events, and the
// selection records.
#include "ScoreTestSupport.h"

#include "ui/score/Layouts.h"

#include <climits>
#include <string>

namespace {

using TQ::Score::Format;
using TQ::Score::Piano;

TEST(ScoreFormatTest, PitchNamesUseSharpsAndOctavesFromMiddleC) {
    // Twelve notes make an octave and note 48 starts octave 1, so the number is note / 12 - 3: 120
    // gives 7 and 0 gives -3. Notes outside the range come back as the rest sign.
    const std::pair<int, const char*> cases[] = {
        {48, "c1"}, {49, "c#1"}, {59, "b1"}, {36, "c0"}, {24, "c-1"}, {0, "c-3"},
        {120, "c7"}, {53, "f1"}, {54, "f#1"}, {-1, "_"}, {200, "_"},
    };
    for (const auto& [note, name] : cases) EXPECT_EQ(name, Format::pitchName(note)) << note;
}

TEST(ScoreFormatTest, DurationsAreReducedFractionsOfAWholeNote) {
    Piano f;
    // A whole note is 96 ticks and a row is 6 by default, so 3 rows are 18/96, reduced to 3/16.
    // Zero and negative lengths are raised to one tick, which keeps a zero duration out of the
    // text.
    const std::pair<int, const char*> cases[] = {
        {1, "1/16"}, {4, "1/4"}, {16, "1/1"}, {3, "3/16"}, {0, "1/96"}, {24, "3/2"}, {-4, "1/96"},
    };
    for (const auto& [rows, text] : cases) EXPECT_EQ(text, f.duration(rows)) << rows;
}

TEST(ScoreFormatTest, MetersFollowTheBeatAndSetTicksPerRow) {
    struct Case {
        int major, minor;
        const char* text;
        int ticks;
    };
    // In each case major * ticks / 96 equals the written meter: 16 rows of 3 ticks are 48/96, the
    // length of 4/8, and 12 rows of 6 are 72/96, that of 6/8.
    const Case cases[] = {
        {16, 4, "\\meter<\"4/4\"> ", 6},
        {16, 2, "\\meter<\"4/8\"> ", 3},
        {12, 6, "\\meter<\"6/8\"> ", 6},
        {32, 8, "\\meter<\"4/2\"> ", 6},
    };
    for (const Case& c : cases) {
        Piano f;
        // A value that no case expects, so the check below passes only if meter() itself stores
        // the ticks.
        f.ticksPerRow = 1;
        EXPECT_EQ(c.text, f.meter(c.major, c.minor)) << c.major << "/" << c.minor;
        EXPECT_EQ(c.ticks, f.ticksPerRow);
    }
    Piano eights;
    eights.meter(32, 8);
    EXPECT_EQ("2/1", eights.duration(32));  // a bar of notes lasts the meter's bar

    Piano f;
    EXPECT_EQ("", f.meter(16, 3));
    EXPECT_EQ(6, f.ticksPerRow);  // unchanged
    // Moves the ticks off the default 6 first; otherwise a refused meter that reset them would
    // look the same as one that kept them.
    f.meter(16, 2);
    EXPECT_EQ("", f.meter(16, 5));
    EXPECT_EQ(3, f.ticksPerRow);  // still the last meter's
}

TEST(ScoreFormatTest, MarginsTakeOverridesAndSubtractTheOffset) {
    Piano f;
    TQ::Score::Stream out;
    // The offset comes off the left margin alone: 15 - 10 gives lm=5, while the right margin stays
    // 15.
    f.margins(out, 15, 10, 15, 10, 10);
    EXPECT_EQ("lm=5mm,tm=10mm,rm=15mm,bm=10mm", out.str());
    // One override replaces all four passed margins, so the three entries left at zero print 0mm.
    // The offset still applies, which is how the left margin reaches -10.
    f.pageMargins[3] = 20;
    out.clear();
    f.margins(out, 15, 10, 15, 10, 0);
    EXPECT_EQ("lm=0mm,tm=0mm,rm=0mm,bm=20mm", out.str());
    out.clear();
    f.margins(out, 15, 10, 15, 10, 10);
    EXPECT_EQ("lm=-10mm,tm=0mm,rm=0mm,bm=20mm", out.str());
}

TEST(ScoreFormatTest, PickupFillerFillsTheShortFirstBar) {
    Piano f;
    TQ::Score::Stream out;
    f.writePickup(out, 3);  // 16 - 3 = 13 rows: three beats and one row
    EXPECT_EQ("empty*1/4 \\space empty*1/4 \\space empty*1/4 \\space empty*1/16 \\space ", out.str());
    out.clear();
    // 19 rows leave 3 after one full bar, so the filler is again 16 - 3 = 13 rows.
    f.writePickup(out, 19);  // longer than a bar: up to the bar line before it
    EXPECT_EQ("empty*1/4 \\space empty*1/4 \\space empty*1/4 \\space empty*1/16 \\space ", out.str());
    out.clear();
    f.writePickup(out, 16);
    EXPECT_EQ("", out.str());
}

TEST(ScoreFormatTest, TiedEventsSplitAtBeatsAndBarLines) {
    struct Case {
        const char* event;
        int rows, start;
        bool tie;
        const char* text;
    };
    // An event starting off the beat is cut at the next beat, and one starting on a beat at the
    // bar line. Sixteen rows from row 4 give 12 + 4; twenty from row 14 give 2 up to the bar line
    // at 16, then 18 unsplit, or 9/8.
    const Case cases[] = {
        {"c1", 16, 0, true, "c1*1/1 "},
        {"c1", 20, 16, true, "c1*5/4 "},  // from a bar line never split, even across the next
        {"c1", 16, 4, true, "\\tie(c1*3/4 c1*1/4 )"},
        {"c1", 6, 2, true, "\\tie(c1*1/8 c1*1/4 )"},
        {"_", 6, 2, false, "_*1/8 _*1/4 "},
        {"c1", 20, 14, true, "\\tie(c1*1/8 c1*9/8 )"},
        {"c1", 1, 1, true, "c1*1/16"},  // within its beat: no trailing blank
        {"c1", 0, 3, true, ""},
    };
    Piano f;
    for (const Case& c : cases)
        EXPECT_EQ(c.text, f.writeTied(c.event, c.rows, c.start, c.tie)) << c.rows << " from " << c.start;
}

TEST(ScoreFormatTest, CompoundTimeSplitsOddRowsIntoPairs) {
    Piano f;
    // writeTied() takes the bar and beat from the working pattern, so no call to meter() is needed
    // first.
    f.workingPattern->majorStep = 12;
    f.workingPattern->minorStep = 6;
    // Rows 1 to 4 lie inside one six-row beat, yet the event is still cut at row 2, the next even
    // row.
    EXPECT_EQ("c1*1/16 c1*3/16 ", f.writeTied("c1", 4, 1, false));  // odd row: one row first
    EXPECT_EQ("c1*1/16 c1*3/8 ", f.writeTied("c1", 7, 5, false));
}

TEST(ScoreFormatTest, StepsBelowOneAndAHugePickupReturnAtOnce) {
    Piano f;
    // A step of 0 can neither divide nor advance a loop, and INT_MAX overflows once a row is
    // added, so returning at all is part of the test.
    f.workingPattern->majorStep = 0;
    f.workingPattern->minorStep = 0;
    f.workingPattern->anacrusis = INT_MAX;
    TQ::Score::Stream out;
    f.writePickup(out, INT_MAX);
    EXPECT_EQ("", out.str());
    EXPECT_EQ("c1*3/16 ", f.writeTied("c1", 3, 0, false));
}

TEST(ScoreFormatTest, SetSourceReportsChangesOnly) {
    Piano f;
    // A new Format already stands at row -1 and stopped, so this call changes nothing.
    EXPECT_FALSE(f.setSource(-1, false));
    EXPECT_TRUE(f.setSource(4, false));
    EXPECT_FALSE(f.setSource(4, false));
    // The row is the same; a change of the playing flag alone counts.
    EXPECT_TRUE(f.setSource(4, true));
    EXPECT_EQ(4, f.highlightRow);
    EXPECT_TRUE(f.playing);
}

TEST(ScoreFormatTest, QuotedTextsEscapeQuotesAndBackslashesAndBlankControls) {
    EXPECT_EQ("plain 2. text", Format::quoted("plain 2. text"));
    EXPECT_EQ("a \\\"b\\\" \\\\ c d e", Format::quoted("a \"b\" \\ c\nd\te"));
    // The hex escape ends before z only because z is no hex digit; a letter from a to f there
    // would be read into it.
    EXPECT_EQ("x y z", Format::quoted("x\ny\x7Fz"));
}

TEST(ScoreSelectionTest, ResetClearAndForInstrument) {
    TQ::Score::Selection filter;
    filter.reset(0, 0);
    filter.channels[3] = 1;
    filter.transpositions[4] = 2.0;
    EXPECT_EQ(0, filter.instruments[0]);
    filter.clear();
    EXPECT_EQ(1, filter.instruments[261]);
    EXPECT_EQ(0.0, filter.transpositions[4]);
    EXPECT_EQ(1, filter.channels[3]);
    EXPECT_EQ(0, filter.channels[2]);  // channel flags untouched by clear

    TQ::Score::Selection staff;
    staff.forInstrument(5, &filter);
    // Instrument numbers count from 1 and the flags from 0, so instrument 5 sets index 4 alone;
    // the channel flags come from the filter passed in.
    for (int i = 0; i < TQ::Score::kInstruments; ++i) EXPECT_EQ(i == 4 ? 1 : 0, staff.instruments[i]) << i;
    EXPECT_EQ(1, staff.channels[3]);
    EXPECT_EQ(0, staff.channels[2]);
    staff.forInstrument(300, nullptr);  // no such instrument: nothing shown, every channel
    EXPECT_FALSE(staff.shows(300));
    EXPECT_EQ(1, staff.channels[2]);
}

TEST_F(ScoreTest, SelectionNormalisesAndFindsActiveChannels) {
    TQ::Selection s = select(5, 2, 9, 1);
    s.firstColumn = 3;
    s.firstSubRow = 2;
    // Tracks and rows are ordered separately, and each finer position moves with its own axis: the
    // column goes along with track 5 and the sub-row with row 9.
    s.orderCorners();
    EXPECT_EQ(2, s.firstTrack);
    EXPECT_EQ(5, s.lastTrack);
    EXPECT_EQ(3, s.lastColumn);
    EXPECT_EQ(1, s.firstRow);
    EXPECT_EQ(9, s.lastRow);
    EXPECT_EQ(2, s.lastSubRow);
    EXPECT_FALSE(s.noActiveChannel());
    for (int c = 2; c <= 5; ++c) channels[static_cast<std::size_t>(c)].active = 2;  // muted
    EXPECT_TRUE(s.noActiveChannel());
    s.flag = TQ::Selection::kCleared;
    // With a channel active again, only the cleared flag can make the answer true.
    channels[3].active = 1;
    EXPECT_TRUE(s.noActiveChannel());  // inactive
}

}  // namespace
