// The editor's documents: the File menu, open, load, the recent files, new, save and the
// exports (audio capture to WAV, the game bundle).
#include "engine/core/Global.h"
#include "engine/support/MessageSink.h"
#include "engine/instruments/FileKinds.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "platform/FileInfo.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "engine/draw/Anim.h"
#include "ui/shell/PluginEditor.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace TQ {

namespace {

constexpr int kSongFlags = 0x61;
constexpr double kCaptureFrameRate = 60.0;  // video frames per second
constexpr int kBundleFlags = 0x7D;
constexpr const char* kSaveError = "ERROR: File did not save.\nCheck location and file permissions and try again.";
constexpr const char* kExportError = "File could not be saved.\nCheck location and file permissions and try again.";

void status(const char* text, float value) { postMessage(text, kStatusMessage, value); }
void logLine(const char* text, float value) { postMessage(text, kLogMessage, value); }

bool endsWithNoCase(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

bool exists(const std::string& path) { return System::pathError(path) == 0; }

void putLe(unsigned char* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The raw audio capture (frames of two floats, as the engine writes them) read a chunk at a
// time; a value that is not finite reads as 0.
struct CaptureReader {
    static constexpr std::size_t kChunkFrames = 16384;

    explicit CaptureReader(const char* path) : path_(path) {}
    ~CaptureReader() {
        if (file_) std::fclose(file_);
    }
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    bool open() {
        file_ = std::fopen(path_, "rb");
        return file_ != nullptr;
    }
    bool rewind() { return file_ && std::fseek(file_, 0, SEEK_SET) == 0; }
    /// The next `frames` frames (at most kChunkFrames) into `samples`; false when they are not all there.
    bool read(std::size_t frames) {
        if (!file_ || std::fread(samples.data(), 2 * sizeof(float), frames, file_) != frames) return false;
        for (std::size_t i = 0; i < 2 * frames; ++i)
            if (!std::isfinite(samples[i])) samples[i] = 0.0f;
        return true;
    }

    std::vector<float> samples = std::vector<float>(2 * kChunkFrames);

private:
    const char* path_;
    std::FILE* file_ = nullptr;
};

// A save dialog whose caller asks about the file it really writes itself.
int saveDialog(const char* title, const char* folder, const char* filterName, const char* pattern, void* owner,
               std::string& chosen) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::save;
    request.title = title;
    request.folder = folder;
    request.filters.emplace_back(filterName, pattern);
    request.owner = owner;
    request.confirmOverwrite = false;
    return fileDialog(request, chosen);
}

// The song is written under its lock, as every other reader of it outside the audio thread reads
// it: playing code writes cells and the library's worker fills the instruments the song reaches.
// Without the lock within the user-interface wait nothing is written.
bool saveSongLocked(Engine& e, const std::string& path, int flags) {
    MutexLock lock(*e.module, 1000);
    return lock.taken() && saveSong(e, path.c_str(), flags);
}

}  // namespace

int PluginEditor::ask(const char* text, const char* caption, int type) {
    return mainFrame ? mainFrame->messageBox(text, caption, type) : messageBox(text, caption, type);
}

void PluginEditor::takeProjectFolder(const std::string& path) {
    if (path.empty() || path[0] != '/') return;
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    // A folder too long for the record keeps the old one: a cut path names another folder.
    if (folder.size() < sizeof projectFolder) std::memcpy(projectFolder, folder.c_str(), folder.size() + 1);
}

// ---- The File menu

void PluginEditor::fillFileMenu(DUVorudTreeview& tree) {
    tree.clear();
    tree.addNode(0, "", "New (Ctrl-N)");
    tree.addNode(1, "", "Open... (Ctrl-O)");
    tree.addNode(2, "", "Save/Update (Ctrl-S)");
    tree.addNode(3, "", "Save As... (Shift-Ctrl-S)");
    tree.addNode(-1, "", "-");
    tree.addNode(4, "", "Import...");
    TreeNodeT* exports = tree.addNode(-1, "", "Export...");
    tree.addNode(5, "", "... to Audio", exports);
    tree.addNode(6, "", "... to Video", exports);
    tree.addNode(7, "", "... to game bundle", exports);
    if (ownHost_) {
        tree.addNode(-1, "", "-");
        TreeNodeT* settings = tree.addNode(-1, "", "Settings");
        tree.addNode(8, "", "Audio...", settings);
        tree.addNode(-1, "", "-", settings);
        tree.addNode(11, "", "Install Quorvenda VST Plugin...", settings);
    }
    if (!recentFiles.empty()) {
        tree.addNode(-1, "", "-");
        for (std::size_t i = 0; i < recentFiles.size(); ++i)
            tree.addNode(13 + static_cast<int>(i), "", recentFiles[i].c_str());
    }
    if (ownHost_) {
        tree.addNode(-1, "", "-");
        tree.addNode(12, "", "Quit");
    }
}

bool PluginEditor::runFileMenu(int id) {
    auto* plugin = dynamic_cast<DUVorudPlugin*>(&plugin_);
    IHost* host = plugin && ownHost_ ? plugin->hostObject() : nullptr;
    switch (id) {
        case 0: newProject(); return true;
        case 1: openDialog(); return true;
        case 2: save(false); return true;
        case 3: save(true); return true;
        case 4:
            showImporter();
            return true;
        case 5: armExport(1); return true;
        case 6: armExport(3); return true;
        case 7: exportToBundle(); return true;
        case 8:
            if (!host) return false;
            host->command(3, 0, 0);
            {
                MutexLock lock(*engine().module, 1000);
                if (lock.taken()) engine().applyModuleSettings();
            }
            return true;
        case 11:
        case 12:
            if (!host) return false;
            host->command(id == 11 ? 8 : 9, 0, 0);
            return true;
        default:
            if (id < 13 || id - 13 >= static_cast<int>(recentFiles.size())) return false;
            openRecent(id - 13);
            return true;
    }
}

// ---- Recent files

void PluginEditor::addRecentFile(const std::string& path, bool atBack) {
    // The recovery copy is not a document of the user's.
    if (path.find("~recovery.zq") != std::string::npos) return;
    if (atBack) recentFiles.push_back(path);
    else recentFiles.insert(recentFiles.begin(), path);
}

void PluginEditor::openRecent(int index) {
    if (index < 0 || index >= static_cast<int>(recentFiles.size())) return;
    if (!keepUnsavedWork(false)) return;
    std::string page;
    if (getUserDataPath(page, "~tqmotmp.htm")) std::remove(page.c_str());
    const std::string path = recentFiles[static_cast<std::size_t>(index)];
    recentFiles.erase(recentFiles.begin() + index);
    // A successful load puts it back at the front.
    load(path.c_str(), false);
}

// ---- Open, load, new

bool PluginEditor::isSongModified() {
    if (const Undo* history = engine().undo) return history->showsUnsavedEdits();
    return patternEditor && patternEditor->isSongModified();
}

bool PluginEditor::keepUnsavedWork(bool saveAs) {
    if (!isSongModified()) return true;
    const int answer = ask("Save previous document before opening?", "Open...", MessageBoxType::kYesNoCancel);
    if (answer == MessageBoxAnswer::kNo) return true;
    if (answer != MessageBoxAnswer::kYes) return false;
    return save(saveAs);
}

bool PluginEditor::openDialog() {
    if (!keepUnsavedWork(true)) return false;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::open;
    request.title = "Open Project...";
    request.folder = projectFolder;
    request.filters = {{"Quorvenda Project", "*.zq"}, {"Compressed Archive", "*.zip"}, {"Quorvenda Playlist", "*.mpl"}};
    request.owner = main_ ? reinterpret_cast<void*>(main_->client().window().handle()) : nullptr;
    std::string chosen;
    bool loaded = false;
    if (fileDialog(request, chosen) == FileDialogAnswer::kChosen) loaded = load(chosen.c_str(), false);
    else status("Loading... cancelled.", -1.0f);
    if (auto* c = dynamic_cast<Control*>(focusedView)) c->setDirty(true);
    return loaded;
}

bool PluginEditor::load(const char* path, bool asSong) {
    const std::string file = path ? path : "";
    loadRequests.push_back(file);
    if (!asSong) {
        {
            std::lock_guard<std::mutex> lock(setListLock);
            setList.clear();
        }
        if (endsWithNoCase(file, ".mpl")) {
            bool read = false;
            {
                std::lock_guard<std::mutex> lock(setListLock);
                read = setList.load(file.c_str());
            }
            if (read) addRecentFile(file, false);
            return read;
        }
    }
    Engine& e = engine();
    status("Loading...", 0.0f);
    if (pattern_) pattern_->setDirty(true);
    e.panic();
    if (e.transport().mode() != TransportMode::idle) {
        logLine("ERROR: Error: You cannot load a song while Quorvenda is playing.", 1.0f);
        return false;
    }
    // A file that is not there, or of no kind a reader takes, fails before the song is touched:
    // the unsaved work and its history stay.
    const int result =
        exists(file) && songFileKind(file.c_str()) != SongFileKind::none ? loadSong(e, file.c_str()) : kLoadFailed;
    if (result == kLoadErrors || result == kLoadDone) {
        // Only a load that replaced the song starts its history again: after a refused or failed
        // one the unsaved work is still there to be asked about.
        if (patternEditor) patternEditor->songChanged();
        // The detections stored with the song's video come with it; any other file has none.
        loadDetections(file, songFileKind(file.c_str()) == SongFileKind::archive);
        std::string page;
        if (mainFrame && getUserDataPath(page, "~tqmotmp.htm") && exists(page)) mainFrame->showHelp(page.c_str(), 0);
        status(result == kLoadDone ? "Loading... complete." : "Loading... error.", -1.0f);
        const int piano = libraryPiano();
        if (piano >= 0) selectInstrument(piano + 1, false);
        if (patternEditor) patternEditor->markDirty(true, -1);
        if (pattern_) focusedView = pattern_.get();
        if (result == kLoadDone) addRecentFile(file, false);
    } else {
        status("Loading... failed.", -1.0f);
    }
    takeProjectFolder(file);
    return result == kLoadDone;
}

bool PluginEditor::newProject() {
    if (ask("This will erase all music data in the pattern. Are you sure?", "New...", MessageBoxType::kYesNo) !=
        MessageBoxAnswer::kYes)
        return false;
    Engine& e = engine();
    {
        std::lock_guard<std::mutex> lock(setListLock);
        setList.clear();
    }
    if (!e.newSong()) return false;
    {
        MutexLock lock(*e.module, 1000);
        if (!lock.taken()) return false;
        Module& song = *e.module;
        song.clearOrderList();
        for (int i = 0; i < Engine::kInitialOrders; ++i)
            if (DUVorudOrderEntry* entry = song.order(i)) entry->pattern[0] = i;
        song.countUsedOrders();
        e.buildSongPlaylist(1, nullptr, 0);
    }
    if (patternEditor) {
        patternEditor->songChanged();
        patternEditor->markDirty(true, -1);
    }
    if (pattern_) focusedView = pattern_.get();
    logLine("Project cleared.", 0.0f);
    return true;
}

// ---- Save

bool PluginEditor::save(bool saveAs) {
    Engine& e = engine();
    auto addOnce = [this](const std::string& path) {
        if (recentFiles.empty() || recentFiles.front() != path) addRecentFile(path, false);
    };
    if (!saveAs && !e.songPath.empty()) {
        const std::string target = songArchivePath(e.songPath.c_str(), kSongFlags);
        if (saveSongLocked(e, target, kSongFlags)) {
            logLine("Saving... complete (updated).", 0.0f);
            if (auto* c = dynamic_cast<Control*>(focusedView)) c->setDirty(true);
            addOnce(target);
            return true;
        }
    }
    std::string chosen;
    void* owner = main_ ? reinterpret_cast<void*>(main_->client().window().handle()) : nullptr;
    if (saveDialog("Save Project...", projectFolder, "Quorvenda Project", "*.zq", owner, chosen) !=
        FileDialogAnswer::kChosen) {
        status("Saving... aborted.", -1.0f);
        return false;
    }
    // The question names the file the save writes, with the extension it adds.
    const std::string target = songArchivePath(chosen.c_str(), kSongFlags);
    if (exists(target) &&
        ask("File already exists. Overwrite?", "Save Project...", MessageBoxType::kYesNo) != MessageBoxAnswer::kYes) {
        status("Saving... aborted.", -1.0f);
        return false;
    }
    status("Saving...", 0.0f);
    const bool written = saveSongLocked(e, target, kSongFlags);
    if (written) {
        e.setSongPath(target);
        status("Saving... complete.", -1.0f);
        addOnce(target);
    } else {
        status("Saving... failed.", -1.0f);
        ask(kSaveError, "Quorvenda Error", MessageBoxType::kOk);
    }
    takeProjectFolder(target);
    if (auto* c = dynamic_cast<Control*>(focusedView)) c->setDirty(true);
    return written;
}

// ---- Exports

void PluginEditor::armExport(int mode) {
    Engine& e = engine();
    const int previous = e.captureMode();
    if (previous == mode) return;
    e.setCaptureMode(mode);
    if (mode == 3) {
        setFixedFrameRate(kCaptureFrameRate);
        if (patternEditor) patternEditor->markDirty(true, -1);
        status("EXPORTING: Ready to record - start and stop playback to capture video...", 0.0f);
    } else if (mode == 1) {
        status("EXPORTING: Ready to record - start and stop playback to capture audio...", 0.0f);
    } else if (mode == 0) {
        setFixedFrameRate(0.0);
        if (previous == 1) exportAudio();
    }
    if (toolbarPanel) toolbarPanel->setDirty(true);
}

void PluginEditor::exportAudio() {
    Engine& e = engine();
    const std::string raw = e.userPath() + ".export";
    FileStatus recorded;
    const std::int64_t frames = fileStatus(raw.c_str(), recorded) ? static_cast<std::int64_t>(recorded.size / 8) : 0;
    if (frames <= 0) return;
    std::string chosen;
    void* owner = main_ ? reinterpret_cast<void*>(main_->client().window().handle()) : nullptr;
    if (saveDialog("Export to Audio...", projectFolder, "WAVE audio file", "*.wav", owner, chosen) !=
            FileDialogAnswer::kChosen ||
        (exists(chosen) && ask("File already exists. Overwrite?", "Export...", MessageBoxType::kYesNo) !=
                               MessageBoxAnswer::kYes)) {
        status("Export... cancelled.", -1.0f);
        return;
    }
    status("Exporting...", 0.0f);
    // 16-bit stereo frames: the RIFF sizes count at most 4 GiB.
    if (static_cast<std::uint64_t>(frames) * 4 + 44 > 0xFFFFFFFFull) {
        status("Exporting... failed.", -1.0f);
        return;
    }
    // Two passes over the capture, a chunk at a time, so that an export of any length takes
    // the memory of one chunk: the first finds the peak, the second writes the frames scaled to
    // full scale.
    CaptureReader capture(raw.c_str());
    float peak = 0.0f;
    bool read = capture.open();
    for (std::int64_t at = 0; read && at < frames;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(frames - at, CaptureReader::kChunkFrames));
        read = capture.read(n);
        for (std::size_t i = 0; read && i < 2 * n; ++i) peak = std::max(peak, std::fabs(capture.samples[i]));
        at += static_cast<std::int64_t>(n);
    }
    if (!read) {
        // A capture that cannot be read is a failed export, not one still running.
        status("Exporting... failed.", -1.0f);
        return;
    }
    const float gain = peak != 0.0f ? 32767.0f / peak : 1.0f;
    const auto rate = static_cast<std::uint32_t>(e.sampleRate() + 0.001f);
    bool readAgain = true;
    const bool written = static_cast<bool>(System::replaceFile(chosen, [&](const System::TemporaryFile& temporary) {
        std::FILE* out = System::duplicateStream(temporary.fd, "w+b");
        if (!out) return false;
        const auto dataSize = static_cast<std::uint32_t>(frames * 4);
        unsigned char header[44] = {'R', 'I', 'F', 'F'};
        putLe(header + 4, dataSize + 36, 4);
        std::memcpy(header + 8, "WAVEfmt ", 8);
        putLe(header + 16, 16, 4);
        putLe(header + 20, 1, 2);  // PCM
        putLe(header + 22, 2, 2);
        putLe(header + 24, rate, 4);
        putLe(header + 28, 4 * rate, 4);
        putLe(header + 32, 4, 2);
        putLe(header + 34, 16, 2);
        std::memcpy(header + 36, "data", 4);
        putLe(header + 40, dataSize, 4);
        bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
        readAgain = capture.rewind();
        std::vector<unsigned char> bytes(4 * CaptureReader::kChunkFrames);
        for (std::int64_t at = 0; ok && readAgain && at < frames;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(frames - at, CaptureReader::kChunkFrames));
            readAgain = capture.read(n);
            for (std::size_t i = 0; readAgain && i < 2 * n; ++i) {
                // As the sample writer stores a 16-bit sound: truncated, held to the 16-bit range.
                const float value = peak != 0.0f ? capture.samples[i] * gain : capture.samples[i];
                const auto v = static_cast<std::int64_t>(
                    std::trunc(std::fmax(-1e12, std::fmin(1e12, static_cast<double>(value)))));
                putLe(bytes.data() + 2 * i, static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, -32768, 32767)), 2);
            }
            ok = readAgain && std::fwrite(bytes.data(), 1, 4 * n, out) == 4 * n;
            at += static_cast<std::int64_t>(n);
        }
        // Buffered bytes reach the file only here: a full disk may show itself now.
        if (std::fflush(out) != 0) ok = false;
        if (std::fclose(out) != 0) ok = false;
        return ok;
    }));
    if (written) {
        status("Export... complete.", -1.0f);
    } else if (!readAgain) {
        status("Exporting... failed.", -1.0f);
    } else {
        status("Exporting... failed.", -1.0f);
        ask(kSaveError, "Quorvenda Error", MessageBoxType::kOk);
    }
}

bool PluginEditor::exportToBundle() {
    std::string chosen;
    void* owner = main_ ? reinterpret_cast<void*>(main_->client().window().handle()) : nullptr;
    if (saveDialog("Export to game bundle...", projectFolder, "Quorvenda game bundle", "*.zqu", owner, chosen) !=
        FileDialogAnswer::kChosen) {
        status("Export to game bundle... cancelled.", -1.0f);
        return false;
    }
    const std::string target = songArchivePath(chosen.c_str(), kBundleFlags);
    if (exists(target) &&
        ask("File already exists. Overwrite?", "Export...", MessageBoxType::kYesNo) != MessageBoxAnswer::kYes) {
        status("Export to game bundle... cancelled.", -1.0f);
        return false;
    }
    status("Exporting to game bundle...", 0.0f);
    // The bundle is a copy: the song keeps its own path.
    Engine& e = engine();
    const std::string songPath = e.songPath;
    const bool written = saveSongLocked(e, target, kBundleFlags);
    e.setSongPath(songPath);
    if (written) {
        status("Exporting to game bundle... complete.", -1.0f);
    } else {
        status("Exporting to game bundle... failed.", -1.0f);
        ask(kExportError, "ERROR", MessageBoxType::kOk);
    }
    return written;
}

}  // namespace TQ
