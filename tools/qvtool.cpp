// qvtool: a diagnostic program for the song file formats, used by the project's tests.
//
//   qvtool dump FILE.xml   reads a bare Module.xml with the song document reader and prints the
//                          Module.xml that the writer makes for it.
//   qvtool dump FILE       loads any file the song loader takes (song archives, tracker
//                          modules) and prints the Module.xml that the writer makes for it.
//   qvtool convert IN OUT  loads IN (either of the above) and saves it as the song archive OUT.
//
// Exit code 0 on success; otherwise 1 with the logged "ERROR: " lines on stderr (usage errors 2).
#include "engine/core/EngineSeams.h"
#include "engine/core/Listener.h"
#include "engine/core/MessageSink.h"
#include "engine/model/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Log lines reach the user on stderr; status and progress lines are dropped.
class StderrListener : public TQ::Listener {
public:
    void message(std::string_view text, int type, float) override {
        if (type == TQ::kStatusMessage) return;
        if (text.starts_with("ERROR: ") || text.starts_with("WARNING: ")) {
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fputc('\n', stderr);
            if (text.starts_with("ERROR: ")) ++errors;
        }
    }
    int errors = 0;
};

void error(const std::string& text) { TQ::postMessage("ERROR: " + text, TQ::kLogMessage, 1.0f); }

bool endsWithIgnoringCase(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        char a = text[text.size() - end.size() + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != end[i]) return false;
    }
    return true;
}

// Reads a bare Module.xml into the engine's song: 0 when it could be read.
int readBareDocument(TQ::Engine& engine, const char* path) {
    TQ::FileBuffer buffer;
    if (!buffer.load(path)) {
        error(std::string("Cannot read ") + path);
        return 1;
    }
    const int result = TQ::ModuleDocument::readDocument(*engine.module, &engine.guitars, buffer);
    if (result == 0) {
        error(std::string("Loading ") + path + " failed: the document ends before the closing module tag.");
        return 1;
    }
    if (result == 1) {
        error(std::string("Loading ") + path + " failed: no module element.");
        return 1;
    }
    engine.module->trimEmptyTracks();  // as every load ends
    return 0;
}

// Loads a bare Module.xml with the document reader, anything else with the song loader.
int load(TQ::Engine& engine, const char* path) {
    if (endsWithIgnoringCase(path, ".xml")) return readBareDocument(engine, path);
    const int result = TQ::loadSong(engine, path);
    if (result == TQ::kLoadDone) return 0;
    error(std::string("Loading ") + path + (result == TQ::kLoadFailed ? " failed." : " gave errors."));
    return 1;
}

int dump(const char* path) {
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>();
    engine->module = song.get();
    if (const int status = load(*engine, path); status != 0) return status;
    // The song-archive form, without collecting audio: there is no archive to collect it into.
    const int flags = TQ::DocumentFlags::kSongArchive & ~TQ::DocumentFlags::kCollectSamples;
    if (!TQ::ModuleDocument::writeDocument(*song, &engine->guitars, stdout, nullptr, flags)) {
        error("Writing the document failed.");
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        error("Writing to the standard output failed.");
        return 1;
    }
    return 0;
}

int convert(const char* from, const char* to) {
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>();
    engine->module = song.get();
    if (const int status = load(*engine, from); status != 0) return status;
    // saveSong reports its own failures.
    return TQ::saveSong(*engine, to, TQ::DocumentFlags::kSongArchive) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    StderrListener listener;
    TQ::setMessageListener(&listener);
    int status = 2;
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {
        status = dump(argv[2]);
    } else if (argc == 4 && std::strcmp(argv[1], "convert") == 0) {
        status = convert(argv[2], argv[3]);
    } else {
        std::fputs("usage: qvtool dump FILE\n       qvtool convert IN OUT.zq\n", stderr);
    }
    TQ::setMessageListener(nullptr);
    if (status == 0 && listener.errors > 0) status = 1;
    return status;
}
