// Feeds arbitrary bytes to the channel element reader and the guitars document reader. Whatever
// was read is written out and read again: after one round the written form must be stable.
#include "engine/cells/Channel.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/GuitarRecord.h"
#include "engine/io/XmlElement.h"
#include "tests/support/XmlText.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

using Guitars = std::array<TQ::GuitarRecord, TQ::GuitarRecord::kModels>;

template <typename Write>
std::string written(Write&& write) {
    return TQ::test::captureBalancedXml(std::forward<Write>(write));
}

bool load(TQ::FileBuffer& in, const std::string& text) { return TQ::test::fillBuffer(in, text); }

// Works in three generations: c is written as once, back is read from it and written as twice,
// again is read from that. Only the last two texts are compared, so the first write may still
// differ from the second.
void checkChannel(const TQ::Channel& c) {
    const std::string once = written([&](std::FILE* f) { c.writeXml(f); });
    TQ::FileBuffer in;
    if (!load(in, once)) return;
    TQ::XmlElement e;
    // The opening tag has to be consumed here first, because readXml takes the element already
    // read and carries on from the buffer behind it.
    if (!in.nextElement(e) || !e.opens("channel")) std::abort();
    TQ::Channel back;
    if (!back.readXml(in, e)) std::abort();
    const std::string twice = written([&](std::FILE* f) { back.writeXml(f); });
    TQ::Channel again;
    TQ::FileBuffer in2;
    if (!load(in2, twice) || !in2.nextElement(e) || !again.readXml(in2, e)) std::abort();
    if (written([&](std::FILE* f) { again.writeXml(f); }) != twice) std::abort();
}

void checkGuitars(const Guitars& g) {
    const std::string once = written([&](std::FILE* f) { TQ::writeGuitars(g, f); });
    // With no text there is no guitars element to find, and the check below would abort.
    if (once.empty()) return;
    Guitars back;
    TQ::FileBuffer in;
    if (!load(in, once)) return;
    TQ::XmlElement e;
    if (!in.nextElement(e) || !e.opens("guitars") || !TQ::readGuitars(back, in)) std::abort();
    const std::string twice = written([&](std::FILE* f) { TQ::writeGuitars(back, f); });
    Guitars again;
    TQ::FileBuffer in2;
    if (!load(in2, twice) || !in2.nextElement(e) || !TQ::readGuitars(again, in2)) std::abort();
    if (written([&](std::FILE* f) { TQ::writeGuitars(again, f); }) != twice) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly 1048576 bytes still pass; the limit also keeps the cast to 32 bits below lossless.
    if (size > (1u << 20)) return 0;
    TQ::FileBuffer in;
    if (!in.allocate(static_cast<std::uint32_t>(size))) return 0;
    // memcpy needs valid pointers even for a count of zero, so empty input skips it.
    if (size) std::memcpy(in.data, data, size);

    TQ::XmlElement e;
    TQ::Channel channel;
    Guitars guitars;
    int elements = 0;
    // The count rises before the test, so the 10000th element found here ends the loop unhandled.
    while (in.nextElement(e) && ++elements < 10000) {
        if (e.opens("channel")) {
            // The result is ignored on purpose of coverage: whatever state a refused read leaves
            // must also survive the round trip. The object is shared by all channel elements of
            // one input.
            channel.readXml(in, e);
            checkChannel(channel);
        } else if (e.opens("guitars")) {
            TQ::readGuitars(guitars, in);
            checkGuitars(guitars);
        }
    }
    return 0;
}
