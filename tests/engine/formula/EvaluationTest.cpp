/*
 * Checks how cell code is evaluated and how its result lands in a cell. Some tests hand typed
 * doubles straight to storeResult; others run text through the parser, which stores into the cell
 * and reports trouble both as a log message and as an entry in the error list. The fixture ties
 * these together: it binds the formula context to one pattern and one position, and captures the
 * log. The last tests take the supporting containers alone: the playback command ring, the pending
 * play request, the action queue, the error list and the MIDI queues.
 */
#include "engine/formula/Evaluation.h"

#include "engine/support/MessageSink.h"
#include "engine/formula/CodeErrors.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MidiQueues.h"
#include "engine/formula/TypedValue.h"
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace TQ;
using namespace TQ::Formula;

namespace {

// Copies log texts into owned strings, because a string_view need not outlive the call. Other
// message types are ignored, so the number of lines is the number of logged messages.
class Capture : public Listener {
public:
    void message(std::string_view text, int type, float) override {
        if (type == kLogMessage) lines.emplace_back(text);
    }
    std::vector<std::string> lines;
};

double quoted(const char* text) { return makeString(text); }
// Builds a whole-cell address (first field 0) in the context's current pattern, or in pattern 0
// when none is set. With the fixture's pattern, cellof(1, 2) becomes {0, 1, 0, 2, 4}.
double cellOf(double track, double row) {
    const FormulaContext& c = FormulaContext::current();
    return CellAddress{0, toInt(track), 0, toInt(row), c.pattern ? c.pattern->index : 0}.toValue();
}

// The context holds plain pointers into this fixture, so TearDown has to unhook whatever SetUp
// hooked before the members are destroyed.
class EvaluationTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = setMessageListener(&capture);
        parser.defineFun("str", quoted, false);
        // In muParser the false flag keeps a call from being folded while compiling. The result of
        // cellof depends on the current pattern, so a folded value could go stale.
        parser.defineFun("cellof", cellOf, false);
        parser.setCodeErrors(&errors);
        // Addresses written out in the tests end in 4 to name this pattern, and its 32 rows are
        // what puts row 40 out of range.
        pattern.index = 4;
        pattern.setRowCount(32);
        context = &FormulaContext::begin(&parser, true);
        context->pattern = &pattern;
        context->position = here;
    }
    void TearDown() override {
        // The capture is a member of the fixture; leaving it installed would give later messages a
        // dead listener.
        setMessageListener(previous);
        // The pattern dies with the fixture, and the song of a test is a local that is already
        // gone here, so neither pointer may stay in the context.
        context->pattern = nullptr;
        context->module = nullptr;
    }

    // The track and row pointers are dereferenced unchecked: the row must lie below the 32 that
    // SetUp makes.
    DUVorudRow& cell(int track, int row) { return *pattern.track(track)->row(row); }

    // Returns nullopt when nothing was thrown, so that a missing error and an error with an empty
    // message compare differently.
    std::optional<std::string> storeError(DUVorudSubrow& target, double value, int column) {
        try {
            storeResult(target, value, column);
        } catch (const mu::ParserError& e) {
            return e.message();
        }
        return std::nullopt;
    }

    Capture capture;
    Listener* previous = nullptr;
    DUVorudParser parser;
    CodeErrors errors;
    Pattern pattern;
    FormulaContext* context = nullptr;
    // Logs print this position as @[01:005]: the track counts from one there, the row from zero in
    // three digits. Tests that evaluate text for it write to cell(0, 5).
    FormulaContext::CellPosition here{0, 9, 5, 0};  // track 0, row 5
};

// Each case stores one value into one column of a fresh cell. Volume is clamped to 0..64; 12.6 as
// a parameter rounds to 13, hex 0D; pitch 60.5 keeps 60 in the low byte and the 50 hundredths in
// the next. For an effect text, "C4" means parameter 04 and "C40" means 40.
TEST_F(EvaluationTest, StoresIntoColumns) {
    struct Case {
        const char* what;
        // A function rather than a number, so that the value is made when its case runs: the last
        // case must fill variable 0 just before it returns the reference to it.
        std::function<double()> value;
        int column;
        std::function<bool(const DUVorudSubrow&)> check;
    } cases[] = {
        {"volume 300", [] { return 300.0; }, 3, [](const DUVorudSubrow& c) { return c.volume == 64; }},
        {"volume -5", [] { return -5.0; }, 3, [](const DUVorudSubrow& c) { return c.volume == 0; }},
        {"volume none", [] { return noneValue(); }, 3, [](const DUVorudSubrow& c) { return c.volume == -1; }},
        {"depth none", [] { return noneValue(); }, 5, [](const DUVorudSubrow& c) { return c.depth == 0xFFFF; }},
        {"param 12.6", [] { return 12.6; }, 8, [](const DUVorudSubrow& c) { return c.effect.high == '0' && c.effect.low == 'D'; }},
        {"param -3", [] { return -3.0; }, 8, [](const DUVorudSubrow& c) { return c.effect.high == '0' && c.effect.low == '0'; }},
        {"param 1e300", [] { return 1e300; }, 8, [](const DUVorudSubrow& c) { return c.effect.value() == 255; }},
        {"param \"7F\"", [] { return makeString("7F"); }, 8, [](const DUVorudSubrow& c) { return c.effect.value() == 0x7F; }},
        {"param \"zz\"", [] { return makeString("zz"); }, 8, [](const DUVorudSubrow& c) { return c.effect.value() == 0; }},
        {"whole 12", [] { return 12.0; }, 0, [](const DUVorudSubrow& c) { return c.effect.value() == 12; }},
        {"pitch 60.5", [] { return 60.5; }, 1, [](const DUVorudSubrow& c) { return c.pitch == (60 | 50 << 8); }},
        {"pitch 200", [] { return 200.0; }, 1, [](const DUVorudSubrow& c) { return c.pitch == 119; }},
        {"pitch cut", [] { return specialValue(Special::kCut); }, 1, [](const DUVorudSubrow& c) { return c.pitch == 126; }},
        {"pitch none", [] { return noneValue(); }, 1, [](const DUVorudSubrow& c) { return c.pitch == Pitch::kEmpty; }},
        {"instr 300", [] { return 300.0; }, 2, [](const DUVorudSubrow& c) { return c.instrument == 262; }},
        {"instr -1", [] { return -1.0; }, 2, [](const DUVorudSubrow& c) { return c.instrument == 0; }},
        {"type 5", [] { return 5.0; }, 7, [](const DUVorudSubrow& c) { return c.effect.command == '5'; }},
        {"type 65", [] { return 65.0; }, 7, [](const DUVorudSubrow& c) { return c.effect.command == 'A'; }},
        {"type \"Zq\"", [] { return makeString("Zq"); }, 7, [](const DUVorudSubrow& c) { return c.effect.command == 'Z'; }},
        {"type 300 keeps", [] { return 300.0; }, 7, [](const DUVorudSubrow& c) { return c.effect.command == 'X'; }},
        {"effect \"C\" keeps", [] { return makeString("C"); }, 6, [](const DUVorudSubrow& c) { return c.effect.command == 'X' && c.effect.value() == 0x11; }},
        {"effect \"C4\"", [] { return makeString("C4"); }, 6, [](const DUVorudSubrow& c) { return c.effect.command == 'C' && c.effect.value() == 0x04; }},
        {"effect \"C40\"", [] { return makeString("C40"); }, 6, [](const DUVorudSubrow& c) { return c.effect.command == 'C' && c.effect.value() == 0x40; }},
        {"effect none", [] { return noneValue(); }, 6, [](const DUVorudSubrow& c) { return c.effect.command == '.' && c.effect.value() == 0; }},
        {"variable", [] { FormulaContext::current().variables[0] = 33; return variableValue(0); }, 3, [](const DUVorudSubrow& c) { return c.volume == 33; }},
    };
    for (const Case& c : cases) {
        DUVorudSubrow target;
        // A recognisable effect, X with 11, lets the "keeps" cases show that nothing was
        // overwritten.
        target.effect.command = 'X';
        target.effect.setValue(0x11);
        const double v = c.value();
        // True is expected even where the cell stays as it was, as with type 300 or the lone
        // letter "C".
        EXPECT_TRUE(storeResult(target, v, c.column)) << c.what;
        EXPECT_TRUE(c.check(target)) << c.what;
    }
    // Null differs from none: both leave the volume at -1 here, but storing none returns true,
    // while null is refused with false.
    DUVorudSubrow untouched;
    EXPECT_FALSE(storeResult(untouched, nullValue(), 3));
    EXPECT_EQ(-1, untouched.volume);
}

// The message depends on the column as well as the value: an empty range is "not a value" for
// volume but "not a row" for the whole cell, and the text "ab" fails as a number in column 3 but
// as an instrument name in column 2.
TEST_F(EvaluationTest, StoreErrors) {
    DUVorudSubrow target;
    // The non-zero first field makes this the address of one member, which cannot fill a whole
    // cell.
    CellAddress withProperty{3, 1, 0, 2, 4};
    const struct {
        double value;
        int column;
        const char* message;
    } cases[] = {
        {withProperty.toValue(), 0, "Formula does not equate to a whole row."},
        {CellAddress{0, 1, 0, 40, 4}.toValue(), 0, "Address out of range."},
        {makeString("ab"), 3, "Cannot convert string to value (\"ab\")."},
        {makeString("ab"), 2, "Instrument not found (\"ab\")."},
        {5.0, 9, "Cannot assign to formula: .code is read only."},
        {CellRange{}.toValue(), 3, "Formula does not equate to a value."},
        {CellRange{}.toValue(), 0, "Formula does not equate to a row."},
        {7.0, 6, "Formula does not equate to an effect."},
        {std::nan(""), 8, "Formula does not equate to a value."},
    };
    for (const auto& c : cases) EXPECT_EQ(std::optional<std::string>(c.message), storeError(target, c.value, c.column)) << c.message;
}

TEST_F(EvaluationTest, WholeCellCopiesAndSearches) {
    DUVorudRow& source = cell(0, 2);
    source.pitch = 48;
    source.instrument = 3;
    source.volume = 40;
    source.effect.command = 'D';
    source.effect.setValue(0x22);

    DUVorudSubrow copy;
    // Track 0, row 2 of pattern 4 is the source cell above; column 0 copies all of its members.
    ASSERT_TRUE(storeResult(copy, CellAddress{0, 0, 0, 2, 4}.toValue(), 0));
    EXPECT_TRUE(copy.equals(source));

    // "last" finds the nearest filled row above row 5 of track 0: row 2.
    DUVorudSubrow viaLast;
    ASSERT_TRUE(storeResult(viaLast, specialValue(Special::kLast), 0));
    EXPECT_EQ(48, viaLast.pitch);
    // Nothing below: none clears the cell.
    DUVorudSubrow viaNext;
    // Filled beforehand, so that an empty cell afterwards proves that the store cleared it.
    viaNext.volume = 10;
    viaNext.effect.command = 'A';
    ASSERT_TRUE(storeResult(viaNext, specialValue(Special::kNext), 0));
    EXPECT_TRUE(viaNext.isEmpty(false));

    // A search needs a pattern to walk through. Without one it raises an error naming the keyword
    // instead of giving none.
    context->pattern = nullptr;
    EXPECT_EQ(std::optional<std::string>("Internal Error ('next')."), storeError(viaNext, specialValue(Special::kNext), 0));
}

TEST_F(EvaluationTest, EditorCellStoresItsMembers) {
    DUVorudRow& target = cell(0, 5);
    target.formulas.set(3, "300");
    target.formulas.set(8, "12.6");
    // Stores C with 40 first; member 8 then replaces only the parameter with 12.6 rounded to 13,
    // which leaves C with 0D.
    target.formulas.set(6, "\"C40\"");
    target.formulas.set(1, "c-5 + 0.5");
    // No song is passed, only the pattern. The last argument switches the recording of cell reads
    // on.
    parser.evaluateEditorCell(target, nullptr, &pattern, here, true);
    EXPECT_EQ(64, target.volume);
    EXPECT_EQ('C', target.effect.command);
    EXPECT_EQ(0x0D, target.effect.value());  // member 8 runs after member 6
    EXPECT_EQ(60 | 50 << 8, target.pitch);
    // The streamed front() is evaluated only when the check fails, and then there is a line to
    // show.
    EXPECT_TRUE(capture.lines.empty()) << capture.lines.front();
}

// A condition between 0 and 1 is a chance: 0.25 takes the first branch in about a quarter of the
// runs. One and negative numbers hold in each run, and none counts as false.
TEST_F(EvaluationTest, ProbabilityConditions) {
    DUVorudRow& target = cell(0, 5);
    // A fixed seed makes the draws repeatable. With 8000 runs the standard deviation of the share
    // is about 0.005, so the tolerance of 0.02 spans some four of them.
    System::srand(2024);
    int taken = 0;
    constexpr int kRuns = 8000;
    for (int i = 0; i < kRuns; ++i) {
        parser.evaluateCell(target, "0.25 ? 1 : 0", 3);
        // The volume is 1 or 0 after each run, so the sum counts the runs that took the first
        // branch.
        taken += target.volume;
    }
    EXPECT_NEAR(0.25, static_cast<double>(taken) / kRuns, 0.02);
    for (const char* always : {"1 ? 1 : 0", "-0.5 ? 1 : 0"}) {
        parser.evaluateCell(target, always, 3);
        EXPECT_EQ(1, target.volume) << always;
    }
    // The volume is still 1 from the loop above, so reading 0 shows that the second branch was
    // stored.
    parser.evaluateCell(target, "none ? 1 : 0", 3);
    EXPECT_EQ(0, target.volume);
}

TEST_F(EvaluationTest, ErrorsNameTheirLine) {
    DUVorudRow& target = cell(0, 5);
    const struct {
        const char* code;
        // Null means that the wording is not compared, only the number of messages, the line and
        // the cell.
        const char* logged;
        int line;
    } cases[] = {
        {"1\n2\noff + cut", "ERROR: @[01:005] > Operation not supported on this type (off/cut/ditto).\n  (Line 2) = off + cut\n", 2},
        {"1 +\n2", nullptr, 0},
        {"\"open", "ERROR: @[01:005] > No closing speechmarks.\n  = \"open\n", 0},
    };
    for (const auto& c : cases) {
        // Both reports are emptied for each case, as the checks below expect exactly one new entry
        // in each.
        capture.lines.clear();
        errors.clear();
        parser.evaluateCell(target, c.code, 9);
        ASSERT_EQ(1u, capture.lines.size()) << c.code;
        if (c.logged) {
            EXPECT_EQ(c.logged, capture.lines[0]);
        }
        ASSERT_EQ(1, errors.count());
        EXPECT_EQ(c.line, errors.at(0).line) << c.code;
        EXPECT_EQ(static_cast<std::int32_t>(here.cellCode(9)), errors.at(0).cell);
    }

    // For a single member the log shows the assignment, with the text in parentheses, instead of a
    // line number.
    capture.lines.clear();
    parser.evaluateCell(target, "off + cut", 3);
    ASSERT_EQ(1u, capture.lines.size());
    EXPECT_EQ("ERROR: @[01:005] > Operation not supported on this type (off/cut/ditto).\n  .volume = (off + cut)\n",
              capture.lines[0]);
}

// A text that fails to compile must not fall back on the steps compiled for the text before it,
// and must be reported again on each attempt rather than once.
TEST_F(EvaluationTest, FailedTextReportsEveryTimeAndNeverRunsTheOldOne) {
    DUVorudRow& target = cell(0, 5);
    parser.evaluateCell(target, "33", 3);
    EXPECT_EQ(33, target.volume);
    // If the compiled "33" ran in place of the broken text, it would show by overwriting this -1.
    target.volume = -1;
    for (int i = 0; i < 3; ++i) parser.evaluateCell(target, "[1:2", 3);
    EXPECT_EQ(-1, target.volume);  // the old "33" never ran for the broken text
    EXPECT_EQ(3u, capture.lines.size());
    EXPECT_EQ(3, errors.count());
    EXPECT_TRUE(isNull(parser.evaluateText("[1:2", false)));
    EXPECT_EQ(4u, capture.lines.size());

    // A good evaluation of the cell takes its messages off the list.
    parser.evaluateCell(target, "20", 3);
    EXPECT_EQ(20, target.volume);
    EXPECT_EQ(0, errors.count());
}

TEST_F(EvaluationTest, BlankCodeAndNestedCalls) {
    DUVorudRow& target = cell(0, 5);
    // Planted under the same cell and member that is evaluated next. Code holding just a comment
    // and blank lines does not count as a good evaluation, so the entry stays.
    errors.add(static_cast<std::int32_t>(here.cellCode(9)), 0, "kept");
    parser.evaluateCell(target, "  ' only a comment\n\n", 9);
    EXPECT_EQ(1, errors.count());
    EXPECT_TRUE(capture.lines.empty());

    // Simulates a call made while an evaluation is under way: evaluateText answers null without a
    // message, whereas evaluateCell logs an error.
    parser.setBusy(true);
    EXPECT_TRUE(isNull(parser.evaluateText("1", false)));
    EXPECT_TRUE(capture.lines.empty());
    parser.evaluateCell(target, "1", 9);
    ASSERT_EQ(1u, capture.lines.size());
    EXPECT_EQ("ERROR: Nested calls (run(), f(), etc.) not supported.", capture.lines[0]);
    parser.setBusy(false);
    EXPECT_EQ(5, parser.evaluateText("2 + 3", false));
}

TEST_F(EvaluationTest, ReadsAreCreditedToTheMember) {
    // A whole-cell address used in arithmetic reads as the cell's effect value, so the text below
    // gives 7 + 1 = 8.
    cell(1, 2).effect.setValue(7);
    DUVorudRow& target = cell(0, 5);
    context->accessCount = 0;
    parser.evaluateCell(target, "cellof(1, 2) + 1", 3);
    EXPECT_EQ(8, target.volume);
    ASSERT_EQ(1, context->accessCount);
    EXPECT_EQ(here.cellCode(3), context->accessPairs[0].evaluatingFirst);
    EXPECT_EQ(here.cellCode(3), context->accessPairs[0].evaluatingLast);
    // Row, sub-row, track and member take one byte each from the top: row 2, sub-row 0, track 1,
    // member 0.
    EXPECT_EQ(0x02000100u, context->accessPairs[0].accessedFirst);

    // A run without recording ends with recording on again.
    target.formulas.set(3, "1");
    parser.evaluateEditorCell(target, nullptr, &pattern, here, false);
    EXPECT_EQ(1, context->accessCount);
    EXPECT_TRUE(context->accessRecording);
}

// Unlike cellOf it takes the pattern from the code and checks no bounds; a bad row shows up as an
// error when the text is evaluated.
double songCell(double pattern, double track, double row) {
    return CellAddress{0, toInt(track), 0, toInt(row), toInt(pattern)}.toValue();
}

TEST_F(EvaluationTest, SongInstrumentsAndOtherPatterns) {
    Module song;
    // Index 4 is instrument number 5, the number that both the stored instrument and the
    // comparison with "BD" use.
    Instrument* drum = song.instruments.instrumentAt(4);
    ASSERT_NE(nullptr, drum);
    drum->label[0] = 'B';
    drum->label[1] = 'D';
    ModulePattern* current = song.pattern(0);
    ModulePattern* other = song.pattern(7);
    ASSERT_TRUE(current && other);
    other->track(2)->row(3)->effect.setValue(0x21);
    parser.defineFun("songcell", songCell, false);

    DUVorudRow& target = *current->track(0)->row(5);
    target.formulas.set(2, "\"BD\"");
    // "BD" compares equal to its instrument number 5, giving 1 * 10; the cell in pattern 7 adds
    // 0x21, which is 33.
    target.formulas.set(3, "(\"BD\" == 5) * 10 + songcell(7, 2, 3)");
    context->accessCount = 0;
    parser.evaluateEditorCell(target, &song, current, here, true);
    EXPECT_TRUE(capture.lines.empty()) << capture.lines.front();
    EXPECT_EQ(5, target.instrument);  // the label's instrument number + 1
    EXPECT_EQ(43, target.volume);      // 10 + 0x21, read from pattern 7 of the song
    EXPECT_EQ(0, context->accessCount);  // reads outside the evaluated pattern are not recorded

    // Rows run from 0 to 63, so 64 is the first one past the end.
    parser.evaluateCell(target, "songcell(7, 2, 64) + 1", 3);  // pattern 7 has 64 rows
    ASSERT_EQ(1u, capture.lines.size());
    EXPECT_NE(std::string::npos, capture.lines[0].find("Address out of range."));
}

TEST(FormulaContextTest, PlaybackCommandRingHoldsSixtyThree) {
    FormulaContext& c = FormulaContext::current();
    // Equal read and write positions mean an empty ring, whatever was queued before.
    c.commandRead = c.commandWrite = 0;
    EXPECT_EQ(nullptr, c.popPlaybackCommand());
    // A push returns the slot to fill in. The row field carries the running number that the pops
    // below compare, to prove first in, first out.
    for (int i = 0; i < 63; ++i) c.pushPlaybackCommand() = {0, static_cast<std::uint8_t>(i), 0, 0, 0, 4, {0, 0}};
    try {
        c.pushPlaybackCommand();
        ADD_FAILURE() << "no error";
    } catch (const mu::ParserError& e) {
        EXPECT_EQ("Too many playback commands queued.", e.message());
    }
    for (int i = 0; i < 63; ++i) {
        const auto* command = c.popPlaybackCommand();
        ASSERT_NE(nullptr, command);
        EXPECT_EQ(i, command->firstRow);
    }
    EXPECT_EQ(nullptr, c.popPlaybackCommand());
}

// Passing null only asks whether a request waits; passing a payload takes it and leaves none
// behind. Only an address tagged as a label is a request.
TEST(FormulaContextTest, PendingPlayAndActions) {
    FormulaContext& c = FormulaContext::current();
    c.pendingPlay = 12;  // a plain number is no request
    EXPECT_FALSE(c.takePendingPlay(nullptr));
    c.pendingPlay = CellAddress{0, 3, 0, 9, 2}.toValue(Tag::kLabel);
    EXPECT_TRUE(c.takePendingPlay(nullptr));  // only asked: stays pending
    std::uint64_t payload = 0;
    EXPECT_TRUE(c.takePendingPlay(&payload));
    EXPECT_EQ(CellAddress({0, 3, 0, 9, 2}).payload(), payload);
    EXPECT_TRUE(isNone(c.pendingPlay));

    c.clear();
    Action a;
    a.setText("edit.copy");
    // The last two of the 130 pushes are dropped without an error, as the queue keeps 128.
    for (int i = 0; i < 130; ++i) c.pushAction(a);
    EXPECT_EQ(128, c.actionCount);
    EXPECT_EQ("edit.copy", *c.actions[127].text());
    a.clear();
    a.clear();  // harmless twice
    EXPECT_EQ(Action::kEmpty, a.kind());
    c.clear();
    EXPECT_EQ(Action::kEmpty, c.actions[0].kind());
}

TEST(CodeErrorsTest, KeepsTwoHundredFiftySixAndRemovesByRowAndTrack) {
    CodeErrors list;
    // The 257th entry is refused and the older ones stay, so the last text is "message 255".
    for (int i = 0; i < 257; ++i) list.add(i << 8, i, "message " + std::to_string(i));
    EXPECT_EQ(256, list.count());
    EXPECT_EQ("message 255", list.at(255).text);

    CodeErrors cells;
    cells.add(0x05010203, 0, "a");  // row 5, sub-row 1, track 2, member 3
    cells.add(0x06000200, 1, "b");
    cells.add(0x05000209, 2, "c");  // same row and track, other sub-row and member
    cells.add(0x05000300, 3, "d");
    // Only the row and track bytes are compared: row 5, track 2 matches "a" and "c", while "b" is
    // on row 6 and "d" on track 3. The rest keep their order.
    cells.removeCell(0x05000200);
    ASSERT_EQ(2, cells.count());
    EXPECT_EQ("b", cells.at(0).text);
    EXPECT_EQ("d", cells.at(1).text);

    char buffer[] = "text";
    // clearText takes the address of a pointer, which an array cannot supply directly. It ends the
    // text in place and accepts null at either level.
    char* p = buffer;
    clearText(&p);
    EXPECT_EQ('\0', buffer[0]);
    char* none = nullptr;
    clearText(&none);
    clearText(nullptr);
}

TEST(MidiQueuesTest, TracksNotesAndControllers) {
    MidiQueues q;
    // Velocities are kept by key alone, not by channel: 0x90 and 0x91 write the same entry, since
    // 188 modulo 128 is 60. A note-off stores 0 whatever its release velocity.
    q.trackNote(0x90, 60, 100);
    q.trackNote(0x91, 60 + 128, 90);  // key taken modulo 128
    EXPECT_EQ(90, q.velocities[60]);
    q.trackNote(0x80, 60, 64);
    EXPECT_EQ(0, q.velocities[60]);
    q.trackNote(0xB0, 7, 127);
    EXPECT_EQ(127, q.controllers[7]);
    q.trackNote(0xE0, 7, 1);  // other statuses change nothing
    EXPECT_EQ(127, q.controllers[7]);
}

// beginPass gives up when another thread keeps the mutex, returning false with the queues as they
// were; once it gets the lock, it empties both.
TEST(MidiQueuesTest, PassStartWaitsOnlyBriefly) {
    MidiQueues q;
    q.pushInput({{0x90, 60, 100, 0}, 0});
    q.output.push_back({});
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        MutexLock lock(q.mutex, kWaitForever);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::yield();
    EXPECT_FALSE(q.beginPass());
    EXPECT_EQ(1u, q.incoming.size());  // left for the next pass
    release = true;
    // Joining first guarantees that the lock has been released before the second attempt.
    holder.join();
    EXPECT_TRUE(q.beginPass());
    EXPECT_TRUE(q.incoming.empty());
    EXPECT_TRUE(q.output.empty());
}

}  // namespace
