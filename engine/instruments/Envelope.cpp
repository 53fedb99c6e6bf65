/*
 * Keeps an envelope as a list of points in tick order and plays it back for a sounding note.
 * Playback interpolates with the slopes that computeSlopes derives from the points: insertPoint
 * and assign run it themselves, while invertValues, clampValues and normalize leave it to the
 * caller. An advance call first lets the sustain or loop region move the state, then writes the
 * outputs, and only then steps on, so the outputs belong to the position before the step. Progress
 * lives in EnvelopeState alone; playback only reads the envelope.
 */
#include "engine/instruments/Envelope.h"

#include <algorithm>
#include <cmath>

namespace TQ {

void LoopRegion::set(std::int32_t newType, std::int32_t newBegin, std::int32_t newEnd) {
    type = newType;
    begin = newBegin;
    end = newEnd;
    beginPosition = {begin, 0.0f};
    endPosition = {end, 0.0f};
}

void LoopRegion::applyToEnvelope(const Envelope& envelope, EnvelopeState& state) const {
    // Regions come from files: indices that are not points of the envelope loop nowhere.
    const bool valid = begin >= 0 && end >= 0 && begin < envelope.count && end < envelope.count;
    switch (type) {
    case 0:
    case 3:  // envelopes have no reverse loop
        state.direction = 0;
        break;
    case 1:
        // The jump lands exactly on the begin point and drops any overshoot: with the points at
        // ticks 10 and 50, position 53 becomes 10, not 13. Point and position change together,
        // since advance measures its offset from the point.
        if (valid && state.position >= envelope.points[end].tick) {
            state.point = static_cast<std::uint8_t>(begin);
            state.position = envelope.points[begin].tick;
        }
        // Reset even without a jump, so that a state that was running backward does not keep doing
        // so in a forward loop.
        state.direction = 0;
        break;
    case 2:
        if (!valid) {
            state.direction = 0;
        } else if (state.direction != 0 && state.position <= envelope.points[begin].tick) {
            state.direction = 0;
            // Reflection keeps the overshoot: with begin at tick 10, position 8 becomes 12. At the
            // other end, tick 50, position 53 becomes 47.
            state.position = 2.0f * envelope.points[begin].tick - state.position;
        } else if (state.direction == 0 && state.position >= envelope.points[end].tick) {
            state.direction = 1;
            state.position = 2.0f * envelope.points[end].tick - state.position;
        }
        break;
    default:
        break;
    }
}

void Envelope::clear() {
    enabled = 0;
    carry = 0;
    loop.clear();
    sustain.clear();
    // Points already cleared are not written again: a bank's clear passes thousands of them.
    for (EnvelopePoint& p : points) {
        // Slopes are not reset. That does no harm: with a count of 0 advance returns before
        // reading them, and insertPoint recomputes them.
        if (p.tick == 0 && p.value == 0 && p.value2 == 0) continue;
        p.tick = 0;
        p.value = 0;
        p.value2 = 0;
    }
    count = 0;
}

void Envelope::assign(const Envelope& source) {
    enabled = source.enabled;
    carry = source.carry;
    loop.set(source.loop.type, source.loop.begin, source.loop.end);
    sustain.set(source.sustain.type, source.sustain.begin, source.sustain.end);
    for (int i = 0; i < kMaxPoints; ++i) {
        points[i].tick = source.points[i].tick;
        points[i].value = source.points[i].value;
        points[i].value2 = source.points[i].value2;
    }
    count = std::min<std::uint16_t>(source.count, kMaxPoints);
    computeSlopes();
}

bool Envelope::isEmpty() const { return enabled == 0 && carry == 0 && loop.isEmpty() && sustain.isEmpty() && count == 0; }

int Envelope::insertPoint(int tick, int value, int value2) {
    // Tested before the search, so a full envelope also refuses to overwrite a point at an
    // existing tick.
    if (count >= kMaxPoints) return -1;
    // Compared as unsigned, so that a negative tick is taken as the largest.
    const auto t = static_cast<std::uint16_t>(std::min<unsigned>(static_cast<unsigned>(tick), kMaxTick));
    const auto v = static_cast<std::uint16_t>(std::clamp(value, 0, kMaxValue));
    const auto v2 = static_cast<std::uint16_t>(std::clamp(value2, 0, kMaxValue));
    int at = 0;
    for (; at < count; ++at) {
        if (points[at].tick == t) {
            points[at].value = v;
            points[at].value2 = v2;
            computeSlopes();
            return at;
        }
        if (points[at].tick > t) break;
    }
    // Shifts from the back so that no point is overwritten before it is copied. With ticks 0, 10,
    // 20 and a new 15, the search stops at index 2 and 20 moves to index 3.
    for (int i = count; i > at; --i) points[i] = points[i - 1];
    points[at].tick = count == 0 ? 0 : t;
    points[at].value = v;
    points[at].value2 = v2;
    ++count;
    computeSlopes();
    return at;
}

// A slope is stored with the point that ends its segment, so the loop starts at 1 and leaves point
// 0 alone. From value 0 at tick 0 to value 64 at tick 16, point 1 gets slope 4.
void Envelope::computeSlopes() {
    const int n = std::min<int>(count, kMaxPoints);
    for (int i = 1; i < n; ++i) {
        const float dt = static_cast<float>(points[i].tick) - static_cast<float>(points[i - 1].tick);
        if (dt == 0.0f) {
            points[i].slope = 0.0f;
            points[i].slope2 = 0.0f;
            continue;
        }
        points[i].slope = (static_cast<float>(points[i].value) - static_cast<float>(points[i - 1].value)) / dt;
        points[i].slope2 = (static_cast<float>(points[i].value2) - static_cast<float>(points[i - 1].value2)) / dt;
    }
}

// Needs values within 0..64: 65 would wrap to 65535 in the unsigned type. The second values stay
// as they are.
void Envelope::invertValues() {
    const int n = std::min<int>(count, kMaxPoints);
    for (int i = 0; i < n; ++i) points[i].value = static_cast<std::uint16_t>(kMaxValue - points[i].value);
}

void Envelope::clampValues() {
    const int n = std::min<int>(count, kMaxPoints);
    for (int i = 0; i < n; ++i) {
        points[i].value = std::min<std::uint16_t>(points[i].value, kMaxValue);
        points[i].value2 = std::min<std::uint16_t>(points[i].value2, kMaxValue);
    }
}

void Envelope::advance(EnvelopeState& state) const {
    const int n = std::min<int>(count, kMaxPoints);
    if (n == 0 || state.active == 0) return;
    const int last = n - 1;
    // A held note without a sustain loop goes straight to stage 3, and the next test already
    // treats it as released within the same call.
    if (state.stage == 1) {
        if (sustain.type != 0)
            sustain.applyToEnvelope(*this, state);
        else
            state.stage = 3;
    }
    if (state.stage == 3) {
        if (loop.type != 0) {
            loop.applyToEnvelope(*this, state);
        } else if (state.position >= static_cast<float>(points[last].tick) - 1.0f) {
            state.value = points[last].value;
            if (state.active == 2) state.value2 = points[last].value2;
            state.active = 0;
            return;
        }
    }
    if (state.active == 0) return;

    // A state taken over from another envelope (carry) may name a point this one lacks.
    int i = std::min<int>(state.point, last);
    float p = state.position;
    // At the last point there is no further segment: the curve holds its value.
    const float slope = i < last ? points[i + 1].slope : 0.0f;
    const float slope2 = i < last ? points[i + 1].slope2 : 0.0f;
    // The segment's slope sits in the next point. At position 13, from a point at tick 10 with
    // value 20 and a slope of 2, the output is 26.
    const float offset = p - static_cast<float>(points[i].tick);
    state.value = offset * slope + points[i].value;
    if (state.active == 2) state.value2 = offset * slope2 + points[i].value2;

    if (state.direction == 0) {
        p += state.step;
        // While the key is held, a forward step stops at the sustain loop's end: the points
        // behind it belong to the release.
        int stop = last;
        // Only the point index is held back. The position may pass the end, and the next call's
        // sustain rule then jumps it to begin. With begin equal to end, the note rests on that one
        // point.
        if (state.stage == 1 && sustain.type == 1 && sustain.begin >= 0 && sustain.begin <= sustain.end &&
            sustain.end < n)
            stop = sustain.end;
        while (i < stop && p >= points[i + 1].tick) {
            // Snapping replaces the interpolated output with the value of the point just reached;
            // if one step passes several points, the last one wins.
            if (enabled == 2) {
                state.value = points[i + 1].value;
                if (state.active == 2) state.value2 = points[i + 1].value2;
            }
            ++i;
        }
    } else {
        p -= state.step;
        // A point exactly at the new position is also left behind, so the index names the start of
        // the segment being walked backward. With ticks 0, 10, 20, reaching 10 from above gives
        // point 0.
        while (i > 0 && points[i].tick >= p) {
            if (enabled == 2) {
                state.value = points[i].value;
                if (state.active == 2) state.value2 = points[i].value2;
            }
            --i;
        }
    }
    state.position = p;
    state.point = static_cast<std::uint8_t>(i);
}

double Envelope::maxValue() const {
    int highest = 0;
    for (int i = 0; i < count; ++i) highest = std::max<int>(highest, points[i].value);
    return highest;
}

double Envelope::normalize() {
    const double highest = maxValue();
    if (highest <= 0.0) return 1.0;
    const double factor = 64.0 / highest;
    for (int i = 0; i < count; ++i) {
        // Rounds to the nearest integer: with a highest value of 48 the factor is 1.333, and 10
        // becomes 13. The second values are limited but not scaled.
        const double scaled = std::floor(points[i].value * factor + 0.5);
        points[i].value = static_cast<std::uint16_t>(std::min(scaled, 64.0));
        points[i].value2 = std::min<std::uint16_t>(points[i].value2, 64);
    }
    return factor;
}

}  // namespace TQ
