#include "CellCodeFixture.h"

#include "engine/formula/RangeOperations.h"
#include "platform/Random.h"

#include <algorithm>

namespace cell_code_test {
namespace {

class RangeOperationsTest : public CellCodeTest {
protected:
    /// Pitches into track t from row 0 (-1 leaves a row empty).
    void fill(int track, const std::vector<int>& pitches) {
        int row = 0;
        for (const int p : pitches) {
            if (p >= 0) cell(track, row).pitch = static_cast<std::uint16_t>(p);
            ++row;
        }
    }
    std::vector<int> pitches(int track, int rows) const {
        std::vector<int> out;
        for (int r = 0; r < rows; ++r) {
            const std::uint16_t p = pitchAt(track, r);
            out.push_back(p == Pitch::kEmpty ? -1 : p);
        }
        return out;
    }
    void ok(const std::string& code, int track = 0, int row = 0) {
        const auto lines = run(code, track, row);
        EXPECT_TRUE(lines.empty()) << code << ": " << lines.front();
    }
};

constexpr int A = 60, B = 61, C = 62, D = 63, E = 64;

TEST_F(RangeOperationsTest, RotateMovesRowsTowardTheEnd) {
    struct Case {
        const char* code;
        std::vector<int> expected;
    } cases[] = {
        {"rotate([1:0] to [1:4], 1)", {E, A, B, C, D}},
        {"rotate([1:0] to [1:4], -1)", {B, C, D, E, A}},
        {"rotate([1:0] to [1:4], 5)", {A, B, C, D, E}},
        {"rotate([1:0] to [1:4], -12)", {C, D, E, A, B}},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        fill(0, {A, B, C, D, E});
        ok(k.code);
        EXPECT_EQ(k.expected, pitches(0, 5)) << k.code;
    }
    // With a property only that field turns.
    pattern->clear(16);
    fill(0, {A, B, C, D, E});
    cell(0, 0).volume = 7;
    ok("rotate([1:0] to [1:4], 1, pitch)");
    EXPECT_EQ((std::vector<int>{E, A, B, C, D}), pitches(0, 5));
    EXPECT_EQ(7, cell(0, 0).volume);

    EXPECT_EQ("Invalid range for rotation.", errorOf("rotate([1:4] to [1:0], 1)"));
    EXPECT_EQ("Invalid arguments for rotation (expecting 2).", errorOf("rotate([1:0] to [1:4])"));
    EXPECT_EQ("Invalid arguments for rotation (expecting 2).", errorOf("rotate([1:0] to [1:4], 1, 2)"));
}

TEST_F(RangeOperationsTest, ReorderingBuiltIns) {
    const int N1 = 48, N2 = 55;
    struct Case {
        const char* code;
        std::vector<int> before;
        std::vector<int> after;
    } cases[] = {
        {"reverse([1:0] to [1:4])", {A, B, C, D, E}, {E, D, C, B, A}},
        {"reverse([1:1] to [1:3])", {A, B, C, D, E}, {A, D, C, B, E}},
        // A note moves to the end of the silence after it.
        {"flip([1:0] to [1:7])", {N1, -1, -1, N2, -1, -1, -1, -1}, {-1, -1, N1, -1, -1, -1, -1, N2}},
        // retro: the later note first, the earlier one starting where that one ended.
        {"retro([1:0] to [1:7])", {N1, -1, -1, N2, -1, -1, -1, -1}, {N2, -1, -1, -1, -1, N1, -1, -1}},
        {"shuffle([1:2] to [1:2])", {A, B, C}, {A, B, C}},
        // Walks stop at the pattern's 16 rows (row 40 is a row of pattern 5, which has 64).
        {"reverse([5#1:12] to [5#1:40])", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, A, B, C, D},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, D, C, B, A}},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        fill(0, k.before);
        ok(k.code);
        EXPECT_EQ(k.after, pitches(0, static_cast<int>(k.after.size()))) << k.code;
        for (int row = 16; row < 41; ++row) EXPECT_EQ(nullptr, existing(0, row)) << k.code;
    }
}

TEST_F(RangeOperationsTest, ShuffleIsASeededPermutation) {
    auto shuffled = [&] {
        pattern->clear(16);
        fill(0, {A, B, C, D, E, 70, 71, 72});
        System::srand(42);
        ok("shuffle([1:0] to [1:7])");
        return pitches(0, 8);
    };
    const std::vector<int> first = shuffled();
    EXPECT_EQ(first, shuffled());
    std::vector<int> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<int>{A, B, C, D, E, 70, 71, 72}), sorted);
    EXPECT_NE((std::vector<int>{A, B, C, D, E, 70, 71, 72}), first);
}

TEST_F(RangeOperationsTest, ClearMoveAndSwap) {
    fill(0, {A, B, C, D, E});
    cell(0, 1).formulas.set(3, "5");
    cell(0, 1).setSubrow(2, DUVorudSubrow(2));
    ok("clear([1:1] to [1:2])");
    EXPECT_EQ((std::vector<int>{A, -1, -1, D, E}), pitches(0, 5));
    EXPECT_NE(nullptr, cell(0, 1).formulas.find(3));  // formulas stay
    EXPECT_EQ(nullptr, cell(0, 1).subrows());          // sub-rows go

    // Rows 0-3 moved to row 2 of the same track: processed in ascending order.
    pattern->clear(16);
    fill(0, {A, B, C, D});
    ok("move([1:0] to [1:3])", 0, 2);
    EXPECT_EQ((std::vector<int>{-1, -1, -1, -1, A, B}), pitches(0, 6));

    // A source starting at the current cell changes nothing.
    pattern->clear(16);
    fill(0, {A, B});
    ok("move([1:0] to [1:1])", 0, 0);
    EXPECT_EQ((std::vector<int>{A, B}), pitches(0, 2));

    // Move to another track near the end of the pattern: the rows past it are not made.
    ok("move([1:0] to [1:1])", 3, 15);
    EXPECT_EQ(A, pitchAt(3, 15));
    EXPECT_EQ(Pitch::kEmpty, pitchAt(0, 0));
    EXPECT_EQ(B, pitchAt(0, 1));  // its destination would be row 16

    pattern->clear(16);
    fill(0, {A, B});
    fill(1, {C, D});
    ok("swap([1:0] to [1:1])", 1, 0);
    EXPECT_EQ((std::vector<int>{C, D}), pitches(0, 2));
    EXPECT_EQ((std::vector<int>{A, B}), pitches(1, 2));
}

TEST_F(RangeOperationsTest, CopyAndMix) {
    fill(0, {A, B, C});
    cell(0, 0).volume = 30;
    struct Case {
        const char* code;
        int track;
        std::vector<int> pitches;
        int volumeRow0;
    } cases[] = {
        {"copy([1:0] to [1:2], [3:0])", 2, {A, B, C}, 30},
        {"copy([1:0] to [1:2], [4:0], pitch)", 3, {A, B, C}, -1},
        {"copy([1:0] to [1:1], [5:0] to [5:3])", 4, {A, B, -1, -1}, 30},  // rows past the source emptied
    };
    for (const Case& k : cases) {
        cell(k.track, 3).pitch = 99;
        ok(k.code);
        EXPECT_EQ(k.pitches, pitches(k.track, static_cast<int>(k.pitches.size()))) << k.code;
        EXPECT_EQ(k.volumeRow0, cell(k.track, 0).volume) << k.code;
    }
    EXPECT_EQ(99, pitchAt(2, 3));  // outside the destination

    // With the full mask, destination tracks past the source are emptied; with a property, kept.
    cell(5, 0).pitch = 99;
    cell(6, 0).pitch = 99;
    ok("copy([1:0] to [1:0], [6:0] to [7:0])");
    EXPECT_EQ(A, pitchAt(5, 0));
    EXPECT_EQ(Pitch::kEmpty, pitchAt(6, 0));
    cell(8, 0).pitch = 99;
    ok("copy([1:0] to [1:0], [8:0] to [9:0], pitch)");
    EXPECT_EQ(A, pitchAt(7, 0));
    EXPECT_EQ(99, pitchAt(8, 0));

    // Copy here, here being the source itself, in pattern 4: nothing changes, sub-rows included.
    DUVorudSubrow sub(3);
    sub.pitch = E;
    cell(0, 1).setSubrow(3, sub);
    ok("copy([1:0] to [1:2])", 0, 0);
    EXPECT_EQ((std::vector<int>{A, B, C}), pitches(0, 3));
    ASSERT_NE(nullptr, cell(0, 1).findSubrow(3));
    EXPECT_EQ(E, cell(0, 1).findSubrow(3)->pitch);

    // mix fills only what is empty.
    cell(10, 0).pitch = E;
    ok("mix([1:0] to [1:1], [11:0])");
    EXPECT_EQ((std::vector<int>{E, B}), pitches(10, 2));
    EXPECT_EQ(30, cell(10, 0).volume);

    EXPECT_EQ("Wrong number of arguments for copy.", errorOf("copy(1, 2, 3)"));
    EXPECT_EQ("Wrong number of arguments for mix.", errorOf("mix([1:0], [2:0], [3:0])"));
    EXPECT_EQ("Invalid arguments for copy.", errorOf("copy([1:0], 5)"));
    EXPECT_EQ("Invalid copy source.", errorOf("mix(5, [1:0])"));
}

TEST_F(RangeOperationsTest, ConstrainAndFix) {
    struct Case {
        const char* code;
        std::vector<int> before;
        std::vector<int> after;
    } cases[] = {
        {"constrain([1:0] to [1:4], chordof(2298478592, 60))", {61, 66, 62, 64, 127}, {60, 67, 64, 64, 127}},
        {"constrain([1:0] to [1:1], chordof(2298478592, 67))", {62, 61}, {62, 62}},  // G major keeps D
        {"constrain([1:0] to [1:2], chordof(2298478592, 60), 1)", {61, 60 | 25 << 8, -1}, {60, 60, -1}},
        {"constrain([1:0] to [1:1], [3:0] to [3:1])", {61, 70}, {60, 72}},  // the pitches of cells
        {"constrain([1:0] to [1:1], [9:0])", {61, 126}, {-1, 126}},        // empty set empties notes
        {"fix([1:0] to [1:3], chordof(2298478592, 60))", {61, 66, 71, 126}, {60, 67, 72, 126}},
        {"fix([1:0] to [1:1], chordof(2298478592, -1))", {61, 66}, {61, 66}},  // no root: unchanged
        {"fix([1:0] to [1:1], [3:0] to [3:1])", {61, 69}, {60, 67}},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        cell(2, 0).pitch = 60;  // C and G as cells
        cell(2, 1).pitch = 67;
        fill(0, k.before);
        ok(k.code);
        EXPECT_EQ(k.after, pitches(0, static_cast<int>(k.after.size()))) << k.code;
    }
    EXPECT_EQ("Constrain requires 2 or 3 arguments.", errorOf("constrain([1:0])"));
    EXPECT_EQ("Invalid range.", errorOf("fix(3, [1:0])"));
}

TEST_F(RangeOperationsTest, PlaybackRequests) {
    context->pattern = pattern;
    context->commandRead = context->commandWrite = 0;
    const double range = rangeWithProperty(70 & 0x3F, 2, 3, 9, 0, 0);
    EXPECT_EQ(payloadOf(range), payloadOf(queuePlayback(range, 1)));
    const FormulaContext::PlaybackCommand* c = context->popPlaybackCommand();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(6, c->firstTrack);
    EXPECT_EQ(2, c->firstRow);
    EXPECT_EQ(9, c->lastRow);
    EXPECT_EQ(4, c->pattern);
    EXPECT_EQ(3, c->command);
    for (int i = 0; i < 63; ++i) queuePlayback(range, 0);
    try {
        queuePlayback(range, 0);
        ADD_FAILURE();
    } catch (const mu::ParserError& e) {
        EXPECT_EQ("Too many playback commands queued.", e.message());
    }
    context->commandRead = context->commandWrite = 0;
}


// A sub-row whose own code clears or overwrites its row deletes itself while it runs: the
// evaluation must end cleanly (no result stored anywhere, no later member run) and the row
// keeps what the code made of it.
TEST_F(RangeOperationsTest, CodeThatDeletesItsOwnSubrow) {
    struct Case {
        const char* name;
        const char* code;
        const char* pitchFormula;  // a later member of the same sub-row, or null
        int rowPitch;              // the row's pitch afterwards
    } cases[] = {
        {"clear", "clear([1:0])", nullptr, -1},
        {"copy", "copy([2:0], [1:0])", nullptr, C},
        {"write after the clear", "clear([1:0]); 7", "50", -1},
        {"clear, then a write to the row", "clear([1:0]); [1:0].pitch = 40", "50", 40},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        fill(0, {A});
        fill(1, {C});
        DUVorudSubrow sub(1);
        sub.pitch = D;
        sub.formulas.set(Property::kCode, k.code);
        if (k.pitchFormula) sub.formulas.set(Property::kPitch, k.pitchFormula);
        DUVorudSubrow& running = cell(0, 0).setSubrow(1, sub);
        cell(0, 0).setSubrow(2, DUVorudSubrow(2));

        log.lines.clear();
        FormulaContext::CellPosition here;
        here.subRow = 1;
        parser.evaluateEditorCell(running, &song, pattern, here, true);
        EXPECT_TRUE(log.lines.empty()) << k.name << ": " << log.lines.front();
        EXPECT_EQ(nullptr, cell(0, 0).subrows()) << k.name;
        const std::uint16_t p = pitchAt(0, 0);
        EXPECT_EQ(k.rowPitch, p == Pitch::kEmpty ? -1 : p) << k.name;
    }
}

}  // namespace
}  // namespace cell_code_test
