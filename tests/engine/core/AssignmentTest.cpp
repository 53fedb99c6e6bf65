#include "tests/engine/formula/CellCodeFixture.h"

#include "engine/formula/Assignment.h"
#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"

#include <cmath>

namespace cell_code_test {
namespace {

double formulaMarker() { return makeTyped(Tag::kFormulaString, 0); }

class AssignmentTest : public CellCodeTest {
protected:
    void SetUp() override {
        CellCodeTest::SetUp();
        parser.defineFun("formula", formulaMarker, false);
    }
    int volumeAt(int track, int row) const {
        const DUVorudRow* c = existing(track, row);
        return c ? c->volume : -1;
    }
};

TEST_F(AssignmentTest, RangesWalkFromTheirFirstCorner) {
    ASSERT_TRUE(run("[1:0] to [4:0] = 7").empty());
    for (int t = 0; t < 4; ++t) EXPECT_EQ(7, cell(t, 0).effect.value()) << t;
    EXPECT_EQ(nullptr, existing(4, 0));

    struct Case {
        const char* code;
        int track;
        std::vector<std::pair<int, int>> rowVolumes;
    } cases[] = {
        {"([2:0] to [2:4]).volume = 0 to 64", 1, {{0, 0}, {1, 16}, {2, 32}, {3, 48}, {4, 64}}},
        {"([3:10] to [3:2]).volume = 0 to 64", 2, {{10, 0}, {6, 32}, {2, 64}}},
        {"([4:3] to [4:3]).volume = 10 to 20", 3, {{3, 10}}},  // one cell: the start, no 0 / 0
        // Row 20 exists in pattern 5 (64 rows) only: the range walks the 16 rows here.
        {"([5#5:14] to [5#5:20]).volume = 9", 4, {{14, 9}, {15, 9}}},
    };
    for (const Case& k : cases) {
        EXPECT_TRUE(run(k.code).empty()) << k.code;
        for (const auto& [row, volume] : k.rowVolumes) EXPECT_EQ(volume, volumeAt(k.track, row)) << k.code << " row " << row;
    }
    // The walk past the row count made no cell there.
    for (int row = 16; row < 21; ++row) EXPECT_EQ(nullptr, existing(4, row));
}

TEST_F(AssignmentTest, LabelsAssignTheirWholeRange) {
    pattern->annotations.insertSorted(Annotation({1, 0, 4, 0}, "Verse"));
    pattern->annotations.items.back().end = {2, 0, 5, 0};
    ASSERT_TRUE(run("@Verse.pitch = c-4").empty());
    for (int t = 1; t <= 2; ++t)
        for (int r = 4; r <= 5; ++r) EXPECT_EQ(48, pitchAt(t, r)) << t << ":" << r;
    EXPECT_EQ(Pitch::kEmpty, pitchAt(3, 4));
    EXPECT_EQ(Pitch::kEmpty, pitchAt(1, 6));
}

TEST_F(AssignmentTest, ChannelAttributesClamp) {
    struct Case {
        int code;
        double value;
        std::function<bool(const Channel&)> check;
    } cases[] = {
        {34, 300, [](const Channel& c) { return c.volume == 255; }},
        {34, 12.6, [](const Channel& c) { return c.volume == 13; }},
        {35, -5, [](const Channel& c) { return c.panning == 0; }},
        {35, 80, [](const Channel& c) { return c.panning == 64; }},
        {39, 200, [](const Channel& c) { return c.eqlow == 128.0f; }},
        {46, 12.5, [](const Channel& c) { return c.threshold == 12.5f; }},
        {49, -1, [](const Channel& c) { return c.reverb == 0; }},
        {49, 999, [](const Channel& c) { return c.reverb == 255; }},
        {33, 1, [](const Channel& c) { return (c.active & 1) == 0; }},
    };
    context->module = &song;
    for (const Case& k : cases) {
        const auto lines = run("chan(2, " + std::to_string(k.code) + ") = " + std::to_string(k.value));
        EXPECT_TRUE(lines.empty()) << k.code;
        EXPECT_TRUE(k.check(song.channels[2])) << k.code << " = " << k.value;
    }
    // Mute then unmute leaves the channel active.
    run("chan(5, 33) = 1");
    run("chan(5, 33) = 0");
    EXPECT_EQ(1, song.channels[5].active & 1);
    EXPECT_EQ("Channel colour is read-only.", errorOf("chan(2, 59) = 1"));
    EXPECT_EQ("Track/channel out of range.", errorOf("chan(64, 34) = 1"));

    // With a playback slot current, the slot's records are written.
    PlaybackSlot slot;
    context->playbackSlot = &slot;
    run("chan(2, 34) = 17");
    EXPECT_EQ(17, slot.channels[2].volume);
    EXPECT_EQ(13, song.channels[2].volume);  // the song's record keeps its last value
}

TEST_F(AssignmentTest, TempoNeedsAPlaybackSlot) {
    ASSERT_TRUE(run(".tempo = 200").empty());  // without a slot nothing happens
    SlotEnvironment environment{nullptr, 44100.0};
    PlaybackSlot slot(nullptr, 0, nullptr, &environment);
    context->playbackSlot = &slot;
    struct Case {
        const char* code;
        double tempo;
    } cases[] = {{".tempo = 1000", 512}, {".tempo = -600", -512}, {".tempo = 133.5", 133.5}};
    for (const Case& k : cases) {
        EXPECT_TRUE(run(k.code).empty()) << k.code;
        EXPECT_DOUBLE_EQ(k.tempo, slot.tempo) << k.code;
        // The slot's timing follows: 4 rows per beat, speed 6.
        EXPECT_DOUBLE_EQ(60000.0 / (4 * std::fabs(k.tempo) * 6), slot.msPerTick) << k.code;
        EXPECT_DOUBLE_EQ(4 * k.tempo / (44100.0 * 60), slot.increment) << k.code;
    }
    slot.msPerTick = -1.0;
    run(".tempo = 133.5");
    EXPECT_EQ(-1.0, slot.msPerTick);  // unchanged tempo: no new timing
}

TEST_F(AssignmentTest, VariablesCellsAndFailures) {
    ASSERT_TRUE(run("a = 5; b = a").empty());
    EXPECT_EQ(5, context->variables[0]);
    EXPECT_EQ(5, context->variables[1]);
    EXPECT_TRUE(run("var(100) = 3").empty());  // a slot of 100 or more stores nothing

    ASSERT_TRUE(run("[2:3].volume = 70").empty());
    EXPECT_EQ(64, cell(1, 3).volume);
    ASSERT_TRUE(run("[2:3] = 33").empty());
    EXPECT_EQ(33, cell(1, 3).effect.value());

    cell(0, 4).volume = 10;
    struct Case {
        const char* code;
        int row;
        const char* message;
    } cases[] = {
        {"next = 5", 4, "Invalid address for assignment (see left of '=')."},
        {"3 = 5", 0, "Invalid address for assignment (see left of '=')."},
        {"(0 to 5) = 1", 0, "Invalid address for assignment (see left of '=')."},
        {"[64:0] = chordof(2415919104, 60)", 0, "Insufficient space for chord at specified destination."},
        {"synth.osc1 = 0", 0, "Synth not initialised."},
        {"[1:20].volume = 3", 0, "Row out of range (20)."},
    };
    for (const Case& k : cases) EXPECT_EQ(k.message, errorOf(k.code, 0, k.row)) << k.code;

    // last from below finds the filled row.
    ASSERT_TRUE(run("last = 12", 0, 9).empty());
    EXPECT_EQ(12, cell(0, 4).effect.value());
}

TEST_F(AssignmentTest, FormulasSeeTheirCellAndLeaveNoConstantsBehind) {
    const Engine owner(&song);  // brings the parser of nested code, as in the product
    DUVorudParser& formulas = *formulaParser();
    context = &FormulaContext::begin(&parser, true);
    formulaBuffer() = "x * 16 + y";
    ASSERT_TRUE(run("([2:1] to [3:2]).param = formula()").empty());
    EXPECT_EQ(0x00, cell(1, 1).effect.value());
    EXPECT_EQ(0x01, cell(1, 2).effect.value());
    EXPECT_EQ(0x10, cell(2, 1).effect.value());
    EXPECT_EQ(0x11, cell(2, 2).effect.value());

    // r is the track index, as c is; i counts the cells walked.
    formulaBuffer() = "r * 10 + c + i";
    ASSERT_TRUE(run("([3:0] to [3:1]).volume = formula()").empty());
    EXPECT_EQ(22, cell(2, 0).volume);
    EXPECT_EQ(23, cell(2, 1).volume);

    // Afterwards the names are the variables again.
    for (const char* name : {"x", "y", "c", "r", "i"}) {
        const double v = formulas.evaluateText(name, false);
        EXPECT_TRUE(isVariable(v)) << name;
    }
    // An error in one cell's formula is reported and the walk goes on.
    formulaBuffer() = "1 / unknownname";
    run("([4:0] to [4:1]).volume = formula()");
    EXPECT_FALSE(log.lines.empty());

    // The parser that is running cannot run a formula inside itself: each cell says so.
    DUVorudSubrow outer;
    outer.formulas.set(Property::kCode, "([5:0] to [5:1]).volume = f(\"5\")");
    log.lines.clear();
    formulas.evaluateEditorCell(outer, &song, pattern, FormulaContext::CellPosition{0, 0, 0, 0}, true);
    const auto lines = log.lines;
    ASSERT_EQ(2u, lines.size()) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ("ERROR: Nested calls (run(), f(), etc.) not supported.", lines[0]);
    EXPECT_EQ(-1, cell(4, 0).volume);
}

}  // namespace
}  // namespace cell_code_test
