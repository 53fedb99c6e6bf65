// Unpacking of samples compressed with the Impulse Tracker 2.14 scheme and its 2.15 variant:
// blocks of variable-width delta codes, integrated once (2.14) or twice (2.15).
#pragma once

#include <cstdint>
#include <vector>

namespace TQ {

struct FileBuffer;

class ItSampleUnpacker {
public:
    /// `count` signed 16-bit values from the blocks at the buffer's cursor, which is moved past
    /// every block read. 1 on success; 0 for a null output, a block that cannot be copied or a
    /// corrupt code width (the values decoded so far stay, the rest are 0).
    static int unpack16(FileBuffer& buffer, std::int16_t* output, std::uint32_t count, bool doubleDelta);
    /// The same for signed 8-bit values.
    static int unpack8(FileBuffer& buffer, std::int8_t* output, std::uint32_t count, bool doubleDelta);

    /// Copies the next block (its 16-bit length, then that many bytes, as far as the buffer
    /// holds them) and starts reading its bits. 1, or 0 when the copy cannot be made.
    int readBlock(FileBuffer& buffer);
    /// The next `width` (0 to 25) bits of the block, lowest first; bits past the block read as 0.
    std::uint32_t readBits(int width);

private:
    template <typename T, int kWide>
    static int unpack(FileBuffer& buffer, T* output, std::uint32_t count, bool doubleDelta);

    // Kept per unpacking, so that samples may be unpacked on several threads at once.
    std::vector<std::uint8_t> block_;
    std::uint64_t bitPosition_ = 0;
};

}  // namespace TQ
