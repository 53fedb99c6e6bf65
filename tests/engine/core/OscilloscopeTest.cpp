// The view's oscilloscope as the engine fills it: a block's trace lands at the sample positions
// the block spans, clamped and bounded, and pattern playback writes the sounding channel's levels
// and pitch while a silent channel stays empty.
#include "engine/core/Engine.h"
#include "engine/core/Oscilloscope.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>

namespace TQ::test {
namespace {

float level(const Oscilloscope& s, int channel, int index) { return s.rings[channel].samples.get()[index]; }
float pitch(const Oscilloscope& s, int channel, int index) {
    return s.rings[channel].samples.get()[Oscilloscope::kPitchOffset + index];
}

TEST(OscilloscopeWrites, ABlockWritesItsLevelsAndPitchesOverTheSamplesItSpans) {
    const struct {
        const char* what;
        double from, to, level, pitch;
        int first, last;  // the sample positions written (rowSize 6)
        float byte, written, peak;
    } cases[] = {
        {"half a row", 1.5, 2.0, 0.5, 60.25, 9, 12, 127.0f, 60.25f, 0.5f},
        {"a jump back writes where it arrived", 10.0, 2.0, 0.25, 48.0, 12, 12, 63.0f, 48.0f, 0.25f},
        {"over full scale", 0.0, 0.1, 4.0, 130.0, 0, 0, 255.0f, 120.0f, 1.0f},
        {"a level that is not a number is silence", 3.0, 3.2, NAN, NAN, 18, 19, 0.0f, -1.0f, 0.0f},
        {"a long block writes its last samples only", 0.0, 100.0, 0.5, 10.0, 600 - 255, 600, 127.0f, 10.0f, 0.5f},
        {"past the last row", 300.0, 301.0, 0.5, 10.0, 1535, 1535, 127.0f, 10.0f, 0.5f},
    };
    for (const auto& c : cases) {
        auto scope = std::make_unique<Oscilloscope>();
        Oscilloscope::BlockTrace trace;
        trace.from = c.from;
        trace.to = c.to;
        trace.levels[3] = static_cast<float>(c.level);
        trace.pitches[3] = static_cast<float>(c.pitch);
        trace.pitches[4] = -1.0f;
        scope->writeBlock(trace);
        EXPECT_EQ(level(*scope, 3, c.first), c.byte) << c.what;
        EXPECT_EQ(level(*scope, 3, c.last), c.byte) << c.what;
        EXPECT_EQ(pitch(*scope, 3, c.last), c.written) << c.what;
        if (c.first > 0) {
            EXPECT_EQ(pitch(*scope, 3, c.first - 1), 0.0f) << c.what << ": nothing before";
        }
        EXPECT_EQ(pitch(*scope, 3, c.last + 1), 0.0f) << c.what << ": nothing after";
        EXPECT_EQ(pitch(*scope, 4, c.last), -1.0f) << c.what;
        EXPECT_FLOAT_EQ(scope->peak, c.peak) << c.what;
        EXPECT_EQ(scope->playRow * scope->rowSize + scope->playSample, c.last) << c.what;
    }
    auto scope = std::make_unique<Oscilloscope>();
    Oscilloscope::BlockTrace broken;
    broken.from = NAN;
    broken.levels[0] = 1.0f;
    scope->writeBlock(broken);
    EXPECT_EQ(scope->playRow, -1);  // a position that is not a number writes nothing
    EXPECT_EQ(scope->peak, 0.0f);
}

// Resident pages of this process, in KiB.
long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A clear zeroes every level and pitch a block or the view's worker wrote, and no more: the view
// resets its rings at every mode and row height change, and 64 rings cleared whole would back
// 32 MiB with memory for a song that used none of it.
TEST(OscilloscopeWrites, AClearZeroesWhatWasWrittenAndBacksNothingElse) {
    auto scope = std::make_unique<Oscilloscope>();
    Oscilloscope::BlockTrace trace;
    trace.from = 2.0;
    trace.to = 3.0;
    trace.levels[5] = 1.0f;
    trace.pitches[5] = 60.0f;
    scope->writeBlock(trace);
    // The worker's render of channel 7's first 16 rows.
    scope->markWritten(7, 16 * scope->rowSize);
    scope->rings[7].samples.get()[16 * scope->rowSize - 1] = 200.0f;
    ASSERT_EQ(level(*scope, 5, 18), 255.0f);
    const long before = residentKiB();
    scope->reset();
    EXPECT_LT(residentKiB() - before, 4096) << "the clear backed the rings nothing wrote";
    EXPECT_EQ(level(*scope, 5, 18), 0.0f);
    EXPECT_EQ(pitch(*scope, 5, 18), 0.0f);
    EXPECT_EQ(level(*scope, 7, 16 * scope->rowSize - 1), 0.0f);
    EXPECT_EQ(scope->rings[5].readIndex, -1);
    // Out-of-range channels and ends are ignored or held to the levels' half.
    scope->markWritten(-1, 10);
    scope->markWritten(64, 10);
    scope->markWritten(0, 1 << 30);
    EXPECT_EQ(scope->rings[0].written, Oscilloscope::kPitchOffset);
}

TEST(OscilloscopeWrites, PatternPlaybackFillsTheSoundingChannelAndLeavesASilentOneEmpty) {
    SongRig rig(48000.0f);
    makeSine(rig.song(), 1, 100, 20, 48000.0);
    note(rig.song(), 0, 60);
    rig.engine.settleMasterLevels();
    auto scope = std::make_unique<Oscilloscope>();
    rig.engine.setOscilloscope(scope.get());
    ASSERT_TRUE(rig.engine.playPattern(0, 0, 0));
    rig.run(48000 / 4, 480);  // a quarter second: a row and more at tempo 120, speed 6
    rig.engine.setOscilloscope(nullptr);
    rig.engine.stop();
    ASSERT_GE(scope->playRow, 1);
    float loudest = 0.0f;
    int pitched = 0;
    for (int i = 0; i < scope->rowSize * (scope->playRow + 1); ++i) {
        loudest = std::max(loudest, level(*scope, 0, i));
        if (pitch(*scope, 0, i) == 60.0f) ++pitched;
        ASSERT_EQ(level(*scope, 20, i), 0.0f) << i;
    }
    EXPECT_GT(loudest, 0.0f);
    EXPECT_GT(pitched, 0);
    EXPECT_GT(scope->peak, 0.0f);
    EXPECT_LE(scope->peak, 1.0f);
}

}  // namespace
}  // namespace TQ::test
