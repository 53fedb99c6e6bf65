// Animation clocks that step one frame per reading while a test runs, so curves are exact.
#pragma once

#include "engine/draw/Anim.h"

namespace TQ::test {

class FixedFrames {
public:
    explicit FixedFrames(double fps) { setFixedFrameRate(fps); }
    ~FixedFrames() { setFixedFrameRate(0); }
    FixedFrames(const FixedFrames&) = delete;
    FixedFrames& operator=(const FixedFrames&) = delete;
};

}  // namespace TQ::test
