// The fade of a 3-D scene and the splash built on it: an opacity curve from 0 to 1 or back that
// its owner advances once a frame, after an optional hold of some frames. The code drawings' own
// fade (TQ::Fade, engine/formula/GraphicsObjects.h) counts its states differently and is another
// thing: this one lives in TQ::Visuals.
#pragma once

#include "engine/draw/Anim.h"

namespace TQ::Visuals {

class Fade {
public:
    enum State : int { kOut = 0, kFadingIn = 1, kIn = 2, kFadingOut = 3, kFadedOut = 4 };

    explicit Fade(int initial = kOut) { reset(initial); }
    /// Holds 0 (states below kIn) or 1, without a hold.
    void reset(int state);
    /// Ignored while fading in; 0 seconds jumps to 1. The curve waits `hold` frames first.
    void fadeIn(float seconds, float hold);
    /// Ignored while fading out; 0 seconds drops to 0.
    void fadeOut(float seconds, float hold);
    /// One frame: a hold is counted down first; a fade's curve advances and, once it has run its
    /// length (at once for a length of 0), the fade is in or faded out. Answers the state.
    int update();
    /// 0 to 1 at the curve's present time.
    float opacity() const;

    Anim<float> curve;
    int state = kOut;
    float hold = 0;
};

}  // namespace TQ::Visuals
