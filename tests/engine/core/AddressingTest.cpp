/*
 * Checks how formula code names cells and what it can do with the name: write through it, jump to
 * it, play, loop or stop it, or run the code behind it. The fixture runs short code as if it stood
 * in one fixed cell, then reads variable a, the log, or the jump and playback commands left
 * waiting. Addresses, labels and ranges come back as tagged doubles, so the tag is checked before
 * the value is decoded. Tracks are written from 1 in code but held from 0, which is why expected
 * numbers differ from the text.
 */
#include "tests/engine/formula/CellCodeFixture.h"

#include "engine/formula/Assignment.h"
#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"

#include <string>
#include <vector>

namespace cell_code_test {
namespace {

// The cell being evaluated is track 2 (index), row 5 of pattern 4 (16 rows). Pattern 7 has 32
// rows, pattern 9 only 8.
class AddressingTest : public CellCodeTest {
protected:
    // Both count from 0, so in code this cell is written [3:5].
    static constexpr int kTrack = 2;
    static constexpr int kRow = 5;

    void SetUp() override {
        CellCodeTest::SetUp();
        // The row counts differ from the 16 of pattern 4 so that a check against the wrong pattern
        // shows: row 20 exists in pattern 7 but not in 4, and row 10 exists in 4 but not in 9.
        song.pattern(7)->setRowCount(32);
        song.pattern(9)->setRowCount(8);
        context->pendingPlay = noneValue();
    }
    void TearDown() override { CellCodeTest::TearDown(); }

    double valueOf(const std::string& expression) {
        // variables[0] is a. The preset number keeps a value from an earlier run from passing as
        // the result when the assignment does not happen.
        context->variables[0] = -12345;
        const auto lines = run("a = " + expression, kTrack, kRow);
        EXPECT_TRUE(lines.empty()) << expression << ": " << (lines.empty() ? "" : lines.front());
        return context->variables[0];
    }
    std::string failureOf(const std::string& code) { return errorOf(code, kTrack, kRow); }

    /// The commands the last run queued, oldest first.
    std::vector<FormulaContext::PlaybackCommand> commands() {
        std::vector<FormulaContext::PlaybackCommand> out;
        while (const FormulaContext::PlaybackCommand* c = context->popPlaybackCommand()) out.push_back(*c);
        return out;
    }

    void addLabel(Pattern& p, const char* text, Position start, Position end) {
        // The annotation is built from start and text alone, so the end is filled in after
        // insertion. It is found again by its text, so a name must be used once per pattern, or
        // its namesakes get the same bounds.
        p.annotations.insertSorted(Annotation(start, text));
        for (Annotation& a : p.annotations.items)
            if (a.text == text) {
                a.start = start;  // with its column
                a.end = end;
            }
    }
};

struct Fields {
    int pattern, track, row, subRow, property;
};

void expectAddress(double v, int tag, const Fields& f, const std::string& what) {
    // A wrong tag ends this helper before the value is decoded, but the calling test goes on.
    ASSERT_EQ(tag, tagOf(v)) << what;
    const CellAddress a = CellAddress::fromValue(v);
    EXPECT_EQ(f.pattern, a.pattern) << what;
    EXPECT_EQ(f.track, a.track) << what;
    EXPECT_EQ(f.row, a.row) << what;
    EXPECT_EQ(f.subRow, a.subRow) << what;
    EXPECT_EQ(f.property, a.property) << what;
}

// Signed parts add to the cell being evaluated: [-2:-5] gives track 2 - 2 = 0 and row 5 - 5 = 0,
// and [+1#1:0] gives pattern 4 + 1 = 5. With b at 3, [b:b] is track 3 - 1 = 2, row 3.
TEST_F(AddressingTest, AddressesRoundResolveAndFollowTheCurrentCell) {
    context->variables[1] = 3;  // b
    struct Case {
        const char* code;
        Fields expected;
    } cases[] = {
        {"[1:0]", {4, 0, 0, 0, 0}},               // tracks are written from 1
        {"[3:2.6]", {4, 2, 3, 0, 0}},             // rounded to the nearest row
        {"[3:2.4]", {4, 2, 2, 0, 0}},
        {"[3:2.5]", {4, 2, 3, 0, 0}},             // the bias carries a half upwards
        {"[b:b]", {4, 2, 3, 0, 0}},               // variables are read
        {"[2:3'4]", {4, 1, 3, 4, 0}},
        {"[9]", {4, kTrack, 9, 0, 0}},            // a row alone keeps the current track
        {"[+1:+2]", {4, kTrack + 1, kRow + 2, 0, 0}},
        {"[-2:-5]", {4, kTrack - 2, 0, 0, 0}},
        {"[+1#1:0]", {5, 0, 0, 0, 0}},
        {"[7#2:20]", {7, 1, 20, 0, 0}},           // row 20 exists in pattern 7, not here
        {"at(none, none, none, none, 0)", {4, kTrack, kRow, 0, 0}},
        {"#7", {7, 0, 0, 0, 0}},
        {"pattern(198.5)", {199, 0, 0, 0, 0}},    // the bias carries a half upwards
    };
    for (const Case& k : cases) expectAddress(valueOf(k.code), Tag::kAddress, k.expected, k.code);
}

// Messages show tracks as written, from 1, but rows and patterns as held. So [+62:0] reaches track
// 2 + 62 = 64, one past the last, and is reported as 65, while [-5#1:0] gives pattern 4 - 5 = -1
// and is reported as -1.
TEST_F(AddressingTest, AddressFailuresNameTheNumberShown) {
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"a = [0:0]", "Track out of range (0)."},
        {"a = [65:0]", "Track out of range (65)."},
        {"a = [+62:0]", "Track out of range (65)."},
        {"a = [1:16]", "Row out of range (16)."},
        {"a = at(none, 1, -1, 0, 0)", "Row out of range (-1)."},
        // Rows are checked against the pattern the address names, whichever is being evaluated.
        {"a = [7#1:32]", "Row out of range (32)."},
        {"a = [9#1:10]", "Row out of range (10)."},
        {"a = [9#1:0 to 12]", "Row out of range (12)."},
        {"a = [200#1:0]", "Pattern out of range (200)."},
        {"a = [-5#1:0]", "Pattern out of range (-1)."},
        {"a = [1:0'64]", "Subrow out of range (64)."},
        {"a = at(none, \"x\", 0, 0, 0)", "Track out of range (0)."},
        {"a = pattern(199.5)", "Pattern out of range (200)."},
        {"a = pattern(-1)", "Pattern out of range (-1)."},
        {"a = range(3, [1:0])", "Invalid range start."},
        {"a = range([1:0], none)", "Invalid range end."},
        {"a = @nowhere", "Label not found (\"nowhere\")."},
    };
    for (const Case& k : cases) EXPECT_EQ(k.message, failureOf(k.code)) << k.code;

    // Without a pattern there is nothing to address.
    context->pattern = nullptr;
    context->module = nullptr;
    context->position = {};
    for (const auto& [code, message] : {std::pair{"[1:0]", "Internal Error ('at'): Cannot access pattern."},
                                        std::pair{"@x", "Internal Error ('label')."}}) {
        // The parser is called directly, not through run(), so that the exception arrives here; an
        // eval() that returns is itself a failure.
        try {
            parser.SetExpr(code);
            parser.eval();
            ADD_FAILURE() << code;
        } catch (const mu::ParserError& e) {
            EXPECT_EQ(message, e.message()) << code;
        }
    }
}

// Corners keep the order in which they were written and are not sorted: [4 to 1:6 to 3] starts at
// track 3, row 6 and ends at track 0, row 3. A part given once serves both ends, so [1 to 3:2] has
// row 2 twice.
TEST_F(AddressingTest, NumericRangesInAddressesMakeRanges) {
    struct Case {
        const char* code;
        int firstTrack, firstRow, lastTrack, lastRow;
    } cases[] = {
        {"[1 to 3:2]", 0, 2, 2, 2},
        {"[2:0 to 4]", 1, 0, 1, 4},
        {"[4 to 1:6 to 3]", 3, 6, 0, 3},
        {"range([1:0], [3:4])", 0, 0, 2, 4},
        {"range([2:1], [+0:+0])", 1, 1, kTrack, kRow},
    };
    for (const Case& k : cases) {
        const double v = valueOf(k.code);
        ASSERT_TRUE(isRange(v) && !isRamp(v)) << k.code;
        const CellRange r = CellRange::fromValue(v);
        EXPECT_EQ(k.firstTrack, r.firstTrack) << k.code;
        EXPECT_EQ(k.firstRow, r.firstRow) << k.code;
        EXPECT_EQ(k.lastTrack, r.lastTrack) << k.code;
        EXPECT_EQ(k.lastRow, r.lastRow) << k.code;
    }
    // A range applies to the pattern being evaluated.
    ASSERT_TRUE(run("[1 to 2:0 to 1] = 9", kTrack, kRow).empty());
    // An assignment that names no member writes the effect, here in all four cells of tracks 0 to
    // 1 and rows 0 to 1.
    for (int t = 0; t < 2; ++t)
        for (int r = 0; r < 2; ++r) EXPECT_EQ(9, cell(t, r).effect.value()) << t << "," << r;
}

TEST_F(AddressingTest, LabelsAreFoundHereThenInTheSong) {
    // Positions list track, column, row and sub-row, so this label starts at track 1, column 1,
    // row 2. A label in the current pattern hands its column on as the property; one found
    // elsewhere gives property 0.
    addLabel(*pattern, "Verse", {1, 1, 2, 0}, {2, 0, 3, 0});
    Pattern& seven = *song.pattern(7);
    addLabel(seven, "Chorus", {3, 0, 20, 0}, {4, 0, 21, 0});

    // The label's start cell with its column; names compare without regard to case.
    expectAddress(valueOf("@Verse"), Tag::kLabel, {4, 1, 2, 0, 1}, "@Verse");
    expectAddress(valueOf("@verse"), Tag::kLabel, {4, 1, 2, 0, 1}, "@verse");
    // Elsewhere in the song: the label's start in that pattern, so it decodes to its range.
    expectAddress(valueOf("@Chorus"), Tag::kLabel, {7, 3, 20, 0, 0}, "@Chorus");
    ASSERT_TRUE(run("@Chorus = 7", kTrack, kRow).empty());
    for (int t = 3; t < 5; ++t)
        for (int r = 20; r < 22; ++r) {
            const DUVorudRow* c = seven.trackAt(t).findCell(r);
            ASSERT_NE(nullptr, c) << t << "," << r;
            EXPECT_EQ(7, c->effect.value()) << t << "," << r;
        }
    EXPECT_EQ(nullptr, pattern->trackAt(3).findCell(20));

    // The pattern that last had a name outside the current one is asked first.
    addLabel(*song.pattern(2), "Chorus", {0, 0, 1, 0}, {0, 0, 1, 0});
    // Pattern 2 now has the name too, yet 7 still answers because it did so last. Once its
    // annotations are gone, the remembered pattern no longer matches and the search has to reach
    // 2.
    expectAddress(valueOf("@Chorus"), Tag::kLabel, {7, 3, 20, 0, 0}, "cached");
    seven.annotations.clear();
    expectAddress(valueOf("@Chorus"), Tag::kLabel, {2, 0, 1, 0, 0}, "searched again");

    // Without a song only the current pattern is searched.
    DUVorudSubrow scratch;
    scratch.formulas.set(Property::kCode, "a = @Chorus");
    FormulaContext::CellPosition here;
    // The log is emptied so that the one line expected below can only come from this evaluation.
    log.lines.clear();
    parser.evaluateEditorCell(scratch, nullptr, pattern, here, true);
    ASSERT_EQ(1u, log.lines.size());
    EXPECT_NE(std::string::npos, log.lines[0].find("Label not found (\"Chorus\")."));
}

// A plain number is a row of the current pattern and is cut down, not rounded as in an address,
// except just below a whole number: 7.998 gives row 7, but 7.9995 gives 8. Arguments that name no
// place, such as none or a string, leave no jump and raise no error.
TEST_F(AddressingTest, GotoLeavesThePendingJump) {
    struct Case {
        const char* code;
        bool pending;
        Fields expected;
    } cases[] = {
        {"goto(7.9995)", true, {4, kTrack, 8, 0, Property::kCode}},
        {"goto(7.998)", true, {4, kTrack, 7, 0, Property::kCode}},
        {"goto([7#2:20])", true, {7, 1, 20, 0, 0}},
        {"goto(#9)", true, {9, 0, 0, 0, 0}},
        {"goto(\"x\")", false, {}},
        {"goto(1/0)", false, {}},
        {"goto(none)", false, {}},
    };
    for (const Case& k : cases) {
        context->pendingPlay = noneValue();
        const auto lines = run(std::string("a = ") + k.code, kTrack, kRow);
        ASSERT_TRUE(lines.empty()) << k.code << ": " << lines.front();
        EXPECT_TRUE(isNone(context->variables[0])) << k.code;
        std::uint64_t payload = 0;
        ASSERT_EQ(k.pending, context->takePendingPlay(&payload)) << k.code;
        if (!k.pending) continue;
        // takePendingPlay() hands out only the payload, so the address tag is put back before
        // decoding.
        expectAddress(CellAddress::fromValue(makeTyped(Tag::kAddress, payload)).toValue(), Tag::kAddress, k.expected,
                      k.code);
        EXPECT_FALSE(context->takePendingPlay(nullptr)) << k.code;  // taken
    }
    // A jump can only land on a row of the pattern.
    EXPECT_EQ("Row out of range (16).", failureOf("goto(16)"));
    EXPECT_EQ("Row out of range (-1).", failureOf("goto(-2)"));
}

TEST_F(AddressingTest, PlayLoopAndStopQueueCommands) {
    using Command = FormulaContext::PlaybackCommand;
    // The last member of a command is left out of the comparison.
    auto same = [](const Command& a, const Command& b) {
        return a.firstTrack == b.firstTrack && a.firstRow == b.firstRow && a.lastTrack == b.lastTrack &&
               a.lastRow == b.lastRow && a.pattern == b.pattern && a.command == b.command;
    };
    // Expected commands list first track, first row, last track, last row, pattern and command
    // number, where play is 1, loop is 3 and stop is 4. A single cell becomes a range with equal
    // corners.
    struct Case {
        const char* code;
        std::vector<Command> expected;
    } cases[] = {
        {"play([1:0] to [2:3])", {{0, 0, 1, 3, 4, 1, {}}}},
        {"loop([7#2:20])", {{1, 20, 1, 20, 7, 3, {}}}},
        {"stop([1:2] to [3:4])", {{0, 2, 2, 4, 4, 4, {}}}},
        {"play([1:0]); stop([1:0])", {{0, 0, 0, 0, 4, 1, {}}, {0, 0, 0, 0, 4, 4, {}}}},
        {"stop(0)", {}},  // no playback slot: nothing to stop
    };
    for (const Case& k : cases) {
        const auto lines = run(k.code, kTrack, kRow);
        ASSERT_TRUE(lines.empty()) << k.code << ": " << lines.front();
        const auto queued = commands();
        ASSERT_EQ(k.expected.size(), queued.size()) << k.code;
        for (std::size_t i = 0; i < queued.size(); ++i) EXPECT_TRUE(same(k.expected[i], queued[i])) << k.code << " " << i;
    }
    EXPECT_TRUE(isNull(valueOf("stop([1:0])")));
    EXPECT_TRUE(isRange(valueOf("play([1:0] to [1:1])")));

    // With a playback slot, stop(0) stops the slot's own range.
    PlaybackSlot slot;
    slot.range = {2, 4, 6, 8, 9, 1};
    context->playbackSlot = &slot;
    ASSERT_TRUE(run("stop(0)", kTrack, kRow).empty());
    // The stop and play evaluated above were not popped, so finding a single command here also
    // shows that a run starts with an empty queue.
    const auto queued = commands();
    ASSERT_EQ(1u, queued.size());
    EXPECT_TRUE(same(Command{2, 4, 6, 8, 9, 4, {}}, queued[0]));
    // The slot is a local of this test, so the context must let go of it before it ends; the
    // failures below are also meant to occur without a slot.
    context->playbackSlot = nullptr;

    EXPECT_EQ("Invalid range for stop.", failureOf("stop(1)"));
    EXPECT_EQ("Invalid range for stop.", failureOf("stop(0 to 3)"));
    EXPECT_EQ("Invalid range for playback.", failureOf("play(5)"));

    // The ring keeps one entry free.
    std::string many = "play([1:0])";
    // Together with the first call this makes kCommandRing commands in one run, one more than the
    // kCommandRing - 1 that fit, so the last one fails.
    for (int i = 1; i < FormulaContext::kCommandRing; ++i) many += "; play([1:0])";
    EXPECT_EQ("Too many playback commands queued.", failureOf(many));
}

TEST_F(AddressingTest, RunAndFormulas) {
    const double selector = valueOf("run()");
    ASSERT_TRUE(isProperty(selector));
    EXPECT_EQ(Property::kCode, static_cast<int>(payloadOf(selector) & 0xFF));

    // Read through an address, run() runs that cell's code with the formula parser, which an
    // engine brings, as in the product.
    const Engine owner(&song);
    ASSERT_NE(nullptr, formulaParser());
    // Track 1, row 4 is the cell that code writes as [2:4]. Its result is read from the same
    // context, which shows that the code it runs shares its variables with the caller.
    cell(1, 4).formulas.set(Property::kCode, "b = 42");
    ASSERT_TRUE(run("[2:4].run()", kTrack, kRow).empty());
    EXPECT_EQ(42, context->variables[1]);

    // f stores the formula and answers the marker; applied to a range it runs once per cell.
    const double marker = valueOf("f(\"y * 10\")");
    EXPECT_EQ(Tag::kFormulaString, tagOf(marker));
    EXPECT_EQ("y * 10", formulaBuffer());
    // The formula is worked out anew for each cell: y goes 0, 1, 2 down the rows and c gives 3, so
    // the volumes are 3, 13 and 23.
    ASSERT_TRUE(run("([4:0] to [4:2]).volume = f(\"y * 10 + c\")", kTrack, kRow).empty());
    for (int r = 0; r < 3; ++r) EXPECT_EQ(r * 10 + 3, cell(3, r).volume) << r;
    EXPECT_EQ("Invalid format: f() requires formula string.", failureOf("a = f(3)"));

    // The parser that is running cannot run code inside itself.
    DUVorudSubrow outer;
    outer.formulas.set(Property::kCode, "[2:4].run()");
    FormulaContext::CellPosition here;
    here.track = kTrack;
    here.row = kRow;
    log.lines.clear();
    // Here the formula parser itself runs the outer code, so [2:4].run() would need the parser
    // that is already busy. The same call worked above because the fixture's own parser ran the
    // outer code and left this one free.
    formulaParser()->evaluateEditorCell(outer, &song, pattern, here, true);
    const auto lines = log.lines;
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("ERROR: Nested calls (run(), f(), etc.) not supported.", lines[0]);
}

}  // namespace
}  // namespace cell_code_test
