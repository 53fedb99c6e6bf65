#include "engine/model/SongLoader.h"

#include "engine/core/EngineSeams.h"
#include "engine/core/Listener.h"
#include "engine/core/MessageSink.h"
#include "engine/instruments/FileKinds.h"
#include "engine/model/ItImport.h"
#include "engine/model/ModImport.h"
#include "engine/model/Module.h"
#include "engine/model/S3mImport.h"
#include "engine/model/SongArchive.h"
#include "engine/model/XmImport.h"

#include <string>

namespace TQ {

namespace {

constexpr int kLockWaitMs = 1000;

using Reader = int (*)(Engine&, const char*, Module*);

int readArchive(Engine& engine, const char* path, Module* target) {
    return loadSongArchiveFile(engine, path, target);
}

// The tracker importers take the engine's song and its default settings.
template <int (*Import)(const ImportEngine*, const char*, Module*)>
int importModule(Engine& engine, const char* path, Module* target) {
    ImportEngine frame;
    frame.song = engine.module;
    return Import(&frame, path, target);
}

// Readers that are not part of the program yet fail with a message: never a silent success.
int importMidiNotSupported(Engine&, const char*, Module*) {
    postMessage("ERROR: Importing Standard MIDI files is not supported yet.", kLogMessage, 1.0f);
    return kLoadFailed;
}

// By songFileKind: 1 song archive, 2 IT, 3 S3M, 4 XM, 5 MOD, 6 MIDI, 7 used-instruments archive.
constexpr Reader kReaders[8] = {
    nullptr,
    readArchive,
    importModule<importImpulseTracker>,
    importModule<importScreamTracker3>,
    importModule<importFastTracker2>,
    importModule<importProTracker>,
    importMidiNotSupported,
    readArchive,
};

}  // namespace

int loadSong(Engine& engine, const char* path, Module* target) {
    Module* module = target ? target : engine.module;
    if (!module || !path) return kLoadFailed;
    engine.panic();

    Module& lock = engine.module ? *engine.module : *module;
    if (!lock.lock(kLockWaitMs)) return kLoadFailed;

    const int kind = songFileKind(path);
    int result = kLoadErrors;
    if (kind > 0 && kind < 8) {
        result = kReaders[kind](engine, path, module);
    } else {
        postMessage(std::string("ERROR: Unknown file kind: ") + path, kLogMessage, 1.0f);
    }
    // Imported songs count in speed (ticks per row); archives say for themselves, and MIDI files
    // count in rows.
    if (kind != 1 && kind != 6) module->speedMode = true;
    if (kind == 6) module->speedMode = false;
    module->trimEmptyTracks();

    if (module == engine.module) {
        engine.applyModuleSettings();
        engine.updateTiming(0);
        engine.buildSongPlaylist(1, nullptr, 0);
        engine.buildAllOrderPlaylists(1, nullptr);
        engine.loadChannelStates();
    }
    lock.unlock();
    return result;
}

}  // namespace TQ
