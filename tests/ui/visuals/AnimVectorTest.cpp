// Animated vectors, ready-made curves and the random helpers.
#include "engine/draw/AnimVector.h"

#include <gtest/gtest.h>

namespace TQ {
namespace {

// Makes each advance() count as 1/60 s however long the test takes. The rate is global, so
// TearDown switches it off again for the tests that follow.
struct FixedFrames : ::testing::Test {
    void SetUp() override { setFixedFrameRate(60); }
    void TearDown() override { setFixedFrameRate(0); }
};

TEST_F(FixedFrames, HoldsAddFlatSplineKeysOnlyWhereThereAreKeys) {
    struct Case {
        const char* name;
        double seconds;
        bool empty;
        int keysAfter;
    };
    const Case cases[] = {
        {"a hold of 0 s adds nothing", 0, false, 1},
        {"a hold of 1 s repeats the last value", 1, false, 2},
        {"an empty element stays empty", 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnimVector<4> v({1, 2, 3, 4});
        // Replaces one element by a curve without keys; the others keep the single key from the
        // constructor.
        if (c.empty) v.element[2] = Anim<float>();
        v.hold(c.seconds);
        EXPECT_EQ(v.element[c.empty ? 2 : 0].keys.size(), c.keysAfter);
        if (c.keysAfter == 2) {
            EXPECT_EQ(v.element[0].keys[1].value, 1);
            EXPECT_EQ(v.element[0].keys[1].easing, &Anim<float>::spline);
        }
    }
}

// The first advance() shows time 0, so a hold of 2/60 s covers frames 0 to 2. Frame 3 is 1/60 s
// into a segment of 4/60 s, where linear easing would give 6 / 4 = 1.5, and frame 6 is its end.
TEST_F(FixedFrames, AHoldDelaysTheNextSegmentAndStartsItFlat) {
    AnimVector<4> v({0, 0, 0, 0});
    v.hold(2.0 / 60);
    v.addKey({6, 6, 6, 6}, 4.0 / 60, Anim<float>::spline);
    const float expected[] = {0, 0, 0};  // frames 0, 1, 2: held
    for (float e : expected) EXPECT_FLOAT_EQ(v.advance()[0], e);
    const float a = v.advance()[0];  // a quarter into the spline: slower than linear (1.5)
    EXPECT_GT(a, 0);
    EXPECT_LT(a, 1.5f);
    for (int i = 0; i < 3; ++i) v.advance();
    EXPECT_FLOAT_EQ(v.current()[3], 6);
}

TEST_F(FixedFrames, CurrentLeavesTheClocksAlone) {
    AnimVector<2> v({5, 25});
    v.element[1] = animRamp(25, 35, 1.0 / 60, Anim<float>::linear);
    EXPECT_EQ(v.current(), (std::array<float, 2>{5, 25}));
    // An elapsed time of -1 marks a curve that has not started; reading current() must not start
    // it.
    EXPECT_EQ(v.element[1].clock.elapsed, -1);
    // The first step starts the ramp at 25, the second reaches its end at 1/60 s.
    v.advance();
    v.advance();
    EXPECT_EQ(v.current(), (std::array<float, 2>{5, 35}));
    v.set({1, 2});
    EXPECT_EQ(v.current(), (std::array<float, 2>{1, 2}));
    EXPECT_FALSE(v.running());
}

TEST(AnimCurves, ReadyMadeCurvesAndEasings) {
    const Anim<float> constant = animConstant(3);
    EXPECT_EQ(constant.keys.size(), 1);
    EXPECT_EQ(constant.valueAt(5), 3);
    const Anim<float> ramp = animRamp(0, 8, 2, easeInCubic);
    EXPECT_FLOAT_EQ(ramp.valueAt(1), 1);  // (1/2)^3 of 8
    EXPECT_FLOAT_EQ(ramp.valueAt(2), 8);
    EXPECT_EQ(ramp.clock.elapsed, -1);
    EXPECT_EQ(ramp.loopEnd, -1);
}

TEST(AnimRandom, GaussianWeightAndJitteredColours) {
    EXPECT_DOUBLE_EQ(gaussianWeight(0, 0, 2), 1);
    // The same value as exp(-(x² + y²) / (2 s²)) with 1 for all three.
    EXPECT_NEAR(gaussianWeight(1, 1, 1), std::exp(-1.0), 1e-12);
    // A fixed seed makes the 200 draws repeatable.
    System::srand(7);
    for (int i = 0; i < 200; ++i) {
        // With a spread of 0.2, red could reach 1.1 and blue -0.15, so both limits of the clamp
        // are exercised. The alpha of 0.3 is replaced by 1.
        const auto c = jitterColour({0.9f, 0.5f, 0.05f, 0.3f}, 0.2f);
        EXPECT_GE(c[0], 0.7f - 1e-6f);
        EXPECT_LE(c[0], 1.0f);
        EXPECT_GE(c[2], 0.0f);
        EXPECT_LE(c[2], 0.25f + 1e-6f);
        EXPECT_EQ(c[3], 1.0f);
    }
}

}  // namespace
}  // namespace TQ
