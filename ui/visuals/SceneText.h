// Animated text as the 3-D scenes and the splash start it: a curve of length 0 that has already
// finished (keys (0, 0) linear and (0, 0) spline), no routine and an empty text, so that drawing
// it before its owner sets text and curve shows nothing rather than being a programming error.
#pragma once

#include "engine/draw/RichText.h"

namespace TQ::Visuals {

class AnimText : public TQ::AnimText {
public:
    AnimText() {
        progress.addKey(0, 0, Anim<float>::linear);
        progress.addKey(0, 0, Anim<float>::spline);
        text = std::make_unique<Rich::Text>();
    }
};

}  // namespace TQ::Visuals
