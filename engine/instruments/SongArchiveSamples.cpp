// The audio of the song's samples in the song archive: the sample elements' entries, and the
// shared pieces for reading and writing sounds as archive entries.
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleXml.h"
#include "engine/io/FileBuffer.h"
#include "engine/instruments/SongArchiveParts.h"
#include "engine/io/ZipEntryList.h"
#include "engine/io/ZipIndex.h"
#include "platform/Files.h"
#include "platform/Folders.h"

#include <strings.h>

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

}  // namespace

std::string userDataFolder() {
    std::string path;
    if (!getUserDataPath(path, "")) return {};
    path.pop_back();  // the folder without its trailing "/"
    return path;
}

ScratchFolder::~ScratchFolder() { System::removeFolderWithFiles(folder_); }

std::string ScratchFolder::file(const std::string& name) {
    if (folder_.empty()) {
        std::string bases[2] = {userDataFolder(), {}};
        bases[1] = System::temporaryFolder();
        for (const std::string& base : bases) {
            if (base.empty()) continue;
            std::string pattern = processScratchPattern(base, "~scratch");
            if (System::makePrivateFolder(pattern)) {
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

int loadEntrySample(DUVorudSample& sample, FileBuffer& content, SampleData::Form form) {
    content.cursor = content.data;
    int result = sample.loadFromMemory(content);
    const bool flac = content.size >= 4 && std::memcmp(content.data, "fLaC", 4) == 0;
    const bool ogg = content.size >= 4 && std::memcmp(content.data, "OggS", 4) == 0;
    if (result == DUVorudSample::kRefused && (flac || ogg)) {
        // The memory loader takes WAV images and zipped samples; FLAC and Ogg Vorbis are decoded
        // here, as the file loader decodes them.
        sample.clear();
        content.cursor = content.data;
        const bool read = flac ? sample.audio.readFlacMemory(content, form) : sample.audio.readOggMemory(content);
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

namespace {

// The first of the sample's entries that `extract` finds; only its sound is taken.
template <class Extract>
bool loadAudioEntry(DUVorudSample& sample, int index, const Extract& extract,
                    SampleData::Form form = SampleData::Form::floats) {
    for (const char* extension : {".wav", ".flac"}) {
        FileBuffer content;
        if (!extract(content, sampleEntryName(index, extension).c_str())) continue;
        // Only the sound comes from the entry: the element's settings stay.
        DUVorudSample scratch;
        if (SongArchiveParts::loadEntrySample(scratch, content, form) != DUVorudSample::kLoaded) return false;
        content.release();
        sample.audio.take(scratch.audio);
        return true;
    }
    return false;
}

}  // namespace

bool loadSampleAudio(DUVorudSample& sample, FileBuffer& archive, int index) {
    return loadAudioEntry(
        sample, index, [&](FileBuffer& content, const char* name) { return archive.extractZipEntry(content, name); });
}

bool loadSampleAudio(DUVorudSample& sample, const ZipIndex& archive, int index, SampleData::Form form) {
    // A FLAC entry stored as it is (the library's are) decodes where it lies: no copy of it is
    // made. It is what the entry loader would take, the WAV entry coming first.
    if (!archive.contains(sampleEntryName(index, ".wav").c_str())) {
        const auto bytes = archive.storedEntry(sampleEntryName(index, ".flac").c_str());
        if (bytes.size() >= 4 && std::memcmp(bytes.data(), "fLaC", 4) == 0) {
            SampleData audio;
            if (!audio.readFlacMemory(bytes.data(), bytes.size(), form)) return false;
            sample.audio.take(audio);
            return true;
        }
    }
    return loadAudioEntry(
        sample, index, [&](FileBuffer& content, const char* name) { return archive.extract(content, name); }, form);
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
