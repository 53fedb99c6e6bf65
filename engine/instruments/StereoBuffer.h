// The frames of a sound: up to two channel arrays of 32-bit floats, and up to two arrays of
// 16-bit compact values (the form the built-in library keeps its sounds in).
//
// Every array is allocated 32-byte aligned with one extra zero value stored in front of frame 0,
// so that the mixing kernels may read one value before the first frame.
#pragma once

#include <cstdint>
#include <utility>

namespace TQ {

struct StereoBuffer {
    float* channel[2] = {nullptr, nullptr};
    std::uint16_t* compact[2] = {nullptr, nullptr};
    std::uint32_t capacity = 0;  // values per channel
    std::int32_t channels = 0;
    float scale = 0.0f;  // factor the reader applied to the stored values; 0 = integer-range values

    StereoBuffer() = default;
    ~StereoBuffer() { release(); }
    StereoBuffer(const StereoBuffer&) = delete;
    StereoBuffer& operator=(const StereoBuffer&) = delete;

    /// Frees every array (with its lead value); capacity, channels and scale become 0. Inline
    /// for the empty buffer, the common case: a bank's clear releases thousands of them.
    void release() {
        if (channel[0] || channel[1] || compact[0] || compact[1]) freeArrays();
        capacity = 0;
        channels = 0;
        scale = 0.0f;
    }
    /// Release, then a copy of every array the source holds below its channel count, with the
    /// source's channels, capacity and scale. False when memory is short (the buffer is then
    /// released).
    bool assign(const StereoBuffer& source);
    /// Release, then `count` (1 or 2) zero-filled float arrays of `values` values each. False
    /// when memory is short or the request is out of range (the buffer is then released).
    bool allocate(int count, std::uint32_t values);
    /// The same with only each array's lead value zeroed: for a reader that writes every value.
    bool allocateUnfilled(int count, std::uint32_t values);
    /// Exchanges every array and field with `other`, copying no value.
    void swap(StereoBuffer& other) noexcept {
        std::swap(channel, other.channel);
        std::swap(compact, other.compact);
        std::swap(capacity, other.capacity);
        std::swap(channels, other.channels);
        std::swap(scale, other.scale);
    }

    /// A zero-filled float array of `values` values with its lead 0.0; null when memory is short.
    static float* newFloats(std::uint32_t values);
    /// The same with only the lead value (and the alignment padding after the last value) zeroed:
    /// for a reader that writes every value itself, so that no page is written twice.
    static float* newFloatsUnfilled(std::uint32_t values);
    static void freeFloats(float* values);
    /// A zero-filled compact array of `values` values with its lead 0; null when memory is short.
    static std::uint16_t* newCompact(std::uint32_t values);
    /// The same with only the lead value (and the alignment padding) zeroed.
    static std::uint16_t* newCompactUnfilled(std::uint32_t values);
    static void freeCompact(std::uint16_t* values);

    /// The compact value of a float value (full scale at plus or minus 0.5): trunc(v x 32767 +
    /// 32768), the float product and sum truncated toward zero by the conversion itself (which
    /// gives what std::trunc would, and lets a loop of them vectorise). Every reader that makes
    /// compact values goes through this one expression, so a sound made compact after decoding
    /// and one decoded straight into compact values agree.
    static std::uint16_t compactValue(float v) {
        return static_cast<std::uint16_t>(static_cast<std::int32_t>(v * 32767.0f + 32768.0f));
    }

private:
    bool allocateArrays(int count, std::uint32_t values, bool filled);
    void freeArrays();
};

}  // namespace TQ
