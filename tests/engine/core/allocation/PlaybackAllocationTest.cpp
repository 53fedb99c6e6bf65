// Block processing runs on the audio thread, where nothing may allocate. This program counts the
// allocations of the calling thread while blocks play a song whose cells hold code and effect
// macros, once every text has been compiled (compiling allocates, and happens when a text is new).
#include "engine/core/Engine.h"
#include "engine/formula/MessageRing.h"
#include "engine/model/Module.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(PlaybackAllocation, SongAndPatternBlocksWithCodeAllocateNothingOnceTheirCodeIsCompiled) {
    for (const bool songMode : {true, false}) {
        SCOPED_TRACE(songMode ? "song" : "pattern");
        Engine engine;
        engine.followHostTempo = 0;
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

}  // namespace
}  // namespace TQ
