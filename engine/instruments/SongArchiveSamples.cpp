// The audio of the song's samples in the song archive: the sample elements' entries, and the
// shared pieces for reading and writing sounds as archive entries.
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleXml.h"
#include "engine/model/io/FileBuffer.h"
#include "engine/instruments/SongArchiveParts.h"
#include "engine/model/io/ZipEntryList.h"
#include "platform/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TQ {

namespace SongArchiveParts {

namespace {

thread_local ActiveArchive* activeArchive = nullptr;

bool endsWith(const std::string& text, const char* end) {
    const std::size_t n = std::strlen(end);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, end) == 0;
}

bool allOf(std::string_view text, int (*test)(int)) {
    for (const char c : text)
        if (!test(static_cast<unsigned char>(c))) return false;
    return !text.empty();
}

// Whether the scratch thing `name` in `folder` was left by a process that is gone: this
// process's pid tag, or the older untagged form when untouched for a minute.
bool leftBehind(std::string_view name, std::string_view prefix, const struct stat& status) {
    if (name.size() < prefix.size() + 7 || name.substr(0, prefix.size()) != prefix || name[prefix.size()] != '.')
        return false;
    name.remove_prefix(prefix.size() + 1);
    const std::string_view unique = name.substr(name.size() - 6);
    if (!allOf(unique, isalnum)) return false;
    if (name.size() == 6) return std::time(nullptr) - status.st_mtime > 60;
    if (name[name.size() - 7] != '.') return false;
    const std::string_view digits = name.substr(0, name.size() - 7);
    if (!allOf(digits, isdigit) || digits.size() > 9) return false;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // EPERM: the process exists, under another user.
    return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

void removeLeftBehind(int folder, const char* name, const struct stat& status) {
    if (S_ISREG(status.st_mode)) {
        unlinkat(folder, name, 0);
        return;
    }
    const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* dir = fdopendir(fd)) {
        while (dirent* entry = readdir(dir)) {
            struct stat inner;
            if (fstatat(fd, entry->d_name, &inner, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(inner.st_mode))
                unlinkat(fd, entry->d_name, 0);
        }
        closedir(dir);
    } else {
        close(fd);
    }
    unlinkat(folder, name, AT_REMOVEDIR);
}

}  // namespace

std::string processScratchPattern(const std::string& folder, const std::string& prefix) {
    if (DIR* dir = opendir(folder.c_str())) {
        const int fd = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            struct stat status;
            if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != geteuid()) continue;
            if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) continue;
            if (leftBehind(entry->d_name, prefix, status)) removeLeftBehind(fd, entry->d_name, status);
        }
        closedir(dir);
    }
    return folder + "/" + prefix + "." + std::to_string(getpid()) + ".XXXXXX";
}

std::string userDataFolder() {
    std::string path;
    if (!getUserDataPath(path, "")) return {};
    path.pop_back();  // the folder without its trailing "/"
    return path;
}

ScratchFolder::~ScratchFolder() {
    if (folder_.empty()) return;
    if (DIR* dir = opendir(folder_.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((folder_ + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(folder_.c_str());
}

std::string ScratchFolder::file(const std::string& name) {
    if (folder_.empty()) {
        std::string bases[2] = {userDataFolder(), {}};
        const char* tmp = std::getenv("TMPDIR");
        bases[1] = tmp && tmp[0] == '/' ? tmp : "/tmp";
        for (const std::string& base : bases) {
            if (base.empty()) continue;
            std::string pattern = processScratchPattern(base, "~scratch");
            if (mkdtemp(pattern.data())) {
                folder_ = pattern;
                break;
            }
        }
        if (folder_.empty()) return {};
    }
    return folder_ + "/" + name;
}

int entrySampleKind(const std::string& name, const FileBuffer* content) {
    const std::size_t slash = name.find_last_of("/\\");
    // "._name" files beside real ones carry another system's file metadata, not audio.
    if (slash != std::string::npos && name.compare(slash + 1, 2, "._") == 0) return 0;
    if (endsWith(name, ".wav") || name == "~tqmowav.tmp") return 1;
    if (endsWith(name, ".flac")) return 3;
    if (endsWith(name, ".ogg")) return 4;
    if (endsWith(name, ".zip") || endsWith(name, ".zqs")) {
        if (!content) return 2;
        ZipEntryList list;
        return content->listZipEntries(list) && list.contains("sample.xml") ? 2 : 0;
    }
    return 0;
}

int loadEntrySample(DUVorudSample& sample, FileBuffer& content) {
    content.cursor = content.data;
    int result = sample.loadFromMemory(content);
    const bool flac = content.size >= 4 && std::memcmp(content.data, "fLaC", 4) == 0;
    const bool ogg = content.size >= 4 && std::memcmp(content.data, "OggS", 4) == 0;
    if (result == DUVorudSample::kRefused && (flac || ogg)) {
        // The memory loader takes WAV images and zipped samples; FLAC and Ogg Vorbis are decoded
        // here, as the file loader decodes them.
        sample.clear();
        content.cursor = content.data;
        const bool read = flac ? sample.audio.readFlacMemory(content) : sample.audio.readOggMemory(content);
        result = read ? DUVorudSample::kLoaded : DUVorudSample::kNotRead;
        if (result == DUVorudSample::kLoaded) {
            // Loops end at the last frame until set, as for the other loaders.
            if (sample.loop.end == 0) sample.loop.end = sample.audio.frames;
            if (sample.sustain.end == 0) sample.sustain.end = sample.audio.frames;
            sample.updateLoops();
        }
    }
    if (result != DUVorudSample::kLoaded) sample.clear();
    return result;
}

bool saveAudioFile(const SampleData& audio, const std::string& path, bool flac) {
    return flac ? audio.saveFlac(path.c_str()) : audio.saveWav(path.c_str());
}

ActiveArchive* ActiveArchive::current() { return activeArchive; }

void ActiveArchive::setCurrent(ActiveArchive* archive) { activeArchive = archive; }

}  // namespace SongArchiveParts

namespace {

std::string sampleEntryName(int index, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "Sample %.3d%s", index, extension);
    return name;
}

}  // namespace

bool loadSampleAudio(DUVorudSample& sample, FileBuffer& archive, int index) {
    for (const char* extension : {".wav", ".flac"}) {
        FileBuffer content;
        if (!archive.extractZipEntry(content, sampleEntryName(index, extension).c_str())) continue;
        // Only the sound comes from the entry: the element's settings stay.
        DUVorudSample scratch;
        if (SongArchiveParts::loadEntrySample(scratch, content) != DUVorudSample::kLoaded) return false;
        content.release();
        sample.audio.take(scratch.audio);
        return true;
    }
    return false;
}

bool storeSampleAudio(const SampleData& audio, const char* archivePath, int index) {
    if (!archivePath || !*archivePath) return false;
    // A save stores into the archive it is building, which is open for writing: appending to
    // that file by its name would break it.
    using SongArchiveParts::ActiveArchive;
    if (ActiveArchive* active = ActiveArchive::current(); active && active->path() == archivePath)
        return audio.frames <= 0 || active->addAudio(sampleEntryName(index, ".flac"), audio, true);
    return audio.storeInArchive(archivePath, index);
}

}  // namespace TQ
