/*
 * Zeroes ranges of the sample block, cutting them at its end.
 */
#include "engine/sound/Buffer.h"

#include <algorithm>
#include <cstring>

namespace TQ {

void Buffer::clear(int count, int start) {
    if (count <= 0 || start < 0 || static_cast<std::size_t>(start) >= kStored) return;
    // With count 100 and start 16380, n is 5: samples 16380 to 16384, the spare included.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), kStored - static_cast<std::size_t>(start));
    std::memset(data + start, 0, n * sizeof(float));
}

void Buffer::clear(int count) { clear(count, 0); }

void Buffer::clearAll() { std::memset(data, 0, sizeof data); }

}  // namespace TQ
