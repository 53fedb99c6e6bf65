// Playback in the engine, block by block: the rows and ticks slots reach, slot effects and repeat
// loops, song playback over the order list, the transport's refusals, code that runs while a song
// plays (cells, effect macros, MIDI event handlers), the requests code leaves for playback, and
// the compiled code the parsers keep.
#include "engine/core/Engine.h"
#include "engine/core/MidiDevices.h"

#include "engine/core/PlaybackCells.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/model/Module.h"
#include "engine/sound/ChannelVoices.h"
#include "tests/engine/core/LineCollector.h"
#include "tests/support/EngineProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace TQ {
namespace {

// What the rig's engines write for the outside.
test::LineCollector& writtenLines() {
    // The one collector outlives the rigs, so the receiver pointer their engines hold stays valid
    // to the end. Being shared, it has to be emptied whenever a new rig starts.
    static test::LineCollector lines;
    return lines;
}

// An engine without a host at a sample rate, its tempo the song's; the trigger log and the
// output ring start empty.
struct Rig {
    // The trigger log and the line collector are shared by all tests of the process. Without
    // emptying them here, a test would count what the one before it played and sent.
    explicit Rig(float rate = 44100.0f) {
        engine.setFollowHostTempo(false);
        engine.setSampleRate(rate);
        TriggerLog::instance().clear();
        engine.live().setReceiver(&writtenLines());
        writtenLines().take();
    }

    Module& song() { return *engine.module; }
    PlaybackSlot& slot(int i) { return EngineProbe::slot(engine, i); }

    // Runs `frames` frames in blocks of at most `block`.
    void run(int frames, int block = 512) {
        // The last block takes the remainder: 1000 frames at 512 run as 512 and 488. A count of 0
        // or less runs nothing. A failed assertion leaves this method only, not the test that
        // called it.
        while (frames > 0) {
            const int n = std::min(frames, block);
            ASSERT_EQ(engine.processBlock(n), Engine::kBlockDone);
            frames -= n;
        }
    }

    // A cell with content at (pattern, track, row), so that its trigger carries its row.
    DUVorudRow& cell(int pattern, int track, int row) {
        DUVorudRow* c = song().pattern(pattern)->track(track)->row(row);
        // The volume of 32 goes into an empty cell only; one with content is left as it is. It
        // gives the cell something to play, and it counts as a played field in the statistics.
        if (c->isEmpty()) c->volume = 32;
        return *c;
    }
    void fillTrack(int pattern, int track) {
        // The row count is read now, so `setRowCount` has to come before this call, or the wrong
        // number of rows is filled.
        for (int r = 0; r < song().pattern(pattern)->rowCount(); ++r) cell(pattern, track, r);
    }
    // The text must have at least three characters, as they are read without a check. The cell
    // gets volume 32 first if it was empty, and the playlists don't know a flow command until
    // `rebuild` runs.
    void effect(int pattern, int track, int row, const char* e) {
        DUVorudRow& c = cell(pattern, track, row);
        c.effect.command = e[0];
        c.effect.high = e[1];
        c.effect.low = e[2];
    }
    // The order list: entry i's columns from entries[i] (-1 empty); the playlists follow.
    void orders(const std::vector<std::vector<int>>& entries) {
        // An entry's position in the inner list is its column, so {1, -1, 2} puts pattern 1 in
        // column 0 and pattern 2 in column 2. Columns past the inner list stay as clearing left
        // them.
        song().clearOrderList();
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (std::size_t c = 0; c < entries[i].size(); ++c) song().orders[i].pattern[c] = entries[i][c];
        // The columns were written directly, so the count of used orders has to be brought up to
        // date before the playlists are built from the song.
        song().countUsedOrders();
        rebuild();
    }
    // After editing flow commands: the playlists follow the song.
    void rebuild() {
        engine.buildAllPatternPlaylists(0, nullptr);
        engine.buildSongPlaylist(0, nullptr, 0);
    }

    // The rows of the cells (with content) a slot triggered on a channel, in order.
    static std::vector<int> rowsPlayed(int slot, int channel) {
        // Triggers of cells without content carry a negative row and are left out, so a track has
        // to be filled for its rows to show up here.
        std::vector<int> rows;
        const TriggerLog& log = TriggerLog::instance();
        for (int i = 0; i < log.size(); ++i)
            if (log[i].slot == slot && log[i].channel == channel && log[i].row >= 0) rows.push_back(log[i].row);
        return rows;
    }
    // Every triggered cell with content as {slot, pattern, row}.
    static std::vector<std::tuple<int, int, int>> cellsPlayed() {
        std::vector<std::tuple<int, int, int>> cells;
        const TriggerLog& log = TriggerLog::instance();
        for (int i = 0; i < log.size(); ++i)
            if (log[i].row >= 0) cells.emplace_back(log[i].slot, log[i].pattern, log[i].row);
        return cells;
    }
    // Taking the lines also empties the collector, so a second call in a test returns just what
    // was sent since the first.
    static std::vector<std::string> lines() { return writtenLines().take(); }

    Engine engine;
};

// Both ends of a span belong to it: {0, 2}, {6, 9} gives 0 1 2 6 7 8 9. A span whose last row lies
// before its first adds nothing.
std::vector<int> sequence(std::initializer_list<std::pair<int, int>> spans) {
    std::vector<int> rows;
    for (const auto& [first, last] : spans)
        for (int r = first; r <= last; ++r) rows.push_back(r);
    return rows;
}

TEST(EnginePlayback, PatternPlaybackReachesEachRowAndTickAtItsFrame) {
    // 120 beats per minute, 4 rows per beat, speed 6 at 44.1 kHz: 918.75 frames per tick.
    Rig rig;
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    EXPECT_EQ(rig.engine.transport().mode(), TransportMode::pattern);
    // 44100 * 60 / (120 * 4 * 6) = 918.75 frames per tick. In the same way 60000 / 2880 gives
    // 20.8333 ms, and 4 * 120 / (44100 * 60) gives the rows covered per frame.
    EXPECT_DOUBLE_EQ(rig.slot(0).samplesPerTick, 918.75);
    EXPECT_NEAR(rig.slot(0).msPerTick, 20.8333, 1e-4);
    EXPECT_NEAR(rig.slot(0).increment, 0.000181406, 1e-9);

    struct Step {
        int frames;  // frames played so far
        int row;
        int tick;
    };
    // A tick shows after the first whole frame at or past its start. Tick 1 starts at 918.75, so
    // frame 919 is its first, and it is seen once 920 frames have run. Row 8 starts exactly at
    // 44100 and shows after 44101; row 64 would start at 352800, where the pattern wraps to row 0.
    const Step steps[] = {{1, 0, 0},      {919, 0, 0},    {920, 0, 1},     {1838, 0, 1},  {1839, 0, 2},
                          {5513, 0, 5},   {5514, 1, 0},   {44100, 7, 5},   {44101, 8, 0}, {352800, 63, 5},
                          {352801, 0, 0}, {358313, 0, 5}, {358314, 1, 0}};
    int played = 0;
    for (const Step& s : steps) {
        rig.run(s.frames - played, 919);
        played = s.frames;
        EXPECT_EQ(rig.slot(0).row, s.row) << "after " << s.frames << " frames";
        EXPECT_EQ(rig.slot(0).tick, s.tick) << "after " << s.frames << " frames";
    }
    EXPECT_TRUE(rig.engine.isPlaying());
}

TEST(EnginePlayback, SlotEffectsJumpBreakAndRepeat) {
    struct Case {
        const char* name;
        std::vector<std::tuple<int, const char*>> effects;  // on track 0: {row, effect}
        std::vector<int> rows;                              // the rows track 1 plays first
    };
    // The effects sit on track 0 and the rows are read from track 1, so the cell with the command
    // does not disturb the list. B06 at row 3 keeps row 3 from playing, while C04 lets its own row
    // 2 play first. Between SB0 and SB2 the rows play once and are repeated twice.
    const Case cases[] = {
        {"B jumps at once", {{3, "B06"}}, sequence({{0, 2}, {6, 9}})},
        {"C breaks after its row", {{2, "C04"}}, sequence({{0, 2}, {4, 7}})},
        {"SB0 and SB2 repeat rows 8 to 11 three times", {{8, "SB0"}, {11, "SB2"}},
         sequence({{0, 11}, {8, 11}, {8, 11}, {12, 13}})},
        {"a loop ':' of 1 from row 0 plays rows 0 to 2 twice", {{2, ":01"}}, sequence({{0, 2}, {0, 4}})},
        {"A with 00 or 41 keeps the speed", {{1, "A00"}, {2, "A41"}}, sequence({{0, 5}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(4410.0f);  // 551.25 frames per row
        for (const auto& [row, e] : c.effects) rig.effect(0, 0, row, e);
        rig.fillTrack(0, 1);
        rig.rebuild();
        ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
        // The half row extra makes sure that the last expected row has started. For 7 rows that is
        // 551.25 * 7.5, or 4134 frames; an eighth row has then begun as well and is cut off below.
        rig.run(static_cast<int>(551.25 * (c.rows.size() + 0.5)));
        std::vector<int> rows = Rig::rowsPlayed(0, 1);
        ASSERT_GE(rows.size(), c.rows.size());
        rows.resize(c.rows.size());
        EXPECT_EQ(rows, c.rows);
        EXPECT_DOUBLE_EQ(rig.slot(0).speed, 6.0);
    }
}

TEST(EnginePlayback, ANegativeTempoPlaysBackwardsAndWrapsAtTheFirstRow) {
    Rig rig(4410.0f);
    rig.song().pattern(0)->setRowCount(8);
    rig.fillTrack(0, 1);
    rig.rebuild();
    ASSERT_TRUE(rig.engine.playPattern(0, 3, 0));
    // The tempo turns negative after the start but before the first block, so row 3 is still the
    // first to play. From row 0 the slot goes on at row 7, the last of the 8.
    rig.slot(0).setTempo(-120.0);
    rig.run(static_cast<int>(551.25 * 6.5));
    std::vector<int> rows = Rig::rowsPlayed(0, 1);
    ASSERT_GE(rows.size(), 6u);
    rows.resize(6);
    EXPECT_EQ(rows, (std::vector<int>{3, 2, 1, 0, 7, 6}));
    EXPECT_LT(rig.slot(0).increment, 0.0);
}

TEST(EnginePlayback, TempoAndSpeedCommandsRetimeTheSlot) {
    Rig rig;
    rig.effect(0, 0, 1, "@F0");
    rig.effect(0, 0, 2, "A03");
    rig.rebuild();
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    // Row 1 starts at 5512.5 frames, so 5514 frames are enough to reach it and have its tempo
    // command applied.
    rig.run(5514);  // row 1
    EXPECT_EQ(rig.slot(0).row, 1);
    // The parameter is hexadecimal: F0 is 240, twice the song's tempo, so a tick lasts half as
    // long.
    EXPECT_DOUBLE_EQ(rig.slot(0).tempo, 240.0);
    EXPECT_DOUBLE_EQ(rig.slot(0).samplesPerTick, 918.75 / 2);
    // At 240 beats per minute a row lasts 5512.5 / 2 = 2756.25 frames, so 2800 more reach row 2
    // but not row 3.
    rig.run(2800);  // half a row at 240 beats per minute: row 2
    EXPECT_EQ(rig.slot(0).row, 2);
    EXPECT_DOUBLE_EQ(rig.slot(0).speed, 3.0);
    // Twice the tempo and half the ticks per row cancel out: 44100 * 60 / (240 * 4 * 3) is 918.75
    // again.
    EXPECT_DOUBLE_EQ(rig.slot(0).samplesPerTick, 918.75);
}

TEST(EnginePlayback, ACodeRequestedLoopPlaysItsRowsAgainOnASlotOfItsOwn) {
    Rig rig(4410.0f);
    rig.fillTrack(0, 2);
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    FormulaContext& context = FormulaContext::current();
    FormulaContext::PlaybackCommand& loop = context.pushPlaybackCommand();
    // The command is what cell code would leave in the context: from track 2, row 4 to track 2,
    // row 7 of pattern 0. The next block picks it up and claims slot 1, while slot 0 goes on with
    // the pattern.
    loop = FormulaContext::PlaybackCommand{2, 4, 2, 7, 0, LoopMode::kRange, {0, 0}};
    rig.run(static_cast<int>(551.25 * 9.5));
    EXPECT_EQ(rig.slot(1).state, SlotState::playing);
    EXPECT_EQ(rig.engine.slots()->channelMap[2], 1);
    std::vector<int> rows = Rig::rowsPlayed(1, 2);
    ASSERT_GE(rows.size(), 9u);
    rows.resize(9);
    // 9.5 rows of time hold two passes of the four rows and the start of a third. The loop begins
    // at its own first row, not at the row slot 0 has reached.
    EXPECT_EQ(rows, sequence({{4, 7}, {4, 7}, {4, 4}}));

    // Stopping it by its pattern and a cell of its range ends it; a stop outside every range
    // stops nothing.
    FormulaContext::PlaybackCommand& outside = context.pushPlaybackCommand();
    outside = FormulaContext::PlaybackCommand{9, 5, 9, 5, 7, 4, {0, 0}};
    // The requests are applied by hand here, without a block, so the answer shows whether a
    // request was carried out.
    EXPECT_FALSE(rig.engine.applyCodeRequests(&rig.slot(0)));
    FormulaContext::PlaybackCommand& stop = context.pushPlaybackCommand();
    stop = FormulaContext::PlaybackCommand{2, 5, 2, 5, 0, 4, {0, 0}};
    EXPECT_TRUE(rig.engine.applyCodeRequests(&rig.slot(1)));
    EXPECT_NE(rig.slot(1).state, SlotState::playing);
}

TEST(EnginePlayback, CodeRequestsNamingRowsOrPatternsOutsideTheSongAreDropped) {
    Rig rig;
    rig.song().pattern(5)->setRowCount(16);
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    FormulaContext& context = FormulaContext::current();
    PlaybackSlot& slot = rig.slot(0);

    struct Case {
        int row;
        int pattern;
        bool taken;
    };
    // Pattern 0 has 64 rows, pattern 5 has 16: the row is checked against the pattern played.
    const Case jumps[] = {{40, 0, true}, {15, 5, true}, {40, 5, false}, {3, 230, false}};
    for (const Case& c : jumps) {
        // Both fields go back to -1 so that a jump taken in one case cannot pass for the result of
        // the next.
        slot.jumpRow = slot.pendingPattern = -1;
        context.pendingPlay = Formula::CellAddress{0, 0, 0, c.row, c.pattern}.toValue();
        EXPECT_EQ(rig.engine.applyCodeRequests(&slot), c.taken) << c.row << " in " << c.pattern;
        EXPECT_EQ(slot.jumpRow, c.taken ? c.row : -1);
        // A jump within the pattern being played sets just the row: {40, 0} leaves
        // `pendingPattern` at -1, while {15, 5} sets both. Row 15 is the last of pattern 5's 16
        // rows.
        EXPECT_EQ(slot.pendingPattern, c.taken && c.pattern != 0 ? c.pattern : -1);
        // A refused request has to be gone as well; left in the context it would be tried again
        // with the next block.
        EXPECT_FALSE(context.takePendingPlay(nullptr)) << "the request is taken either way";
    }
    // Regions: one past pattern 5's rows, and a pattern number past the song, claim no slot.
    for (const auto& command : {FormulaContext::PlaybackCommand{0, 10, 3, 16, 5, 1, {0, 0}},
                                FormulaContext::PlaybackCommand{0, 0, 3, 3, 201, 1, {0, 0}}}) {
        // Rows 10 to 16 reach one past row 15, the last of pattern 5. Slot 0 is playing, so the
        // check for free slots starts at 1.
        context.pushPlaybackCommand() = command;
        EXPECT_FALSE(rig.engine.applyCodeRequests(&slot));
        for (int i = 1; i < SlotTable::kSlots; ++i) EXPECT_EQ(rig.slot(i).state, SlotState::free) << "slot " << i;
    }
}

TEST(EnginePlayback, SongPlaybackPlaysEachColumnOnItsSlotOverSeveralOrderEntries) {
    Rig rig(4410.0f);
    Module& song = rig.song();
    for (int p : {1, 2, 3}) song.pattern(p)->setRowCount(4);
    // Patterns 1 and 2 sound together, so they get different tracks. On a shared channel just the
    // higher slot's cell would be played, and half the expected list would be missing.
    rig.fillTrack(1, 0);
    rig.fillTrack(2, 5);
    rig.fillTrack(3, 0);
    // A column plays on the slot of its number: pattern 2 stands in column 2 and so uses slot 2,
    // and the empty column 1 starts nothing.
    rig.orders({{1, -1, 2}, {3}, {1, -1, 2}});

    ASSERT_TRUE(rig.engine.playSong(-1, 0));
    EXPECT_EQ(rig.engine.transport().mode(), TransportMode::song);
    // Each entry is four rows long, so 7.5 rows of time end inside row 3 of the second entry.
    rig.run(static_cast<int>(551.25 * 7.5));
    EXPECT_EQ(rig.engine.transport().currentOrder(), 1);
    EXPECT_EQ(rig.engine.transport().currentPattern(), 3);
    EXPECT_NE(rig.slot(2).state, SlotState::playing) << "the empty column ends its slot";

    std::vector<std::tuple<int, int, int>> expected;
    for (int r = 0; r < 4; ++r) {
        expected.emplace_back(2, 2, r);  // the higher slot first
        expected.emplace_back(0, 1, r);
    }
    for (int r = 0; r < 4; ++r) expected.emplace_back(0, 3, r);
    EXPECT_EQ(Rig::cellsPlayed(), expected);

    // The third entry starts slot 2 again at the entry's first row.
    TriggerLog::instance().clear();
    // This goes from 7.5 to 9.5 rows of time. The third entry starts at 8, so its rows 0 and 1 are
    // reached.
    rig.run(static_cast<int>(551.25 * 2));
    const std::vector<std::tuple<int, int, int>> third = {{2, 2, 0}, {0, 1, 0}, {2, 2, 1}, {0, 1, 1}};
    EXPECT_EQ(Rig::cellsPlayed(), third);
    EXPECT_TRUE(rig.engine.isPlaying());

    // Past the song's end the transport no longer counts as playing.
    rig.run(static_cast<int>(551.25 * 4));
    EXPECT_FALSE(rig.engine.isPlaying());
}

TEST(EnginePlayback, TheStatusLineNamesWhatPlays) {
    Rig rig(4410.0f);
    rig.song().pattern(2)->setRowCount(4);
    rig.song().pattern(7)->label = "Verse";
    rig.orders({{2, 7}});
    // A new reader each time gives the status as it is at the call, and the copy keeps it from
    // depending on the reader, which is gone when the lambda returns.
    const auto status = [&] { return std::string(Log::Reader(rig.engine.services()->log).statusText()); };

    ASSERT_TRUE(rig.engine.playSong(-1, 0));
    rig.run(static_cast<int>(551.25 * 1.5));
    // The higher slot is named first, so pattern 7 in column 1 comes before pattern 2. A pattern
    // with a label shows it in place of its number. After 1.5 rows both stand at row 1.
    EXPECT_EQ(status(), "Playing Song (Order: 0 / Pattern:  Verse:001 002:001)");
    rig.run(static_cast<int>(551.25 * 3));
    // 1.5 and 3 rows together are 4.5, past the one entry's four rows.
    EXPECT_EQ(status(), "End of order list.");

    ASSERT_TRUE(rig.engine.playPattern(2, 0, 0));
    rig.run(static_cast<int>(551.25 * 0.5));
    EXPECT_EQ(status(), "Playing Pattern (Row: 002:000)");
}

TEST(EnginePlayback, SongPlaybackFollowsJumpsAndBreaksOverOrderEntries) {
    struct Case {
        const char* name;
        const char* effect;  // at row 1 of pattern 1
        std::vector<std::tuple<int, int, int>> cells;  // the first six {slot, pattern, row} played
    };
    // Unlike in pattern playback, the row with the B command still plays before the jump: {0, 1,
    // 1} comes first, then entry 2, which is pattern 3, from its row 0.
    const Case cases[] = {
        {"B02 jumps to order entry 2", "B02", {{0, 1, 0}, {0, 1, 1}, {0, 3, 0}, {0, 3, 1}, {0, 3, 2}, {0, 3, 3}}},
        // The song playlist ends the entry after the break's row; the next entry starts at the row
        // the break names.
        {"C02 goes on at row 2 of the next entry",
         "C02",
         {{0, 1, 0}, {0, 1, 1}, {0, 2, 2}, {0, 2, 3}, {0, 3, 0}, {0, 3, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(4410.0f);
        for (int p : {1, 2, 3}) {
            rig.song().pattern(p)->setRowCount(4);
            rig.fillTrack(p, 1);
        }
        // The command sits on track 0 and the filled track is 1, so filtering the log by channel 1
        // leaves one trigger per row.
        rig.effect(1, 0, 1, c.effect);
        rig.orders({{1}, {2}, {3}});
        ASSERT_TRUE(rig.engine.playSong(-1, 0));
        // 5.5 rows of time start exactly six rows, which is why the list can be compared without
        // cutting it.
        rig.run(static_cast<int>(551.25 * 5.5));
        std::vector<std::tuple<int, int, int>> cells;
        const TriggerLog& log = TriggerLog::instance();
        for (int i = 0; i < log.size(); ++i)
            if (log[i].channel == 1) cells.emplace_back(log[i].slot, log[i].pattern, log[i].row);
        EXPECT_EQ(cells, c.cells);
    }
}

TEST(EnginePlayback, SongPlaybackHoldsADelayedRowForItsRepeatedTicksAndStartsItsCellsOnce) {
    Rig rig(4410.0f);  // 551.25 frames per row at speed 6
    rig.song().speedMode = true;
    rig.song().pattern(0)->setRowCount(4);
    rig.fillTrack(0, 1);
    // Row 1 lasts three rows of time, from 1 to 4. So 1.2 and 3.9 both find row 1, and row 2 comes
    // at 4 instead of 2.
    rig.effect(0, 0, 1, "SE2");  // row 1 plays its six ticks three times
    rig.orders({{0}});
    ASSERT_TRUE(rig.engine.playSong(-1, 0));
    struct Step {
        double rows;  // rows of time since the start
        int row;
    } steps[] = {{0.5, 0}, {1.2, 1}, {3.9, 1}, {4.1, 2}, {5.1, 3}};
    int played = 0;
    for (const Step& s : steps) {
        // The frame count is worked out from the start for each step and not summed up, so the
        // cut-off fractions do not add up.
        const int frames = static_cast<int>(551.25 * s.rows);
        rig.run(frames - played);
        played = frames;
        EXPECT_EQ(rig.slot(0).row, s.row) << "after " << s.rows << " rows of time";
    }
    // The repeated ticks must not start the cells again: row 1 appears once although it lasted
    // three times as long.
    EXPECT_EQ(Rig::rowsPlayed(0, 1), (std::vector<int>{0, 1, 2, 3}));
}

TEST(EnginePlayback, TwoSlotsOnOneChannelPlayOnlyTheHigherSlotsCell) {
    Rig rig(4410.0f);
    Module& song = rig.song();
    song.pattern(1)->setRowCount(2);
    song.pattern(2)->setRowCount(2);
    rig.fillTrack(1, 3);
    rig.fillTrack(2, 3);
    rig.orders({{1, 2}});
    ASSERT_TRUE(rig.engine.playSong(-1, 0));
    rig.run(static_cast<int>(551.25 * 1.5));
    // The order entry puts pattern 1 on slot 0 and pattern 2 on slot 1, both with cells on channel
    // 3. Nothing of slot 0 may appear in the log.
    const std::vector<std::tuple<int, int, int>> expected = {{1, 2, 0}, {1, 2, 1}};
    EXPECT_EQ(Rig::cellsPlayed(), expected);
}

TEST(EnginePlayback, TheTransportRefusesSongsWithoutOrdersRowsOutsideTheSongAndPatternsPastTheSong) {
    Rig rig;
    rig.song().clearOrderList();
    rig.song().countUsedOrders();
    // The count of used orders is 0 at this point, which leaves no entry to start from.
    EXPECT_FALSE(rig.engine.playSong(-1, 0));
    EXPECT_EQ(rig.engine.transport().mode(), TransportMode::stopped);

    rig.song().orders[0].pattern[0] = 4;
    rig.song().countUsedOrders();
    EXPECT_FALSE(rig.engine.playSong(3, 0)) << "order entry 3 is not in the song";
    EXPECT_TRUE(rig.engine.playSong(0, 10));
    // No block has run yet, and the index stands one below the row asked for: 10 gives 9.
    EXPECT_EQ(rig.slot(0).rowIndex, 9);

    // -1 and 200 are the nearest values outside the patterns 0 to 199. In the same way row 64
    // below is the first past a pattern of 64 rows.
    for (int pattern : {-1, 200, 255}) EXPECT_FALSE(rig.engine.playPattern(pattern, 0, 0)) << pattern;
    EXPECT_FALSE(rig.engine.playPattern(0, 0, 64));
    EXPECT_FALSE(rig.engine.playRow(200, 0));
    // The two extreme values catch arithmetic on the row that is done before its range is checked,
    // since adding to `INT_MAX` overflows.
    for (int row : {-1, 256, INT_MAX, INT_MIN}) {
        EXPECT_FALSE(rig.engine.playRow(0, row)) << row;
        EXPECT_NE(rig.engine.transport().mode(), TransportMode::rowAudition) << row;
    }
}

TEST(EnginePlayback, ANewSongStartsEmptyWithThePreferencesAndItsPlaylists) {
    Rig rig;
    const std::string folder = ::testing::TempDir() + "/engine-new-song";
    std::filesystem::create_directories(folder);
    rig.engine.setUserPath(folder);
    // A page lying in the user folder before the new song is made; it has to be deleted along with
    // the old song's content.
    const std::string page = folder + "/~tqmotmp.htm";
    std::fclose(std::fopen(page.c_str(), "w"));
    rig.engine.setNewSongDefaults(90.0, 3.0, rig.engine.preferences().defaultRowsPerBeat,
                                  rig.engine.preferences().timingmode);
    // Without some content in the old song, the later check for an empty pattern would prove
    // nothing.
    rig.cell(0, 0, 0).pitch = 48;

    ASSERT_TRUE(rig.engine.newSong());
    EXPECT_DOUBLE_EQ(rig.song().tempo, 90.0);
    EXPECT_DOUBLE_EQ(rig.song().speed, 3.0);
    EXPECT_TRUE(rig.song().pattern(0)->isEmpty(true));
    EXPECT_EQ(rig.song().usedOrders, 0);
    EXPECT_EQ(rig.engine.songPlaylist()->count, 0);
    // The pattern playlists carry the speed of the rows, so they have to be rebuilt with the new
    // song's speed of 3 and not keep the old value.
    EXPECT_DOUBLE_EQ(rig.engine.patternPlaylist(0)->items[0].speed, 3.0);
    EXPECT_FALSE(std::filesystem::exists(page));
    EXPECT_FALSE(rig.engine.playSong(-1, 0)) << "a new song has no orders";
}

TEST(EnginePlayback, AFullResetSilencesAndRebuildsAPartialOneOnlyReports) {
    Rig rig;
    const auto status = [&] { return std::string(Log::Reader(rig.engine.services()->log).statusText()); };
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    // The order is written without rebuilding the playlists, so song and song playlist now differ
    // on purpose. Order 40 in the list will show that a rebuild took place.
    rig.song().orders[40].pattern[0] = 3;
    rig.song().countUsedOrders();

    ASSERT_TRUE(rig.engine.reset(false));
    EXPECT_EQ(status(), "Playback engine reset.");
    EXPECT_EQ(rig.engine.transport().mode(), TransportMode::pattern);
    // A reference to the engine's own list, so the checks after the full reset see its new content
    // through it. The partial reset leaves the list ending at order 31.
    const Playlist& list = *rig.engine.songPlaylist();
    EXPECT_EQ(list.items[static_cast<std::size_t>(list.count - 1)].order, 31);

    ASSERT_TRUE(rig.engine.reset(true));
    EXPECT_EQ(rig.engine.transport().mode(), TransportMode::idle);
    EXPECT_EQ(list.items[static_cast<std::size_t>(list.count - 1)].order, 40) << "the playlist follows the song";
}

TEST(EnginePlayback, RowAuditionPlaysOneRowAndStops) {
    Rig rig(4410.0f);
    rig.fillTrack(3, 0);
    ASSERT_TRUE(rig.engine.playRow(3, 12));
    EXPECT_EQ(rig.engine.transport().mode(), TransportMode::rowAudition);
    // 2000 frames are more than three rows of time at 551.25 frames each, so rows 13 and 14 would
    // show up in the log if playback did not stop.
    rig.run(2000);
    EXPECT_EQ(Rig::rowsPlayed(0, 0), std::vector<int>{12});
    // Stopped at row 13; with nothing sounding the block left it idle.
    EXPECT_EQ(rig.engine.transport().mode(), TransportMode::idle);
    EXPECT_FALSE(rig.engine.isPlaying());
}

TEST(EnginePlayback, ARowAuditionFromASubRowStartsOnItsTickAndStillStopsAtTheNextRow) {
    Rig rig(4410.0f);
    rig.fillTrack(3, 0);
    struct Case {
        int subRow;
        // A sub-row is taken as a tick and held to the last one of the row: sub-row 2 starts at 12
        // + 2/6, and 63 at 12 + 5/6, since speed 6 has ticks 0 to 5.
        double ticksIn;  // where the slot starts, in ticks of the row (speed 6)
    } cases[] = {{0, 0.0}, {2, 2.0}, {5, 5.0}, {63, 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subRow);
        // The cases share one rig, so the trigger of row 12 from the case before has to be
        // removed.
        TriggerLog::instance().clear();
        ASSERT_TRUE(rig.engine.playRow(3, 12, c.subRow));
        EXPECT_DOUBLE_EQ(rig.slot(0).position, 12.0 + c.ticksIn / 6.0);
        rig.run(2000);
        // Starting in the middle of the row must still trigger the row's cell, and exactly once.
        EXPECT_EQ(Rig::rowsPlayed(0, 0), std::vector<int>{12});
        EXPECT_EQ(rig.engine.transport().mode(), TransportMode::idle);
    }
    for (int subRow : {-1, 64}) EXPECT_FALSE(rig.engine.playRow(3, 12, subRow)) << subRow;
}

TEST(EnginePlayback, NoFactorOfZeroMovesASlotOrDividesByIt) {
    struct Case {
        const char* name;
        float rate;
        double tempo;
        int rowsPerQuarter;
        bool stands;
    };
    // The rate divides when the increment is worked out, and the tempo when the length of a tick
    // is. A zero in either would make infinity or NaN, which would then spread into the position.
    const Case cases[] = {
        {"no sample rate yet", 0.0f, 120.0, 4, true},
        {"tempo 0", 44100.0f, 0.0, 4, true},
        // The slot keeps the rows per beat it had.
        {"no rows per beat", 44100.0f, 120.0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.rate);
        rig.song().tempo = c.tempo;
        rig.song().rowsPerQuarter = c.rowsPerQuarter;
        rig.rebuild();
        ASSERT_TRUE(rig.engine.playPattern(0, 3, 0));
        // The slot gets the tempo directly as well, so the zero reaches its timing whatever the
        // playlist carried.
        rig.slot(0).setTempo(c.tempo);
        rig.engine.updateAllSlotTiming();
        rig.run(4096);
        EXPECT_TRUE(std::isfinite(rig.slot(0).position));
        EXPECT_TRUE(std::isfinite(rig.slot(0).samplesPerTick));
        // With 0 rows per quarter the slot goes on moving at its earlier rows per beat, so the
        // checks for a standing slot do not apply.
        if (!c.stands) continue;
        EXPECT_EQ(rig.slot(0).increment, 0.0);
        EXPECT_EQ(rig.slot(0).row, 3) << "the first row is reached, and the slot stands there";
    }
}

TEST(EnginePlayback, PlayOperationsWaitBoundedForTheSongAndChangeNothingWithoutIt) {
    Rig rig;
    PlaybackSlot& first = rig.slot(0);
    // An unusual position serves as a mark: any start that touched the slot before getting the
    // lock would overwrite it.
    first.position = 7.5;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        MutexLock lock(*rig.engine.module, kWaitForever);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::yield();
    // The limit checked below covers both refused calls together. It is generous, as it should
    // tell a bounded wait from an endless one and not measure speed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.engine.playPattern(1, 0, 0));
    EXPECT_FALSE(rig.engine.playRow(1, 0));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The holder is let go and joined before the checks, so that the song's lock is free again for
    // the block at the end.
    release = true;
    holder.join();
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(first.position, 7.5) << "slot 0 is not touched without the song's lock";
    EXPECT_EQ(first.pattern, nullptr);
    EXPECT_EQ(rig.engine.processBlock(64), Engine::kBlockDone);
}

// The song's lock held by another thread (as a block holds it) for as long as this lives.
class SongHeldElsewhere {
public:
    // The constructor returns only when the other thread really has the lock, so the code after it
    // cannot get in first. The thread reads both flags, which is why they are declared before it:
    // members are initialised in the order of their declaration.
    explicit SongHeldElsewhere(Module& song) : holder_([this, &song] {
        MutexLock lock(song, kWaitForever);
        held_ = true;
        while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }) {
        while (!held_) std::this_thread::yield();
    }
    // Setting the flag has to come before the join, which would otherwise wait for ever. Once the
    // destructor is done the lock is free. The song has to outlive this object, as the thread
    // holds a reference to it.
    ~SongHeldElsewhere() {
        release_ = true;
        holder_.join();
    }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    std::thread holder_;
};

TEST(EnginePlayback, PanicAndTheSongStateResetLeaveWhatBlocksUseAloneWithoutTheSongsLock) {
    struct Case {
        const char* what;
        bool (*act)(Engine&);
    };
    const Case cases[] = {
        {"panic", [](Engine& e) { return e.panic(); }},
        {"song state reset", [](Engine& e) { return e.resetSongState(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // Asking for the track creates it, so `tracks[10]` is not null before the reset and its
        // deletion can be noticed.
        rig.song().pattern(5)->track(10);  // an empty track: the reset trims it
        PlaybackStatistics& statistics = rig.engine.services()->statistics;
        statistics.playedFields = 5;
        {
            // The inner block sets how long the lock is held: at its end the holder is joined, and
            // the same action called after it must succeed.
            SongHeldElsewhere held(rig.song());
            EXPECT_FALSE(c.act(rig.engine));
            EXPECT_EQ(statistics.playedFields, 5) << "the statistics blocks write are not cleared";
            EXPECT_NE(rig.song().pattern(5)->tracks[10], nullptr) << "no track is deleted under a block";
        }
        EXPECT_TRUE(c.act(rig.engine)) << "with the song's lock it is done";
    }
}

TEST(EnginePlayback, AuditionsSoundOnSlotZeroAndHoldTheirKeys) {
    Rig rig;
    // Builds a cell with just a pitch and an instrument, the other fields staying at their
    // defaults.
    const auto note = [](int pitch, int instrument) {
        DUVorudRow cell;
        cell.pitch = static_cast<std::uint16_t>(pitch);
        cell.instrument = static_cast<std::int16_t>(instrument);
        return cell;
    };
    rig.song().channels[2].instrument = 9;  // a fixed instrument keys the table instead of the cell's

    ASSERT_TRUE(rig.engine.auditionCell(note(60, 3), 5));
    EXPECT_EQ(rig.engine.transport().mode(), TransportMode::stopped) << "idle turns to stopped, so the note renders";
    // The table answers the channel plus one, so that 0 can mean that the key is not held: channel
    // 5 gives 6.
    EXPECT_EQ(rig.engine.heldKeyChannel(3, 60), 6);
    ASSERT_TRUE(rig.engine.auditionCell(note(60, 3), 7));
    // The same instrument and pitch on another channel replace the entry: 6 becomes 8, and the key
    // is not held twice.
    EXPECT_EQ(rig.engine.heldKeyChannel(3, 60), 8);
    ASSERT_TRUE(rig.engine.auditionCell(note(62, 3), 2));
    // Channel 2 has the fixed instrument 9, so the key is found under 9 and not under the cell's
    // 3.
    EXPECT_EQ(rig.engine.heldKeyChannel(9, 62), 3);
    EXPECT_EQ(rig.engine.heldKeyChannel(3, 62), 0);
    // A note-off is accepted without an instrument, while the note 50 below is refused for having
    // none.
    ASSERT_TRUE(rig.engine.auditionCell(note(Pitch::kOff, 0), 7));
    ASSERT_TRUE(rig.engine.auditionNote(note(48, 4), nullptr));
    // The preview channel is 64, so the table shows 65. The key is kept under instrument 0 and not
    // under the cell's 4.
    EXPECT_EQ(rig.engine.heldKeyChannel(0, 48), 65) << "the preview channel";
    EXPECT_FALSE(rig.engine.auditionNote(note(48, -1), nullptr));
    EXPECT_FALSE(rig.engine.auditionCell(note(50, 0), 4)) << "no instrument";
    EXPECT_FALSE(rig.engine.auditionCell(note(50, 3), 65));

    std::vector<std::tuple<int, int, int>> played;  // {slot, channel, pitch}
    const TriggerLog& log = TriggerLog::instance();
    for (int i = 0; i < log.size(); ++i) played.emplace_back(log[i].slot, log[i].channel, log[i].pitch);
    // Five auditions were accepted and five triggers are expected, so the three refused ones must
    // have left nothing in the log.
    const std::vector<std::tuple<int, int, int>> expected = {
        {0, 5, 60}, {0, 7, 60}, {0, 2, 62}, {0, 7, Pitch::kOff}, {0, 64, 48}};
    EXPECT_EQ(played, expected);

    rig.engine.stop();
    EXPECT_EQ(rig.engine.heldKeyChannel(3, 60), 0);
    EXPECT_EQ(rig.engine.heldKeyChannel(0, 48), 0);

    // While a song plays the transport stays where it is.
    ASSERT_TRUE(rig.engine.playSong(-1, 0));
    ASSERT_TRUE(rig.engine.auditionCell(note(60, 3), 1));
    EXPECT_EQ(rig.engine.transport().mode(), TransportMode::song);
}

//==================================================================================================
// Code during playback

TEST(EnginePlaybackCode, ASongsSendCodeWritesItsLinesInPlayOrder) {
    Rig rig(4410.0f);
    Module& song = rig.song();
    song.pattern(1)->setRowCount(2);
    song.pattern(2)->setRowCount(2);
    for (int p : {1, 2})
        for (int r = 0; r < 2; ++r)
            for (int c : {0, 4}) {
                // Builds for example `send("p1", 4, 0)`, which arrives as the line "p1 4 0":
                // pattern, track and row tell where each line came from.
                const std::string text = "send(\"p" + std::to_string(p) + "\", " + std::to_string(c) + ", " +
                                         std::to_string(r) + ")";
                rig.cell(p, c, r).formulas.insert(9, text);
            }
    rig.orders({{1}, {2}});
    ASSERT_TRUE(rig.engine.playSong(-1, 0));
    rig.run(static_cast<int>(551.25 * 4.5));
    // Within a row the lower track comes first, and the rows of pattern 1 are finished before
    // pattern 2 starts.
    const std::vector<std::string> expected = {"p1 0 0", "p1 4 0", "p1 0 1", "p1 4 1",
                                               "p2 0 0", "p2 4 0", "p2 0 1", "p2 4 1"};
    EXPECT_EQ(Rig::lines(), expected);
}

TEST(EnginePlaybackCode, EffectMacrosRunTheirRowPartOnTheRowAndTheirFramePartOnLaterTicks) {
    struct Case {
        const char* text;
        const char* effect;
        std::vector<std::string> lines;
    };
    // A5 is 165 as a whole, with the digits 10 and 5. At speed 6 the row part runs on tick 0 and
    // the frame part on ticks 1 to 5, which makes one row line and five tick lines.
    const std::vector<std::string> sections = {"row 165 10 5", "tick 10", "tick 10", "tick 10", "tick 10", "tick 10"};
    const Case cases[] = {
        {"ROWS:\nsend(\"row\", xy, x, y)\nFRAMES:\nsend(\"tick\", x)", "3A5", sections},
        {"ROWS:\nsend(\"row\", xx)", "3A5", {"row 165"}},
        {"send(\"plain\", xy)", "3A5", {"plain 165"}},
        {"send(\"plain\", xy)", "3a5", {"plain 0"}},  // lower case has no digit value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Rig rig(4410.0f);
        // The macro stored under 3 is the one that effects starting with the character 3 run.
        rig.song().code.insert(3, c.text);
        rig.effect(0, 0, 1, c.effect);
        rig.cell(0, 0, 1).pitch = 48;  // a note for the frame part to run for
        ASSERT_TRUE(rig.engine.playPattern(0, 1, 0));
        // Playback starts at row 1, so 1.9 rows of time cover all six of its ticks and end in row
        // 2, which has no effect.
        rig.run(static_cast<int>(551.25 * 1.9));
        EXPECT_EQ(Rig::lines(), c.lines);
    }
}

TEST(EnginePlaybackCode, APatternsCodeBlockRunsOnceWhenItPlaysFromItsFirstRow) {
    Rig rig(4410.0f);
    rig.song().pattern(2)->setRowCount(2);
    rig.song().pattern(2)->code.insert(0, "send(\"start\")");
    // The pattern has two rows and four rows of time are played, so it passes its first row again
    // by wrapping. From row 0 that must not send a second "start", and from row 1 it must not send
    // one at all.
    for (const auto& [row, lines] : {std::pair{0, std::vector<std::string>{"start"}}, std::pair{1, std::vector<std::string>{}}}) {
        ASSERT_TRUE(rig.engine.playPattern(2, row, 0));
        rig.run(static_cast<int>(551.25 * 4));  // the pattern twice over
        EXPECT_EQ(Rig::lines(), lines) << "from row " << row;
    }
}

TEST(EnginePlaybackCode, GotoInACellMovesPatternPlaybackToThatRow) {
    Rig rig(4410.0f);
    rig.fillTrack(0, 1);
    // 4.5 rows of time start five rows: row 0, then 5 to 8.
    rig.cell(0, 0, 1).formulas.insert(9, "goto(5)");
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    rig.run(static_cast<int>(551.25 * 4.5));
    // The jump is taken at once, in place of row 1: row 1 of channel 1 does not play.
    EXPECT_EQ(Rig::rowsPlayed(0, 1), (std::vector<int>{0, 5, 6, 7, 8}));
}

TEST(EnginePlaybackCode, SubRowsSoundOnTheTickOfTheirNumber) {
    Rig rig;  // 918.75 frames per tick
    DUVorudRow& cell = rig.cell(0, 0, 0);
    cell.pitch = 48;
    DUVorudSubrow sub(2);
    sub.pitch = 50;
    cell.setSubrow(2, sub);
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    // A row lasts 5512.5 frames, so 5500 stay within row 0. The block size of 919 lets tick 2
    // begin at the start of a block, since 2 * 919 = 1838, which gives it frame 0 in the log.
    rig.run(5500, 919);
    std::vector<std::tuple<int, int>> played;  // {pitch, frame of the block's tick}
    const TriggerLog& log = TriggerLog::instance();
    for (int i = 0; i < log.size(); ++i)
        if (log[i].channel == 0) played.emplace_back(log[i].pitch, log[i].frame);
    // Tick 2 begins at frame 1838, the first frame of the third block of 919.
    EXPECT_EQ(played, (std::vector<std::tuple<int, int>>{{48, 0}, {50, 0}}));
}

TEST(EnginePlaybackCode, MidiEventHandlersRunForEventsGivenToTheEngine) {
    Rig rig;
    rig.song().code.insert(10, "send(\"on\", p, v)");
    rig.song().code.insert(11, "send(\"off\", p, v)");
    rig.song().code.insert(12, "send(\"cc\", cc, v)");
    // A note-on with velocity 0 counts as a note-off, so the second message gives "off 60 0". The
    // channel in the status byte plays no part in choosing the handler, and the program change,
    // 0xC0, sends no line.
    const std::uint8_t messages[][3] = {{0x90, 60, 100}, {0x91, 60, 0}, {0x80, 61, 10}, {0xB0, 7, 99}, {0xC0, 5, 0}};

    std::vector<Vst::VstMidiEvent> events;
    for (const auto& m : messages) {
        Vst::VstMidiEvent e{};
        e.type = static_cast<std::int32_t>(Vst::EventType::midi);
        e.byteSize = sizeof e;
        for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(m[b]);
        events.push_back(e);
    }
    // Laid out like the VST event list, with count, reserved value and then the pointers, but with
    // room for five of them, so that it can be handed over as one.
    struct Block {
        std::int32_t numEvents;
        std::intptr_t reserved;
        Vst::VstEvent* events[5];
    } block{5, 0, {}};
    // The pointers are taken after the vector is complete, because adding an event could move the
    // ones already stored.
    for (int i = 0; i < 5; ++i) block.events[i] = reinterpret_cast<Vst::VstEvent*>(&events[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(rig.engine.queueMidiInput(reinterpret_cast<const Vst::VstEvents*>(&block)));
    rig.run(64);
    const std::vector<std::string> expected = {"on 60 100", "off 60 0", "off 61 10", "cc 7 99"};
    EXPECT_EQ(Rig::lines(), expected);
    EXPECT_TRUE(MidiQueues::instance().incoming.empty());
}

TEST(EnginePlaybackCode, CodeThatChangesAFlowCommandRebuildsTheSongPlaylist) {
    struct Case {
        const char* formula;  // writes the effect of the cell at row 1 of pattern 1
        bool rebuilt;
        double speedAfter;  // of the items after row 1
    };
    // A03 is a flow command that changes the speed of the rows after it, so the playlist has to be
    // made anew. D12 leaves the flow alone, and a rebuild during playback would be wasted.
    const Case cases[] = {{"\"A03\"", true, 3.0}, {"\"D12\"", false, 6.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        Rig rig(4410.0f);
        rig.song().pattern(1)->setRowCount(8);
        rig.cell(1, 0, 1).formulas.insert(6, c.formula);
        rig.orders({{1}, {1}});
        ASSERT_TRUE(rig.engine.playSong(-1, 0));
        Playlist& list = EngineProbe::songPlaylist(rig.engine);
        // Two entries of eight rows make 16 items, so item 12 lies in the second entry and item 5
        // after row 1 of the first.
        ASSERT_EQ(list.count, 16);
        list.items[12].row = 99;  // a mark a rebuild removes
        rig.run(static_cast<int>(551.25 * 2.5));
        // Row 99 cannot come from a pattern of eight rows, so the mark is still there exactly when
        // no rebuild took place.
        EXPECT_EQ(list.items[12].row == 99, !c.rebuilt);
        EXPECT_DOUBLE_EQ(list.items[5].speed, c.speedAfter);
        EXPECT_DOUBLE_EQ(rig.slot(0).speed, c.speedAfter);
    }
}

TEST(EnginePlaybackCode, MidiFromCodeGoesToTheNotesDeviceAndFromHandlersToItsOwn) {
    Rig rig(4410.0f);
    rig.cell(0, 3, 0).formulas.insert(9, "midi(144, 60, 100)");
    rig.song().code.insert(12, "midi(176, cc, v)");
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    rig.run(64);
    // The note's device is the host: its queue became this block's events, one block's delay late.
    const MidiDevices& devices = *rig.engine.midiDevices();
    const Vst::VstEvents& fromCell = devices.lastHostBlock();
    ASSERT_EQ(fromCell.numEvents, 1);
    const auto* event = reinterpret_cast<const Vst::VstMidiEvent*>(Vst::eventAt(fromCell, 0));
    // The data bytes are plain `char`, which may be signed; without the cast 144 could compare as
    // -112. 60 and 100 fit either way.
    EXPECT_EQ(static_cast<std::uint8_t>(event->midiData[0]), 144);
    EXPECT_EQ(event->midiData[1], 60);
    EXPECT_EQ(event->midiData[2], 100);
    EXPECT_EQ(event->deltaFrames, devices.delayFrames());

    MidiQueues::instance().incoming.push_back(MidiQueues::Event{{0xB0, 7, 99, 0}, 0});
    // The counter is compared with its earlier value, so that messages dropped before do not
    // matter.
    const int droppedBefore = devices.droppedDevice.load();
    // 128 frames in all stay inside row 0, which lasts 551.25, so the cell's own note does not
    // sound again and the host's list can be empty.
    rig.run(64);
    EXPECT_EQ(devices.lastHostBlock().numEvents, 0) << "a handler's own device is none: nothing reaches the host";
    EXPECT_EQ(devices.droppedDevice.load(), droppedBefore + 1);
}

TEST(EnginePlaybackCode, APlainGroupStartingWithF0IsNoSystemExclusiveMessage) {
    Rig rig(4410.0f);
    // The first call is a whole system-exclusive message, from 240 to its end byte 247. In the
    // second call 240, 1, 2 follows the note without an end byte, so it must not be sent and is
    // counted as dropped.
    rig.cell(0, 3, 0).formulas.insert(9, "midi(240, 125, 247); midi(144, 60, 100, 240, 1, 2)");
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    rig.run(64);
    const MidiDevices& devices = *rig.engine.midiDevices();
    const Vst::VstEvents& block = devices.lastHostBlock();
    ASSERT_EQ(block.numEvents, 2) << "the system-exclusive message and the note, nothing more";
    const auto* sysex = reinterpret_cast<const Vst::VstMidiSysexEvent*>(Vst::eventAt(block, 0));
    ASSERT_EQ(sysex->type, static_cast<std::int32_t>(Vst::EventType::sysex));
    EXPECT_EQ(std::vector<std::uint8_t>(sysex->sysexDump, sysex->sysexDump + sysex->dumpBytes),
              (std::vector<std::uint8_t>{240, 125, 247}));
    const auto* note = reinterpret_cast<const Vst::VstMidiEvent*>(Vst::eventAt(block, 1));
    EXPECT_EQ(static_cast<std::uint8_t>(note->midiData[0]), 144);
    EXPECT_EQ(devices.droppedSysex.load(), 1);
}

TEST(EnginePlaybackCode, HandlersWhileStoppedNeverRunOutOfSystemExclusiveRoom) {
    Rig rig(4410.0f);
    rig.song().code.insert(10, "midi(240, p, 247)");
    const MidiDevices& devices = *rig.engine.midiDevices();
    const int before = devices.droppedDevice.load();
    // 44 messages more than the list can hold at one time, so the list has to be emptied while the
    // block is still running its handlers.
    const int count = static_cast<int>(SystemExclusiveList::kMessages) + 44;
    for (int i = 0; i < count; ++i)
        MidiQueues::instance().incoming.push_back(MidiQueues::Event{{0x90, static_cast<std::uint8_t>(i % 128), 99, 0}, 0});
    rig.run(64);
    // A handler's device is none: every message reaches the table and is counted there.
    EXPECT_EQ(devices.droppedDevice.load(), before + count);
    EXPECT_TRUE(MidiQueues::instance().systemExclusive.empty());
}

TEST(EnginePlaybackCode, PlayedFieldsCountThoseCodeWroteApart) {
    Rig rig(4410.0f);
    DUVorudRow& cell = rig.cell(0, 0, 0);
    cell.pitch = 48;
    cell.instrument = 3;
    // The cell already has volume 32 from the rig. The formula writes 40 over it before the fields
    // are counted, so the volume is the one generated field.
    cell.formulas.insert(3, "40");  // volume, written by its formula
    rig.effect(0, 1, 0, "D12");     // volume (32), letter and parameter: none from code
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    PlaybackStatistics& statistics = rig.engine.services()->statistics;
    rig.run(100);
    EXPECT_EQ(cell.volume, 40);
    // Pitch, instrument and volume on the first track, and volume, letter and parameter on the
    // second. 100 frames stay within row 0, so nothing is counted twice.
    EXPECT_EQ(statistics.playedFields, 3 + 3);
    EXPECT_EQ(statistics.generatedPlayedFields, 1);
    EXPECT_EQ(statistics.formulasExecuted, 1);
}

TEST(EnginePlaybackCode, CodeIsCompiledOnceUntilItsTextChangesAndBrokenCodeReportsEveryTime) {
    Rig rig(4410.0f);
    Module& song = rig.song();
    song.pattern(0)->setRowCount(2);
    rig.cell(0, 0, 0).formulas.insert(9, "send(\"a\")");
    rig.cell(0, 1, 0).formulas.insert(9, "send(1 +)");
    rig.cell(0, 3, 1).formulas.insert(9, "send(2 *)");  // so that the log does not fold repeats
    song.code.insert(2, "send(\"m\", xy)");
    rig.effect(0, 2, 1, "210");
    rig.rebuild();
    const Formula::DUVorudParser& cells = rig.engine.rowPlayer().playbackParser();
    const Formula::DUVorudParser& macro = rig.engine.rowPlayer().macroParser(2);
    // The parser's count before playback is subtracted, so that earlier compiling does not enter
    // the numbers below.
    const std::uint64_t cellsBefore = cells.compileCount();
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    // 5.5 rows of time start six rows of the two-row pattern, so row 0 and row 1 each play three
    // times.
    rig.run(static_cast<int>(551.25 * 5.5));  // the pattern three times

    std::vector<std::string> lines = Rig::lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "a"), 3);
    // A broken cell is compiled (and reported) at each of its rows; the good one once.
    EXPECT_EQ(cells.compileCount() - cellsBefore, 1u + 3u + 3u);
    const int errors = [&] {
        Log::Reader reader(rig.engine.services()->log);
        int n = 0;
        for (int i = 0; i < reader.stored(); ++i)
            if (std::string(reader.line(i)).find("@[02:000]") != std::string::npos) ++n;
        return n;
    }();
    // The place in the message counts tracks from 1, so 02 is the broken cell on track 1 at row 0,
    // reported in each of the three passes.
    EXPECT_EQ(errors, 3);
    EXPECT_EQ(macro.compileCount(), 1u);

    // Another parameter binds new values without compiling; an edit compiles again.
    rig.effect(0, 2, 1, "2FF");
    rig.cell(0, 0, 0).formulas.insert(9, "send(\"b\")");
    // From 5.5 to 7.5 rows of time each of the two rows plays once more, so the edited cell and
    // both broken ones are met again.
    rig.run(static_cast<int>(551.25 * 2));
    lines = Rig::lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "m 255"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "b"), lines.end());
    EXPECT_EQ(macro.compileCount(), 1u);
    // One more compile for the new text of the good cell makes 2, and a fourth failed attempt for
    // each broken cell makes 4 and 4. The macro stays at 1, as its parameter changed and its text
    // did not.
    EXPECT_EQ(cells.compileCount() - cellsBefore, 2u + 4u + 4u);
}

}  // namespace
}  // namespace TQ
