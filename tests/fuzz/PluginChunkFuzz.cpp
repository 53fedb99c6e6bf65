// Feeds arbitrary bytes to the plug-in chunk's loader (a song archive held in memory, as a host
// hands it back). A chunk that loads whole must save to a chunk that loads whole again and holds
// the same song document.
#include "engine/core/Engine.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "tests/fuzz/FuzzFolder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string documentOf(const std::string& chunk) {
    TQ::FileBuffer archive, document;
    if (!archive.allocate(static_cast<std::uint32_t>(chunk.size()))) std::abort();
    std::memcpy(archive.data, chunk.data(), chunk.size());
    if (!archive.extractZipEntry(document, "Module.xml")) std::abort();
    return std::string(document.data, document.size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The readme page a load leaves goes to a folder of the fuzzer's own.
    TQ::fuzz::makeFuzzFolder("qv-fuzz-chunk");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto song = std::make_unique<TQ::Module>();
    TQ::Engine engine(song.get());
    const int result = TQ::loadSongArchiveBytes(engine, data, size);
    if (result < 0 || result > 2) std::abort();
    if (result != TQ::kLoadDone) return 0;

    std::string chunk;
    if (!TQ::saveSongArchive(engine, chunk, TQ::DocumentFlags::kSongArchive)) return 0;
    auto back = std::make_unique<TQ::Module>();
    TQ::Engine again(back.get());
    if (TQ::loadSongArchiveBytes(again, chunk.data(), chunk.size()) != TQ::kLoadDone) std::abort();
    std::string second;
    if (!TQ::saveSongArchive(again, second, TQ::DocumentFlags::kSongArchive)) std::abort();
    if (documentOf(chunk) != documentOf(second)) std::abort();
    return 0;
}
