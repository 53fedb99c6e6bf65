/*
 * Checks how a playback slot turns tempo, speed, rows per beat and sample rate into ticks and
 * rows, and how a table of 64 slots hands out channels. A slot first derives its lengths in
 * updateTiming; then for each frame advanceFrame reports the ticks and rows that start where the
 * slot stands, and advancePosition moves it on. The shortcuts quietFrames and stepBelow must give
 * the same frames and the same bits as that plain loop. In the table, claim sets a slot playing
 * and maps its channels, finish frees it or lets it ring out as ending, and release frees it and
 * unmaps the channels it still owns.
 */
#include "engine/core/PlaybackSlot.h"

#include "engine/model/Module.h"
#include "tests/engine/core/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace TQ::test {
namespace {

// The slot keeps a pointer to the environment and the environment one to the song, so a test
// changes the sample rate or the song's settings in place and the slot picks them up at its next
// updateTiming.
class PlaybackSlotTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared and destroyed in reverse: the environment
    // needs the song's pointer and the slot the environment's address, so this order must stay.
    std::unique_ptr<Module> song = newSong();
    SlotEnvironment environment{song.get(), 44100.0};
    PlaybackSlot slot{nullptr, 0, nullptr, &environment};
};

// A tick lasts 60000 / (|tempo| x rows per beat x speed) ms, here 60000 / (120 x 4 x 6) = 20.83 ms
// or 918.75 samples at 44100. The increment is rows per frame, tempo x rows per beat / (60 x
// rate), and carries the tempo's sign. Speed leaves it alone unless the song is speed-relative,
// where it is scaled by 6 / speed: at speed 3 it doubles to 0.000362812, while the tick length
// follows the usual formula.
TEST_F(PlaybackSlotTest, TimingFromTempoSpeedRowsPerBeatAndRate) {
    struct Case {
        double rate, tempo, speed;
        int rowsPerBeat;
        bool speedRelative;
        double msPerTick, samplesPerTick, increment;
    } cases[] = {
        {44100, 120, 6, 4, false, 20.833333333, 918.75, 0.000181406},  // 8 rows a second
        {48000, -60, 3, 4, false, 83.333333333, 4000, -0.0000833333},  // backwards, same lengths
        {44100, 120, 3, 4, true, 41.666666667, 1837.5, 0.000362812},   // speed-relative rows
        {96000, 512, 1, 8, false, 14.6484375, 1406.25, 0.000711111},
    };
    for (const Case& k : cases) {
        environment.sampleRate = k.rate;
        song->rowsPerQuarter = k.rowsPerBeat;
        song->speedMode = k.speedRelative;
        slot.tempo = k.tempo;
        slot.speed = k.speed;
        slot.updateTiming();
        EXPECT_NEAR(k.msPerTick, slot.msPerTick, 1e-6) << k.tempo;
        EXPECT_NEAR(k.samplesPerTick, slot.samplesPerTick, 1e-6) << k.tempo;
        EXPECT_NEAR(k.increment, slot.increment, 1e-9) << k.tempo;
    }
}

// A factor that is zero, negative where it may not be, or not a number must give an increment of
// exactly 0, so the slot stands still rather than taking on an infinite or NaN position.
TEST_F(PlaybackSlotTest, ZeroFactorsLeaveTheSlotStanding) {
    struct Case {
        const char* name;
        double rate, tempo, speed;
        int rowsPerBeat;
        double msPerTick, samplesPerTick;  // the tick lengths afterwards
    } cases[] = {
        // No sample rate yet: the tick lasts as long as ever, but counts no samples.
        {"no sample rate", 0, 120, 6, 4, 20.833333333, 0},
        // The tick lengths keep what they were (918.75 samples from the set-up below).
        {"tempo 0", 44100, 0, 6, 4, 20.833333333, 918.75},
        {"speed 0", 44100, 120, 0, 4, 20.833333333, 918.75},
        {"negative speed", 44100, 120, -6, 4, 20.833333333, 918.75},
        {"not a number", 44100, std::nan(""), 6, 4, 20.833333333, 918.75},
    };
    for (const Case& k : cases) {
        // Each case starts from valid timing again, because the expected tick lengths are the ones
        // left over from this set-up. Without it a case would inherit the lengths of the case
        // before, such as the 0 samples of the missing sample rate.
        environment.sampleRate = 44100;
        slot.tempo = 120;
        slot.speed = 6;
        slot.updateTiming();
        environment.sampleRate = k.rate;
        song->rowsPerQuarter = k.rowsPerBeat;
        slot.tempo = k.tempo;
        slot.speed = k.speed;
        slot.updateTiming();
        EXPECT_EQ(0.0, slot.increment) << k.name;
        EXPECT_NEAR(k.msPerTick, slot.msPerTick, 1e-6) << k.name;
        EXPECT_NEAR(k.samplesPerTick, slot.samplesPerTick, 1e-6) << k.name;
        // The slot is playing, so only the zero increment can hold it at 3.25. The comparison is
        // exact: no drift is allowed.
        slot.position = 3.25;
        slot.state = SlotState::playing;
        slot.advancePosition();
        EXPECT_EQ(3.25, slot.position) << k.name;
    }
    // A song without rows per beat keeps the slot's last one.
    environment.sampleRate = 44100;
    // The cases above left 4 rows per beat in the slot. A 0 from the song is passed over, so the
    // timing stays valid: 44100 x 60 / (120 x 4 x 6) = 918.75 samples.
    song->rowsPerQuarter = 0;
    slot.tempo = 120;
    slot.speed = 6;
    slot.updateTiming();
    EXPECT_EQ(4.0, slot.rowsPerBeat);
    EXPECT_NEAR(918.75, slot.samplesPerTick, 1e-9);
    // A slot of no engine has no sample rate and does not move.
    PlaybackSlot alone;
    alone.updateTiming();
    EXPECT_EQ(0.0, alone.increment);
    EXPECT_EQ(0.0, alone.samplesPerTick);
}

// setTempo holds the tempo to -512..512 and refreshes the increment itself, with no call to
// updateTiming. A negative time in the segment's second field marks it as untimed, so its own
// tempo of 200 gives way to the song's 133, yet its index 16 is still taken over.
TEST_F(PlaybackSlotTest, TempoIsClampedAndSegmentsWithoutATimeUseTheSongsTempo) {
    struct Case {
        TempoSegment segment;
        double tempo;
        int tempoIndex;
    } cases[] = {
        {{600, 0, 12}, 512, 12},
        {{-700, 3, 0}, -512, 0},
        {{90, 1.5, 40}, 90, 40},
        {{200, -1, 16}, 133, 16},  // not timed by a command: the song's tempo
    };
    song->tempo = 133;
    for (const Case& k : cases) {
        slot.setTempo(k.segment);
        EXPECT_EQ(k.tempo, slot.tempo);
        EXPECT_EQ(k.tempoIndex, slot.tempoIndex);
        EXPECT_NEAR(4 * k.tempo / (44100 * 60.0), slot.increment, 1e-12);
    }
}

// Runs the slot frame by frame as block processing does and notes where ticks and rows start.
struct FrameRun {
    std::vector<int> tickFrames;
    // Runs parallel to rows: entry i of one is the frame on which entry i of the other began.
    std::vector<int> rowFrames;
    std::vector<int> rows;
};

// Flags and row are read before advancePosition, so a frame reports the position it starts from,
// and frame 0 reports the first tick and row. Swapping the two calls would shift every start by
// one frame. The null channel list means no slot is ended here for having its channels off.
FrameRun play(PlaybackSlot& slot, int frames, int transportMode) {
    FrameRun run;
    for (int f = 0; f < frames; ++f) {
        const int flags = slot.advanceFrame(transportMode, nullptr);
        if (flags & SlotFlags::kNewTick) run.tickFrames.push_back(f);
        if (flags & SlotFlags::kNewRow) {
            run.rowFrames.push_back(f);
            run.rows.push_back(slot.rowIndex);
        }
        slot.advancePosition();
    }
    return run;
}

TEST_F(PlaybackSlotTest, TicksAndRowsFallOnTheirFrames) {
    slot.updateTiming();
    slot.state = SlotState::playing;
    slot.pattern = song->pattern(0);
    const FrameRun run = play(slot, 44100, 5);
    // 918.75 frames per tick: a tick starts on the first frame at or past each multiple.
    ASSERT_EQ(48u, run.tickFrames.size());
    // Tick k starts at k x 918.75 rounded up: 918.75 gives 919, 1837.5 gives 1838, and 4 x 918.75
    // = 3675 falls on a frame exactly. Tick 48 would start at frame 44100, just after the run,
    // which leaves 48 ticks.
    const std::vector<int> firstTicks = {0, 919, 1838, 2757, 3675, 4594, 5513, 6432, 7350};
    EXPECT_EQ(firstTicks, std::vector<int>(run.tickFrames.begin(), run.tickFrames.begin() + 9));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}), run.rows);
    EXPECT_EQ(5513, run.rowFrames[1]);
    EXPECT_EQ(38588, run.rowFrames[7]);  // 7 x 5512.5, rounded up

    // Without row sequencing (stopped, idle) only ticks move.
    PlaybackSlot idle{nullptr, 1, nullptr, &environment};
    idle.updateTiming();
    idle.state = SlotState::playing;
    // Six ticks are 5512.5 frames, so the seventh starts at 5513 and the eighth, at 6432, lies
    // beyond the 6000 frames.
    const FrameRun ticksOnly = play(idle, 6000, 0);
    EXPECT_EQ(7u, ticksOnly.tickFrames.size());
    EXPECT_TRUE(ticksOnly.rows.empty());
}

// The tick is the fraction above the floor times the speed, for negative positions too: -0.5 has
// floor -1 and fraction 0.5, so row -1, tick 3. A position beyond the int range gives the largest
// int as its row instead of overflowing.
TEST_F(PlaybackSlotTest, PositionsMovedBetweenFramesGiveTheirOwnRowAndTick) {
    // Jumps, loops and host positions move the position between frames, backwards too: each
    // frame's tick, and with row sequencing its row, are those of where the slot stands now.
    slot.setSpeed(6);
    struct Case {
        double position;
        int rowIndex;
        int tick;
    } cases[] = {
        {2.5, 2, 3},  {2.05, 2, 0},   {2.95, 2, 5},   {7.2, 7, 1}, {2.5, 2, 3},           {2.999999, 2, 5},
        {3.4, 3, 2},  {-0.5, -1, 3},  {-1.5, -2, 3},  {0.0, 0, 0}, {1e12, 2147483647, 0}, {3.4, 3, 2},
    };
    for (const Case& k : cases) {
        slot.position = k.position;
        slot.advanceFrame(0, nullptr);  // ticks only
        EXPECT_EQ(k.tick, slot.tick) << k.position;
        // The slot looks 1e-7 of a row ahead, so a sum that rounded to just under a boundary still
        // counts as having reached it. At 120 beats a minute a frame moves about 1.8e-4 of a row,
        // some 1800 times as much, so the nudge hardly shifts a start.
        const double at = k.position + 1e-7;
        EXPECT_DOUBLE_EQ((at - std::floor(at)) * 6, slot.tickPosition) << k.position;
    }
    // A second pass, now with row sequencing. The positions jump back and forth in the table, so a
    // row derived from the previous frame instead of the position would show up here.
    for (const Case& k : cases) {
        slot.position = k.position;
        slot.advanceFrame(4, nullptr);
        EXPECT_EQ(k.rowIndex, slot.rowIndex) << k.position;
    }
}

TEST_F(PlaybackSlotTest, QuietRunsLeaveTicksAndRowsOnTheirFrames) {
    // Song play steps the frames before a slot's next tick in one call: ticks and rows must
    // start on the frames the frame-by-frame step gives, and the position end the same, in
    // both directions and where a loop pulls the position back into its range.
    struct Case {
        const char* what;
        double tempo;
        std::uint8_t loopMode;
        double start;
        double speed = 6.0;
    } cases[] = {
        {"forward", 120, LoopMode::kNone, 0.0},
        {"backward", -120, LoopMode::kNone, 20.5},
        {"forward over the range's last row", 120, LoopMode::kRange, 7.7},
        {"forward from the range's first row", 120, LoopMode::kRange, 4.0},
        {"backward below the range's first row", -120, LoopMode::kRange, 4.3},
        {"backward from the range's last row", -120, LoopMode::kRange, 7.9},
        {"forward past the last row once", 120, LoopMode::kOnce, 7.7},
        {"backward past the first row once", -120, LoopMode::kOnce, 4.3},
        // Runs within a tick step on without the checks: they must stop where the checks would.
        {"forward at the highest tempo", 512, LoopMode::kNone, 0.0},
        {"forward at an uneven speed", 97, LoopMode::kNone, 0.25, 7.5},
        {"forward far into a long song", 133, LoopMode::kNone, 250000.6, 3.0},
        {"forward at one tick a row over the range's last row", 120, LoopMode::kRange, 6.9, 1.0},
    };
    for (const Case& k : cases) {
        // Both modes sequence rows without wrapping them at the pattern length; that wrap belongs
        // to mode 5.
        for (int mode : {3, 4}) {
            SCOPED_TRACE(std::string(k.what) + ", mode " + std::to_string(mode));
            auto prepare = [&](PlaybackSlot& s) {
                s.tempo = k.tempo;
                s.speed = k.speed;
                s.range.loopMode = k.loopMode;
                s.range.firstRow = 4;
                s.range.lastRow = 7;
                s.position = k.start;
                // A backward slot starts as if it stood one row higher, so that its first frame
                // steps down into the starting row: 20.5 begins with row 21 and enters row 20.
                s.row = static_cast<int>(k.start) + (k.tempo < 0 ? 1 : 0);
                s.updateTiming();
                s.state = SlotState::playing;
                s.pattern = song->pattern(0);
            };
            PlaybackSlot byFrameSlot{nullptr, 0, nullptr, &environment};
            PlaybackSlot quick{nullptr, 1, nullptr, &environment};
            prepare(byFrameSlot);
            prepare(quick);
            const FrameRun byFrame = play(byFrameSlot, 44100, mode);
            FrameRun run;
            for (int f = 0; f < 44100; ++f) {
                // quietFrames has already moved the slot over the frames it returns, so f must
                // skip the same number. A shorter run than possible does no harm, since the frame
                // after it takes the ordinary step; a run that is too long would pass over a
                // tick's first frame and the lists would differ.
                f += quick.quietFrames(mode, 44100 - f);
                // The quiet run may take all the frames that were left; one more step would put
                // the slot a frame beyond the other.
                if (f == 44100) break;
                const int flags = quick.advanceFrame(mode, nullptr);
                if (flags & SlotFlags::kNewTick) run.tickFrames.push_back(f);
                if (flags & SlotFlags::kNewRow) run.rowFrames.push_back(f);
                quick.advancePosition();
            }
            // Keeps the comparison from passing on two lists that hold no row change.
            EXPECT_GE(byFrame.rowFrames.size(), 2u) << "the run crosses a row";
            EXPECT_EQ(byFrame.tickFrames, run.tickFrames);
            EXPECT_EQ(byFrame.rowFrames, run.rowFrames);
            // Compared exactly, not within a tolerance: a difference in the last bit could grow
            // over a long song until a tick falls on another frame.
            EXPECT_EQ(byFrameSlot.position, quick.position);
            EXPECT_EQ(byFrameSlot.tickPosition, quick.tickPosition);
        }
    }
}

TEST(StepBelowTest, EndsWhereTheFrameByFrameSumEnds) {
    // The frames taken at once must end on the very bits the serial sum gives, where sums round
    // as ties, cross into the next binade, add less than half a unit, or start at or below 0.
    const auto serial = [](double& moved, double& started, double step, double bound, int count) {
        int ran = 0;
        // The reference: steps while moved is below the bound, at most count times, and leaves in
        // started the position before the last step. With 1.5, step 0.125 and bound 2.0 it runs 4
        // steps, ends on 2.0 itself and leaves started at 1.875.
        for (; ran < count && moved < bound; ++ran) {
            started = moved;
            moved += step;
        }
        return ran;
    };
    // The ties rule out a product of step and count. From 1.0, half a unit rounds back to 1.0 each
    // time, so all 4096 steps run without moving; one and a half units round to the even
    // neighbour, so each step moves two units.
    struct Case {
        const char* what;
        double moved, step, bound;
        int count;
    } cases[] = {
        {"a tick's frames at 120 beats a minute", 37.25, 1.0 / 5512.5, 37.4166666, 4096},
        {"across the binade at 64", 63.99, 1.0 / 5512.5, 64.02, 4096},
        {"across several binades", 0.001, 0.0003, 3.0, 20000},
        {"a step of exactly half a unit (ties)", 1.0, 0x1p-53, 2.0, 4096},
        {"a step of one and a half units (ties)", 1.0, 3 * 0x1p-53, 2.0, 4096},
        {"a step below half a unit (no movement)", 1.0, 0x1p-55, 2.0, 300},
        {"far into a long song", 250000.6, 1.0 / 7350.0, 250000.9, 8192},
        {"from 0", 0.0, 1.0 / 5512.5, 0.01, 100},
        {"from below 0", -0.5, 0.001, 0.25, 2000},
        {"a bound already passed", 5.0, 0.001, 4.0, 100},
        {"no frames allowed", 5.0, 0.001, 6.0, 0},
        {"a bound on the binade's edge", 1.5, 0.125, 2.0, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The -7.0 shows whether started was touched: when no step runs, because the bound is
        // passed or the count is 0, it must stay as it was.
        double a = k.moved, aStarted = -7.0, b = k.moved, bStarted = -7.0;
        EXPECT_EQ(serial(a, aStarted, k.step, k.bound, k.count), stepBelow(b, bStarted, k.step, k.bound, k.count));
        EXPECT_EQ(a, b);
        EXPECT_EQ(aStarted, bStarted);
    }
    // Steps of arbitrary bits from positions of arbitrary bits (a fixed sequence).
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    // An xorshift generator: the fixed, nonzero start makes the values repeatable, while a state
    // of 0 would yield nothing but zeros.
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 2000; ++i) {
        // Shifting by 11 leaves 53 bits, which a double holds exactly, and ldexp then spreads them
        // over many binades: positions below 2^19, steps below 2^-6 and down to far smaller ones.
        const double moved = std::ldexp(static_cast<double>(next() >> 11), -53 + static_cast<int>(next() % 24) - 4);
        const double step = std::ldexp(static_cast<double>(next() >> 11), -53 - 6 - static_cast<int>(next() % 40));
        // The bound lies up to 4999 steps ahead and the count goes up to 5999, so either may end
        // the run. A factor of 0 puts the bound on the start, where no step may run.
        const double bound = moved + step * static_cast<double>(next() % 5000);
        const int count = static_cast<int>(next() % 6000);
        double a = moved, aStarted = 0.0, b = moved, bStarted = 0.0;
        ASSERT_EQ(serial(a, aStarted, step, bound, count), stepBelow(b, bStarted, step, bound, count))
            << moved << " + " << step;
        ASSERT_EQ(a, b) << moved << " + " << step;
        ASSERT_EQ(aStarted, bStarted) << moved << " + " << step;
    }
}

// Mode 5 takes the row modulo the pattern's length, here 4: 5.5 gives row 1 and 258.2 gives row 2.
// 3.9999999 already counts as row 4 through the small look-ahead and wraps to 0. Mode 4 keeps row
// 5.
TEST_F(PlaybackSlotTest, RowsWrapAtThePatternLengthInPatternPlayback) {
    song->pattern(4)->setRowCount(4);
    slot.pattern = song->pattern(4);
    slot.state = SlotState::playing;
    struct Case {
        double position;
        int mode;
        int rowIndex;
    } cases[] = {{5.5, 5, 1}, {3.9999999, 5, 0}, {5.5, 4, 5}, {258.2, 5, 2}};
    for (const Case& k : cases) {
        // No case expects row -1, so each one must report a new row, whatever the case before left
        // behind.
        slot.rowIndex = -1;
        slot.position = k.position;
        EXPECT_NE(0, slot.advanceFrame(k.mode, nullptr) & SlotFlags::kNewRow) << k.position;
        EXPECT_EQ(k.rowIndex, slot.rowIndex) << k.position;
    }
}

TEST_F(PlaybackSlotTest, LoopingSlotsStayNearTheirRowRange) {
    slot.range.loopMode = LoopMode::kRange;
    slot.range.firstRow = 4;
    slot.range.lastRow = 7;
    struct Case {
        double before, after;
    } cases[] = {{1.0, 3.9}, {2.99, 3.9}, {3.5, 3.5}, {9.0, 9.0}, {9.5, 7.1}};
    for (const Case& k : cases) {
        slot.position = k.before;
        slot.advanceFrame(5, nullptr);
        EXPECT_DOUBLE_EQ(k.after, slot.position) << k.before;
    }
    // Playing backwards below the first row wraps to the last rows.
    slot.state = SlotState::playing;
    slot.tempo = -120;
    slot.updateTiming();
    slot.row = 3;
    slot.position = 3.99;
    slot.advancePosition();
    // The range has 7 - 4 + 1 = 4 rows, so the wrap adds 4 to the ordinary step and keeps the
    // fraction. With kOnce the slot just runs on below the range.
    EXPECT_NEAR(3.99 + slot.increment + 4, slot.position, 1e-12);
    slot.range.loopMode = LoopMode::kOnce;
    slot.position = 3.99;
    slot.advancePosition();
    EXPECT_NEAR(3.99 + slot.increment, slot.position, 1e-12);
}

// Going down, a slot enters a row at its last tick and reaches tick 0 at the end. The row numbers
// change on entry, but kNewRow waits for tick 0: at 9.99 the row is already 9 and only kNewTick is
// set; at 9.1 both flags are.
TEST_F(PlaybackSlotTest, BackwardsARowStepsDownOnTheRowsFirstTick) {
    slot.tempo = -120;
    slot.speed = 6;
    slot.state = SlotState::playing;
    slot.row = 10;
    slot.rowIndex = 10;
    slot.tick = 1;
    slot.position = 9.99;  // tick 5 of row 9: a new row and a new tick, not the row's first tick
    EXPECT_EQ(SlotFlags::kNewTick, slot.advanceFrame(5, nullptr));
    EXPECT_EQ(9, slot.rowIndex);
    EXPECT_EQ(9, slot.row);
    slot.position = 9.1;  // tick 0 of the row
    EXPECT_EQ(SlotFlags::kNewTick | SlotFlags::kNewRow, slot.advanceFrame(5, nullptr));
}

TEST_F(PlaybackSlotTest, APlayingSlotWithAllItsChannelsOffEndsOnItsNextRow) {
    std::array<Channel, 64> live;
    for (auto& c : live) c.active = 2;  // muted
    slot.state = SlotState::playing;
    slot.pattern = song->pattern(0);
    slot.range = {10, 0, 12, 63, 0, 0};
    EXPECT_FALSE(slot.hasActiveChannel(live.data()));
    live[40].active = 1;  // outside the slot's channels
    EXPECT_FALSE(slot.hasActiveChannel(live.data()));
    // Counts as active like 1 does; the muted value 2 does not. Only channels 10 to 12 matter to
    // this slot, which is why channel 40 above made no difference.
    live[11].active = 3;
    EXPECT_TRUE(slot.hasActiveChannel(live.data()));
    live[11].active = 2;
    // The check is made as the new row starts: with every channel in the range off, the slot turns
    // to ending and lets go of its pattern, so it plays no more rows.
    slot.advanceFrame(5, live.data());
    EXPECT_EQ(SlotState::ending, slot.state);
    EXPECT_EQ(nullptr, slot.pattern);
}

// A slot is matched by its whole range, so an equal request gets the slot already playing it.
// Otherwise claim needs a slot that is free or ending and returns null when there is none; a
// playing slot is not taken for a different request.
TEST(SlotTableTest, ClaimTakesAFreeSlotAndRefusesWhenAllPlay) {
    SlotTable table;
    table.resetTable();  // slot 0 plays every channel
    const SlotRange request{2, 0, 3, 15, 7, LoopMode::kOnce};
    PlaybackSlot* first = table.claim(request);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, first->slotNumber);
    EXPECT_EQ(SlotState::playing, first->state);
    EXPECT_EQ(request, first->range);
    EXPECT_EQ(1, table.channelMap[2]);
    EXPECT_EQ(1, table.channelMap[3]);
    EXPECT_EQ(0, table.channelMap[4]);
    // The same request again takes over the slot that plays it.
    EXPECT_EQ(first, table.claim(request));

    // Slots are handed out in ascending order, so slot i gets channel i, which the steps on slot 9
    // below rely on. Channels 2 and 3 pass from slot 1 to their new slots, yet slot 1 goes on
    // playing.
    for (int i = 2; i < SlotTable::kSlots; ++i)
        ASSERT_NE(nullptr, table.claim({static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(i), 1, 0, 1}));
    EXPECT_EQ(nullptr, table.claim({40, 0, 41, 1, 0, 3})) << "64 slots play";

    // An ending slot is taken over, its channels handed on.
    table[9].state = SlotState::ending;
    PlaybackSlot* taken = table.claim({40, 0, 41, 1, 0, 3});
    ASSERT_NE(nullptr, taken);
    EXPECT_EQ(9, taken->slotNumber);
    EXPECT_EQ(SlotTable::kNoSlot, table.channelMap[9]) << "slot 9's old channel is let go";
    EXPECT_EQ(9, table.channelMap[40]);
}

// The table is not reset first, so slot 0 is still free and gets claimed. Releasing it leaves it
// playing, whereas another slot goes back to its idle state: row -1, loops armed and its channels
// unmapped.
TEST(SlotTableTest, FreeSlotZeroIsPreferredAndReleaseNeverFreesIt) {
    SlotTable table;
    PlaybackSlot* first = table.claim({0, 0, 5, 31, 0, 1});
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(0, first->slotNumber);
    table.release(*first);
    EXPECT_EQ(SlotState::playing, first->state) << "slot 0 belongs to the transport";

    PlaybackSlot* second = table.claim({6, 0, 8, 31, 0, 1});
    ASSERT_EQ(1, second->slotNumber);
    second->rowIndex = 12;
    second->loops[3].state = LoopState::atEnd;
    // The map, not the slot's range, says who owns a channel. If release cleared channels 6 to 8
    // blindly, it would cut off slot 5.
    table.channelMap[8] = 5;  // another slot took channel 8 meanwhile
    table.release(*second);
    EXPECT_EQ(SlotState::free, second->state);
    EXPECT_EQ(-1, second->rowIndex);
    EXPECT_EQ(LoopState::armed, second->loops[3].state);
    EXPECT_EQ(SlotTable::kNoSlot, table.channelMap[6]);
    EXPECT_EQ(5, table.channelMap[8]) << "only its own channels are unmapped";
}

TEST(SlotTableTest, FinishFreesASilentSlotAtOnceAndLetsASoundingOneEnd) {
    SlotTable table;
    // Slot 0 is now in use, so the claims below get slot 1, which release is able to free.
    table.resetTable();
    PlaybackSlot* slot = table.claim({1, 0, 2, 9, 0, 1});
    table.finish(*slot);
    EXPECT_EQ(SlotState::free, slot->state) << "no voices and quiet strips";
    EXPECT_EQ(SlotTable::kNoSlot, table.channelMap[1]);

    slot = table.claim({1, 0, 2, 9, 0, 1});
    // Voices are indexed by channel. A meter above zero counts as sound, so finish must leave the
    // slot ending and its tail audible instead of freeing it.
    slot->voices[2].processor()->meters[1] = 0.25f;  // channel 2 still rings
    table.finish(*slot);
    EXPECT_EQ(SlotState::ending, slot->state);
    table.finish(*slot);  // only a playing slot finishes
    EXPECT_EQ(SlotState::ending, slot->state);
    table.release(*slot);
    EXPECT_EQ(SlotState::free, slot->state);

    // Only what plays is ended: slot 0 goes to ending, while slot 1, already free, must not be
    // turned back into an ending slot.
    table.stopAll();
    EXPECT_EQ(SlotState::ending, table[0].state);
    EXPECT_EQ(SlotState::free, table[1].state);
}

TEST(SlotTableTest, InitSlotsTimesEverySlotAndResetsTheTable) {
    SlotTable table;
    auto song = newSong();
    // Set before initSlots, since that call computes each slot's timing.
    table.environment = {song.get(), 44100};
    // The tempo is held to 512 here too, so a tick lasts 60000 / (4 x 512 x 3) = 9.765625 ms. Free
    // slots are timed along with slot 0, which alone starts out playing, over all 64 channels.
    table.initSlots(900, 3);
    for (int i = 0; i < SlotTable::kSlots; ++i) {
        EXPECT_EQ(512, table[i].tempo);
        EXPECT_EQ(3, table[i].speed);
        EXPECT_NEAR(60000.0 / (4 * 512 * 3), table[i].msPerTick, 1e-9);
        EXPECT_EQ(i == 0 ? SlotState::playing : SlotState::free, table[i].state);
    }
    for (int c = 0; c < 64; ++c) EXPECT_EQ(0, table.channelMap[c]);
    EXPECT_EQ((SlotRange{0, 0, 63, 255, 0, 0}), table[0].range);
}

TEST_F(PlaybackSlotTest, PlayedCellsAreRecorded) {
    TriggerLog& log = TriggerLog::instance();
    // The log is one instance shared by the whole process, so entries from earlier tests would
    // upset the count and the indexes below.
    log.clear();
    song->pattern(7)->label = "";
    slot.pattern = song->pattern(7);
    setEffect(*song, 7, 3, 5, "A03");
    const DUVorudRow& cell = song->pattern(7)->trackAt(3).cellAt(5);
    slot.playCell(3, song.get(), 100, 0, cell, -1);
    // Channel 64 is the last one accepted, one past the 64 pattern channels; 65 records nothing. A
    // pattern number of 0 or more is logged as given, in place of the slot's own.
    slot.playCell(64, song.get(), 7, 0, cell, 2);
    slot.playCell(65, song.get(), 7, 0, cell, 2);  // no such voice list
    ASSERT_EQ(2, log.size());
    EXPECT_EQ(3, log[0].channel);
    EXPECT_EQ(100, log[0].frame);
    EXPECT_EQ(7, log[0].pattern) << "-1: the slot's pattern";
    // No argument carries the row and slot.row was not set, so the 5 is worked out from the cell
    // itself.
    EXPECT_EQ(5, log[0].row);
    EXPECT_EQ('A', log[0].effect.command);
    // The log keeps the cell's address, not a copy, so an entry can be followed only as long as
    // the pattern's cells stay where they are.
    EXPECT_EQ(&cell, log[0].cell);
    EXPECT_EQ(64, log[1].channel);
    EXPECT_EQ(2, log[1].pattern);
    EXPECT_FALSE(slot.updateChannel(3, song.get(), 0, 64)) << "nothing sounds without voices";
}

// The text is added after what the buffer already holds, with pattern and row padded to three
// digits. A slot without a pattern leaves the buffer as it was.
TEST_F(PlaybackSlotTest, StatusTextNamesPatternAndRow) {
    char text[16] = "Rows";
    slot.appendStatus(text, sizeof text);
    EXPECT_STREQ("Rows", text) << "no pattern, nothing to show";
    slot.pattern = song->pattern(3);
    slot.row = 12;
    slot.appendStatus(text, sizeof text);
    EXPECT_STREQ("Rows 003:012", text);
    song->pattern(3)->label = "Chorus";
    slot.appendStatus(text, sizeof text);
    EXPECT_STREQ("Rows 003:012 Ch", text) << "cut at the end of the buffer";
}

}  // namespace
}  // namespace TQ::test
