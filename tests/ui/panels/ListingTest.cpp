/*
 * Checks how a pattern's formulas are gathered into a listing, where cells with the same text
 * share one entry and one combined address. Cells are described as Put records, turned into a song
 * by songWith and listed through listingOf; tests that need the formula map or the playing colours
 * call buildListing themselves. Other tests check the helpers around the builder, such as the byte
 * counts, the scroll range and the statistics text. Each test builds its own data, so they can run
 * in any order.
 */
#include "ui/panels/Listing.h"

#include "engine/cells/Cell.h"
#include "engine/cells/Track.h"
#include "engine/formula/PlaybackStatistics.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/Selection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace TQ;

namespace {

// Channel and row count from 0 here, while a printed address counts channels from 1 and rows from
// 0: {63, 255, 1} comes out as [64:255].pitch.
struct Put {
    int channel, row, member;
    const char* text;
};

// A song whose pattern 0 holds the formulas given.
std::unique_ptr<Module> songWith(const std::vector<Put>& cells) {
    auto song = std::make_unique<Module>();
    song->patterns[0]->setRowCount(256);
    for (const Put& p : cells) song->patterns[0]->track(p.channel)->row(p.row)->formulas.insert(p.member, p.text);
    return song;
}

// A null selection lists the whole pattern and adds the song's own formulas. The formula map is
// dropped on return.
Listing listingOf(const Module& song, const Selection* selection = nullptr) {
    FormulaMap formulas;
    return buildListing(*song.patterns[0], selection, &song.code, false, formulas);
}

}  // namespace

// Consecutive rows join with a dash. Five rows at one larger step shorten to the first two, dots
// and the last two, while four are written out. Rows 0, 1, 3, 5, 7, 9, 11 split into the run 0-1
// and the progression 3,5...9,11. Another channel starts a new line of the same address.
TEST(Listing, AddressesOfRunsChainsAndProgressions) {
    struct Case {
        const char* name;
        std::vector<Put> cells;
        const char* address;
    };
    const Case cases[] = {
        {"four rows of one channel", {{0, 0, 0, "x"}, {0, 1, 0, "x"}, {0, 2, 0, "x"}, {0, 3, 0, "x"}}, "[1:0-3] =\n"},
        {"two rows apart", {{0, 0, 0, "x"}, {0, 5, 0, "x"}}, "[1:0,5] =\n"},
        {"one row of two channels", {{0, 0, 0, "x"}, {1, 0, 0, "x"}}, "[1:0] =\n[2:0] =\n"},
        {"five rows of one step",
         {{0, 0, 0, "x"}, {0, 2, 0, "x"}, {0, 4, 0, "x"}, {0, 6, 0, "x"}, {0, 8, 0, "x"}},
         "[1:0,2...6,8] =\n"},
        {"four rows of one step", {{0, 0, 0, "x"}, {0, 2, 0, "x"}, {0, 4, 0, "x"}, {0, 6, 0, "x"}}, "[1:0,2,4,6] =\n"},
        {"the effect member in steps of 8",
         {{2, 0, 6, "x"}, {2, 8, 6, "x"}, {2, 16, 6, "x"}, {2, 24, 6, "x"}, {2, 32, 6, "x"}},
         "[3:0,8...24,32].effect =\n"},
        {"a run, then a progression",
         {{0, 0, 0, "x"},
          {0, 1, 0, "x"},
          {0, 3, 0, "x"},
          {0, 5, 0, "x"},
          {0, 7, 0, "x"},
          {0, 9, 0, "x"},
          {0, 11, 0, "x"}},
         "[1:0-1,3,5...9,11] =\n"},
        {"a code block has no equals sign", {{0, 0, 9, "x"}}, "[1:0]\n"},
        {"a member past the named ones", {{0, 4, 12, "x"}}, "[1:4] =\n"},
        {"the pitch member", {{63, 255, 1, "x"}}, "[64:255].pitch =\n"},
    };
    for (const Case& c : cases) {
        auto song = songWith(c.cells);
        const Listing listing = listingOf(*song);
        ASSERT_EQ(1u, listing.entries.size()) << c.name;
        const std::string& address = listing.entries.begin()->second.address.text;
        // Compares as many characters as the expected text has; whatever follows them in the
        // address goes unchecked.
        EXPECT_EQ(std::string(c.address), address.substr(0, std::string(c.address).size())) << c.name;
        EXPECT_EQ("x", listing.entries.begin()->second.formula.text) << c.name;
    }
}

TEST(Listing, CountersOfARepeatedFormula) {
    auto song = songWith({{0, 0, 0, "x"}, {0, 1, 0, "x"}, {0, 2, 0, "x"}, {0, 3, 0, "x"}, {1, 7, 0, "a\nb\n"}});
    const Listing listing = listingOf(*song);
    ASSERT_EQ(2u, listing.entries.size());
    EXPECT_EQ(4 + 4, listing.codeBytes);  // x four times, "a\nb\n" once (four characters)
    EXPECT_EQ(1 + 4, listing.uniqueCodeBytes);
    // Total less unique: 8 - 5 = 3 bytes, and likewise 6 - 3 = 3 lines below.
    EXPECT_EQ(3, listing.repeatedCodeBytes);
    EXPECT_EQ(4 + 2, listing.codeLines);
    EXPECT_EQ(1 + 2, listing.uniqueCodeLines);
    EXPECT_EQ(3, listing.repeatedCodeLines);
    // Keys: the earliest occurrence, by row first.
    EXPECT_EQ((ListingKey{0, 0, 0}), listing.entries.begin()->first);
    EXPECT_EQ((ListingKey{1, 7, 0}), std::next(listing.entries.begin())->first);
}

// Row 2 comes before row 9, and on row 2 channel 3 comes before 5, which gives the key {3, 2, 0}.
// The address is sorted by channel instead, so its first line need not be the key's cell.
TEST(Listing, EntryKeyIsTheEarliestRowThenChannel) {
    auto song = songWith({{5, 2, 0, "y"}, {3, 2, 0, "y"}, {1, 9, 0, "y"}});
    const Listing listing = listingOf(*song);
    ASSERT_EQ(1u, listing.entries.size());
    EXPECT_EQ((ListingKey{3, 2, 0}), listing.entries.begin()->first);
    EXPECT_EQ("[2:9] =\n[4:2] =\n[6:2] =\n", listing.entries.begin()->second.address.text);
}

// A label on a cell's row replaces the bracketed address, as Intro does on row 4. The song's
// formulas follow the cells' and take their name from their key: 0 gives 0xy and 10 gives Note On.
TEST(Listing, SongFormulasAndLabels) {
    auto song = songWith({{0, 4, 0, "x"}, {0, 6, 3, "v"}});
    song->code.insert(0, "macro0");
    song->code.insert(7, "macro7");
    song->code.insert(10, "on");
    song->code.insert(12, "cc");
    song->patterns[0]->annotations.insertSorted(Annotation(Position{0, 0, 4, 0}, "Intro"));
    song->patterns[0]->annotations.insertSorted(Annotation(Position{0, 0, 6, 0}, "Vol"));
    const Listing listing = listingOf(*song);
    std::string text = listingEntriesText(listing);
    EXPECT_EQ("@Intro =\tx\n@Vol\tv\n0xy\tmacro0\n7xy\tmacro7\nNote On\ton\nMIDI CC\tcc\n", text);
    EXPECT_EQ(1 + 1 + 2 + 2 + 1 + 1, listing.codeBytes);  // "macro0" is a word and a digit
    EXPECT_EQ(0, listing.repeatedCodeBytes);

    // A selection lists only its cells and none of the song's formulas.
    const Selection only4 = Selection::of(0, 0, 3, 0, 4);
    EXPECT_EQ("@Intro =\tx\n", listingEntriesText(listingOf(*song, &only4)));
}

// The cells form a square: a and b on row 1, c and d on row 2, with a and c in channel 1. A
// channel or row the selection covers in part is dropped whole. Starting at column 1 misses the
// beginning of channel 1, which leaves b and d.
TEST(Listing, SelectionCornersEnteredPartlyLeaveTheirChannelOrRowOut) {
    auto song = songWith({{1, 1, 0, "a"}, {2, 1, 0, "b"}, {1, 2, 0, "c"}, {2, 2, 0, "d"}});
    struct Case {
        const char* name;
        int firstColumn, firstSubRow, lastColumn, lastSubRow;
        const char* expected;
    };
    const Case cases[] = {
        {"whole cells", 0, 0, 0, 0, "a,b,c,d"},
        {"first channel entered past its first column", 1, 0, 0, 0, "b,d"},
        {"first row entered past its first sub-row", 0, 1, 0, 0, "c,d"},
        {"last channel ending before its first column", 0, 0, -1, 0, "a,c"},
        {"last row ending before its first sub-row", 0, 0, 0, -1, "a,b"},
    };
    for (const Case& c : cases) {
        Selection s = Selection::of(0, 1, 1, 2, 2);
        s.firstColumn = c.firstColumn;
        s.firstSubRow = c.firstSubRow;
        s.lastColumn = c.lastColumn;
        s.lastSubRow = c.lastSubRow;
        FormulaMap formulas;
        buildListing(*song->patterns[0], &s, &song->code, false, formulas);
        std::string names;
        for (const auto& [text, ranges] : formulas) names += (names.empty() ? "" : ",") + text;
        EXPECT_EQ(c.expected, names) << c.name;
    }
}

// A run of ASCII letters counts as one byte, and any other byte counts singly: x = rnd(10) is x,
// two spaces, the equals sign, rnd, two brackets and two digits, 9 in all. The umlauts count as
// their four UTF-8 bytes.
TEST(Listing, CodeBytesAndTextExtents) {
    struct Bytes {
        const char* text;
        int bytes;
    };
    for (const Bytes& c : std::initializer_list<Bytes>{
             {"x = rnd(10)", 9}, {"", 0}, {"abc", 1}, {"a1b", 3}, {"ab cd", 3}, {"\n\n", 2}, {"ÄÖ", 4}})
        EXPECT_EQ(c.bytes, countCodeBytes(c.text)) << c.text;
    struct Extent {
        const char* text;
        int longest, lines;
    };
    // A final newline closes its line without opening another, so abc has one line with or without
    // it. An empty text still has one line.
    for (const Extent& c : std::initializer_list<Extent>{
             {"", 0, 1}, {"abc", 3, 1}, {"abc\n", 3, 1}, {"a\nbcd", 3, 2}, {"a\nbcd\n", 3, 2}, {"\n\n", 0, 2}}) {
        const auto [longest, lines] = TextBlock::extent(c.text);
        EXPECT_EQ(c.longest, longest) << c.text;
        EXPECT_EQ(c.lines, lines) << c.text;
    }
}

// The result is kept between 0 and entries - 1: 3 + 10 of 4 entries gives 3, and 2 - 10 gives 0.
// Without entries the upper end would be -1, so the lower limit has to win.
TEST(Listing, ScrollStaysWithinTheEntriesAndAtZeroWhenEmpty) {
    struct Case {
        int scroll, delta, entries, expected;
    };
    const Case cases[] = {{0, -1, 0, 0}, {0, 1, 0, 0},   {0, 10, 0, 0}, {3, 1, 4, 3},
                          {3, 10, 4, 3}, {2, -10, 4, 0}, {1, 1, 4, 2},  {0, -1, 5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, listingScroll(c.scroll, c.delta, c.entries))
            << c.scroll << " + " << c.delta << " of " << c.entries;
}

// The expected sums go by channel, 0 to 3. The full cell makes 7, not 8, because the effect's two
// digits form one parameter. A sub-row's field counts along with its row's.
TEST(Listing, PatternDataCountsPresentFieldsAndLeavesGeneratedOnesOut) {
    auto song = std::make_unique<Module>();
    Pattern& p = *song->patterns[0];
    DUVorudRow& full = *p.track(0)->row(0);
    full.pitch = 48;
    full.instrument = 3;
    full.volume = 40;
    full.panning = 10;
    full.depth = 5;
    full.effect.command = 'A';
    full.effect.high = '0';
    full.effect.low = '4';
    DUVorudRow& coded = *p.track(1)->row(2);
    coded.pitch = 50;
    coded.volume = 20;
    coded.formulas.insert(3, "v");  // volume member: volume, pan and depth are generated
    DUVorudRow& zeroParameter = *p.track(2)->row(0);
    zeroParameter.effect.command = 'B';  // "00" is no parameter
    DUVorudRow& withSubrows = *p.track(3)->row(1);
    withSubrows.pitch = 60;
    DUVorudSubrow sub;
    sub.instrument = 2;
    withSubrows.setSubrow(1, sub);

    auto statistics = std::make_unique<PlaybackStatistics>();
    EXPECT_EQ(7 + 2 + 1 + 2, countPatternData(p, false, statistics.get()));
    // Leaving generated fields out takes the volume from the coded cell, and its pitch remains.
    EXPECT_EQ(7 + 1 + 1 + 2, countPatternData(p, true, statistics.get()));
    // Playback's generated flags: the instrument of cell 0, the whole cell of channel 3.
    statistics->generatedFields[0][0] = 0x02;
    statistics->generatedFields[3][1] = 0x80;
    // The flags are indexed by channel, then row. 0x02 takes one field from the first cell's 7,
    // and 0x80 takes both of channel 3's, its sub-row's included.
    EXPECT_EQ(6 + 1 + 1 + 0, countPatternData(p, true, statistics.get()));
    EXPECT_EQ(12, countPatternData(p, false, statistics.get()));
}

// The empty listing is compared as a whole text, which fixes the layout as well as the dashes.
TEST(Listing, StatisticsPrintADashForAZeroDivisor) {
    const Listing empty;
    const std::string text = listingStatisticsText(empty, 0, 0, nullptr);
    EXPECT_EQ(
        "Pattern Data: 0 > 0 bytes (- generated)\n"
        "Played Data: 0 > 0 bytes (- generated)\n\n"
        "Pattern Code: 0 > 0 bytes / 0 > 0 lines (- repeated)\n"
        "Executed Code: 0 formulas / 0 code blocks / 0 macros\n\n"
        "Code vs. Data = 0 / 0 = -\n"
        "(w/o repeats) = 0 / 0 = -\n\n"
        "Compression Ratio = (0 + 0) / 0 = -\n"
        "(w/o repeats)     = (0 + 0) / 0 = -\n",
        text);

    Listing some;
    some.codeBytes = 8;
    some.repeatedCodeBytes = 3;
    some.codeLines = 4;
    some.repeatedCodeLines = 3;
    auto statistics = std::make_unique<PlaybackStatistics>();
    statistics->playedFields = 40;
    statistics->generatedPlayedFields = 10;
    statistics->formulasExecuted = 5;
    // 20 is the full data count and 12 the part that is not generated, hence (20 - 12) / 20 = 40%.
    const std::string lines = listingStatisticsText(some, 20, 12, statistics.get());
    EXPECT_NE(std::string::npos, lines.find("Pattern Data: 12 > 20 bytes (40% generated)\n"));
    EXPECT_NE(std::string::npos, lines.find("Played Data: 30 > 40 bytes (25% generated)\n"));
    // The repeated share goes by bytes, 3 / 8 = 37.5% rounded to 38%; by lines it would be 75%.
    EXPECT_NE(std::string::npos, lines.find("Pattern Code: 5 > 8 bytes / 1 > 4 lines (38% repeated)\n"));
    // The percentage is the code's share of code and data together: 8 / (8 + 12) = 40.00%, and 5 /
    // (5 + 12) = 29.41% without repeats.
    EXPECT_NE(std::string::npos, lines.find("Code vs. Data = 8 / 12 = 40.00%\n"));
    EXPECT_NE(std::string::npos, lines.find("(w/o repeats) = 5 / 12 = 29.41%\n"));
    EXPECT_NE(std::string::npos, lines.find("Compression Ratio = (12 + 8) / 40 = 0.50\n"));
    EXPECT_NE(std::string::npos, lines.find("(w/o repeats)     = (12 + 5) / 40 = 0.43\n"));
}

TEST(Listing, ColoursCarryOverToEntriesOfTheSameKey) {
    auto before = songWith({{0, 0, 0, "x"}});
    auto song = songWith({{0, 0, 0, "x"}, {1, 1, 0, "y"}});
    FormulaMap formulas;
    Listing old = buildListing(*before->patterns[0], nullptr, nullptr, false, formulas);
    animSetColour(old.entries.begin()->second.formula.colour, 0x12345678);
    // The playing flag gives the entries their starting colours. carryColours has to come after
    // the build, since it replaces them where the old listing has the same key, here {0, 0, 0}.
    Listing rebuilt = buildListing(*song->patterns[0], nullptr, nullptr, true, formulas);
    rebuilt.carryColours(old);
    EXPECT_EQ(0x12345678u, rebuilt.entries.begin()->second.formula.colour.value());
    // The new entry keeps the playing colours it was built with.
    EXPECT_EQ(ListingColour::kGrey, std::next(rebuilt.entries.begin())->second.formula.colour.value());
    EXPECT_EQ(ListingColour::kLightGrey, std::next(rebuilt.entries.begin())->second.address.colour.value());
}
