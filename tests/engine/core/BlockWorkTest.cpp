// Clustering and composing at their largest cost more than an audio block can spare. Played
// through the engine, they go on over the following blocks, none spending more than its budget,
// and what they finally write is what one uninterrupted run (the editor's, outside any block)
// writes; an error found blocks later still reaches the log.
#include "engine/core/Engine.h"
#include "engine/support/MessageSink.h"
#include "engine/formula/BlockWork.h"
#include "engine/formula/CellCodeBuiltIns.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MessageRing.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "platform/Random.h"
#include "tests/support/MessageLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace TQ {
namespace {

using Formula::BlockWork;

constexpr int kBlock = 256;
constexpr std::int64_t kBudget = std::max(kBlock * BlockWork::kUnitsPerFrame, BlockWork::kLeastBlockUnits);

// Pattern 1 of 256 rows: the code in track 1, row 0; a full scene of 255 points in track 4 for
// cluster; a cantus firmus in track 13 for species1; first notes in tracks 11 and 12, and the
// other given notes of `given` (row, pitch) in track 11.
void writeSong(Module& song, const std::string& code, const std::vector<std::pair<int, int>>& given) {
    Pattern& p = *song.pattern(1);
    p.setRowCount(256);
    p.track(0)->row(0)->formulas.insert(9, code);
    p.track(3)->row(0)->effect.setValue(255);
    for (int r = 1; r < 256; ++r) {
        p.track(3)->row(r)->effect.setValue((r * 97) % 256);
        p.track(3)->row(r)->volume = static_cast<std::int16_t>((r * 37) % 65);
    }
    const int firmus[] = {48, 50, 53, 52, 55, 53, 52, 50, 48, 52, 53, 55, 57, 55, 50, 48};
    for (int r = 0; r < 16; ++r) p.track(12)->row(r)->pitch = static_cast<std::uint16_t>(firmus[r]);
    p.track(10)->row(0)->pitch = 60;
    for (const auto& [row, pitch] : given) p.track(10)->row(row)->pitch = static_cast<std::uint16_t>(pitch);
    p.track(11)->row(0)->pitch = 60;
    song.clearOrderList();
    song.orders[0].pattern[0] = 1;
    song.countUsedOrders();
}

// Pitch and volume of rows 0-15 of the tracks code writes.
std::vector<int> written(Module& song) {
    std::vector<int> cells;
    Pattern& p = *song.pattern(1);
    for (const int t : {8, 10, 11})
        for (int r = 0; r < 16; ++r) {
            const DUVorudRow* cell = p.track(t)->findCell(r);
            cells.push_back(cell ? cell->pitch : -1);
            cells.push_back(cell ? cell->volume : -2);
        }
    return cells;
}

using Messages = test::MessageLines;

struct Played {
    std::vector<int> cells;
    std::vector<std::string> lines;
    int blocks = 0;  // until no work was left
};

// Plays the song from row 0 until the work its code started is done.
Played play(const std::string& code, const std::vector<std::pair<int, int>>& given, std::uint32_t seed) {
    Engine engine;
    engine.setFollowHostTempo(false);
    engine.setSampleRate(4410.0f);  // 551.25 frames per row: row 0 plays once
    writeSong(*engine.module, code, given);
    engine.buildAllPatternPlaylists(0, nullptr);
    EXPECT_TRUE(engine.playPattern(1, 0, 0));
    Played played;
    const Messages messages(played.lines);
    System::srand(seed);
    BlockWork& work = BlockWork::instance();
    do {
        engine.processBlock(kBlock);
        ++played.blocks;
        EXPECT_LE(work.spent(), kBudget) << "block " << played.blocks;
        MessageRing::instance().drain([](std::string_view) {});
    } while (work.pending() > 0 && played.blocks < 2000);
    EXPECT_EQ(0, work.pending());
    played.cells = written(*engine.module);
    return played;
}

// The same code as the editor runs it when it is entered: no block, no budget.
Played runOnce(const std::string& code, const std::vector<std::pair<int, int>>& given, std::uint32_t seed) {
    Formula::installCellCodeBuiltIns();
    Module song;
    writeSong(song, code, given);
    Formula::DUVorudParser parser;
    FormulaContext::begin(&parser, true);
    FormulaContext::CellPosition position;
    position.track = 0;
    position.row = 0;
    Played once;
    const Messages messages(once.lines);
    System::srand(seed);
    parser.evaluateEditorCell(*song.pattern(1)->track(0)->row(0), &song, song.pattern(1), position, true);
    once.cells = written(song);
    return once;
}

bool logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(BlockWork, TheLargestRequestsSpreadOverBlocksAndWriteWhatOneRunWrites) {
    const std::string code =
        "cluster([4:0] to [4:255], [9:0] to [9:4]); cantus([11:0] to [11:15]); species1([12:0] to [12:15], [13:0] to [13:15])";
    for (const std::uint32_t seed : {3u, 8u}) {
        const Played played = play(code, {}, seed);
        const Played once = runOnce(code, {}, seed);
        EXPECT_GT(played.blocks, 2) << "seed " << seed << ": the work should outlast a block";
        EXPECT_EQ(once.cells, played.cells) << "seed " << seed;
        EXPECT_NE(Pitch::kEmpty, played.cells[2 * 32 + 15 * 2]) << "species1 wrote its last note";
        EXPECT_FALSE(logged(played.lines, "ERROR")) << "seed " << seed;
    }
}

TEST(BlockWork, ASearchThatRunsToItsLimitReportsItWhenItEnds) {
    // 66 down to 60 breaks the ending rule only the last step tests: every path is tried.
    const std::string code = "cantus([11:0] to [11:15])";
    const std::vector<std::pair<int, int>> given{{14, 66}, {15, 60}};
    const Played played = play(code, given, 5);
    const Played once = runOnce(code, given, 5);
    const std::string error = "ERROR: @[01:000] > Counterpoint search stopped: too many possibilities to try.";
    EXPECT_GT(played.blocks, 100);
    EXPECT_TRUE(logged(once.lines, error));
    EXPECT_TRUE(logged(played.lines, error));
    EXPECT_EQ(once.cells, played.cells);
}

// The editor running code of another song that names the same cells starts that song's own
// job: the playing song's unfinished one stays and finishes.
TEST(BlockWork, AnotherSongsRequestForTheSameCellsLeavesThisSongsWorkPending) {
    const std::string code = "cluster([4:0] to [4:255], [9:0] to [9:4])";
    const Played alone = play(code, {}, 3);
    Engine engine;
    engine.setFollowHostTempo(false);
    engine.setSampleRate(4410.0f);
    writeSong(*engine.module, code, {});
    engine.buildAllPatternPlaylists(0, nullptr);
    ASSERT_TRUE(engine.playPattern(1, 0, 0));
    System::srand(3);
    BlockWork& work = BlockWork::instance();
    engine.processBlock(kBlock);
    ASSERT_EQ(1, work.pending());
    runOnce(code, {}, 3);
    EXPECT_EQ(1, work.pending()) << "the other song's request dropped this song's job";
    for (int b = 0; b < 2000 && work.pending() > 0; ++b) engine.processBlock(kBlock);
    MessageRing::instance().drain([](std::string_view) {});
    EXPECT_EQ(alone.cells, written(*engine.module));
}

}  // namespace
}  // namespace TQ
