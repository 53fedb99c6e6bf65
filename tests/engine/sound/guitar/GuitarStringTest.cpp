// The guitar string and its building blocks: fixed-capacity containers, fractional delay lines
// with their crossfade, the two loop filters, the loop gain and the actions a string takes.
#include "engine/sound/guitar/GuitarString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace TQ::GuitarParts {
namespace {

using String = StringT<float>;

TEST(GuitarContainers, APushToAFullVectorLeavesItUnchanged) {
    Vector<int> v(3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(v.push(i + 1));
    EXPECT_FALSE(v.push(9));
    ASSERT_EQ(v.count(), 3u);
    EXPECT_EQ(v[2], 3);
    v.clear();  // the elements in use go back to zero, the count stays
    EXPECT_EQ(v.count(), 3u);
    EXPECT_EQ(v[0], 0);
    Vector<int> small(2);
    small.push(7);
    v.assign(small);
    EXPECT_EQ(v.count(), 1u);
    EXPECT_EQ(v[0], 7);
}

TEST(GuitarContainers, TheThirtyThirdActionOfABlockIsIgnored) {
    String s;
    String::Action a;
    for (int i = 0; i < String::kActions; ++i) EXPECT_TRUE(s.queue(a)) << i;
    EXPECT_FALSE(s.queue(a));
    EXPECT_EQ(s.actions.count(), 32u);
}

// The line read `d` samples behind a sine written into it gives the sine d samples ago, for
// whole and fractional delays.
TEST(GuitarDelayLine, FractionalDelaysReadTheSignalThatManySamplesAgo) {
    const double w = 2.0 * std::numbers::pi * 0.01;
    for (double d : {3.0, 7.25, 50.5, 199.9, 1000.33}) {
        Delay<float>::BufferT<double> line(4096);
        for (int i = 0; i < 2000; ++i) line.push(std::sin(w * i));
        ASSERT_TRUE(line.setDelay(d));
        double worst = 0.0;
        for (int i = 2000; i < 2200; ++i) {
            worst = std::max(worst, std::fabs(line.read() - std::sin(w * (i - d))));
            line.push(std::sin(w * i));
        }
        EXPECT_LT(worst, 1e-6) << d;
    }
}

TEST(GuitarDelayLine, ADelayTheLineCannotHoldIsIgnoredAndResizingToTheSameSizeChangesNothing) {
    Delay<float>::BufferT<double> line(100);
    for (int i = 0; i < 100; ++i) line.push(i);
    ASSERT_TRUE(line.setDelay(10.0));
    EXPECT_FALSE(line.setDelay(500.0));
    EXPECT_EQ(line.delay(), 10.0);
    line.resize(100);
    EXPECT_EQ(line.readAt(42), 42.0);
    line.resize(50);
    EXPECT_EQ(line.size(), 50);
    EXPECT_EQ(line.readAt(42), 0.0);
}

TEST(GuitarDelayLine, ALaterDelayFadesInOverOneHundredSamples) {
    Delay<float>::BufferD<double> line(1024);
    for (int i = 0; i < 1024; ++i) line.push(i < 512 ? 0.0 : 1.0);  // old half 0, new half 1
    // First position: 10 behind (reads ones); the next: 900 behind (reads zeros).
    ASSERT_TRUE(line.setDelay(10.0));
    ASSERT_TRUE(line.setDelay(900.0));
    std::vector<double> out;
    for (int i = 0; i < 120; ++i) {
        out.push_back(line.read());
        line.push(1.0);
    }
    EXPECT_NEAR(out[0], 1.0, 1e-9);
    EXPECT_NEAR(out[50], 0.5, 0.02);
    EXPECT_NEAR(out[99], 0.01, 0.02);
    EXPECT_NEAR(out[110], 0.0, 1e-9);
    for (int i = 1; i < 100; ++i) EXPECT_LE(out[i], out[i - 1] + 1e-12) << i;
}

TEST(GuitarFilters, SettingsOutsideZeroToOneAreIgnoredAndNewFiltersPassUnchanged) {
    FIR3<float> fir;
    LPF<float> lpf;
    EXPECT_FALSE(fir.isActive());
    EXPECT_FALSE(lpf.isActive());
    EXPECT_EQ(lpf.process(0.25f), 0.25f);
    for (float bad : {-0.1f, 1.5f, NAN}) {
        fir.set(bad);
        lpf.set(bad);
        EXPECT_FALSE(fir.isActive()) << bad;
        EXPECT_FALSE(lpf.isActive()) << bad;
    }
    fir.set(0.5f);
    EXPECT_FLOAT_EQ(fir.c1, 0.75f);
    EXPECT_FLOAT_EQ(fir.c0, 0.125f);
    lpf.set(0.25f);
    lpf.y1 = NAN;
    EXPECT_EQ(lpf.process(1.0f), 0.0f);  // a NaN clears the memory
    EXPECT_EQ(lpf.y1, 0.0f);
}

// The low-pass's phase delay matches the delay of a sine through it.
TEST(GuitarFilters, TheLowPassPhaseDelayIsTheDelayASineTakesThroughIt) {
    for (float a : {0.2f, 0.5f, 0.9f})
        for (double f : {110.0, 880.0, 3000.0}) {
            LPF<float> lpf;
            lpf.set(a);
            const double rate = 88200.0, w = 2.0 * std::numbers::pi * f / rate;
            // Steady state: y = |H| sin(w (n - D)); solve D from the response at a zero crossing.
            const std::complex<double> h = static_cast<double>(a) / (1.0 - (1.0 - a) * std::polar(1.0, -w));
            EXPECT_NEAR(lpf.phaseDelay(f, rate), -std::arg(h) / w, 1e-5) << a << " " << f;
        }
}

TEST(GuitarString, LoopGainSettingsZeroAndTopGiveExactlyZeroAndOne) {
    String s;
    float settings[kStringSettings] = {0, 80, 0, 0, 0, 127, 112, 24};
    s.setParameters(settings, false);
    EXPECT_EQ(s.gainCurrent, 0.0f);
    settings[kResonance] = 127;
    s.setParameters(settings, false);
    EXPECT_EQ(s.gainCurrent, 1.0f);
}

TEST(GuitarString, ReleaseVelocitiesZeroAndTopKeepOrStopTheLoopGain) {
    String s;
    const float settings[kStringSettings] = {0, 80, 124, 0, 0, 127, 112, 24};
    s.setParameters(settings, false);
    const float before = s.gainTarget;
    s.release(0, settings);
    EXPECT_EQ(s.gainTarget, before);
    EXPECT_FLOAT_EQ(s.filterTarget, 40.0f / 127.0f);
    s.release(127, settings);
    EXPECT_EQ(s.gainTarget, 0.0f);
    // The ringing dies within the glide.
    float mix[4096] = {};
    for (int b = 0; b < 4; ++b) s.process(mix, 4096);
    EXPECT_LT(s.gainCurrent, 1e-4f);
}

TEST(GuitarString, Key69SetsALoopOf200Point45SamplesLessTheFilterDelayAt44100) {
    String s(44100.0);
    String::Action a;
    a.kind = String::Kind::pluck;
    a.key = 69;
    const float settings[kStringSettings] = {0, 80, 124, 0, 0, 127, 112, 24};
    std::copy(settings, settings + kStringSettings, a.settings);
    a.velocity = 100;
    s.setParameters(settings, false);  // no glide from the new string's pass-through filter
    s.queue(a);
    float mix[256] = {};
    s.process(mix, 256);
    const double expected = 88200.0 / 440.0 - s.lowPass.phaseDelay(440.0, 88200.0);
    EXPECT_NEAR(s.loopDelay, expected, 1e-9);
    EXPECT_NEAR(88200.0 / 440.0, 200.45, 0.005);
}

TEST(GuitarString, PluckPositionZeroTurnsTheCombOff) {
    String s;
    String::Action a;
    a.kind = String::Kind::pluck;
    a.key = 57;
    float settings[kStringSettings] = {0, 80, 124, 0, 0, 127, 112, 24};
    std::copy(settings, settings + kStringSettings, a.settings);
    s.queue(a);
    float mix[64] = {};
    s.process(mix, 64);
    EXPECT_GT(s.combDelay, 0.0);
    a.settings[kPosition] = 0;
    s.queue(a);
    s.process(mix, 64);
    EXPECT_EQ(s.combDelay, 0.0);
}

TEST(GuitarString, ActionsApplyInTimeOrderAndThoseBeyondTheBlockAreDiscarded) {
    String s;
    String::Action late;
    late.kind = String::Kind::update;
    late.key = 81;
    late.time = 300;  // past a 256-frame block
    const float settings[kStringSettings] = {0, 80, 124, 0, 0, 127, 112, 24};
    std::copy(settings, settings + kStringSettings, late.settings);
    String::Action early = late;
    early.key = 45;
    early.time = 10;
    s.setParameters(settings, false);
    s.queue(late);
    s.queue(early);
    float mix[256] = {};
    s.process(mix, 256);
    EXPECT_NEAR(s.loopDelay, 88200.0 / 110.0 - s.lowPass.phaseDelay(110.0, 88200.0), 1e-9);
    EXPECT_TRUE(s.actions.empty());
}

}  // namespace
}  // namespace TQ::GuitarParts
