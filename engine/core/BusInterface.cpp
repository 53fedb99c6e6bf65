// The bus interface: the five functions through which the separate audio-bus library pulls the
// output of the engine of the plug-in created last. The library is "vaBUS.so" from the folder of
// this library, opened by absolute path, and only when nobody but its owner (the user or root)
// can change it or its folder: whatever it is runs inside the host.
#include "engine/core/Engine.h"
#include "engine/core/Plugin.h"
#include "engine/support/MessageSink.h"
#include "platform/FileInfo.h"
#include "platform/SharedLibrary.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

QV_EXPORT int TovanelConnect();
QV_EXPORT int TovanelDisconnect();
QV_EXPORT float* TovanelGetBus(int bus);
QV_EXPORT void* TovanelGetSetup();
QV_EXPORT int TovanelPrepare(unsigned frames);

namespace TQ {

namespace {

constexpr const char* kBusLibrary = "vaBUS.so";
constexpr const char* kAttach = "vaBUSAttach";  // what the library runs once loaded
constexpr const char* kDetach = "vaBUSDetach";  // what it runs before it is unloaded

std::mutex libraryLock;
void* library = nullptr;

// The bus library's path beside this library, or empty (with a log line) when it is not safe.
std::string busLibraryPath() {
    std::string folder = System::loadedFileOf(reinterpret_cast<const void*>(&TovanelConnect));
    if (folder.empty()) return {};
    folder.erase(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
    const std::string path = folder + "/" + kBusLibrary;
    FileStatus file;
    if (!fileStatus(path.c_str(), file)) return {};
    if (!file.regular || !safeFromOtherUsers(path.c_str()) || !safeFromOtherUsers(folder.c_str())) {
        postMessage("ERROR: The bus library was not loaded: it, or its folder, may be changed by other users.", 1,
                    1.0f);
        return {};
    }
    return path;
}

}  // namespace

}  // namespace TQ

using namespace TQ;

int TovanelConnect() {
    try {
        std::lock_guard<std::mutex> one(libraryLock);
        if (library) return 1;
        const std::string path = busLibraryPath();
        if (path.empty()) return 0;
        library = System::loadLibrary(path);
        if (!library) return 0;
        using Entry = int (*)();
        const auto attach = reinterpret_cast<Entry>(System::librarySymbol(library, kAttach));
        return attach ? attach() : 0;
    } catch (...) {
        return 0;
    }
}

int TovanelDisconnect() {
    try {
        std::lock_guard<std::mutex> one(libraryLock);
        if (!library) return 1;
        void* loaded = library;
        library = nullptr;
        using Entry = int (*)();
        if (const auto detach = reinterpret_cast<Entry>(System::librarySymbol(loaded, kDetach))) detach();
        System::unloadLibrary(loaded);
        return 1;
    } catch (...) {
        return 0;
    }
}

float* TovanelGetBus(int bus) {
    if (bus != 0) return nullptr;
    std::lock_guard<std::mutex> engineStays(DUVorudPlugin::currentLock());
    Engine* engine = DUVorudPlugin::current();
    // The bus library reads the samples in place; the interface's pointer is not const.
    return engine ? const_cast<float*>(&engine->output().channels[0][0]) : nullptr;
}

void* TovanelGetSetup() {
    std::lock_guard<std::mutex> engineStays(DUVorudPlugin::currentLock());
    Engine* engine = DUVorudPlugin::current();
    return engine ? static_cast<void*>(engine->output().setup) : nullptr;
}

int TovanelPrepare(unsigned frames) {
    try {
        std::lock_guard<std::mutex> engineStays(DUVorudPlugin::currentLock());
        Engine* engine = DUVorudPlugin::current();
        if (!engine) return 0;
        const int n = static_cast<int>(std::min<unsigned>(frames, Engine::kMaxBlockFrames));
        return engine->processBlock(n) == Engine::kBlockDone ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
