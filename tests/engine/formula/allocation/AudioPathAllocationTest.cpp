// Code that plays runs on the audio thread, where nothing may allocate. This program counts the
// allocations of the calling thread while compiled code runs MIDI, output and drawing built-ins.
#include "engine/formula/CodeGraphics.h"
#include "engine/formula/MessageRing.h"
#include "engine/formula/MidiQueues.h"
#include "tests/engine/formula/CellCodeFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace cell_code_test;

// Adds nothing to the shared fixture but gives these tests a suite name of their own.
class AudioPathAllocationTest : public CellCodeTest {};

TEST_F(AudioPathAllocationTest, MidiSendSystemExclusiveAndDrawingAllocateNothingOnceCompiled) {
    struct Case {
        const char* code;
        bool allocates;
    };
    const Case cases[] = {
        {"midi(144, 60, 100, 128, 60); midi(176, 7, 100)", false},
        {"send(\"level\", 1.5, 1/3)", false},
        {"gfx_colour(255, 0, 0); gfx_box([1:0] to [2:3]); gfx_fill(10, 10, 50, 30); gfx_move(1, 1); gfx_draw([2:1])",
         false},
        {"gfx_text(\"\\bHi\", [2:3]); gfx_fade(2); gfx_clear()", false},
        // Editor actions queued by code keep to the room the queue made beforehand.
        {"cmd(\"edit.copy\"); keyboard(\"a\", \"b\")", false},
        {"midi(240, 1, 2, 3, 247); midi(240, 4, 247)", false},
        {"gfx_text(\"Hi\", [2:3], wipe, 2); gfx_font(\"Serif\", 1, 12, wipe)", false},
    };
    for (const auto& [code, allocates] : cases) {
        context->clear();
        context->pattern = pattern;
        context->module = &song;
        parser.SetExpr(code);
        parser.eval();  // the first run may warm up what it needs
        // What the first run queued is taken out before counting, so the measured run starts with
        // room in the queues and the emptying itself is not counted.
        MidiQueues::instance().output.clear();
        MidiQueues::instance().systemExclusive.clear();
        MessageRing::instance().drain([](std::string_view) {});
        context->drawingObjects.fade(0);
        context->clearStrings();

        // Counting starts here, after all preparation, and lasts until stop().
        TQ::test::AllocationCount counting;
        parser.eval();
        EXPECT_EQ(allocates, counting.stop() > 0) << code;
    }
    // The count sees allocations: compiling a new text makes some.
    TQ::test::AllocationCount compiling;
    parser.SetExpr("gfx_text(\"Ho\", [2:3], wipe, 2)");
    parser.eval();
    // Without this check a counter stuck at zero would let every case above pass.
    EXPECT_GT(compiling.stop(), 0);
    context->clear();
    MidiQueues::instance().systemExclusive.clear();
    MessageRing::instance().drain([](std::string_view) {});
}

TEST_F(AudioPathAllocationTest, CellWritesAndSearchesAllocateNothingOnceTheirCellsExist) {
    struct Case {
        const char* code;
        int track;  // a cell the code gives a pitch
        int row;
    };
    // Tracks in the code text count from 1 and those in the table from 0, while rows agree: [6:2]
    // is track 5, row 2.
    const Case cases[] = {
        {"[6:0].pitch = 60; [6:1].volume = 32; [6:2] = [6:0]", 5, 2},
        {"cluster([1:0] to [1:8], [5:0] to [5:6])", 4, 0},
        {"cantus([2:0] to [2:15])", 1, 15},
        {"species1([2:0] to [2:8], [3:0] to [3:8])", 1, 8},
    };
    for (const auto& [code, track, row] : cases) {
        // Emptied for each case, so a pitch found later cannot be left over from the case before.
        pattern->clear(16);
        cell(0, 0).effect.setValue(6);
        for (int r = 1; r <= 8; ++r) {
            cell(0, r).effect.setValue(r * 29);
            cell(0, r).volume = static_cast<std::int16_t>(r * 7);
        }
        fillPitches(1, {67});
        // Nine pitches, one for each of the rows 0 to 8 that species1 is given as [3:0] to [3:8].
        fillPitches(2, {60, 62, 65, 64, 67, 65, 64, 62, 60});
        context->clear();
        context->pattern = pattern;
        context->module = &song;
        parser.SetExpr(code);
        parser.eval();  // the first run makes the cells it writes
        MessageRing::instance().drain([](std::string_view) {});
        // Shows that the code really wrote its cell; code that gave up early would also allocate
        // nothing.
        EXPECT_NE(Pitch::kEmpty, pitchAt(track, row)) << code;

        TQ::test::AllocationCount counting;
        for (int pass = 0; pass < 3; ++pass) parser.eval();
        EXPECT_EQ(0, counting.stop()) << code;
        // The vector and its strings allocate, so lines are collected only after the count has
        // stopped.
        std::vector<std::string> lines;
        MessageRing::instance().drain([&](std::string_view line) { lines.emplace_back(line); });
        // The first run's messages were drained above, so any line here comes from the measured
        // passes, and these must run without reporting anything.
        EXPECT_EQ(std::vector<std::string>{}, lines) << code;
    }
    context->clear();
}

TEST_F(AudioPathAllocationTest, KeptCodeRunsWithNewBoundValuesWithoutCompilingOrAllocating) {
    DUVorudParser kept;
    kept.enableCompileCache(8);
    // The position in this list is the index bindConstant() takes: 0 is x, 1 is y, 2 is xy and 3
    // is xx.
    kept.setBoundConstants({"x", "y", "xy", "xx"});
    const std::string texts[] = {"send(\"m\", x * 16 + y, xy)", "send(\"n\", xx - 1)"};
    DUVorudRow target;
    const auto run = [&](int v) {
        // Splits v into its two hex digits: 0xA5 gives x = 10 and y = 5, and x * 16 + y puts 165
        // together again.
        kept.bindConstant(0, v >> 4);
        kept.bindConstant(1, v & 15);
        kept.bindConstant(2, v);
        kept.bindConstant(3, v);
        for (const std::string& text : texts) kept.evaluateCell(target, text, 9);
    };
    context->clear();
    run(0x10);  // compiles both
    MessageRing::instance().drain([](std::string_view) {});
    // Read after the first run, so it already includes both texts; any later rise would mean a
    // text was compiled again.
    const std::uint64_t compiled = kept.compileCount();

    TQ::test::AllocationCount counting;
    for (int v : {0xA5, 0x03, 0xFF}) run(v);
    EXPECT_EQ(counting.stop(), 0);
    EXPECT_EQ(kept.compileCount(), compiled);
    std::vector<std::string> lines;
    MessageRing::instance().drain([&](std::string_view line) { lines.emplace_back(line); });
    // Values fixed at compile time would repeat the first run's "m 16 16" and "n 15". The new
    // numbers show that the kept code reads the bound values on each run.
    EXPECT_EQ(lines, (std::vector<std::string>{"m 165 165", "n 164", "m 3 3", "n 2", "m 255 255", "n 254"}));
}

}  // namespace
