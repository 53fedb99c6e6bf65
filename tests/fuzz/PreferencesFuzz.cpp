// Feeds arbitrary bytes to the preferences file's reader. Whatever is read, the values that new
// songs and the editor take stay in their ranges, every text is terminated, and what is written
// afterwards reads back to the same document.
#include "engine/core/PlaybackSlot.h"
#include "engine/core/Preferences.h"
#include "tests/support/XmlText.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

template <std::size_t N>
void checkText(const char (&text)[N]) {
    check(std::memchr(text, 0, N) != nullptr);
}

std::string written(const TQ::DUVorudPreferences& p) {
    return TQ::test::captureXml([&](std::FILE* f) { check(p.write(f)); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    TQ::FileBuffer in;
    if (!TQ::test::fillBuffer(in, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    TQ::DUVorudPreferences p;
    TQ::readPreferencesDocument(in, p, nullptr);
    check(p.defaultTempo > 0.0 && p.defaultTempo <= TQ::PlaybackSlot::kMaxTempo);
    // Short enough to print whole in an attribute.
    check(p.version >= 0.0 && p.version < 1e5);
    check(p.defaultSpeed > 0.0 && p.defaultRowsPerBeat > 0);
    check(p.midiinmode >= 0 && p.midiinmode <= 2);
    check(p.font.size >= TQ::DUVorudPreferences::kMinFontSize && p.font.size <= TQ::DUVorudPreferences::kMaxFontSize);
    checkText(p.midisyncoutput);
    checkText(p.projectpath);
    checkText(p.samplepath);
    checkText(p.instrumentpath);
    checkText(p.username);

    // The font's width is written but not read, so the comparison starts from the read-back.
    const std::string first = written(p);
    TQ::FileBuffer again;
    if (!TQ::test::fillBuffer(again, first)) return 0;
    TQ::DUVorudPreferences back;
    TQ::readPreferencesDocument(again, back, nullptr);
    back.font.width = p.font.width;
    check(written(back) == first);
    return 0;
}
