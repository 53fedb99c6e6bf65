// Block processing runs on the audio thread, where nothing may allocate. This program counts the
// allocations of the calling thread while blocks play a song whose cells hold code and effect
// macros, once every text has been compiled (compiling allocates, and happens when a text is new).
#include "engine/core/Engine.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MessageRing.h"
#include "engine/formula/TypedValue.h"
#include "engine/model/Module.h"
#include "platform/Mutex.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MessageLines.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace TQ {
namespace {

// A song of eight order entries of a 4-row pattern: code, formulas, an effect macro with row and
// frame parts, and notes on several channels.
void writeSong(Module& song) {
    Pattern& p = *song.pattern(1);
    p.setRowCount(4);
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 4; ++r) {
            DUVorudRow& cell = *p.track(c)->row(r);
            cell.pitch = static_cast<std::uint16_t>(40 + c + r);
            cell.formulas.insert(9, "a = a + " + std::to_string(c + 1) + "; send(\"row\", a)");
            cell.formulas.insert(3, "20 + " + std::to_string(r));
        }
    DUVorudRow& macro = *p.track(9)->row(1);
    macro.pitch = 50;
    macro.effect.command = '4';
    macro.effect.high = 'A';
    macro.effect.low = '5';
    song.code.insert(4, "ROWS:\nb = xy\nFRAMES:\nb = b + x * y");
    song.clearOrderList();
    for (int i = 0; i < 8; ++i) song.orders[static_cast<std::size_t>(i)].pattern[0] = 1;
    song.countUsedOrders();
}

// The song of writeSong played once through (every text compiled).
void playSongOnce(Engine& engine) {
    engine.setFollowHostTempo(false);
    engine.setSampleRate(4410.0f);
    writeSong(*engine.module);
    engine.buildAllPatternPlaylists(0, nullptr);
    ASSERT_TRUE(engine.playSong(-1, 0));
    for (int b = 0; b < 10; ++b) engine.processBlock(256);
    MessageRing::instance().drain([](std::string_view) {});
}

// The allocations of this thread while `blocks` blocks play, the output ring drained after each.
int allocationsOver(Engine& engine, int blocks) {
    test::AllocationCount count;
    for (int b = 0; b < blocks; ++b) {
        engine.processBlock(256);
        MessageRing::instance().drain([](std::string_view) {});
    }
    return count.stop();
}

TEST(PlaybackAllocation, SongAndPatternBlocksWithCodeAllocateNothingOnceTheirCodeIsCompiled) {
    for (const bool songMode : {true, false}) {
        SCOPED_TRACE(songMode ? "song" : "pattern");
        Engine engine;
        engine.setFollowHostTempo(false);
        engine.setSampleRate(4410.0f);  // 551.25 frames per row
        writeSong(*engine.module);
        engine.buildAllPatternPlaylists(0, nullptr);
        const auto start = [&] { return songMode ? engine.playSong(-1, 0) : engine.playPattern(1, 0, 0); };
        ASSERT_TRUE(start());
        for (int b = 0; b < 10; ++b) engine.processBlock(256);  // every row once: all code compiled
        MessageRing::instance().drain([](std::string_view) {});

        test::AllocationCount played;
        for (int b = 0; b < 16; ++b) {
            engine.processBlock(256);
            MessageRing::instance().drain([](std::string_view) {});
        }
        EXPECT_EQ(played.stop(), 0);
        EXPECT_TRUE(engine.isPlaying());

        // An edited text is compiled again, which allocates: the count sees it.
        for (int r = 0; r < 4; ++r) engine.module->pattern(1)->track(0)->row(r)->formulas.insert(9, "a = a - 1");
        test::AllocationCount edited;
        for (int b = 0; b < 3; ++b) engine.processBlock(256);
        EXPECT_GT(edited.stop(), 0);
    }
}

// Every built-in that can run as a song plays, each in a cell of its own: after the first pass
// over the pattern (which compiles every text and makes the cells code writes), nothing allocates.
// An error would (its message is made then), so this also shows that every cell runs cleanly.
TEST(PlaybackAllocation, EveryBuiltInThatPlaysAllocatesNothingAfterTheFirstPass) {
    Engine engine;
    engine.setFollowHostTempo(false);
    engine.setSampleRate(4410.0f);
    Module& song = *engine.module;
    Pattern& p = *song.pattern(1);
    p.setRowCount(10);
    const char* const codes[] = {
        "tuning(\"2^(x/12)\")",
        "([7:0] to [7:1]).volume = f(\"c + 10\"); ([7:2] to [7:3]).volume = f(\"30*x + y + 4*i\")",
        "send(\"run\", [1:7].run())",
        "midi(144, 60, 100); midi(240, 1, 2, 247)",
        "gfx_colour(255, 0, 0); gfx_box([1:0] to [2:3]); gfx_text(\"Hi\", [2:3], wipe, 2); gfx_font(\"Serif\", 1, 12)",
        "cmd(\"edit.copy\"); keyboard(\"a\", \"b\")",
        "cluster([3:0] to [3:7], [8:0] to [8:5]); cantus([9:0] to [9:7]); species1([10:0] to [10:8], [11:0] to [11:8])",
        "[12:1].pitch = 41; [12:2].volume = 22",
    };
    for (int r = 0; r < 8; ++r) p.track(0)->row(r)->formulas.insert(9, codes[r]);
    p.track(2)->row(0)->effect.setValue(5);
    for (int r = 1; r < 8; ++r) {
        p.track(2)->row(r)->effect.setValue(r * 31);
        p.track(2)->row(r)->volume = static_cast<std::int16_t>(r * 8);
    }
    p.track(8)->row(0)->pitch = 60;
    const int firmus[] = {60, 62, 65, 64, 67, 65, 64, 62, 60};
    for (int r = 0; r < 9; ++r) p.track(10)->row(r)->pitch = static_cast<std::uint16_t>(firmus[r]);
    p.track(9)->row(0)->pitch = 67;
    song.clearOrderList();
    song.orders[0].pattern[0] = 1;
    song.countUsedOrders();
    engine.buildAllPatternPlaylists(0, nullptr);
    ASSERT_TRUE(engine.playPattern(1, 0, 0));
    const auto drain = [] { MessageRing::instance().drain([](std::string_view) {}); };
    for (int b = 0; b < 20; ++b) engine.processBlock(256);  // the pattern more than once
    drain();

    test::AllocationCount played;
    for (int b = 0; b < 40; ++b) {
        engine.processBlock(256);
        drain();
    }
    EXPECT_EQ(played.stop(), 0);
    EXPECT_TRUE(engine.isPlaying());
    EXPECT_EQ(41, p.track(11)->row(1)->pitch) << "cell writes ran";
    EXPECT_NE(Pitch::kEmpty, p.track(8)->row(7)->pitch) << "cantus ran";
}

// The language's other built-ins that play in cells: generators, range edits, random numbers, the
// note store, MIDI input, chords (the braces, which call chord2) and text values. Each runs cleanly
// (no error reaches the user; an error would allocate its message), shows its effect and, after the
// first pass, allocates nothing.
TEST(PlaybackAllocation, TheOtherBuiltInsThatPlayAllocateNothingAfterTheFirstPass) {
    Engine engine;
    engine.setFollowHostTempo(false);
    engine.setSampleRate(4410.0f);
    Module& song = *engine.module;
    Pattern& p = *song.pattern(1);
    const char* const codes[] = {
        "[2:4] = jazz(48, 2)",
        "arp([3:0] to [3:3], 62, 65, 69); transpose([4:0] to [4:3], 60)",
        "reverse([5:0] to [5:4]); rotate([6:0] to [6:4], 1); invert([7:0] to [7:1], 60)",
        "shuffle([8:0] to [8:3]); sort([9:0] to [9:3], pitch)",
        "fractal([10:0] to [10:3], 2); mix([11:0] to [11:1], [12:0])",
        "a = rnd(0, 2) + dice(0, 0, 5); store(5); b = load(5)",
        "c = midicc(7) + midiin(0)",
        "d = {60, M}; [13:0] = {c-4, m}",
        "s = \"ab\"",
    };
    constexpr int kCodes = static_cast<int>(std::size(codes));
    p.setRowCount(kCodes);
    for (int r = 0; r < kCodes; ++r) p.track(0)->row(r)->formulas.insert(9, codes[r]);
    for (int t = 2; t < 13; ++t)
        for (int r = 0; r < 5; ++r) {
            DUVorudRow& cell = *p.track(t)->row(r);
            cell.pitch = static_cast<std::uint16_t>(48 + t + 3 * r);
            cell.volume = static_cast<std::int16_t>(10 + r);
        }
    song.clearOrderList();
    song.orders[0].pattern[0] = 1;
    song.countUsedOrders();
    engine.buildAllPatternPlaylists(0, nullptr);
    std::vector<std::string> lines;
    {
        const test::MessageLines messages(lines);
        ASSERT_TRUE(engine.playPattern(1, 0, 0));
        for (int b = 0; b < 20; ++b) engine.processBlock(256);
        MessageRing::instance().drain([](std::string_view) {});
    }
    for (const std::string& line : lines) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    EXPECT_EQ(allocationsOver(engine, 40), 0);
    EXPECT_TRUE(engine.isPlaying());
    // The cells show that the code ran: jazz's chord down its own (empty) track, the transposed
    // range, the braced chord across three tracks, the text in its variable.
    EXPECT_NE(Pitch::kEmpty, p.track(0)->row(0)->pitch) << "jazz ran";
    EXPECT_EQ(60, p.track(3)->row(0)->pitch) << "transpose ran";
    EXPECT_EQ(48, p.track(12)->row(0)->pitch) << "the chord ran";
    EXPECT_EQ(51, p.track(13)->row(0)->pitch) << "the chord ran";
    EXPECT_EQ(55, p.track(14)->row(0)->pitch) << "the chord ran";
    EXPECT_TRUE(Formula::isString(FormulaContext::current().variables['s' - 'a'])) << "the text ran";
}

// An edited effect macro is split into its sections and compiled where it is edited (the song's
// lock held), not by the block that first plays it: the blocks after the edit allocate nothing
// and play the new text.
TEST(PlaybackAllocation, AnEditedMacroIsPreparedOffTheAudioThread) {
    Engine engine;
    playSongOnce(engine);
    {
        MutexLock lock(*engine.module, 1000);
        ASSERT_TRUE(lock.taken());
        engine.module->code.insert(4, "ROWS:\nd = 70 + y\nFRAMES:\ne = xx");
        engine.prepareSongCode();
    }
    EXPECT_EQ(allocationsOver(engine, 16), 0);
    const FormulaContext& context = FormulaContext::current();
    EXPECT_EQ(75, context.variables[3]) << "the new row section ran (y = 5)";
    EXPECT_EQ(165, context.variables[4]) << "the new frame section ran (xx = 0xA5)";
}

// A row auditioned after the song's code was edited while stopped: the audition prepares the
// edited macro as playback does, so its blocks allocate nothing and run the new text.
TEST(PlaybackAllocation, ARowPlayedAfterAnEditAllocatesNothing) {
    Engine engine;
    playSongOnce(engine);
    ASSERT_TRUE(engine.stop());

    engine.module->code.insert(4, "ROWS:\nd = 60 + y\nFRAMES:\ne = xx + 1");
    ASSERT_TRUE(engine.playRow(1, 1));  // the row of the macro
    MessageRing::instance().drain([](std::string_view) {});
    EXPECT_EQ(allocationsOver(engine, 4), 0);
    const FormulaContext& context = FormulaContext::current();
    EXPECT_EQ(65, context.variables[3]) << "the new row section ran (y = 5)";
    EXPECT_EQ(166, context.variables[4]) << "the new frame section ran (xx = 0xA5)";
}

}  // namespace
}  // namespace TQ
