// The library loader on arbitrary archives: the bytes indexed in place, the document's
// instruments read, then one loader taking every sample. Every sound moved in must hold
// consistent sizes, and the lookups of an index whose directory reads whole must agree with a
// scan of the same bytes (a broken directory indexes nothing, where the scan may still find an
// entry before the damage).
#include "engine/instruments/Library.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/ZipIndex.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TQ::DUVorudLibrary* const bank = new TQ::DUVorudLibrary;
    const TQ::ZipIndex index(data, size);
    TQ::FileBuffer copy, byIndex, byScan;
    if (!index.valid()) {
        if (index.count() != 0 || index.extract(byIndex, "Module.xml") != 0) std::abort();
    } else if (size && copy.allocate(static_cast<std::uint32_t>(size))) {
        std::memcpy(copy.data, data, size);
        if (index.extract(byIndex, "Module.xml") != copy.extractZipEntry(byScan, "Module.xml")) std::abort();
        if (byIndex.size != byScan.size || (byIndex.size && std::memcmp(byIndex.data, byScan.data, byIndex.size)))
            std::abort();
    }
    bank->readDocument(index, true);
    TQ::DUVorudLibrary::loadSamples(*bank, index, 0, 1);
    for (int s = 1; s <= bank->sampleCount(); ++s) {
        const TQ::SampleData& a = bank->sample(s)->audio;
        if (a.frames < 0 || a.channels < 0 || a.channels > 2) std::abort();
        if (a.frames > 0 && a.buffer.capacity < static_cast<std::uint32_t>(a.frames)) std::abort();
    }
    return 0;
}
