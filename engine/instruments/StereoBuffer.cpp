/*
 * Allocates, copies and frees the per-channel arrays of a StereoBuffer. The float and compact
 * helpers get their memory from allocateLed and hand out a pointer one element into the block, so
 * it must go back through freeFloats or freeCompact, not straight to free. allocate,
 * allocateUnfilled and assign first release what the buffer holds and set the counts only once the
 * arrays exist; a failed allocation on the way releases again, leaving an empty buffer.
 */
#include "engine/instruments/StereoBuffer.h"

#include <cstdlib>
#include <cstring>

namespace TQ {

namespace {

constexpr std::size_t kAlignment = 32;

// One block of `count` elements of `size` bytes plus the lead element, rounded up to the
// alignment as aligned_alloc requires; zero-filled, or (not `filled`) only the lead element and
// the padding after the last one. Null when the request is too large.
void* allocateLed(std::uint32_t count, std::size_t size, bool filled = true) {
    // The count is widened before the lead element is added, so the largest 32-bit count cannot
    // wrap to 0. Ten floats give used = 44 and bytes = 64.
    const std::size_t used = (static_cast<std::size_t>(count) + 1) * size;
    const std::size_t bytes = (used + kAlignment - 1) / kAlignment * kAlignment;
    auto* block = static_cast<unsigned char*>(std::aligned_alloc(kAlignment, bytes));
    if (!block) return nullptr;
    if (filled) {
        std::memset(block, 0, bytes);
    } else {
        std::memset(block, 0, size);
        std::memset(block + used, 0, bytes - used);
    }
    return block;
}

}  // namespace

float* StereoBuffer::newFloats(std::uint32_t values) {
    auto* block = static_cast<float*>(allocateLed(values, sizeof(float)));
    return block ? block + 1 : nullptr;
}

float* StereoBuffer::newFloatsUnfilled(std::uint32_t values) {
    auto* block = static_cast<float*>(allocateLed(values, sizeof(float), false));
    return block ? block + 1 : nullptr;
}

void StereoBuffer::freeFloats(float* values) {
    // Steps back over the lead value to the address aligned_alloc returned, the one free accepts.
    if (values) std::free(values - 1);
}

std::uint16_t* StereoBuffer::newCompact(std::uint32_t values) {
    auto* block = static_cast<std::uint16_t*>(allocateLed(values, sizeof(std::uint16_t)));
    return block ? block + 1 : nullptr;
}

std::uint16_t* StereoBuffer::newCompactUnfilled(std::uint32_t values) {
    auto* block = static_cast<std::uint16_t*>(allocateLed(values, sizeof(std::uint16_t), false));
    return block ? block + 1 : nullptr;
}

void StereoBuffer::freeCompact(std::uint16_t* values) {
    if (values) std::free(values - 1);
}

void StereoBuffer::freeArrays() {
    // Goes by the pointers and not by channels, which is still 0 when an allocation fails halfway;
    // the nulls keep a second release from freeing twice.
    for (int c = 0; c < 2; ++c) {
        freeFloats(channel[c]);
        channel[c] = nullptr;
        freeCompact(compact[c]);
        compact[c] = nullptr;
    }
}

bool StereoBuffer::allocate(int count, std::uint32_t values) { return allocateArrays(count, values, true); }

bool StereoBuffer::allocateUnfilled(int count, std::uint32_t values) { return allocateArrays(count, values, false); }

bool StereoBuffer::allocateArrays(int count, std::uint32_t values, bool filled) {
    // Comes before the range check, so a rejected count also leaves the buffer empty.
    release();
    if (count < 1 || count > 2) return false;
    for (int c = 0; c < count; ++c) {
        channel[c] = filled ? newFloats(values) : newFloatsUnfilled(values);
        if (!channel[c]) {
            release();
            return false;
        }
    }
    channels = count;
    capacity = values;
    return true;
}

bool StereoBuffer::assign(const StereoBuffer& source) {
    // Without this early return, release would free the arrays about to be copied.
    if (&source == this) return true;
    release();
    int count = source.channels < 0 ? 0 : (source.channels > 2 ? 2 : source.channels);
    for (int c = 0; c < count; ++c) {
        if (source.channel[c]) {
            channel[c] = newFloats(source.capacity);
            if (!channel[c]) {
                release();
                return false;
            }
            std::memcpy(channel[c], source.channel[c], source.capacity * sizeof(float));
        }
        if (source.compact[c]) {
            compact[c] = newCompact(source.capacity);
            if (!compact[c]) {
                release();
                return false;
            }
            std::memcpy(compact[c], source.compact[c], source.capacity * sizeof(std::uint16_t));
        }
    }
    channels = source.channels;
    capacity = source.capacity;
    scale = source.scale;
    return true;
}

}  // namespace TQ
