/*
 * Checks the pattern functions of the cell code (transposing, mirroring, grouping, searching,
 * sorting and fitting notes to a chord) and, at the end, the pitch mapping on its own. Fixture
 * tests write notes into the first tracks, run one line of code, then read back the pitches, the
 * variable a or the error text. Addresses in the code count tracks from 1, while the helpers count
 * from 0, so [1:5] is cell(0, 5); rows count from 0 in both. Cases that rewrite notes clear the
 * pattern first, because it keeps its contents between runs within a test.
 */
#include "CellCodeFixture.h"

#include "engine/formula/PitchSearch.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace cell_code_test {
namespace {

// Stands for an empty row in the test tables. It differs from Pitch::kEmpty, which pitches()
// translates into it so that input and expected lists read alike.
constexpr int kEmpty = -1;

// Code runs as the cell of track 11, row 0 of pattern 4 (16 rows); the built-ins work on the
// first tracks.
class PitchSearchTest : public CellCodeTest {
protected:
    // Writes the notes from row 0 downwards. Rows marked kEmpty are skipped, not erased, so
    // whatever they held before stays unless the caller has cleared the pattern.
    void fill(int track, const std::vector<int>& notes) {
        for (int r = 0; r < static_cast<int>(notes.size()); ++r)
            if (notes[r] != kEmpty) cell(track, r).pitch = static_cast<std::uint16_t>(notes[r]);
    }
    std::vector<int> pitches(int track, int rows) const {
        std::vector<int> out;
        for (int r = 0; r < rows; ++r) {
            const std::uint16_t p = pitchAt(track, r);
            out.push_back(p == Pitch::kEmpty ? kEmpty : p);
        }
        return out;
    }
    // Runs the code in the cell with track index 10 and row 0, and expects no message.
    void ok(const std::string& code) {
        const auto lines = run(code, 10, 0);
        // The streamed part is evaluated just when the check fails, so front() is not reached with
        // an empty list.
        EXPECT_TRUE(lines.empty()) << code << ": " << lines.front();
    }
    std::string failure(const std::string& code) { return errorOf(code, 10, 0); }
    // Evaluates an expression by assigning it to a and reading variable 0. The odd start value
    // keeps a run that assigns nothing from passing with the result of an earlier one.
    double valueOf(const std::string& expression) {
        context->variables[0] = -12345;
        ok("a = " + expression);
        return context->variables[0];
    }
    /// "track,row" of an address, "none", or "?" for anything else.
    std::string where(const std::string& expression) {
        const double v = valueOf(expression);
        // None is tested before the tag, so that a search without a hit is told apart from a value
        // of the wrong kind.
        if (isNone(v)) return "none";
        if (tagOf(v) != Tag::kAddress) return "?";
        const CellAddress a = CellAddress::fromValue(v);
        return std::to_string(a.track) + "," + std::to_string(a.row);
    }
    // Row 40 is the furthest row the overlong ranges in these tests name. A null pointer shows
    // that no cell was created there, which is stricter than finding an empty one.
    void expectNothingPastTheRows() {
        for (int t = 0; t < 4; ++t)
            for (int r = 16; r < 41; ++r) EXPECT_EQ(nullptr, existing(t, r)) << t << "," << r;
    }
};

// The first note found sets the shift and the others follow it: 52 to 60 is +8, so 55 becomes 63
// and 60 becomes 68. Empty rows stay empty, a fractional target such as 60.9 counts as 60, and a
// note whose new pitch would not fit keeps its old one.
TEST_F(PitchSearchTest, TransposeMovesByTheFirstNote) {
    struct Case {
        const char* code;
        std::vector<int> before;
        std::vector<int> after;
    } cases[] = {
        {"transpose([1:0] to [1:3], 60)", {52, 55, 60}, {60, 63, 68}},
        {"transpose([1:0] to [1:3], 60.9, 1)", {kEmpty, 52, 115}, {kEmpty, 60, 115}},  // 123 would pass B-9
        {"transpose([1:0] to [1:3], [2:0])", {52, 55}, {52, 55}},                      // not a plain number
        {"transpose([1:0] to [1:2], -10)", {52, 5}, {52, 5}},                          // both would fall below 0
        // Targets past the int range: every note would leave the pitches, without overflowing.
        {"transpose([1:0] to [1:3], 1e300)", {52, 55, 60}, {52, 55, 60}},
        {"transpose([1:0] to [1:3], -1e300)", {52, 55, 40}, {52, 55, 40}},
        // The walk stays in this pattern's 16 rows, whatever the range says.
        {"transpose([1:12] to [7#1:40], 0)", std::vector<int>(15, kEmpty), std::vector<int>(15, kEmpty)},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        fill(0, k.before);
        ok(k.code);
        // Reads as many rows as the case lists, so the 15-entry case also covers rows outside its
        // range.
        EXPECT_EQ(k.after, pitches(0, static_cast<int>(k.after.size()))) << k.code;
    }
    pattern->clear(16);
    // The one note sits in the last row of the pattern, so the walk from row 12 has to reach row
    // 15 but go no further.
    fill(0, {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
             kEmpty, kEmpty, 40});
    ok("transpose([1:12] to [7#1:40], 41)");
    // The first note is the 40 itself, so the shift is +1.
    EXPECT_EQ(41, pitchAt(0, 15));
    expectNothingPastTheRows();

    EXPECT_EQ("Insufficient arguments for transpose.", failure("transpose([1:0])"));
    EXPECT_EQ("Too many arguments for transpose.", failure("transpose([1:0], 1, 2, 3)"));
    EXPECT_EQ("Invalid range.", failure("transpose(5, 60)"));
}

// A note p lands on twice the centre minus p: about 60, 64 becomes 56 and 67 becomes 53. A centre
// of 60.5 keeps its half, as 121 - 60 gives 61. Without a centre the middle of the notes serves:
// for 60 and 64 that is 62, which swaps them.
TEST_F(PitchSearchTest, InvertMirrorsNotesInsideThePattern) {
    struct Case {
        const char* code;
        std::vector<int> before;
        std::vector<int> after;
    } cases[] = {
        {"invert([1:0] to [1:1], 60)", {64, 67}, {56, 53}},
        {"invert([1:0] to [1:1], 60.5)", {60, 62}, {61, 59}},
        {"invert([1:0] to [1:1], 63)", {0, 1}, {Pitch::kCut, Pitch::kDitto}},  // 126 is the cut code
        {"invert([1:0] to [1:2])", {60, kEmpty, 64}, {64, kEmpty, 60}},       // about its own middle
        {"invert([1:0] to [1:1], 60, 1)", {64, 67}, {64, 67}},                // three arguments do nothing
        {"invert([1:0] to [1:1], 30)", {64, 70}, {kEmpty, kEmpty}},           // below C-0: empty
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        fill(0, k.before);
        ok(k.code);
        EXPECT_EQ(k.after, pitches(0, static_cast<int>(k.after.size()))) << k.code;
    }
    // Every form stops at this pattern's 16 rows, though the range names row 40.
    for (const auto& [code, at14, at15] : {std::tuple{"invert([1:12] to [7#1:40], 50)", 60, 56},
                                           std::tuple{"invert([1:12] to [7#1:40])", 44, 40}}) {
        pattern->clear(16);
        // About 50 these two become 60 and 56. About their own middle, 42, they change places.
        cell(0, 14).pitch = 40;
        cell(0, 15).pitch = 44;
        ok(code);
        EXPECT_EQ(at14, pitchAt(0, 14)) << code;
        EXPECT_EQ(at15, pitchAt(0, 15)) << code;
        expectNothingPastTheRows();
    }

    EXPECT_EQ("Invalid range for inversion.", failure("invert(5)"));
    EXPECT_EQ("Invert centre/pivot not a number.", failure("invert([1:0], \"x\")"));
}

// fold reflects a value at its right operand: 7 is 2 past 5 and comes back to 3, while 12 bounces
// at 5 and again at 0 to reach 2. In these cases a negative left operand keeps its sign, and mod
// truncates like fmod, so -7 mod 5 is -2.
TEST_F(PitchSearchTest, FoldAndMod) {
    struct Case {
        const char* code;
        double expected;
    } cases[] = {
        {"7 fold 5", 3}, {"12 fold 5", 2}, {"-3 fold 10", -3}, {"5 fold 5", 5},
        {"15 mod 10", 5}, {"-7 mod 5", -2}, {"7.5 mod 2", 1.5}, {"1 + 7 mod 5", 3},
    };
    for (const Case& k : cases) EXPECT_DOUBLE_EQ(k.expected, valueOf(k.code)) << k.code;
    // A zero divisor gives NaN, not an error message, so valueOf can still read the result.
    EXPECT_TRUE(std::isnan(valueOf("3 mod 0")));
    // Names that begin with an operator's letters stay names.
    EXPECT_EQ("Synth not initialised.", failure("a = synth.moddepth"));
    EXPECT_EQ("Synth not initialised.", failure("a = synth.transpose"));
}

// Groups are numbered from 1, downwards from the start of the range. With notes in rows 0, 1 and
// 3, group 1 is rows 0 to 1 and group 2 is row 3 alone. Index 0 fails in both cases here, but the
// message differs with whether the first row is empty.
TEST_F(PitchSearchTest, GroupsAreRowsBetweenEmptyRows) {
    struct Case {
        const char* code;
        std::vector<int> notes;
        int firstRow, lastRow;  // -1: the message below
        const char* message;
    } cases[] = {
        {"group(2, [1:0] to [1:4])", {60, 61, kEmpty, 62, kEmpty}, 3, 3, ""},
        {"group(1, [1:0] to [1:4])", {60, 61, kEmpty, 62, kEmpty}, 0, 1, ""},
        {"group(2, [1:0] to [1:2])", {60, kEmpty, 62}, 2, 2, ""},  // one row, the last of the range
        {"group(0, [1:0] to [1:2])", {kEmpty, 60, 61}, -1, -1, "Invalid group."},
        {"group(0, [1:0] to [1:2])", {60, kEmpty, 61}, -1, -1, "Group not found."},
        {"group(3, [1:0] to [1:4])", {60, 61, kEmpty, 62, kEmpty}, -1, -1, "Group not found."},
        {"group(\"x\", [1:0] to [1:4])", {60}, -1, -1, "Invalid group index."},
        {"group(1, 3)", {60}, -1, -1, "Invalid range."},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        fill(0, k.notes);
        // Error cases end here, since without a value there is no range to decode.
        if (k.firstRow < 0) {
            EXPECT_EQ(k.message, failure("a = " + std::string(k.code))) << k.code;
            continue;
        }
        const double v = valueOf(k.code);
        // Stops the test if the result is no range, because the fields decoded below would then
        // mean nothing.
        ASSERT_TRUE(isRange(v)) << k.code;
        const CellRange r = CellRange::fromValue(v);
        EXPECT_EQ(k.firstRow, r.firstRow) << k.code;
        EXPECT_EQ(k.lastRow, r.lastRow) << k.code;
        EXPECT_EQ(0, r.firstTrack) << k.code;
    }
    // A cell with only a formula is not empty.
    pattern->clear(16);
    fill(0, {60, kEmpty, 61});
    // Row 1 has no note in either track, but this formula in the second track fills it. Rows 0 to
    // 2 thus form a single group, and asking for the second one fails.
    cell(1, 1).formulas.set(Property::kVolume, "1");
    EXPECT_EQ("Group not found.", failure("a = group(2, [1:0] to [2:2])"));
}

TEST_F(PitchSearchTest, ColumnsOfARange) {
    // A range one track wide leaves one possible column, so the result can be checked exactly. The
    // rows of the range are kept.
    const CellRange one = CellRange::fromValue(valueOf("column([3:1] to [3:5])"));
    EXPECT_EQ(2, one.firstTrack);
    EXPECT_EQ(2, one.lastTrack);
    EXPECT_EQ(1, one.firstRow);
    EXPECT_EQ(5, one.lastRow);
    // The column index counts from 0 within the range, so 2 picks the third track. The last
    // argument comes back as the property of the result.
    const CellRange given = CellRange::fromValue(valueOf("column([1:0] to [4:5], 2, 3)"));
    EXPECT_EQ(2, given.firstTrack);
    EXPECT_EQ(2, given.lastTrack);
    EXPECT_EQ(3, given.property);
    // Without an index no particular track is expected, so the call is repeated and each result
    // has to lie within the four tracks given.
    for (int i = 0; i < 20; ++i) {
        const CellRange any = CellRange::fromValue(valueOf("column([1:0] to [4:5])"));
        EXPECT_TRUE(any.firstTrack >= 0 && any.firstTrack <= 3) << any.firstTrack;
    }
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"a = column([1:0] to [4:5], 5)", "Column out of range."},
        {"a = column([1:0] to [4:5], -1)", "Column out of range."},
        {"a = column([1:0] to [4:5], 1/0)", "Invalid column."},
        {"a = column([1:0], 0, 9)", "Invalid member."},
        {"a = column(7)", "Invalid range."},
    };
    // An infinite index is reported as an invalid column, apart from finite ones such as 5 or -1
    // that miss the range.
    for (const Case& k : cases) EXPECT_EQ(k.message, failure(k.code)) << k.code;
}

TEST_F(PitchSearchTest, SearchesWalkTrackByTrack) {
    cell(0, 5).pitch = 60;
    // This note lies in a higher row than the one in the first track. A row-by-row walk would meet
    // it first and give 1,1 where 0,5 is expected.
    cell(1, 1).pitch = 60;
    cell(1, 2).pitch = Pitch::kOff;
    // The volume 40 occurs twice to test ties: above 32 and below 45 both settle on 40, and row 1
    // wins as the first met. The limits are strict, so nothing is above 50.
    for (const auto& [row, volume] : std::vector<std::pair<int, int>>{{1, 40}, {2, 50}, {3, 40}, {4, 20}})
        cell(2, row).volume = static_cast<std::int16_t>(volume);
    // Starting at row 0, highest meets this note-off first and the later 70 does not replace it.
    // Starting at row 1, the 70 wins.
    cell(3, 0).pitch = Pitch::kOff;
    cell(3, 1).pitch = 70;
    cell(3, 3).pitch = 50;

    struct Case {
        const char* code;
        const char* expected;
    } cases[] = {
        {"find([1:0] to [2:7], pitch, 60)", "0,5"},  // the left-most track first
        {"find([2:0] to [2:7], pitch, 60)", "1,1"},
        {"find([1:0] to [2:7], pitch, 61)", "none"},
        {"find([1:0] to [2:7], pitch, off)", "none"},  // specials never match
        {"above([3:0] to [3:7], volume, 32)", "2,1"},  // the first of the two smallest above
        {"above([3:0] to [3:7], volume, 50)", "none"},
        {"above([3:0] to [3:7], volume, none)", "none"},
        {"below([3:0] to [3:7], volume, 45)", "2,1"},
        {"below([3:0] to [3:7], volume, 30)", "2,4"},
        {"highest(pitch, [4:0] to [4:3])", "3,0"},  // a note-off met first stays the best
        {"highest(pitch, [4:1] to [4:3])", "3,1"},
        {"lowest(pitch, [4:1] to [4:3])", "3,3"},
        {"highest(volume, [3:0] to [3:7])", "2,2"},
        {"lowest(volume, [3:0] to [3:7])", "2,4"},
        {"find([1:0] to [7#2:40], pitch, 60)", "0,5"},  // a range past the rows is walked in them
    };
    for (const Case& k : cases) EXPECT_EQ(k.expected, where(k.code)) << k.code;

    // The property must be given by its name; a number in its place is refused, whichever argument
    // position the function uses for it.
    EXPECT_EQ("Property name not recognised.", failure("a = find([1:0], 3, 60)"));
    EXPECT_EQ("Invalid range.", failure("a = above(3, pitch, 60)"));
    EXPECT_EQ("Property name not recognised.", failure("a = highest(5, [1:0])"));
    EXPECT_EQ("Invalid range.", failure("a = lowest(pitch, 3)"));
}

// Rows are ordered by the property named, and a minus sign reverses the order. Empty rows come
// first when ascending and last when descending. Rows outside the range keep their places.
TEST_F(PitchSearchTest, SortMovesTheNoteFieldsOfTheFirstTrack) {
    struct Case {
        const char* code;
        std::vector<int> after;
    } cases[] = {
        {"sort([1:0] to [2:3], pitch)", {kEmpty, 60, 61, 62}},
        {"sort([1:0] to [2:3], -pitch)", {62, 61, 60, kEmpty}},
        {"sort([1:1] to [1:2], pitch)", {62, kEmpty, 60, 61}},
        {"sort([1:3] to [1:0], pitch)", {62, kEmpty, 60, 61}},  // last row above the first: nothing
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        fill(0, {62, kEmpty, 60, 61});
        // The second track runs downwards, so sorting it along with the first, or by its own
        // pitches, would show in the check below.
        fill(1, {50, 40, 30, 20});
        cell(0, 0).volume = 7;  // travels with its pitch
        // Row 2 starts with pitch 60, which moves in the first case. The formula must still be in
        // row 2 afterwards.
        cell(0, 2).formulas.set(Property::kInstr, "3");
        ok(k.code);
        EXPECT_EQ(k.after, pitches(0, 4)) << k.code;
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((std::vector<int>{50, 40, 30, 20}), pitches(1, 4)) << k.code;  // the first track only
        ASSERT_NE(nullptr, existing(0, 2)) << k.code;
        EXPECT_NE(nullptr, existing(0, 2)->formulas.find(Property::kInstr)) << k.code;  // formulas stay
        // Finds the row where 62 ended up and expects the volume 7 there, wherever the order has
        // put it.
        for (int r = 0; r < 4; ++r)
            if (pitchAt(0, r) == 62) {
                EXPECT_EQ(7, cell(0, r).volume) << k.code;
            }
    }
    EXPECT_EQ("Property name not recognised.", failure("sort([1:0] to [1:3], 3)"));
    EXPECT_EQ("Property not supported.", failure("sort([1:0] to [1:3], row)"));
    EXPECT_EQ("Invalid range.", failure("sort(3, pitch)"));
}

// Each note moves to the nearest candidate, the chord's notes repeated over three octaves. 53 is 1
// from 52 and 2 from 55, so it becomes 52. Notes beyond either end take the end: 96 goes to 79 and
// 30 to 48.
TEST_F(PitchSearchTest, AlterMovesNotesOntoTheChordsVoicing) {
    // A major chord on 48: candidates 48, 52, 55, 60, 64, 67, 72, 76, 79.
    const std::string major = "chordof(2298478592, 48)";
    pattern->clear(16);
    fill(0, {49, 96, 30, 53, 65});
    ok("alter([1:0] to [1:4], " + major + ")");
    EXPECT_EQ((std::vector<int>{48, 79, 48, 52, 64}), pitches(0, 5));

    // An equal distance goes either way.
    bool sawLow = false, sawHigh = false;
    // 50 lies 2 from both 48 and 52. The loop ends once both results have been seen; if either is
    // equally likely, 64 tries make missing one practically impossible.
    for (int i = 0; i < 64 && !(sawLow && sawHigh); ++i) {
        pattern->clear(16);
        fill(0, {50});
        // A single address serves as a range of one cell.
        ok("alter([1:0], " + major + ")");
        sawLow |= pitchAt(0, 0) == 48;
        sawHigh |= pitchAt(0, 0) == 52;
        // Stops at once if the note lands on anything but its two neighbours.
        ASSERT_TRUE(pitchAt(0, 0) == 48 || pitchAt(0, 0) == 52) << pitchAt(0, 0);
    }
    EXPECT_TRUE(sawLow && sawHigh);

    // The chord read from a range: its first note is the root.
    pattern->clear(16);
    fill(0, {49, 96, kEmpty, 30});
    // Holds the same chord as notes below an empty row, so the first note, not the first row, has
    // to supply the root. 96 still reaches 79, which shows that the upper octaves are added here
    // too.
    fill(1, {kEmpty, 48, 52, 55});
    ok("alter([1:0] to [1:3], [2:0] to [2:3])");
    EXPECT_EQ((std::vector<int>{48, 79, kEmpty, 48}), pitches(0, 4));
    // The range ends at row 3, so no cell may appear below it.
    EXPECT_EQ(nullptr, existing(0, 4));
    // Neither a chord nor a range: nothing moves.
    ok("alter([1:0] to [1:3], 5)");
    EXPECT_EQ((std::vector<int>{48, 79, kEmpty, 48}), pitches(0, 4));
    EXPECT_EQ("Invalid range.", failure("alter(5, " + major + ")"));
}

}  // namespace
}  // namespace cell_code_test

namespace cell_code_test {
namespace {

// With -1 the first template pitch is taken from the template; otherwise it is the number given.
// In the first case 60 and 64 take 62 and 65 in turn. The targets are then used up: 67 goes to 65,
// the nearest target class, and 72, an octave above 60, goes to 62 + 12 = 74.
TEST(ArpPitchMap, TemplateOntoTargets) {
    struct Case {
        std::vector<int> templatePitches;
        std::vector<int> targets;
        int first;
        std::vector<std::pair<int, int>> expected;  // template pitch, mapped pitch
    } cases[] = {
        // Directly, directly, the nearest target class, the octave of the first.
        {{60, 64, 67, 72}, {62, 65}, -1, {{60, 62}, {64, 65}, {67, 65}, {72, 74}}},
        // The remaining template pitches are taken in ascending order.
        {{60, 72, 64}, {50, 53, 57}, -1, {{60, 50}, {64, 53}, {72, 57}}},
        // An octave below a mapped pitch.
        {{60, 48}, {62}, -1, {{60, 62}, {48, 50}}},
        // The first pitch given: the whole template is the rest.
        {{67}, {70, 71}, 60, {{60, 70}, {67, 71}}},
        // No targets at all: nothing is mapped.
        {{60, 64}, {}, -1, {{60, 120}, {64, 120}}},
    };
    for (const Case& k : cases) {
        int map[120];
        // Valid pitches index the map from 0 to 119, so 120 can mark an entry that was not mapped.
        // The case without targets expects to find it unchanged.
        std::fill(std::begin(map), std::end(map), 120);
        // Both queues are built anew for each case, so no pitches carry over from the one before.
        PitchQueue templatePitches;
        PitchQueue targets;
        for (const int p : k.templatePitches) templatePitches.push(p);
        for (const int p : k.targets) targets.push(p);
        mapArpPitches(map, templatePitches, targets, k.first);
        // Checks just the pitches listed in the case; other entries of the map are not looked at.
        for (const auto& [from, to] : k.expected) EXPECT_EQ(to, map[from]) << "template pitch " << from;
    }
    PitchQueue empty;
    // Popping an empty queue yields a marker value, so callers can detect the end without asking
    // for a size first.
    EXPECT_EQ(PitchQueue::kNoPitch, empty.pop());
    int map[120];
    std::fill(std::begin(map), std::end(map), 120);
    mapArpPitches(map, empty, empty, -1);  // nothing to map, and no entry 120 written
    EXPECT_EQ(120, map[119]);
}

}  // namespace
}  // namespace cell_code_test
