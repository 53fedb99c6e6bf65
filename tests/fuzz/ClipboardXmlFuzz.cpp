// Feeds arbitrary bytes to the clipboard's `selection` text reader, pasting over a one-cell
// selection of a pattern whose row count, tick count, target cell and channel groups come from
// the first bytes. Text the reader refuses must leave the pattern as it was; text it takes must
// paste only inside the pattern, and what the clipboard then writes must read back.
#include "engine/cells/Cell.h"
#include "engine/cells/Channel.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Clipboard.h"
#include "engine/model/Pattern.h"
#include "engine/model/Selection.h"
#include "tests/support/XmlText.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string patternText(const TQ::Pattern& p) {
    return TQ::test::captureXml([&](std::FILE* f) {
        for (const auto& t : p.tracks)
            if (t) t->writeXml(f);
    });
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6 || size > (1u << 20)) return 0;
    static const int kSpeeds[] = {0, 1, 6, 200};
    auto pattern = std::make_unique<TQ::Pattern>();
    pattern->setRowCount(data[0] + 1);
    pattern->track(data[2] % 64)->row(data[3] % pattern->rowCount())->pitch = 60;
    std::array<TQ::Channel, TQ::kChannels> channels;
    for (int c = 0; c < TQ::kChannels; ++c) channels[static_cast<std::size_t>(c)].reset(c);
    channels[static_cast<std::size_t>(data[4] % 64)].polyphony = static_cast<std::int8_t>(data[5]);

    TQ::Selection target = TQ::Selection::of(0, data[2] % 64, data[3], data[2] % 64, data[3]);
    target.channels = channels.data();
    target.bindPattern(pattern.get());
    target.setSubRowCounts(kSpeeds[data[1] % 4]);
    target.normalise();

    TQ::FileBuffer in;
    if (!TQ::test::fillBuffer(in, std::string(reinterpret_cast<const char*>(data + 6), size - 6))) return 0;
    const std::string before = patternText(*pattern);
    TQ::Clipboard clipboard;
    const bool read = clipboard.readXml(in, target);
    if (!read) {
        check(patternText(*pattern) == before);
        return 0;
    }
    for (const auto& t : pattern->tracks) check(!t || t->rowCount() == pattern->rowCount());
    if (target.active()) {
        check(target.firstTrack >= 0 && target.lastTrack < TQ::kChannels && target.firstTrack <= target.lastTrack);
        check(target.firstRow >= 0 && target.lastRow < pattern->rowCount() && target.firstRow <= target.lastRow);
    }
    std::string text;
    check(clipboard.writeXml(text));
    TQ::FileBuffer again;
    if (!TQ::test::fillBuffer(again, text)) return 0;
    TQ::Clipboard second;
    TQ::Selection elsewhere = target;
    elsewhere.setActive(true);
    check(second.readXml(again, elsewhere));
    return 0;
}
