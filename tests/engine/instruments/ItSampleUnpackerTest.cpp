#include "engine/instruments/ItSampleUnpacker.h"
#include "engine/io/FileBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace TQ {
namespace {

// Writes codes lowest bit first, and frames them as blocks with their 16-bit lengths.
class BlockWriter {
public:
    BlockWriter& code(std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i, ++bit_) {
            if (bit_ / 8 >= current_.size()) current_.push_back(0);
            if ((value >> i) & 1) current_[bit_ / 8] |= std::uint8_t(1u << (bit_ % 8));
        }
        return *this;
    }
    BlockWriter& repeat(std::uint32_t value, int width, int times) {
        for (int i = 0; i < times; ++i) code(value, width);
        return *this;
    }
    BlockWriter& endBlock() {
        bytes.push_back(std::uint8_t(current_.size()));
        bytes.push_back(std::uint8_t(current_.size() >> 8));
        bytes.insert(bytes.end(), current_.begin(), current_.end());
        current_.clear();
        bit_ = 0;
        return *this;
    }
    void into(FileBuffer& buffer) const {
        buffer.allocate(std::uint32_t(bytes.size()));
        std::memcpy(buffer.data, bytes.data(), bytes.size());
    }
    std::vector<std::uint8_t> bytes;

private:
    std::vector<std::uint8_t> current_;
    std::size_t bit_ = 0;
};

TEST(ItSampleUnpacker, WidthChangesTakeEffectBeforeAnyValue) {
    {
        // 16-bit: at width 17, bit 16 set with low byte 7 switches to width 8.
        BlockWriter w;
        w.code(0x10007, 17).code(5, 8).code(0xFE, 8).endBlock();  // 5, then -2
        FileBuffer b;
        w.into(b);
        std::int16_t out[2];
        ASSERT_EQ(ItSampleUnpacker::unpack16(b, out, 2, false), 1);
        EXPECT_EQ(out[0], 5);
        EXPECT_EQ(out[1], 3);
        EXPECT_EQ(b.cursor, b.end);
    }
    {
        // 8-bit: code 0x104 at width 9 switches to width 5; at width 5, 0x10 escapes with 3
        // more bits (x = 2 + 1 = 3 is below 5, so width 3).
        BlockWriter w;
        w.code(0x104, 9).code(7, 5).code(0x10, 5).code(2, 3).code(3, 3).endBlock();
        FileBuffer b;
        w.into(b);
        std::int8_t out[2];
        ASSERT_EQ(ItSampleUnpacker::unpack8(b, out, 2, false), 1);
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(out[1], 7 + 3);
    }
    {
        // 16-bit method 2: at width 8 the border is 255 - 8 - 8 ... codes above it change width.
        BlockWriter w;
        // width 17 -> 8; at 8, border b = (65535 >> 9) - 8 = 119; code 122 gives x = 3: width 3.
        w.code(0x10007, 17).code(122, 8).code(3, 3).endBlock();  // at width 3, 3 is the value 3
        FileBuffer b;
        w.into(b);
        std::int16_t out[1];
        ASSERT_EQ(ItSampleUnpacker::unpack16(b, out, 1, false), 1);
        EXPECT_EQ(out[0], 3);
    }
}

TEST(ItSampleUnpacker, DoubleDeltaIntegratesTwice) {
    BlockWriter w;
    w.repeat(1, 17, 4).endBlock();
    std::int16_t single[4], twice[4];
    FileBuffer b;
    w.into(b);
    ASSERT_EQ(ItSampleUnpacker::unpack16(b, single, 4, false), 1);
    w.into(b);
    ASSERT_EQ(ItSampleUnpacker::unpack16(b, twice, 4, true), 1);
    const std::int16_t expectSingle[4] = {1, 2, 3, 4}, expectTwice[4] = {1, 3, 6, 10};
    EXPECT_EQ(std::memcmp(single, expectSingle, sizeof single), 0);
    EXPECT_EQ(std::memcmp(twice, expectTwice, sizeof twice), 0);
}

TEST(ItSampleUnpacker, EachBlockStartsAfreshAtItsValueLimit) {
    // 40000 8-bit values: 32768 in the first block and 7232 in the second, each a width change
    // to 2 bits followed by deltas of 1.
    BlockWriter w;
    w.code(0x101, 9).repeat(1, 2, 32768).endBlock();
    w.code(0x101, 9).repeat(1, 2, 7232).endBlock();
    FileBuffer b;
    w.into(b);
    std::vector<std::int8_t> out(40000);
    ASSERT_EQ(ItSampleUnpacker::unpack8(b, out.data(), 40000, false), 1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[126], 127);
    EXPECT_EQ(out[127], -128);  // sums wrap at 8 bits
    EXPECT_EQ(out[32767], 0);
    EXPECT_EQ(out[32768], 1);  // the second block's sums start at 0
    EXPECT_EQ(out[39999], std::int8_t(7232));
    EXPECT_EQ(b.cursor, b.end);

    // 16384 16-bit values take exactly one block: a second block stays unread.
    BlockWriter v;
    v.code(0x10001, 17).repeat(1, 2, 16384).endBlock().code(0, 17).endBlock();
    v.into(b);
    std::vector<std::int16_t> wide(16384);
    ASSERT_EQ(ItSampleUnpacker::unpack16(b, wide.data(), 16384, false), 1);
    EXPECT_EQ(wide[16383], 16384);
    EXPECT_EQ(b.end - b.cursor, 2 + 3);
}

TEST(ItSampleUnpacker, CorruptOrMissingDataFails) {
    {
        // A width above 17 stops decoding; what was decoded stays, the rest is 0.
        BlockWriter w;
        w.code(9, 17).code(0x10000 | 30, 17).code(1, 17).endBlock();
        FileBuffer b;
        w.into(b);
        std::int16_t out[3] = {7, 7, 7};
        EXPECT_EQ(ItSampleUnpacker::unpack16(b, out, 3, false), 0);
        EXPECT_EQ(out[0], 9);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], 0);
    }
    {
        // Data cut short: bits past the end read as 0, so the values stop changing.
        BlockWriter w;
        w.code(4, 17).endBlock();
        w.bytes[0] = 200;  // the length claims more than there is
        FileBuffer b;
        w.into(b);
        std::int16_t out[5];
        EXPECT_EQ(ItSampleUnpacker::unpack16(b, out, 5, false), 1);
        EXPECT_EQ(out[4], 4);
        EXPECT_EQ(b.cursor, b.end);
    }
    FileBuffer empty;
    std::int8_t out[4];
    EXPECT_EQ(ItSampleUnpacker::unpack8(empty, nullptr, 4, false), 0);
    EXPECT_EQ(ItSampleUnpacker::unpack8(empty, out, 4, false), 1);  // nothing to read: silence
    EXPECT_EQ(out[3], 0);
}

}  // namespace
}  // namespace TQ
