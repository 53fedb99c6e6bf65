// Bytes as they may come over the help browser's link, cut anywhere: the reader hands out only
// frames within their kind's bounds, each of which encodes back to the bytes it came from, and
// once a frame is bad nothing more is read.
#include "platform/web/HelpLink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace TQ::Web;
    if (size < 1) return 0;
    // The first byte chooses how the stream is cut into reads.
    const std::size_t step = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    FrameReader reader;
    std::string consumed;
    bool bad = false;
    for (std::size_t at = 0; at < length && !bad; at += step) {
        reader.feed(bytes + at, std::min(step, length - at));
        Frame f;
        FrameReader::Result r;
        while ((r = reader.next(f)) == FrameReader::Result::frame) {
            const std::optional<std::string> again = encodeFrame(f);
            if (!again) std::abort();  // a frame read is a frame that may be sent
            if (std::string(bytes + consumed.size(), again->size()) != *again) std::abort();
            consumed += *again;
        }
        if (r == FrameReader::Result::bad) bad = true;
    }
    if (bad) {
        Frame f;
        reader.feed(bytes, length);
        if (reader.next(f) != FrameReader::Result::bad) std::abort();
    }
    return 0;
}
