// Envelope points, slopes and evaluation over time, with the sustain and loop rules.
#include "engine/instruments/Envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace TQ {
namespace {

// insertPoint() keeps the slopes up to date, so the result can be evaluated without calling
// computeSlopes().
Envelope withPoints(std::initializer_list<std::pair<int, int>> points) {
    Envelope e;
    for (auto [tick, value] : points) e.insertPoint(tick, value, 0);
    return e;
}

// Stage 3 is a released key, so sustain no longer holds the envelope, whereas stage 1 is a held
// one. The step is the number of ticks each advance() moves.
EnvelopeState released(float step = 1.0f) {
    EnvelopeState s;
    s.active = 1;
    s.stage = 3;
    s.step = step;
    return s;
}

TEST(Envelope, InsertPointClampsOrdersAndOverwrites) {
    Envelope e;
    // All three arguments are corrected: tick 100 becomes 0, value 80 becomes 64 and -3 becomes 0.
    EXPECT_EQ(e.insertPoint(100, 80, -3), 0);
    EXPECT_EQ(e.points[0].tick, 0) << "the first point always starts the envelope";
    EXPECT_EQ(e.points[0].value, 64);
    EXPECT_EQ(e.points[0].value2, 0);
    EXPECT_EQ(e.insertPoint(40000, 10, 10), 1);
    EXPECT_EQ(e.points[1].tick, 30000);
    EXPECT_EQ(e.insertPoint(30000, 20, 30), 1) << "same tick overwrites";
    EXPECT_EQ(e.count, 2);
    EXPECT_EQ(e.points[1].value, 20);
    EXPECT_EQ(e.points[1].value2, 30);
    // Taken as the largest tick it is cut to 30000, where point 1 already lies, so that point is
    // overwritten with 5 and the count stays.
    EXPECT_EQ(e.insertPoint(-1, 5, 5), 1) << "a negative tick compares as the largest";
    EXPECT_EQ(e.count, 2);
    EXPECT_EQ(e.insertPoint(50, 1, 2), 1) << "inserted between";
    EXPECT_EQ(e.points[2].tick, 30000);
    EXPECT_EQ(e.points[2].value, 5);

    while (e.count < Envelope::kMaxPoints) ASSERT_GE(e.insertPoint(100 + e.count, 1, 1), 0);
    const Envelope full = e;
    // Tick 7 would belong at index 1, so comparing points[1] afterwards shows whether anything was
    // shifted before the refusal.
    EXPECT_EQ(e.insertPoint(7, 1, 1), -1);
    EXPECT_EQ(e.count, Envelope::kMaxPoints);
    EXPECT_EQ(e.points[1].tick, full.points[1].tick) << "a full envelope is left unchanged";
}

TEST(Envelope, SlopesAndLinearEvaluation) {
    Envelope e = withPoints({{0, 0}, {10, 64}});
    // The slope is stored with the later point of a segment: (64 - 0) / 10 ticks.
    EXPECT_FLOAT_EQ(e.points[1].slope, 6.4f);
    EnvelopeState s = released();
    std::vector<float> out;
    for (int i = 0; i < 3; ++i) {
        // advance() evaluates at the current position and moves on afterwards, so the first call
        // still gives the value at tick 0.
        e.advance(s);
        out.push_back(s.value);
    }
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 6.4f);
    EXPECT_FLOAT_EQ(out[2], 12.8f);
}

TEST(Envelope, ReleasedNoteWithoutLoopFinishesAtTheLastPoint) {
    Envelope e = withPoints({{0, 10}, {100, 40}});
    EnvelopeState s = released();
    int calls = 0;
    while (s.active != 0 && calls < 1000) {
        const float before = s.position;
        e.advance(s);
        ++calls;
        if (s.active == 0) {
            EXPECT_GE(before, 99.0f);
        }
    }
    EXPECT_EQ(calls, 100) << "positions 0..98 evaluate; the call at 99 finishes";
    // At tick 99 the line itself would give 10 + 99 * 0.3 = 39.7; finishing sets the last point's
    // exact value instead.
    EXPECT_EQ(s.value, 40.0f);
}

TEST(Envelope, HeldNoteWithoutSustainBehavesAsReleased) {
    Envelope e = withPoints({{0, 0}, {4, 8}});
    EnvelopeState s = released();
    // The key is held, but with no sustain set there is nothing to wait for, so the first
    // advance() moves the state on to stage 3.
    s.stage = 1;
    e.advance(s);
    EXPECT_EQ(s.stage, 3);
}

TEST(Envelope, PingPongSustainReflectsAtBothEnds) {
    Envelope e = withPoints({{0, 0}, {10, 32}, {20, 64}});
    // Type 2 between points 1 and 2, that is ticks 10 to 20. An overshoot is mirrored at the
    // bound: 21 becomes 20 - 1 = 19, and 9 becomes 10 + 1 = 11.
    e.sustain.set(2, 1, 2);
    struct Case {
        float position;
        std::uint8_t direction;
        float expectPosition;
        std::uint8_t expectDirection;
    } cases[] = {
        {21.0f, 0, 19.0f, 1},  // forward past the end turns back
        {9.0f, 1, 11.0f, 0},   // backward past the begin turns forward
        {15.0f, 0, 15.0f, 0},  // inside: unchanged
        {15.0f, 1, 15.0f, 1},
    };
    for (const Case& c : cases) {
        EnvelopeState s;
        s.position = c.position;
        s.direction = c.direction;
        e.sustain.applyToEnvelope(e, s);
        EXPECT_FLOAT_EQ(s.position, c.expectPosition) << c.position;
        EXPECT_EQ(s.direction, c.expectDirection) << c.position;
    }
}

TEST(Envelope, ForwardLoopJumpsBackToItsBegin) {
    Envelope e = withPoints({{0, 0}, {10, 32}, {20, 64}});
    e.loop.set(1, 1, 2);
    EnvelopeState s = released();
    // Position 20 is the loop end. It is set back to tick 10 before evaluating, which gives 32,
    // and the step then leads to 11. The point index has to go back too, or the value would come
    // from the wrong segment.
    s.position = 20.0f;
    s.point = 2;
    e.advance(s);
    EXPECT_EQ(s.active, 1) << "a looping envelope never finishes";
    EXPECT_FLOAT_EQ(s.value, 32.0f) << "evaluated at the loop begin";
    EXPECT_FLOAT_EQ(s.position, 11.0f);
    EXPECT_EQ(s.point, 1);
}

TEST(Envelope, LastPointHoldsItsValueInsteadOfReadingPastTheCurve) {
    // Slopes past the last point are stale: the point after the last one must not be read.
    Envelope e = withPoints({{0, 0}, {10, 20}});
    // Only two points are in use, so this slope must have no effect. Used at position 15, five
    // ticks past the last point, it would give 20 + 5 * 1000 = 5020.
    e.points[2].slope = 1000.0f;
    EnvelopeState s;
    s.active = 1;
    s.stage = 0;  // no loop rule, no finishing
    s.step = 1.0f;
    s.position = 15.0f;
    s.point = 1;
    e.advance(s);
    EXPECT_FLOAT_EQ(s.value, 20.0f);

    // A state that names a point the envelope lacks (taken over from another one).
    s.point = 30;
    // The index is brought back to the last point, 1, before it is used, and the corrected index
    // stays in the state.
    e.advance(s);
    EXPECT_FLOAT_EQ(s.value, 20.0f);
    EXPECT_EQ(s.point, 1);
}

TEST(Envelope, PointsOnOneTickMakeAStepWithoutDividingByZero) {
    Envelope e;
    // Filled in by hand because insertPoint() overwrites a point on the same tick; computeSlopes()
    // must therefore be called explicitly.
    e.count = 3;
    e.points[0] = {0, 0, 0, 0, 0};
    e.points[1] = {10, 10, 0, 5, 0};
    e.points[2] = {10, 50, 0, 60, 0};
    e.computeSlopes();
    EXPECT_FLOAT_EQ(e.points[1].slope, 1.0f);
    // The segment rises from 10 to 50 in zero ticks, so its slope is set to 0 instead of 40 / 0.
    EXPECT_EQ(e.points[2].slope, 0.0f);
    EXPECT_EQ(e.points[2].slope2, 0.0f);
    EnvelopeState s = released();
    s.stage = 0;
    s.active = 2;
    // Twelve calls evaluate ticks 0 to 11 and so cross the step at tick 10.
    for (int i = 0; i < 12; ++i) {
        e.advance(s);
        EXPECT_TRUE(std::isfinite(s.value) && std::isfinite(s.value2)) << i;
    }
    EXPECT_EQ(s.point, 2);
    EXPECT_FLOAT_EQ(s.value, 50.0f);
}

TEST(Envelope, SnappingTakesEachPassedPointsValues) {
    Envelope e = withPoints({{0, 0}, {2, 64}});
    e.enabled = 2;
    EnvelopeState s = released(5.0f);
    s.stage = 0;
    // The step from 0 to 5 passes the point at tick 2. Evaluating at position 0 alone would give 0
    // on this first call.
    e.advance(s);
    EXPECT_FLOAT_EQ(s.value, 64.0f) << "passing point 1 snaps to it";
}

TEST(Envelope, HeldSnappingEnvelopeStopsAtItsSustainEnd) {
    // The release point one tick behind the sustain point is not taken while the key is held,
    // however long the step.
    Envelope e = withPoints({{0, 50}, {135, 43}, {136, 32}});
    e.enabled = 2;
    e.sustain.set(1, 1, 1);
    EnvelopeState s = released(20.0f);
    s.stage = 1;
    // Unchecked, the seventh step would go from 120 to 140 and pass ticks 135 and 136 together,
    // and 30 steps would reach 600.
    for (int i = 0; i < 30; ++i) e.advance(s);
    EXPECT_FLOAT_EQ(s.value, 43.0f);
    EXPECT_EQ(s.point, 1);
    s.stage = 3;  // released: on to the last point
    for (int i = 0; i < 3; ++i) e.advance(s);
    EXPECT_FLOAT_EQ(s.value, 32.0f);
}

TEST(Envelope, LoopIndicesOutsideThePointsLoopNowhere) {
    Envelope e = withPoints({{0, 0}, {10, 64}});
    // End index 9 names no point of a two-point envelope, so the loop is ignored: position 50
    // simply moves on to 51 and the last value holds.
    e.loop.set(1, 0, 9);
    EnvelopeState s = released();
    s.position = 50.0f;
    s.point = 1;
    e.advance(s);
    EXPECT_FLOAT_EQ(s.position, 51.0f);
    EXPECT_FLOAT_EQ(s.value, 64.0f);
}

TEST(Envelope, AssignCopiesAndRebuildsDerivedData) {
    Envelope a = withPoints({{0, 0}, {10, 64}});
    a.enabled = 1;
    a.carry = 1;
    // The loop fields are written directly, without set(), so the end position found in b has to
    // be worked out by assign().
    a.loop.type = 2;
    a.loop.begin = 0;
    a.loop.end = 1;
    Envelope b;
    b.assign(a);
    EXPECT_EQ(b.count, 2);
    EXPECT_FLOAT_EQ(b.points[1].slope, 6.4f);
    EXPECT_EQ(b.loop.endPosition.frame, 1);
    EXPECT_FALSE(b.isEmpty());
    b.clear();
    EXPECT_TRUE(b.isEmpty());
}

TEST(Envelope, InvertAndClampValues) {
    Envelope e = withPoints({{0, 0}, {10, 64}});
    e.points[1].value2 = 90;
    e.invertValues();
    EXPECT_EQ(e.points[0].value, 64);
    EXPECT_EQ(e.points[1].value, 0);
    e.clampValues();
    // value2 ends at the upper limit: had invertValues() turned it over as well, 64 - 90 would be
    // negative and clamp to 0.
    EXPECT_EQ(e.points[1].value2, 64);
}

}  // namespace
}  // namespace TQ
