// The strip filters' 8-lane forms (AVX) for a stereo pair: left in the low four lanes, right in
// the high four. Each lane does the 4-lane code's operations in its order, without fused
// multiply-adds, so both give the same results to the bit.
#pragma once

namespace Faust::Wide {

/// Whether this processor has the 8-lane forms.
bool supported();

/// The compressor's peak follower and attack smoothing over whole steps of 16 samples.
struct Detector {
    float pr;                           // the release pole
    float p4, p8, p16;                  // its powers
    float releaseOver[4];               // pr^1 .. pr^4
    float groupsOver[4];                // 1, p4, p8, p12
    float attackOver;                   // the attack pole over a step
    const float* weights;               // the attack smoothing's weights of the step's 16 samples
};

/// Runs `steps` steps of both channels from `envelope` and `smooth` (left, right; updated) and
/// writes each step's smoothed level.
void detectPair(const Detector& d, const float* inLeft, const float* inRight, int steps, float (&envelope)[2],
                float (&smooth)[2], float* levelLeft, float* levelRight);

}  // namespace Faust::Wide
