// The audio settings' test tone: its sound, its cut and its state.
#include "host/TestTone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace TQ::Host {
namespace {

// Plays the tone into two channels block by block; answers what the device would hear.
struct Played {
    std::vector<float> left, right;
};
void playBlocks(TestTone& tone, Played& out, int frames, int block = 480) {
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    for (int done = 0; done < frames; done += block) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        float* channels[] = {l.data(), r.data()};
        tone.render(channels, 2, block);
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
    }
}
const auto direct = [](const std::function<void()>& f) { f(); };

float peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float p = 0.0f;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

TEST(TestToneSound, OneSecondOf440HzPeakingNearMinus6dBFSOnEveryChannel) {
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        TestTone tone;
        tone.press(rate, direct);
        EXPECT_EQ(TestTone::state(), TestTone::kPlaying);
        Played p;
        playBlocks(tone, p, static_cast<int>(rate) + 4800);
        EXPECT_NEAR(20.0 * std::log10(peak(p.left)), -6.02, 0.05);
        EXPECT_EQ(p.left, p.right);
        // Sound for one second, silence after it.
        EXPECT_GT(peak(p.left, static_cast<std::size_t>(0.7 * rate), static_cast<std::size_t>(0.8 * rate)), 0.2f);
        EXPECT_EQ(peak(p.left, static_cast<std::size_t>(rate)), 0.0f);
        // 440 Hz: 880 sign changes a second, counted over the steady middle.
        int crossings = 0;
        const auto from = static_cast<std::size_t>(0.2 * rate), to = static_cast<std::size_t>(0.7 * rate);
        for (std::size_t i = from + 1; i < to; ++i) crossings += (p.left[i - 1] < 0) != (p.left[i] < 0);
        EXPECT_NEAR(crossings, 440, 2);
        // The tone ended: the main window's upkeep runs again.
        EXPECT_EQ(TestTone::state(), TestTone::kIdle);
    }
}

TEST(TestToneSound, ASecondPressSilencesWithinAnEighthOfTheRest) {
    const double rate = 48000.0;
    TestTone tone;
    tone.press(rate, direct);
    Played p;
    playBlocks(tone, p, 14400);  // 0.3 s
    tone.press(rate, direct);
    EXPECT_EQ(TestTone::state(), TestTone::kFading);
    playBlocks(tone, p, 38400);
    const std::size_t rest = 48000 - 14400, eighth = rest / 8;
    EXPECT_GT(peak(p.left, 14400, 14400 + 480), 0.4f);  // no click to silence at the press
    EXPECT_EQ(peak(p.left, 14400 + eighth), 0.0f);
    // The fade's ramp: a quarter of the way through the eighth, at most 1 - 1/32 of full.
    EXPECT_LE(peak(p.left, 14400 + eighth / 4 * 3, 14400 + eighth), 0.5f * (1.0f - 0.75f / 8.0f) + 1e-4f);
    EXPECT_EQ(TestTone::state(), TestTone::kIdle);
}

TEST(TestToneSound, PressesAfterACutOrWithoutADeviceFollowTheStates) {
    TestTone tone;
    // No open device: nothing to play, the state stays idle.
    tone.press(0.0, direct);
    EXPECT_EQ(TestTone::state(), TestTone::kIdle);
    EXPECT_FALSE(tone.playing());
    // A press while the cut tone still runs starts a new tone.
    tone.press(48000.0, direct);
    tone.press(48000.0, direct);
    EXPECT_EQ(TestTone::state(), TestTone::kFading);
    tone.press(48000.0, direct);
    EXPECT_EQ(TestTone::state(), TestTone::kPlaying);
    Played p;
    playBlocks(tone, p, 4800 * 3);
    EXPECT_GT(peak(p.left), 0.1f);
    // Stopping drops it at once.
    tone.stop(direct);
    EXPECT_EQ(TestTone::state(), TestTone::kIdle);
    EXPECT_FALSE(tone.playing());
}

TEST(TestToneSound, TheSwapAndTheCutHappenUnderTheAudioLock) {
    TestTone tone;
    int locked = 0;
    const auto counting = [&](const std::function<void()>& f) {
        ++locked;
        f();
    };
    tone.press(48000.0, counting);
    const int afterStart = locked;
    EXPECT_GE(afterStart, 1);
    tone.press(48000.0, counting);
    EXPECT_EQ(TestTone::state(), TestTone::kFading);
    EXPECT_GT(locked, afterStart);
    tone.stop(direct);
}

}  // namespace
}  // namespace TQ::Host
