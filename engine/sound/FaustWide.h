// The strip filters' vector forms (AVX, and AVX-512 where the processor has it): the equalisers
// and the compressors' followers, one channel per lane. Each lane does the plain code's operations
// in its order (the equalisers fuse multiply-adds in every form where the processor can, the
// followers in none), so all forms give the same results to the bit.
#pragma once

namespace Faust::Wide {

/// Whether this processor has the 8-lane forms.
bool supported();

/// Whether the strip filters use the 8-lane forms: where the processor has them; tests turn it
/// off to hold the plain forms to them. Set only while no block runs.
extern bool enabled;

/// Whether this processor has the 16-lane forms (AVX-512 F and VL).
bool supported16();

/// Whether the vector forms may use 16 lanes (only while `enabled`): where the processor has them;
/// tests turn it off to hold the 8-lane forms to them. Set only while no block runs.
extern bool enabled16;

/// Whether the 16-lane forms run: `enabled`, `enabled16` and the processor has them.
bool use16();

/// The compressors' followers as detectLanes runs them (only where use16()), their levels
/// written a step per row of Compressor::kLanes: rows[step * kLanes + c].
void detectRows(int lanes, const float* const* inputs, int steps, const float* pr, const float* pa, float* envelope,
                float* smooth, float* rows);
/// The gain computers of those rows, sixteen lanes at a time, as Compressor's plain form runs
/// each: the levels become dB over the threshold (offsets[c]: 60 less half the threshold), are
/// smoothed by the knee from gain[c] (updated; kneeStep and kneeTake its factors) and become linear
/// factors, in place. The arrays hold `lanes` rounded up to 16.
void gainRows(int lanes, int steps, float* rows, const float* offsets, float* gain, const float* kneeStep,
              const float* kneeTake);

/// The largest magnitude of `count` samples (0 for none), NaN passed over: what peakMagnitude
/// answers, sixteen lanes at a time (only where use16()).
float peak16(const float* samples, int count);

/// A send at a steady level and the meters in one pass, sixteen samples at a time (only where
/// use16()): outLeft[i] += inLeft[i] * level and outRight[i] += inRight[i] * level as the plain
/// send adds them, and the largest magnitudes of inLeft and inRight (NaN passed over) into peaks.
/// Given mixLeft (and mixRight), the same pass adds the samples themselves into them too.
void sendPeaks16(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int count, float level,
                 float (&peaks)[2], float* mixLeft = nullptr, float* mixRight = nullptr);

/// One equaliser as the lane forms take it: its coefficients (EQ::kCoefficients, in EQ's order),
/// its states (EQ::kStates, updated) and its channel.
struct EqLane {
    const float* coefficients;
    float* state;
    const float* in;
    float* out;
};

/// Whether the equalisers fuse their multiply-adds: where the processor has FMA, every form (the
/// plain one too) fuses, so all give the same samples.
bool fused();

/// `n` equalisers over `count` samples, sample by sample, one channel per vector lane (16 lanes
/// with AVX-512, 8 with AVX; only where `enabled`); an equaliser's output may be its own input,
/// never another's.
void equaliseLanes(const EqLane* lanes, int n, int count);
/// equaliseLanes and detectRows in one pass (only where use16()): `n` (1 .. 64) equalisers over
/// `steps` steps of 16 samples from sample `at` of their channels, and the followers of the same
/// lanes (their arrays as detectRows takes them) on the equalised samples, taken in lane form
/// before they are turned back into channels; gives the samples, states and levels of the two
/// run one after the other.
void equaliseDetectRows(const EqLane* lanes, int n, int at, int steps, const float* pr, const float* pa,
                        float* envelope, float* smooth, float* rows);
/// The same one lane at a time, with the same operations (the form for processors without AVX).
void equalisePlain(const EqLane* lanes, int n, int count);

/// The compressors' peak followers and attack smoothing, one channel per lane, sample by sample:
/// lane c follows inputs[c] with the release pole pr[c] and the attack pole pa[c] from
/// envelope[c] and smooth[c] (updated), and writes its smoothed level at the end of each of
/// `steps` steps of 16 samples into level[c * levelStride + step]. Runs `lanes` (1 .. 64) rounded
/// up to the vectors' width (8, 16, 32 or 64) and answers that: the arrays must hold as many.
int detectLanes(int lanes, const float* const* inputs, int steps, const float* pr, const float* pa, float* envelope,
                float* smooth, float* level, int levelStride);

/// The compressor's gain over `steps` steps of 16 samples: from `factor` (updated) to each
/// step's target, linearly by `ramp` (16 fractions), times `makeup`.
void ramp(const float* in, float* out, const float* targets, int steps, float& factor, float makeup, const float* ramp);
/// The same a step per 16-lane vector (only where use16()), the targets `targetStride` apart.
void ramp16(const float* in, float* out, const float* targets, int targetStride, int steps, float& factor, float makeup,
            const float* ramp);

}  // namespace Faust::Wide
