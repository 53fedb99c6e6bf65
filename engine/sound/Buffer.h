// One channel of audio: a fixed block of float samples, big enough for the largest engine block.
#pragma once

#include <cstddef>

namespace TQ {

/// `Frames` usable samples of type T, plus one spare after them for filters and resamplers
/// that read one sample past the block.
template <std::size_t Frames, class T>
struct BufferT {
    static constexpr std::size_t kFrames = Frames;
    static constexpr std::size_t kStored = Frames + 1;

    alignas(64) T data[kStored];
};

/// One audio channel of 16,384 float samples (16,385 stored). Zeroed when built. The clears
/// never reach outside the buffer: a range that runs past its end is cut at the end.
class Buffer : public BufferT<16384, float> {
public:
    Buffer() { clearAll(); }
    /// For storage that holds zeros already (fresh zero pages): nothing is written, so the
    /// storage's pages stay unbacked until a block first writes them.
    struct OnZeroPages {};
    explicit Buffer(OnZeroPages) {}
    virtual ~Buffer() = default;
    Buffer(const Buffer&) = default;
    Buffer& operator=(const Buffer&) = default;

    /// Zeroes `count` samples from sample `start`.
    virtual void clear(int count, int start);
    /// Zeroes the first `count` samples.
    virtual void clear(int count);
    /// Zeroes all 16,385 samples, the spare included.
    virtual void clearAll();
};

}  // namespace TQ
