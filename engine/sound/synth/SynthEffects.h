// The synthesizer's building blocks: the rate information every unit reads, the
// state-variable and ladder filters, the distortion unit, DC blockers, bass boost, modulated
// delay (chorus and global delay), the compressor (also the engine's master compressor) and
// the reverb. Each unit has set (parameters on the 0..128 scale, recomputes coefficients),
// reset (clears state only) and render; none allocates. All run on the audio thread, except
// that set and reset may run on the thread that re-initialises the synthesizer while no block
// renders.
#pragma once

#include "engine/support/ZeroedArray.h"

#include <cmath>
#include <cstdint>

namespace TQ::V2 {

/// Added before and taken out after recursive filters so they never run on denormals.
inline constexpr float kTiny = 3.8146973e-6f;  // 2^-18
inline constexpr int kMaxFrames = 16384;

/// Values derived from the sample rate; every unit keeps a pointer to the one of its synth.
struct RateInfo {
    float rate = 44100.0f;
    float msRate = 44.1f;                    // frames per millisecond
    float baseIncrement = 0.0f;              // phase increment of 130.81279 Hz (key 60)
    float rateFactor = 1.0f;                 // 44100 / rate
    float boostCos = 0.0f, boostSin = 0.0f;  // of 2 pi 150 Hz / rate
    float dcCoefficient = 0.0f;              // 1 - 126 / rate
    std::int32_t frameSize = 128;            // frames per control tick
    float inverseFrameSize = 1.0f / 128.0f;

    /// Fills every field for `sampleRate` (> 0). The tick is at least one frame (a very low
    /// rate would otherwise stop the tick loop) and at most kMaxFrames.
    void prepare(int sampleRate);
};

/// Folds x into [-pi/2, pi/2] and evaluates a short polynomial for sin.
float fastSin(float x);
/// Sign-symmetric rational approximation of atan.
float fastAtan(float x);
/// int(x) without undefined behaviour: NaN gives 0, values beyond the int32 range saturate.
std::int32_t toInt(double x);
/// The low 32 bits of int64(x), for phase words (x may reach or pass 2^31).
std::uint32_t toPhase(double x);
/// A value made of the top 23 bits of `bits` as a fraction in [0, 1).
float bitsToFraction(std::uint32_t bits);
/// Whether none of n floats is infinite or NaN: one test over all, without an early exit.
bool allFinite(const float* samples, int n);

/// The four-pole ladder's states; Filter renders it (two steps per frame). A non-finite state
/// reports "NaN(5)", clears the states and silences the rest of the block.
struct MoogFilter {
    float in = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = 0.0f;
    void reset() { in = y1 = y2 = y3 = y4 = 0.0f; }
};

enum class FilterMode : std::int32_t { off = 0, low, band, high, notch, all, ladderLow, ladderHigh };

/// The voice and distortion filter: a state-variable filter run twice per frame, or the ladder.
struct Filter {
    FilterMode mode = FilterMode::off;
    float frequency = 0.0f, damping = 1.0f;
    float ladderP = 0.0f, ladderB = 0.0f, ladderK = 0.0f;
    float low = 0.0f, band = 0.0f;
    MoogFilter moog;
    const RateInfo* info = nullptr;

    void reset() {
        low = band = 0.0f;
        moog.reset();
    }
    /// mode is held to its choices; the frequency is capped where it sits at 44.1 kHz, which
    /// keeps the filter stable at every rate.
    void set(float mode, float cutoff, float resonance);
    /// In place over n samples spaced `stride` floats apart.
    void render(float* samples, int n, int stride = 1);
};

/// Whether the processor runs AVX2 code (asked of the processor; call it off the audio thread).
bool hasAvx2();

/// How many ladder filters renderLadders runs side by side: two vectors of eight lanes, whose
/// chains of dependent steps interleave.
inline constexpr int kLadderLanes = 16;

/// Up to kLadderLanes ladder filters (modes ladderLow and ladderHigh) over n frames each, one per
/// lane: samples[j] in place through filters[j], with the arithmetic of Filter::render in the
/// same order, so the same samples. `scratch` holds 2 x n floats. Answers a bit
/// per filter whose state is no longer finite; unlike Filter::render it reports and clears
/// nothing, so the caller can render that one again on its own. `wide` lets it use AVX2 where
/// the processor has it; both forms give the same samples.
std::uint32_t renderLadders(Filter* const* filters, float* const* samples, int count, int n, float* scratch,
                            bool wide = true);

/// Distortion: overdrive, clip, bit crusher, decimator or one of the filters.
struct Distortion {
    std::int32_t mode = 0;
    float inputGain = 1.0f, volume = 1.0f, bias = 0.0f;
    float crushGain = 1.0f;
    std::int32_t crushStep = 1, crushMask = 0;
    std::uint32_t decimatorPhase = 0, decimatorIncrement = 0;
    float held[2] = {0.0f, 0.0f};
    bool filtered = false;
    Filter filters[2];

    void prepare(const RateInfo* info) { filters[0].info = filters[1].info = info; }
    void reset();
    void set(float mode, float gain, float param1, float param2);
    void renderMono(float* samples, int n);
    void renderStereo(float* interleaved, int n);

private:
    float shape(float x) const;
};

struct DCFilter {
    float x[2] = {0.0f, 0.0f}, y[2] = {0.0f, 0.0f};
    const RateInfo* info = nullptr;
    void reset() { x[0] = x[1] = y[0] = y[1] = 0.0f; }
    void renderMono(float* samples, int n);
    void renderStereo(float* interleaved, int n);
};

/// Low shelf at 150 Hz, gain 2^(amount / 128) (up to 6 dB).
struct BassBoost {
    bool enabled = false;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    const RateInfo* info = nullptr;
    void reset();
    void set(float amount);
    void renderStereo(float* interleaved, int n);
};

/// A modulated stereo delay over two power-of-two memories the owner provides.
struct ModDelay {
    float* memory[2] = {nullptr, nullptr};
    std::uint32_t length = 0, mask = 0, writeIndex = 0;
    std::int32_t delay[2] = {0, 0};
    std::uint32_t phase = 0, increment = 0, offset = 0;
    std::int32_t depth = 0;
    float feedback = 0.0f, dry = 1.0f, wet = 0.0f;
    const RateInfo* info = nullptr;
    // Set by whatever writes the memory: a reset clears only memory that was written, so that
    // memory on zero pages stays unbacked until the effect runs.
    bool written = false;

    void prepare(const RateInfo* rate, float* left, float* right, std::uint32_t frames);
    void reset();
    /// Writes zeros over memory not written yet, so that its pages are backed (not for the audio
    /// thread).
    void touch();
    void set(float amount, float feedback, float time0, float time1, float modRate, float modDepth, float modPhase);
    /// One side's step: returns the wet and dry mix and writes the memory.
    float step(int side, float x, float dryGain);
    void advance() {
        phase += increment;
        writeIndex = (writeIndex + 1) & mask;
    }
    /// The channel chorus, in place; nothing at all when wet is 0.
    void renderChorus(float* interleaved, int n);
};

/// Peak or RMS compressor with lookahead; the channel, global and master compressors.
struct Compressor {
    static constexpr int kLookahead = 5700;  // frames of lookahead memory
    static constexpr int kRms = 8192;

    std::int32_t stateMode = 4;  // bit 2 off; else bit 0 RMS, bit 1 stereo
    float inverseThreshold = 1.0f, ratio = 0.0f, outputGain = 1.0f, attack = 1.0f, release = 1.0f;
    std::int32_t lookahead = 0, lookIndex = 0;
    float gain[2] = {1.0f, 1.0f};
    /// The peak followers: each is worth peak[s] after pendingFalls[s] more falls (p x 0.9998 +
    /// 2^-18 each). The stereo peak form below the threshold leaves the falls pending while no
    /// frame can come near its follower (the pending value is known within bounds, peakBounds),
    /// so that a block's followers cost no chain of 2 x 512 dependent steps; follower(s) is the
    /// value, settleFollowers makes peak hold it.
    float peak[2] = {0.0f, 0.0f};
    std::int64_t pendingFalls[2] = {0, 0};
    double peakBounds[2][2] = {{0.0, 0.0}, {0.0, 0.0}};  // least and most of each pending value
    float follower(int side) const;
    void settleFollowers();
    float rmsSum[2] = {0.0f, 0.0f};
    std::int32_t rmsIndex = 0;
    // The memories start as untouched zero pages and are cleared only once written: the 65
    // channels' compressors hold 7 MB of them, and most channels never compress.
    ZeroedArray<float> memory = makeZeroedArray<float>(2 * (kLookahead + kRms));
    bool memoryWritten = false;
    /// The lookahead memory's frames (left, right), then the RMS memory's.
    using Frame = float[2];
    Frame* lookMemory() { return reinterpret_cast<Frame*>(memory.get()); }
    Frame* rmsMemory() { return lookMemory() + kLookahead; }
    float* levels = nullptr;  // stereo, kMaxFrames frames; not owned
    float msFactor = 44.1f;   // lookahead frames per unit of the lookahead parameter

    void prepare(float* levelBuffer, float factor) {
        levels = levelBuffer;
        msFactor = factor;
        stateMode = 4;
    }
    /// Clears followers, sums, memories and gains.
    void reset();
    /// Modes outside 0..2 count as the nearest; the lookahead is held to its memory.
    void set(float mode, float stereo, float autoGain, float lookaheadMs, float threshold, float ratio, float attack,
             float release, float gain);
    void renderInterleaved(float* interleaved, int n);
    /// The level a threshold parameter (0..128) marks: 2^-10 x 8 .. 8.
    static float thresholdLevel(float threshold) { return std::exp2((threshold / 128.0f - 1.0f) * 10.0f) * 8.0f; }
    /// In place over two separate channels (`right` may be `left`). With `scale`, the n frames
    /// (at most kMaxFrames) are then multiplied by it, as a pass after it would, whatever the
    /// mode.
    void renderPlanar(float* left, float* right, int n, const float* scale = nullptr);
    /// Whether renderPlanar over two channels of +0 samples leaves the followers and gains as they
    /// are and, with a delay that holds only +0, writes +0 (times a finite non-negative scale):
    /// the stereo peak form with a lookahead, settled, no falls pending. Then skipSilence stands
    /// in for it.
    bool restsOnSilence() const;
    /// What renderPlanar does to the state over `n` frames of +0 when restsOnSilence: the delay's
    /// position moves on (its +0 frames stay), nothing else changes.
    void skipSilence(int n);

    /// The smallest magnitude whose level reaches 1 at the current threshold (0 when none or
    /// every one does), worked out again only when the threshold changed.
    float levelFloorNow();

private:
    template <typename Sample>
    void renderWith(Sample sample, int n);

    // What the last set() was given and what it left (the mode, the lookahead and the values it
    // works out): the master compressor's parameters are set again every block, mostly to the
    // same values, and their powers of two cost more than the comparison.
    struct LastSet {
        bool valid = false;
        float inputs[10] = {};  // the nine parameters and the rate factor
        std::int32_t stateMode = 0, lookahead = 0;
        float inverseThreshold = 0.0f, outputGain = 0.0f, ratio = 0.0f, attack = 0.0f, release = 0.0f;
    } lastSet_;
    float floorFor_ = 0.0f, floor_ = 0.0f;  // levelFloorNow's threshold and answer
    bool floorKnown_ = false;
};

/// The global reverb: four combs and two all-passes per side, fixed lengths.
struct Reverb {
    static constexpr int kCombLength[2][4] = {{1309, 1635, 1811, 1926}, {1327, 1631, 1833, 1901}};
    static constexpr int kAllPassLength[2][2] = {{220, 74}, {205, 77}};

    float combGain[4] = {}, allPassGain[2] = {};
    float inputGain = 0.0f, damping = 0.0f, lowCut = 0.0f;
    float comb[2][4][1926] = {};
    float allPass[2][2][220] = {};
    std::int32_t combIndex[2][4] = {}, allPassIndex[2][2] = {};
    float dampState[2][4] = {}, lowCutState[2] = {};

    void reset();
    void set(float time, float highCut, float lowCut, float amount, const RateInfo& info);
    /// From the mono send into the stereo mix.
    void render(const float* send, float* mix, int n);
};

}  // namespace TQ::V2
