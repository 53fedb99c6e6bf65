// Feeds arbitrary bytes to the song document reader (module and guitars elements). Whatever was
// read is written out and read again: after one round the written form must be stable, and a
// document we wrote must read back whole.
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/io/XmlElement.h"
#include "tests/support/XmlText.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Guitars = std::array<TQ::GuitarRecord, TQ::GuitarRecord::kModels>;

std::string written(TQ::Module& song, const Guitars& guitars) {
    // The recovery form: nothing of it needs an archive.
    return TQ::test::captureBalancedXml([&](std::FILE* f) {
        if (!TQ::ModuleDocument::writeDocument(song, &guitars, f, nullptr, TQ::DocumentFlags::kRecovery)) std::abort();
    });
}

int read(TQ::Module& song, Guitars& guitars, const std::uint8_t* data, std::size_t size) {
    TQ::FileBuffer in;
    if (!TQ::test::fillBuffer(in, std::string_view(reinterpret_cast<const char*>(data), size))) return -1;
    return TQ::ModuleDocument::readDocument(song, &guitars, in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    static auto song = std::make_unique<TQ::Module>();
    static auto back = std::make_unique<TQ::Module>();
    Guitars guitars;
    if (read(*song, guitars, data, size) < 0) return 0;
    song->trimEmptyTracks();
    const std::string once = written(*song, guitars);

    Guitars guitarsBack;
    const auto* text = reinterpret_cast<const std::uint8_t*>(once.data());
    if (read(*back, guitarsBack, text, once.size()) != 2) std::abort();
    back->trimEmptyTracks();
    const std::string twice = written(*back, guitarsBack);
    if (read(*back, guitarsBack, reinterpret_cast<const std::uint8_t*>(twice.data()), twice.size()) != 2) std::abort();
    back->trimEmptyTracks();
    if (written(*back, guitarsBack) != twice) std::abort();
    return 0;
}
