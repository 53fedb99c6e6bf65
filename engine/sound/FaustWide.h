// The strip filters' 8-lane forms (AVX): a stereo pair's equaliser (left in the low four lanes,
// right in the high four) and the compressors' followers (one channel per lane). Each lane does
// the plain code's operations in its order, without fused multiply-adds, so both give the same
// results to the bit.
#pragma once

namespace Faust::Wide {

/// Whether this processor has the 8-lane forms.
bool supported();

/// Whether the strip filters use the 8-lane forms: where the processor has them; tests turn it
/// off to hold the plain forms to them. Set only while no block runs.
extern bool enabled;

/// The compressors' peak followers and attack smoothing, one channel per lane, sample by sample:
/// lane c follows inputs[c] with the release pole pr[c] and the attack pole pa[c] from
/// envelope[c] and smooth[c] (updated), and writes its smoothed level at the end of each of
/// `steps` steps of 16 samples into level[c * levelStride + step]. `lanes` is 8 or 16.
void detectLanes(int lanes, const float* const* inputs, int steps, const float* pr, const float* pa, float* envelope,
                 float* smooth, float* level, int levelStride);

/// The compressor's gain over `steps` steps of 16 samples: from `factor` (updated) to each
/// step's target, linearly by `ramp` (16 fractions), times `makeup`.
void ramp(const float* in, float* out, const float* targets, int steps, float& factor, float makeup, const float* ramp);

}  // namespace Faust::Wide
