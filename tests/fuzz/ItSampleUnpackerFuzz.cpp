// The compressed-sample unpacker on arbitrary blocks, both widths and both integrations; the
// first two bytes choose the value count.
#include "engine/instruments/ItSampleUnpacker.h"
#include "engine/io/FileBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    // Mostly short samples, and now and then one that takes more than one block.
    std::uint32_t count = static_cast<std::uint32_t>(data[0] | ((data[1] & 0x3F) << 8)) + 1;
    if (data[1] & 0x80) count += 32768;
    TQ::FileBuffer buffer;
    if (!buffer.allocate(static_cast<std::uint32_t>(size - 2))) return 0;
    if (size > 2) std::memcpy(buffer.data, data + 2, size - 2);

    std::vector<std::int16_t> wide(count);
    std::vector<std::int8_t> narrow(count);
    for (bool twice : {false, true}) {
        buffer.cursor = buffer.data;
        TQ::ItSampleUnpacker::unpack16(buffer, wide.data(), count, twice);
        if (buffer.cursor < buffer.data || buffer.cursor > buffer.end) std::abort();
        buffer.cursor = buffer.data;
        TQ::ItSampleUnpacker::unpack8(buffer, narrow.data(), count, twice);
        if (buffer.cursor < buffer.data || buffer.cursor > buffer.end) std::abort();
    }
    return 0;
}
