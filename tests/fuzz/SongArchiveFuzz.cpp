// Feeds arbitrary bytes to the song archive loader as an archive held in memory, then saves the
// song over the same bytes as the previous archive on disk (so that its entries are carried and
// its history copied). A save that succeeds must give an archive that loads whole.
#include "engine/core/Engine.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/io/ZipEntryList.h"
#include "tests/fuzz/FuzzFolder.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string folder;

TQ::Module& song() {
    static auto module = std::make_unique<TQ::Module>();
    return *module;
}

bool writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // On a memory file system where there is one: saves sync their files. Temporary files and the
    // readme page go there too.
    folder = TQ::fuzz::makeFuzzFolder("qv-fuzz-archive");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    TQ::Module& module = song();
    module.reset();
    TQ::Engine engine(&module);

    TQ::FileBuffer archive;
    if (!archive.allocate(static_cast<std::uint32_t>(size))) return 0;
    if (size) std::memcpy(archive.data, data, size);
    const int result = TQ::loadSongArchive(engine, archive);
    if (result < 0 || result > 2) std::abort();

    TQ::ZipEntryList entries;
    if (archive.listZipEntries(entries))
        for (const auto& entry : entries.entries) {
            TQ::FileBuffer content;
            // A name found twice reads its first entry.
            if (archive.extractZipEntry(content, entry.name.c_str()) &&
                content.size != entries.find(entry.name.c_str())->info.uncompressed_size)
                std::abort();
        }

    const std::string path = folder + "/song.zq";
    if (!writeFile(path, data, size)) std::abort();
    if (TQ::saveSong(engine, path.c_str(), TQ::DocumentFlags::kSongArchive)) {
        auto back = std::make_unique<TQ::Module>();
        TQ::Engine again(back.get());
        if (TQ::loadSongArchiveFile(again, path.c_str()) != 2) std::abort();
    }
    std::remove(path.c_str());
    return 0;
}
