// Runs of evenly spaced sample positions: between loop points a voice's positions follow from the
// first one and the step alone, so a kernel can work them out itself instead of reading a list.
#pragma once

#include "engine/instruments/Sample.h"

#include <cstdint>

namespace TQ {

/// Shortest run handed to the run kernel; shorter ones are listed.
inline constexpr int kRunKernelMinimum = 16;

/// The mixer of a run: the first position at `first`, each next `stride` further (32.32 fixed
/// point, see samplePositionAt; a negative stride runs backward). It writes what the list kernel
/// writes for those positions.
using SampleRunKernel = void (*)(float* const* outputs, const SampleData& audio, std::int64_t first,
                                 std::int64_t stride, int count);
/// Where an adding kernel puts a voice's frames: output channel c gets its source channel (a mono
/// source's only one) times gain[c], added to what it holds; a null channel gets nothing. A voice
/// whose gains have settled reaches its bus this way in one pass, without a scratch buffer.
struct SampleMixTarget {
    float* channel[2] = {nullptr, nullptr};
    float gain[2] = {0.0f, 0.0f};
    /// Per-frame gains in place of `gain` (a ramp): null, or set for every channel present.
    const float* ramp[2] = {nullptr, nullptr};

    /// The same target from frame k on.
    SampleMixTarget from(int k) const {
        SampleMixTarget t = *this;
        for (int c = 0; c < 2; ++c) {
            if (t.channel[c]) t.channel[c] += k;
            if (t.ramp[c]) t.ramp[c] += k;
        }
        return t;
    }
};
/// Products of a voice's frames and gains below this magnitude are not heard: a released voice
/// none of whose products reach it in a segment is over.
inline constexpr float kAudibleFloor = 0x1p-43f;
/// The adding forms of the list and run kernels: for each frame, exactly the product the writing
/// kernel stores, times the gain, added. True when any product added is heard (its magnitude at or
/// above kAudibleFloor, or not a number).
using SampleAddKernel = bool (*)(const SampleMixTarget& target, const SampleData& audio,
                                 const SamplePosition* positions, int count);
using SampleAddRunKernel = bool (*)(const SampleMixTarget& target, const SampleData& audio, std::int64_t first,
                                    std::int64_t stride, int count);
/// A list kernel and the run kernel of the same interpolation (null: every position listed), and
/// their adding forms (null `add`: voices render through the writing ones).
struct SampleKernels {
    SampleMixKernel mix = nullptr;
    SampleRunKernel run = nullptr;
    SampleAddKernel add = nullptr;
    SampleAddRunKernel addRun = nullptr;
};
/// Installs a pair for every sample's render in one step, so a render running meanwhile uses the
/// old pair or the new one, never a mix. The pair must outlive every render (a constant entry);
/// null renders positions only.
void setSampleKernels(const SampleKernels* pair);
/// The pair installed now (null: none); a render that adds loads it once and hands it on.
const SampleKernels* sampleKernels();

/// A 32.32 fixed-point position as a frame and fraction. The fraction keeps its upper 23 bits: as
/// the mantissa of a float in [1, 2), less 1, it is exact and below 1, and no integer conversion
/// (which waits on the register's previous value) is needed.
inline SamplePosition samplePositionAt(std::int64_t v) {
    const std::uint32_t bits = 0x3f800000u | (static_cast<std::uint32_t>(v) >> 9);
    float fraction;
    __builtin_memcpy(&fraction, &bits, sizeof fraction);
    return {static_cast<std::int32_t>(v >> 32), fraction - 1.0f};
}

}  // namespace TQ
