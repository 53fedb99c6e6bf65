#include "engine/model/SongLoader.h"

#include "engine/core/EngineSeams.h"
#include "engine/core/Listener.h"
#include "engine/core/MessageSink.h"
#include "engine/instruments/FileKinds.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"

#include <string>

namespace TQ {

namespace {

constexpr int kLockWaitMs = 1000;

using Reader = int (*)(Engine&, const char*, Module*);

int readArchive(Engine& engine, const char* path, Module* target) {
    return loadSongArchiveFile(engine, path, target);
}

// Readers that are not part of the program yet fail with a message: never a silent success.
template <const char* Kind>
int notSupported(Engine&, const char*, Module*) {
    postMessage(std::string("ERROR: Importing ") + Kind + " files is not supported yet.", kLogMessage, 1.0f);
    return kLoadFailed;
}

constexpr char kImpulseTracker[] = "Impulse Tracker";
constexpr char kScreamTracker3[] = "Scream Tracker 3";
constexpr char kFastTracker2[] = "FastTracker 2";
constexpr char kProTracker[] = "ProTracker";
constexpr char kMidiFile[] = "Standard MIDI";

// By songFileKind: 1 song archive, 2 IT, 3 S3M, 4 XM, 5 MOD, 6 MIDI, 7 used-instruments archive.
constexpr Reader kReaders[8] = {
    nullptr,
    readArchive,
    notSupported<kImpulseTracker>,
    notSupported<kScreamTracker3>,
    notSupported<kFastTracker2>,
    notSupported<kProTracker>,
    notSupported<kMidiFile>,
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
