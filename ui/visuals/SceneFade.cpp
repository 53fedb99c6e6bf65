/*
 * Runs an opacity curve and keeps the state in step with it: a fade call sets curve, hold and
 * state together, update advances them once a frame, and opacity reads the curve without moving
 * it.
 */
#include "ui/visuals/SceneFade.h"

#include "engine/draw/AnimVector.h"

#include <algorithm>

namespace TQ::Visuals {

using A = Anim<float>;

void Fade::reset(int s) {
    curve = animConstant(s < kIn ? 0.0f : 1.0f);
    state = s;
    hold = 0;
}

void Fade::fadeIn(float seconds, float h) {
    if (state == kFadingIn) return;
    hold = h;
    curve = seconds > 0 ? animRamp(0, 1, seconds, A::smootherstep) : animConstant(1);
    state = kFadingIn;
}

void Fade::fadeOut(float seconds, float h) {
    if (state == kFadingOut) return;
    hold = h;
    curve = seconds > 0 ? animRamp(1, 0, seconds, A::smootherstep) : animConstant(0);
    state = kFadingOut;
}

int Fade::update() {
    // A hold of 2.5 takes three calls (1.5, 0.5, 0); stopping at exactly 0 is what ends it.
    if (hold != 0) {
        // The curve's clock waits: the fade starts that many frames later.
        hold = std::max(0.0f, hold - 1);
        return state;
    }
    if (state == kFadingIn || state == kFadingOut) {
        curve.value();
        if (animRunning(curve)) return state;
        state = state == kFadingIn ? kIn : kFadedOut;
    }
    return state;
}

float Fade::opacity() const { return std::clamp(curve.valueAt(curve.clock.elapsed), 0.0f, 1.0f); }

}  // namespace TQ::Visuals
