// The comb/all-pass reverb: eight damped feedback combs and four all-passes per channel, tuned in
// samples at 44.1 kHz and scaled to the running rate. Every delay line is the object's own,
// reserved at its full length when it is built.
#pragma once

#include "engine/support/ZeroedArray.h"

#include <cstdint>

namespace TQ {

class Freeverb {
public:
    static constexpr int kCombs = 8;
    static constexpr int kAllPasses = 4;
    static constexpr int kStereoSpread = 23;
    static constexpr int kMaxLength = 16383;
    /// Rates above this are taken as it: every line's scaled length already passes kMaxLength.
    static constexpr double kMaxRate = 1.0e9;
    static constexpr int kCombTuning[kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr int kAllPassTuning[kAllPasses] = {556, 441, 341, 225};

    /// roomSize, damp, wet, dry, width, mode (mode 0.5 or more freezes the tail).
    struct Parameters {
        float roomSize, damp, wet, dry, width, mode;
    };

    Freeverb();
    Freeverb(const Freeverb&) = delete;
    Freeverb& operator=(const Freeverb&) = delete;

    void setParameters(const Parameters& p);
    /// Scales every line to rate r (r <= 0, not a number or the same rate: nothing); a line that
    /// would need more than kMaxLength samples keeps its length. Every line is cleared.
    void setSampleRate(double r);
    void processMono(float* samples, int count);
    void processStereo(float* left, float* right, int count);
    /// Every line and filter holds zeros and every gliding setting has arrived (a step moves it
    /// no more): a block of zeros in gives zeros out and changes nothing but the lines'
    /// positions, which a line of zeros does not show.
    bool resting() const;

    /// One delay line's samples: kLineFrames of them, of which a line uses its length.
    struct Line {
        float* data = nullptr;
    };
    static constexpr int kLineFrames = kMaxLength + 1;

    struct Comb {
        Line line;
        std::int32_t length = 0;
        std::int32_t index = 0;
        float filterState = 0.0f;
    };
    struct AllPass {
        Line line;
        std::int32_t length = 0;
        std::int32_t index = 0;
    };
    struct Smoothed {
        float current = 0.0f;
        float target = 0.0f;
        void step() { current += (target - current) * 0.01f; }
    };

    float roomSize = 0.5f, damp = 0.5f, wet = 0.33f, dry = 0.4f, width = 1.0f, mode = 0.0f;
    float gain = 0.015f;
    float sampleRate = 0.0f;
    Comb combs[2 * kCombs];             // left, then right
    AllPass allPasses[2 * kAllPasses];  // left, then right
    Smoothed damping, feedback, dryGain, wet1, wet2;

private:
    // Every line's samples, on fresh zero pages: a line of 16,384 samples uses about 1,500 at
    // the usual rates, and only what it uses is ever backed by memory. Each line starts two cache
    // lines further into a page than the one before: lines a multiple of 4 KB apart, all at
    // index 0 after a clear, would share one set of the processor's first cache.
    static constexpr int kLineStride = kLineFrames + 32;
    ZeroedArray<float> store_ =
        makeZeroedArray<float>(static_cast<std::size_t>(2 * (kCombs + kAllPasses)) * kLineStride);

    // The lines and filters were last found all zero, and nothing ran since.
    bool linesClear_ = true;
    // The last run was the mono form, which leaves the second wet gain where it is.
    bool ranMono_ = false;
    // Blocks in a row with zeros in and zeros out of the lines.
    std::int32_t quietBlocks_ = 0;

    float runLeft(float input);
    float runRight(float input);
    /// After a block: a quiet one (zeros in, zeros out) may have left the lines empty, which the
    /// first quiet block and every 16th after it look at.
    void endBlock(bool quiet);
    bool linesAllZero() const;
};

}  // namespace TQ
