#include "engine/model/SongLoader.h"
#include "engine/model/SongHost.h"

#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"
#include "engine/instruments/FileKinds.h"
#include "engine/instruments/Instruments.h"
#include "engine/model/ItImport.h"
#include "engine/model/MidiFileImport.h"
#include "engine/model/ModImport.h"
#include "engine/model/Module.h"
#include "engine/model/S3mImport.h"
#include "engine/model/SongArchive.h"
#include "engine/model/XmImport.h"
#include "engine/io/FileBuffer.h"
#include "platform/Files.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace TQ {

namespace {

constexpr int kLockWaitMs = 1000;

using Reader = int (*)(SongHost&, const char*, Module*);

int readArchive(SongHost& engine, const char* path, Module* target) {
    return loadSongArchiveFile(engine, path, target);
}

// The tracker importers take the engine's song and its default settings.
template <int (*Import)(const ImportEngine*, const char*, Module*)>
int importModule(SongHost& engine, const char* path, Module* target) {
    ImportEngine frame;
    frame.song = engine.module;
    return Import(&frame, path, target);
}

int importMidi(SongHost& engine, const char* path, Module* target) { return importMidiFile(&engine, path, target); }

// By SongFileKind.
constexpr Reader kReaders[8] = {
    nullptr,
    readArchive,
    importModule<importImpulseTracker>,
    importModule<importScreamTracker3>,
    importModule<importFastTracker2>,
    importModule<importProTracker>,
    importMidi,
    readArchive,
};

}  // namespace

namespace {

// The steps every load shares: silence, the song's lock, the reader, the clean-up after it and,
// for the engine's own song, applying it to the engine.
template <class Read>
int loadUnderLock(SongHost& engine, Module* target, SongFileKind kind, Read read) {
    Module* module = target ? target : engine.module;
    if (!module) return kLoadFailed;
    engine.panic();

    Module& lock = engine.module ? *engine.module : *module;
    if (!lock.lock(kLockWaitMs)) return kLoadFailed;

    // Library instruments are found by their codes. While the library's worker still fills its
    // records, they are found in a complete catalogue of the same slots instead of waiting for
    // the worker: cells then name the slots the worker fills, each record published under the
    // song's lock, and their notes sound from then on.
    DUVorudInstruments* const chained = module->instruments.next;
    DUVorudInstruments* const catalogue = engine.libraryCatalogue(*module);
    if (catalogue) module->instruments.next = catalogue;
    const int result = read(module);
    if (catalogue && module->instruments.next == catalogue) module->instruments.next = chained;
    // Imported songs count in speed (ticks per row); archives say for themselves, and MIDI files
    // count in rows.
    if (kind != SongFileKind::archive && kind != SongFileKind::midi) module->speedMode = true;
    if (kind == SongFileKind::midi) {
        module->speedMode = false;
        fixImportedCells(*module);
    }
    module->trimEmptyTracks();

    if (module == engine.module) {
        engine.applyLoadedSong();
    }
    lock.unlock();
    return result;
}

}  // namespace

int loadSong(SongHost& engine, const char* path, Module* target) {
    if (!path) return kLoadFailed;
    // A FIFO or a device in the song's place would hold every reader for ever; a missing or
    // unreadable file is left to the readers, which report it their own way.
    if (System::namesIrregularFile(path)) {
        postMessage("ERROR: Cannot load \"" + std::string(path) + "\": " + System::kNotRegularFile + ".", kLogMessage,
                    1.0f);
        return kLoadFailed;
    }
    const SongFileKind kind = songFileKind(path);
    return loadUnderLock(engine, target, kind, [&](Module* module) {
        if (kind != SongFileKind::none) return kReaders[static_cast<int>(kind)](engine, path, module);
        postMessage(std::string("ERROR: Unknown file kind: ") + path, kLogMessage, 1.0f);
        return kLoadErrors;
    });
}

int loadSongArchiveBytes(SongHost& engine, const void* data, std::size_t size, Module* target) {
    if (!data || size == 0 || size > UINT32_MAX) return kLoadFailed;
    FileBuffer archive;
    if (!archive.allocate(static_cast<std::uint32_t>(size))) return kLoadFailed;
    std::memcpy(archive.data, data, size);
    return loadUnderLock(engine, target, SongFileKind::archive, [&](Module* module) {
        const int result = loadSongArchive(engine, archive, module);
        // A song must play something: an empty order list gets pattern 0.
        if (engine.module && engine.module->isOrderListEmpty()) engine.module->orders[0].pattern[0] = 0;
        return result;
    });
}

int loadSongDocument(SongHost& engine, const char* path, Module* target) {
    if (!path || System::namesIrregularFile(path)) return kLoadFailed;
    return loadUnderLock(engine, target, SongFileKind::archive,
                         [&](Module* module) { return loadSongDocumentFile(engine, path, module); });
}

}  // namespace TQ
