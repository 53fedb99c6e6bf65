// The output's guard against clipping: once a block peaked above full scale, that block and every
// later one are scaled by the loudest peak seen, so the level never jumps back up. The plug-in
// keeps one per instance, the embedding interface one for the process.
#pragma once

#include "engine/core/OutputBus.h"

#include <atomic>

namespace TQ::Audio {

class PeakScaler {
public:
    /// Measures the first `frames` samples of the bus's first `channels` channels into its peaks,
    /// raises the loudest peak seen with them and answers the factor the block is to be
    /// multiplied by: 1 until something peaked above 1, then the loudest peak's inverse.
    /// Audio thread.
    float measure(OutputBus& bus, int channels, int frames);
    /// The loudest peak seen; it only rises.
    float loudest() const { return loudest_.load(std::memory_order_relaxed); }

private:
    // Atomic only so that another thread may read it; one thread measures.
    std::atomic<float> loudest_{0.0f};
};

}  // namespace TQ::Audio
