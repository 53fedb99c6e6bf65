#include "engine/draw/Anim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace TQ;
using AnimF = Anim<float>;
using AnimB = Anim<std::uint8_t>;

namespace {

// Fixed frames for the test's lifetime, so that clocks advance by exactly one step per reading.
struct FixedFrames {
    explicit FixedFrames(double fps) { setFixedFrameRate(fps); }
    ~FixedFrames() { setFixedFrameRate(0); }
};

AnimF twoKeys(AnimF::Easing easing, double to = 10) {
    AnimF a;
    a.addKey(0, 0, AnimF::linear);
    a.addKey(to, 1, easing);
    return a;
}

}  // namespace

TEST(Anim, ACurveWithoutKeysAnswersZeroAndAFirstDurationHoldsTheFirstValue) {
    AnimF none;
    EXPECT_EQ(0.0f, none.valueAt(0.5));
    EXPECT_EQ(0.0f, none.value());

    AnimF held;
    held.addKey(5, 2, AnimF::linear);
    ASSERT_EQ(2, held.keys.size());
    EXPECT_EQ(0, held.keys[0].time);
    EXPECT_EQ(2, held.keys[1].time);
    for (double t : {-1.0, 0.0, 1.0, 2.0, 5.0}) EXPECT_EQ(5.0f, held.valueAt(t)) << t;
}

TEST(Anim, LinearSegmentsAndTheirEnds) {
    const AnimF a = twoKeys(AnimF::linear);
    struct Case {
        double t;
        float expected;
    };
    const Case cases[] = {{0.5, 5}, {-1, 0}, {3, 10}, {1 - 1e-10, 10} /* the key counts as reached */, {0.25, 2.5f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(c.expected, a.valueAt(c.t)) << c.t;
}

TEST(Anim, SmootherstepAndSplineEasings) {
    const AnimF smooth = twoKeys(AnimF::smootherstep);
    EXPECT_NEAR(5.0, smooth.valueAt(0.5), 1e-6);
    EXPECT_NEAR(0.5792, smooth.valueAt(0.2), 1e-5);

    // Two keys only: flat ends (the cubic with P1 = 0 and P2 = 10).
    const AnimF spline = twoKeys(AnimF::spline);
    EXPECT_NEAR(1.04, spline.valueAt(0.2), 1e-5);
    EXPECT_NEAR(5.0, spline.valueAt(0.5), 1e-5);

    // A third key: the first segment's end tangent averages its slope (10) with the next
    // segment's (20), so P2 = 10 - 15 / 3 = 5 and the value at 0.5 is 3 x 5 / 8 + 10 / 8.
    AnimF three = twoKeys(AnimF::spline);
    three.addKey(30, 1, AnimF::spline);
    EXPECT_NEAR(3.125, three.valueAt(0.5), 1e-5);
    // The second segment takes the first one's slope at its start: P1 = 10 + 15 / 3.
    EXPECT_NEAR(10 * 0.125 + 3 * 15 * 0.5 * 0.25 + 3 * 30 * 0.25 * 0.5 + 30 * 0.125, three.valueAt(1.5), 1e-5);

    // A neighbouring smootherstep segment leaves the tangent flat.
    AnimF beside = twoKeys(AnimF::spline);
    beside.addKey(30, 1, AnimF::smootherstep);
    EXPECT_NEAR(5.0, beside.valueAt(0.5), 1e-5);
}

TEST(Anim, KeysAtOneTimeNeverDivideByZero) {
    AnimF a;
    a.addKey(0, 0, AnimF::linear);
    a.addKey(10, 1, AnimF::linear);
    a.addKey(20, 0, AnimF::spline);  // at the same time as the key before
    a.addKey(40, 1, AnimF::spline);
    for (double t : {1 - 5e-10, 1.0, 1 + 1e-12, 1.5})
        EXPECT_TRUE(std::isfinite(a.valueAt(t))) << t;
    EXPECT_FLOAT_EQ(20, a.valueAt(1.0));
}

TEST(Anim, ByteCurvesTruncate) {
    AnimB a;
    a.addKey(0, 0, AnimB::linear);
    a.addKey(255, 1, AnimB::linear);
    EXPECT_EQ(127, a.valueAt(0.5));  // 127.5
    EXPECT_EQ(2, a.valueAt(0.01));   // 2.55
    AnimB s;
    s.addKey(0, 0, AnimB::linear);
    s.addKey(10, 1, AnimB::smootherstep);
    EXPECT_EQ(0, s.valueAt(0.2));  // 0.5792
    AnimB fall;
    fall.addKey(200, 0, AnimB::linear);
    fall.addKey(100, 1, AnimB::spline);
    EXPECT_EQ(189, fall.valueAt(0.2));  // 200 - 10.4 = 189.6
}

TEST(Anim, FixedFramesStepAndLoop) {
    FixedFrames frames(2);
    AnimF a;  // its value is the clock's elapsed time
    a.addKey(0, 0, AnimF::linear);
    a.addKey(10, 10, AnimF::linear);
    a.loopStart = 1;
    a.loopEnd = 3;
    std::vector<float> seen;
    for (int i = 0; i < 9; ++i) seen.push_back(a.value());
    EXPECT_EQ((std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 1, 1.5f, 2}), seen);
    EXPECT_EQ(0.5, a.clock.start);  // the step, unchanged by the loop
}

TEST(Anim, RealTimeClockStartsAtTheFirstReading) {
    AnimF a = twoKeys(AnimF::linear);
    EXPECT_FALSE(a.finished());
    EXPECT_NEAR(0.0, a.value(), 0.5);  // a fraction of a second passes at most
    EXPECT_TRUE(a.clock.started());
    a.clock.start -= 5;  // as if five seconds had passed
    EXPECT_EQ(10.0f, a.value());
    EXPECT_TRUE(a.finished());

    AnimF looped = twoKeys(AnimF::linear);
    looped.loopStart = 0;
    looped.loopEnd = 1;
    looped.value();
    looped.clock.start -= 1.25;
    const float v = looped.value();
    EXPECT_NEAR(2.5, v, 0.5);  // back in the loop, start moved by its length
    EXPECT_LT(looped.clock.elapsed, 1.0);
}

TEST(Anim, CurvesOfFourKeysCopyInlineAndLongerOnesGrow) {
    AnimF a;
    for (int i = 0; i < 4; ++i) a.addKey(i, 1, AnimF::linear);  // five keys: a first one at 0
    for (int i = 0; i < 20; ++i) a.addKey(100 + i, 1, AnimF::linear);
    ASSERT_EQ(25, a.keys.size());
    AnimF copy = a;
    EXPECT_FLOAT_EQ(110.5f, copy.valueAt(15.5));
    AnimF moved = std::move(copy);
    EXPECT_EQ(25, moved.keys.size());
    AnimF small;
    small.addKey(1, 0, AnimF::linear);
    moved = small;  // back to a short curve
    EXPECT_EQ(1, moved.keys.size());
    EXPECT_EQ(1.0f, moved.valueAt(3));
    small = a;
    EXPECT_EQ(25, small.keys.size());
}

TEST(AnimColour, SetAndFadeEveryByte) {
    FixedFrames frames(4);
    AnimColour c;
    animSetColour(c, 0x11223344);
    EXPECT_EQ(0x11223344u, c.value());
    EXPECT_EQ(0x44, c.component[0].valueAt(0));  // memory order: alpha first

    animFadeColour(c, 0x000000FF, 0xFF804000, 1, AnimB::linear);
    EXPECT_EQ(0x000000FFu, c.value());  // the clocks restarted
    c.value();
    EXPECT_EQ(0x7F40207Fu, c.value());  // half way: each byte truncated
    c.value();
    EXPECT_FALSE(c.finished());
    EXPECT_EQ(0xFF804000u, c.value());
    EXPECT_TRUE(c.finished());
}

TEST(AnimPosition, HoldsThePointWithFlatCurves) {
    AnimPosition p(Point{12, -7});
    EXPECT_EQ(12, p.x);
    EXPECT_EQ(-7, p.y);
    ASSERT_EQ(1, p.curveX.keys.size());
    EXPECT_EQ(0.0f, p.curveX.valueAt(3));
    EXPECT_EQ(0.0f, p.curveY.valueAt(-3));
}

// The byte curves' edge cases, each through the easing itself with the segment the curve hands
// it: linear and smootherstep get the start, duration and change; the spline the start, end and
// its neighbours' slopes.
TEST(Anim, ByteEasingEdgeCases) {
    struct Case {
        const char* name;
        AnimB::Easing easing;
        AnimSegment segment;
        double t;
        int expected;
    };
    const Case cases[] = {
        {"linear halfway from 0 to 255", AnimB::linear, {0, 0, 1, 255, 0, 0}, 0.5, 127},
        {"smootherstep starts at y0", AnimB::smootherstep, {0, 40, 1, 100, 0, 0}, 0, 40},
        {"smootherstep is flat at its start", AnimB::smootherstep, {0, 40, 1, 100, 0, 0}, 0.01, 40},
        {"smootherstep halfway is y0 + dy / 2", AnimB::smootherstep, {0, 40, 1, 100, 0, 0}, 0.5, 90},
        {"smootherstep is flat at its end", AnimB::smootherstep, {0, 40, 1, 100, 0, 0}, 0.99, 139},
        {"smootherstep ends at y1", AnimB::smootherstep, {0, 40, 1, 100, 0, 0}, 1, 140},
        // Flat neighbours: g = h = 0, so the controls are the ends and the halfway value their mean.
        {"spline between flat intervals, halfway", AnimB::spline, {0, 0, 1, 200, 0, 0}, 0.5, 100},
        {"spline between flat intervals, near its start", AnimB::spline, {0, 0, 1, 200, 0, 0}, 0.01, 0},
        // e = 50, slope0 550: g = 300 and p1 = 200 + 300 / 3 = 300, which wraps to 44:
        // 200/8 + 3 x 44/8 + 3 x 250/8 + 250/8 = 166.5 (300 would give 262.5).
        {"spline control value 300 wraps to 44", AnimB::spline, {0, 200, 1, 250, 550, 0}, 0.5, 166},
        // A slope that is not a number does not count as flat: g is NaN, and its control, which
        // no integer holds, becomes 0 (10/8 + 0 + 3 x 20/8 + 20/8 = 11.25); a flat neighbour
        // gives the control 10 (15.0).
        {"spline with a NaN slope", AnimB::spline, {0, 10, 1, 20, NAN, 0}, 0.5, 11},
        {"spline with a flat neighbour", AnimB::spline, {0, 10, 1, 20, 0, 0}, 0.5, 15},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.easing(c.segment, c.t)) << c.name;
}

TEST(Anim, AFirstKeyWithADurationAddsAHeldStartingKey) {
    AnimB a;
    a.addKey(77, 2, AnimB::spline);
    ASSERT_EQ(2, a.keys.size());
    EXPECT_EQ(0, a.keys[0].time);
    EXPECT_EQ(77, a.keys[0].value);
    EXPECT_EQ(&AnimB::linear, a.keys[0].easing);
    EXPECT_EQ(2, a.keys[1].time);
    EXPECT_EQ(77, a.keys[1].value);
    EXPECT_EQ(&AnimB::spline, a.keys[1].easing);
    EXPECT_EQ(2, a.end);
}
