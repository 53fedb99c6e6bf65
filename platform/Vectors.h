// Small vector arithmetic over strided float arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TQ {

/// out[i x strideOut] = a[i x strideA] + b[i x strideB] for i below count (strides in floats);
/// answers 0.
inline int addVectors(const float* a, std::ptrdiff_t strideA, const float* b, std::ptrdiff_t strideB, float* out,
                      std::ptrdiff_t strideOut, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::ptrdiff_t>(i);
        out[k * strideOut] = a[k * strideA] + b[k * strideB];
    }
    return 0;
}

}  // namespace TQ
