/*
 * Turns blocks of variable-width bit codes into signed 16- or 8-bit sample values. Both public
 * entry points run one template, which makes a reader of its own per call, has readBlock copy the
 * next block and takes codes from that copy with readBits. Code width and running sums start
 * afresh with each block, and bits left over in a block are dropped. The buffer's cursor ends
 * after the last block read, so a following call goes on from there.
 */
#include "engine/instruments/ItSampleUnpacker.h"

#include "engine/io/BoundedReader.h"
#include "engine/io/FileBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace TQ {

int ItSampleUnpacker::readBlock(FileBuffer& buffer) {
    BoundedReader in(buffer.cursor, buffer.cursor ? buffer.remaining() : 0);
    const std::uint16_t length = in.readU16le();
    // The cursor passes the length field first and the data only once copied, so a failed
    // allocation leaves it at the block's first data byte.
    if (buffer.cursor) buffer.cursor += in.position();
    // A block cut short ends at the buffer's end.
    const BoundedReader block = in.readChunk(length);
    try {
        block_.assign(block.data(), block.data() + block.size());
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (buffer.cursor) buffer.cursor += block.size();
    bitPosition_ = 0;
    return 1;
}

std::uint32_t ItSampleUnpacker::readBits(int width) {
    // Codes are at most 17 bits wide, so four bytes from the code's first byte hold all of it.
    const std::uint64_t byte = bitPosition_ >> 3;
    std::uint64_t window = 0;
    for (std::uint64_t k = 0; k < 4 && byte + k < block_.size(); ++k)
        window |= static_cast<std::uint64_t>(block_[byte + k]) << (8 * k);
    // At bit position 9 the window starts at byte 1 and is shifted by 1. Width 0 makes an empty
    // mask and gives 0.
    const std::uint32_t value =
        static_cast<std::uint32_t>((window >> (bitPosition_ & 7)) & ((std::uint64_t{1} << width) - 1));
    bitPosition_ += static_cast<std::uint64_t>(width);
    return value;
}

// kWide is 16 or 8: the width of the values and of their running sums.
template <typename T, int kWide>
int ItSampleUnpacker::unpack(FileBuffer& buffer, T* output, std::uint32_t count, bool doubleDelta) {
    if (!output) return 0;
    std::fill(output, output + count, T(0));
    constexpr int kStartWidth = kWide + 1;
    constexpr std::uint32_t kBlockValues = kWide == 16 ? 16384 : 32768;
    constexpr int kEscapeBits = kWide == 16 ? 4 : 3;
    constexpr std::uint32_t kBorderBase = kWide == 16 ? 65535 : 255;
    constexpr std::uint32_t kBorderOffset = kWide == 16 ? 8 : 4;
    constexpr std::uint32_t kMask = kWide == 16 ? 0xFFFF : 0xFF;

    ItSampleUnpacker reader;
    std::uint32_t written = 0;
    while (written < count) {
        if (!reader.readBlock(buffer)) return 0;
        const std::uint32_t n = std::min(count - written, kBlockValues);
        int width = kStartWidth;
        T d1 = 0, d2 = 0;
        // A block that runs out early still ends this loop: missing bits read as 0, and a code of
        // 0 counts as a value, not as a change of width.
        for (std::uint32_t produced = 0; produced < n;) {
            if (width > kStartWidth) return 0;  // corrupt data
            const std::uint32_t c = reader.readBits(width);
            if (width >= 1 && width <= 6) {
                if (c == (1u << (width - 1))) {
                    // The new width skips the present one: at width 4 the escape is code 8, and x
                    // = 3 gives width 3 while x = 4 gives 5.
                    const int x = static_cast<int>(reader.readBits(kEscapeBits)) + 1;
                    width = x < width ? x : x + 1;
                    continue;
                }
            } else if (width >= 7 && width < kStartWidth) {
                // With 16-bit values and width 10 the border is 511 - 8 = 503, so codes 504 to 519
                // give x = 1 to 16.
                const std::uint32_t border = (kBorderBase >> (kStartWidth - width)) - kBorderOffset;
                if (c > border && c <= border + 2 * kBorderOffset) {
                    const int x = static_cast<int>(c - border);
                    width = x < width ? x : x + 1;
                    continue;
                }
            } else if (width == kStartWidth) {
                if (c & (1u << kWide)) {
                    // Code 0x10009 gives width 10. The result can reach 255, hence the check at
                    // the top of the loop.
                    width = static_cast<int>((c + 1) & 0xFF);
                    continue;
                }
            }
            std::int32_t value;
            if (width == 0) {
                value = 0;
            } else if (width < kWide) {
                // Sign extension: at width 4, code 15 becomes 7 - 8 = -1.
                const std::uint32_t sign = 1u << (width - 1);
                value = static_cast<std::int32_t>(c & (sign - 1)) - static_cast<std::int32_t>(c & sign);
            } else {
                value = kWide == 16 ? static_cast<std::int16_t>(c & kMask) : static_cast<std::int8_t>(c & kMask);
            }
            // Running sums wrap at the value width, as the packer's did.
            d1 = static_cast<T>(static_cast<std::uint32_t>(d1) + static_cast<std::uint32_t>(value));
            d2 = static_cast<T>(static_cast<std::uint32_t>(d2) + static_cast<std::uint32_t>(d1));
            // Deltas 1, 1, 1 give 1, 2, 3 in d1 and 1, 3, 6 in d2.
            output[written + produced] = doubleDelta ? d2 : d1;
            ++produced;
        }
        written += n;
    }
    return 1;
}

int ItSampleUnpacker::unpack16(FileBuffer& buffer, std::int16_t* output, std::uint32_t count, bool doubleDelta) {
    return unpack<std::int16_t, 16>(buffer, output, count, doubleDelta);
}

int ItSampleUnpacker::unpack8(FileBuffer& buffer, std::int8_t* output, std::uint32_t count, bool doubleDelta) {
    return unpack<std::int8_t, 8>(buffer, output, count, doubleDelta);
}

}  // namespace TQ
