#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"

#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"
#include "engine/instruments/OggDecoder.h"
#include "engine/instruments/Sample.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/ModuleUndo.h"
#include "engine/instruments/SongArchiveParts.h"
#include "engine/io/XmlElement.h"
#include "engine/io/ZipEntryList.h"
#include "engine/io/ZipMemory.h"
#include "platform/Files.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>

namespace TQ {

using namespace SongArchiveParts;

namespace {

ArchiveClock archiveClock = nullptr;

std::time_t now() { return archiveClock ? archiveClock() : std::time(nullptr); }

void reportError(const std::string& text) { postMessage("ERROR: " + text, kLogMessage, 1.0f); }
void reportWarning(const std::string& text) { postMessage("WARNING: " + text, kLogMessage, 0.0f); }

bool equalsIgnoringCase(const std::string& text, const char* other) { return strcasecmp(text.c_str(), other) == 0; }

bool endsWithIgnoringCase(const std::string& text, const char* end) {
    const std::size_t n = std::strlen(end);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, end) == 0;
}

// History documents found loose in an archive: "Module_" ... ".xml", any case.
bool isHistoryName(const std::string& name) {
    return name.size() >= 11 && strncasecmp(name.c_str(), "Module_", 7) == 0 && endsWithIgnoringCase(name, ".xml");
}

std::string systemError() { return std::strerror(errno); }

// The '$' code's second character for an audio file: the character after the first '$' of its
// name, else the first of 1-9, 0, A-Z, a-z that no '$' instrument of the song uses yet.
char userCodeCharacter(const std::string& name, const DUVorudInstruments& bank) {
    const std::size_t dollar = name.find('$');
    if (dollar != std::string::npos && dollar + 1 < name.size()) return name[dollar + 1];
    static const char kSequence[] = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::set<char> taken;
    for (int i = 0; i < bank.instrumentCount(); ++i) {
        const Instrument& instrument = bank.at(i);
        if (instrument.label[0] == '$') taken.insert(instrument.label[1]);
    }
    for (const char* c = kSequence; *c; ++c)
        if (!taken.contains(*c)) return *c;
    return 0;
}

DUVorudSample* firstFreeSample(DUVorudInstruments& bank) {
    for (int s = 1; s <= bank.sampleCount(); ++s)
        if (DUVorudSample* sample = bank.sample(s); sample && sample->isDefault()) return sample;
    return nullptr;
}

// What loading the archive's sounds may allocate at most, over all of them: an archive of a few
// megabytes can state gigabytes of audio.
constexpr std::uint64_t kLoadBudget = 2ull << 30;

std::uint32_t littleEndian(const char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The memory an audio entry takes while it loads: its bytes, and the frames they decode to
// (floats; FLAC and Ogg Vorbis also pass through a WAV image). Found from the entry's header
// without decoding it; where the header does not tell, the most a stream of its size can give.
std::uint64_t entryLoadCost(const FileBuffer& archive, const ZipEntryList::Entry& entry, int kind) {
    const std::uint64_t bytes = entry.info.uncompressed_size;
    FileBuffer head;
    switch (kind) {
        case 1: {  // WAV: frames as floats, per stored sample of `bits`
            int bits = 8;
            if (archive.peekZipEntry(head, entry.name.c_str(), 4096) && head.size >= 12) {
                for (std::uint32_t at = 12; at + 8 <= head.size;) {
                    const std::uint32_t length = littleEndian(head.data + at + 4, 4);
                    if (std::memcmp(head.data + at, "fmt ", 4) == 0 && at + 24 <= head.size) {
                        bits = std::max<int>(8, static_cast<int>(littleEndian(head.data + at + 22, 2)));
                        break;
                    }
                    if (length > head.size) break;
                    at += 8 + length + (length & 1);
                }
            }
            return bytes + bytes / static_cast<std::uint64_t>((bits + 7) / 8) * 4;
        }
        case 3: {  // FLAC: its stream information states frames, channels and depth
            if (archive.peekZipEntry(head, entry.name.c_str(), 42) && head.size >= 26 &&
                std::memcmp(head.data, "fLaC", 4) == 0) {
                const auto* b = reinterpret_cast<const unsigned char*>(head.data + 18);
                const int channels = ((b[2] >> 1) & 7) + 1;
                const int depth = ((b[2] & 1) << 4 | b[3] >> 4) + 1;
                std::uint64_t frames = b[3] & 15u;
                for (int i = 4; i < 8; ++i) frames = frames << 8 | b[i];
                if (frames > 0)
                    return bytes + frames * static_cast<std::uint64_t>(channels) * (4 + (depth + 7) / 8);
            }
            return bytes + bytes * 16;  // no stated length: as much as FLAC can expand to
        }
        case 4: {  // Ogg Vorbis: its last page states the length
            if (bytes > kLoadBudget) return bytes;
            if (!archive.extractZipEntry(head, entry.name.c_str())) return bytes;
            return bytes + 2 * VorbisDecoder::imageSize(head);
        }
        default:  // a zipped sample: its entry, and what it holds once more
            return 3 * bytes;
    }
}

std::uint64_t archiveLoadCost(const FileBuffer& archive, const ZipEntryList& entries) {
    std::uint64_t total = archive.size;
    for (const ZipEntryList::Entry& entry : entries.entries)
        if (const int kind = entrySampleKind(entry.name, nullptr); kind != 0) {
            total += entryLoadCost(archive, entry, kind);
            if (total > kLoadBudget) break;
        }
    return total;
}

// Every audio file of the archive becomes (or refreshes) a '$' instrument playing it. Files that
// the document's sample elements already own are theirs, not instruments of their own.
void loadArchiveSamples(Module& module, FileBuffer& archive, const ZipEntryList& entries,
                        const std::set<std::string>& owned) {
    DUVorudInstruments& bank = module.instruments;
    for (const ZipEntryList::Entry& entry : entries.entries) {
        const std::string& name = entry.name;
        if (owned.contains(name) || entrySampleKind(name, nullptr) == 0) continue;
        FileBuffer content;
        // One line for any audio file that does not become an instrument.
        auto unloaded = [&name] { reportWarning("The audio file \"" + name + "\" of the song could not be loaded."); };
        if (!archive.extractZipEntry(content, name.c_str())) {
            unloaded();
            continue;
        }
        if (entrySampleKind(name, &content) == 0) continue;  // a zip of something else

        int linked = bank.findLinkedByName(name.c_str());
        if (linked < 0 && name.size() >= XmlAttribute::kValueSize) {
            // The document keeps at most 255 characters of a name: an instrument made from an
            // entry with a longer name is found again by what the document kept, so a reload
            // does not add it a second time.
            std::string kept = name.substr(0, XmlAttribute::kValueSize - 1);
            kept.erase(kept.find_last_not_of(' ') + 1);
            linked = bank.findLinkedByName(kept.c_str());
        }
        const int number = linked >= 0 ? linked : bank.findUnused(0);
        Instrument* instrument = number >= 0 ? bank.instrumentAt(number) : nullptr;
        if (!instrument) {
            postMessage("ERROR: Maximum instrument capacity reached.", kLogMessage, 1.0f);
            continue;
        }
        DUVorudSample* sample = firstFreeSample(bank);
        if (!sample) {
            postMessage("ERROR: Maximum sample capacity reached.", kLogMessage, 1.0f);
            continue;
        }
        if (loadEntrySample(*sample, content) != DUVorudSample::kLoaded) {
            unloaded();
            continue;
        }
        content.release();
        sample->name = name;
        sample->audio.filename = name;
        if (sample->audio.frames == 0) reportWarning("Corrupt sample (zero length) - " + name);
        if (linked >= 0) {
            // The document brought this instrument's settings: keep them, and only point its
            // keys at the sound just loaded.
            instrument->resetKeymap(sample->index);
        } else {
            instrument->initForSample(*sample);
        }
        instrument->name = name;
        instrument->category = "User Samples";
        if (instrument->label[0] != '$') {
            const char second = userCodeCharacter(name, bank);
            instrument->label[0] = '$';
            instrument->label[1] = second;
            instrument->label[2] = 0;
        }
    }
}

// The sample-file names of the document's `sample` elements, as a set.
std::set<std::string> ownedSampleNames(FileBuffer& document) {
    std::vector<std::string> names;
    documentSampleNames(document, names);
    return {names.begin(), names.end()};
}

// A save killed before its rename leaves its temporary file (as large as the song) beside the
// target, and only a later save of that very target would remove it. Loading a song from a
// folder (as the program does at start-up) and saving any song into it sweep the stale
// temporaries of every song archive there.
void sweepSongTemporaries(const std::string& path) {
    System::removeStaleTemporaries(System::folderOf(path), [](std::string_view target) {
        const std::string name(target);
        return endsWithIgnoringCase(name, ".zq") || endsWithIgnoringCase(name, ".zqu") ||
               endsWithIgnoringCase(name, ".zip");
    });
}

}  // namespace

void setArchiveClock(ArchiveClock clock) { archiveClock = clock; }

std::string historyEntryName(int year, int month, int day, int hour, int minute, int second) {
    char name[64];
    std::snprintf(name, sizeof name, "Module_%.4d-%.2d-%.2d_%.2dh%.2dm%.2d.xml", year, month, day, hour, minute,
                  second);
    return name;
}

void documentSampleNames(FileBuffer& document, std::vector<std::string>& names) {
    document.cursor = document.data;
    XmlElement e;
    while (document.cursor < document.end && document.nextElement(e)) {
        if (!e.opens("sample")) continue;
        std::int32_t index = 0;
        e.readInt("index", index);
        for (const char* extension : {".wav", ".flac"}) {
            char name[40];
            std::snprintf(name, sizeof name, "Sample %.3d%s", index, extension);
            names.emplace_back(name);
        }
    }
    document.cursor = document.data;
}

ZipEntryList* listArchiveSamples(const char* archivePath, ZipEntryList& list) {
    list.clear();
    FileBuffer document;
    if (!extractZipEntry(archivePath, document, "Module.xml")) return nullptr;
    std::vector<std::string> names;
    documentSampleNames(document, names);
    for (std::string& name : names) list.entries.push_back({std::move(name), {}});
    return &list;
}

// ---------------------------------------------------------------------------------------------
// Loading

int loadSongArchive(SongHost& engine, FileBuffer& archive, Module* target) {
    Module* module = target ? target : engine.module;
    if (!module) return kLoadFailed;

    ZipEntryList entries;
    const bool listed = archive.listZipEntries(entries) != nullptr;
    // Refused before the song is touched.
    if (const std::uint64_t cost = archiveLoadCost(archive, entries); cost > kLoadBudget) {
        reportError("The song's sounds would need more than " + std::to_string(kLoadBudget >> 20) +
                    " MB of memory to load; the song is not loaded.");
        return kLoadFailed;
    }

    FileBuffer document;
    if (!archive.extractZipEntry(document, "Module.xml")) return kLoadFailed;
    const std::set<std::string> owned = ownedSampleNames(document);
    const SynthPatchScope synthScope(engine.synthPatches);
    const int result = ModuleDocument::readDocument(*module, &engine.guitars, document, &archive);

    if (listed) loadArchiveSamples(*module, archive, entries, owned);

    // The page shown beside the song: only this archive's, never an older one.
    if (const std::string folder = userDataFolder(); !folder.empty()) {
        const std::string page = folder + "/~tqmotmp.htm";
        std::remove(page.c_str());
        FileBuffer readme;
        if (archive.extractZipEntry(readme, "readme.htm")) readme.save(page.c_str());
    }

    engine.resetSongState();
    engine.applyModuleSettings();
    return result;
}

int loadSongArchiveFile(SongHost& engine, const char* path, Module* target) {
    FileBuffer archive;
    if (!path || !archive.load(path)) return kLoadFailed;
    sweepSongTemporaries(path);
    const int result = loadSongArchive(engine, archive, target);
    if (result == kLoadDone && (!target || target == engine.module) && !std::strstr(path, "~recovery.zq"))
        engine.songPath = path;
    // A song must play something: an empty order list gets pattern 0.
    if (engine.module && engine.module->isOrderListEmpty()) engine.module->orders[0].pattern[0] = 0;
    return result;
}

int loadSongDocumentFile(SongHost& engine, const char* path, Module* target) {
    Module* module = target ? target : engine.module;
    FileBuffer document;
    if (!module || !path || !document.load(path)) return kLoadFailed;
    int result = kLoadFailed;
    {
        const SynthPatchScope synthScope(engine.synthPatches);
        result = ModuleDocument::readDocument(*module, &engine.guitars, document);
    }
    engine.resetSongState();
    engine.applyModuleSettings();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Saving

std::string songArchivePath(const char* path, int flags) {
    std::string result = path ? path : "";
    if (flags == DocumentFlags::kUsedInstruments) {
        if (!endsWithIgnoringCase(result, ".zqu")) result += ".zqu";
    } else if (!endsWithIgnoringCase(result, ".zip") && !endsWithIgnoringCase(result, ".zq")) {
        result += ".zq";
    }
    return result;
}

namespace {

// The archive a save builds: a private temporary file beside the target, written through its
// open stream. It is also the store for the samples the document writer collects.
class ArchiveBuilder final : public CollectedSampleStore, public ActiveArchive {
public:
    ArchiveBuilder(std::string temporaryPath, std::FILE* stream, std::time_t moment)
        : ArchiveBuilder(std::move(temporaryPath), zipStreamFunctions(stream), moment) {}
    /// An archive written into memory (ZipMemoryFile with a sink).
    ArchiveBuilder(std::string name, ZipMemoryFile& memory, std::time_t moment)
        : ArchiveBuilder(std::move(name), zipMemoryFunctions(memory), moment) {}
    ArchiveBuilder(std::string path, zlib_filefunc64_def functions, std::time_t moment)
        : path_(std::move(path)), date_(zipTime(moment)) {
        zip_ = zipOpen2_64(kZipMemoryName, APPEND_STATUS_CREATE, nullptr, &functions);
        previous_ = ActiveArchive::current();
        setCurrent(this);
    }
    ~ArchiveBuilder() override {
        setCurrent(previous_);
        if (zip_) zipClose(zip_, nullptr);
    }

    bool opened() const { return zip_ != nullptr; }
    zipFile zip() const { return zip_; }
    const std::string& path() const override { return path_; }
    const std::string& problem() const { return problem_; }

    bool hasEntry(const std::string& name) override { return names_.contains(name); }
    void noteEntry(const std::string& name) { names_.insert(name); }

    bool store(int number, const DUVorudSample& sample) override {
        std::string name = sample.audio.filename;
        if (name.empty()) name = "Sample " + std::to_string(number) + ".wav";
        return addAudio(name, sample.audio, name.find(".flac") != std::string::npos);
    }

    bool addAudio(const std::string& name, const SampleData& audio, bool flac) override {
        if (hasEntry(name) || audio.frames <= 0) return true;  // an empty sound has nothing to store
        const std::string file = scratch_.file("~sample.$" + std::to_string(++sampleFiles_));
        FileBuffer content;
        if (file.empty() || !saveAudioFile(audio, file, flac) || !content.load(file.c_str())) {
            std::remove(file.c_str());
            return fail("The sample \"" + name + "\" could not be written.");
        }
        std::remove(file.c_str());
        return addBytes(name, content.data, content.size);
    }

    bool addBytes(const std::string& name, const void* data, std::size_t size) {
        if (addBytesToZip(zip_, name.c_str(), data, size, date_) != ZIP_OK)
            return fail("Writing \"" + name + "\" failed: " + systemError());
        noteEntry(name);
        return true;
    }

    bool fail(const std::string& text) {
        if (problem_.empty()) problem_ = text;
        return false;
    }

    /// Writes the central directory: false when the archive could not be completed.
    bool close() {
        const int status = zipClose(zip_, nullptr);
        zip_ = nullptr;
        return status == ZIP_OK || fail("Completing the archive failed: " + systemError());
    }

private:
    std::string path_;
    tm_zip date_;
    zipFile zip_ = nullptr;
    ActiveArchive* previous_ = nullptr;
    std::set<std::string> names_;
    ScratchFolder scratch_;
    int sampleFiles_ = 0;
    std::string problem_;
};

struct UnzipCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using UnzipHandle = std::unique_ptr<void, UnzipCloser>;

struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

// "Module_..._2.xml": `name` numbered as a later version of the same name.
std::string numberedName(const std::string& name, int number) {
    const std::string suffix = "_" + std::to_string(number);
    if (!endsWithIgnoringCase(name, ".xml")) return name + suffix;
    return name.substr(0, name.size() - 4) + suffix + name.substr(name.size() - 4);
}

// The version history being built in memory. Every version keeps an entry of its own: saves
// within the two seconds of one zip date name their documents alike, so a name already taken is
// numbered ("_2", "_3" ... before ".xml"); an older history keeps the names it has.
class HistoryBuilder {
public:
    HistoryBuilder() {
        zlib_filefunc64_def functions = zipMemoryFunctions(file_);
        zip_ = zipOpen2_64(kZipMemoryName, APPEND_STATUS_CREATE, nullptr, &functions);
    }
    ~HistoryBuilder() {
        if (zip_) zipClose(zip_, nullptr);
    }
    bool opened() const { return zip_ != nullptr; }
    /// `name`, or the first of its numbered forms that neither the history nor `reserved` has.
    std::string freeName(const std::string& name, const std::set<std::string>& reserved = {}) {
        auto taken = [&](const std::string& n) { return names_.contains(n) || reserved.contains(n); };
        if (!taken(name)) return name;
        // Counted on from the last number given, so that a history of many equal names stays
        // quick to number.
        int& next = nextNumber_[name];
        next = std::max(next, 2);
        std::string numbered = numberedName(name, next++);
        while (taken(numbered)) numbered = numberedName(name, next++);
        return numbered;
    }
    /// Copies the current entry of `from` under `name`, numbered when that is taken: ZIP_OK, or
    /// copyCurrentZipEntryRaw's error.
    int copy(unzFile from, const std::string& name) {
        const std::string stored = freeName(name);
        const int status = copyCurrentZipEntryRaw(from, zip_, stored.c_str());
        if (status == ZIP_OK) names_.insert(stored);
        return status;
    }
    /// The finished history; false when it could not be completed.
    bool finish() {
        const int status = zipClose(zip_, nullptr);
        zip_ = nullptr;
        return status == ZIP_OK && !file_.failed;
    }
    bool empty() const { return names_.empty(); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    ZipMemoryFile file_{bytes_};
    zipFile zip_ = nullptr;
    std::set<std::string> names_;
    std::map<std::string, int> nextNumber_;
};

// An audio entry of the previous archive that would load as an instrument again: the song has
// no instrument for it (its own audio entries are already in the new archive), so the user
// deleted it. Entries that never load are kept, as they may be the user's own files.
bool wouldComeBack(unzFile archive, const std::string& name) {
    if (entrySampleKind(name, nullptr) == 0) return false;
    FileBuffer content;
    if (readCurrentZipEntry(archive, content) != 0) return false;
    if (entrySampleKind(name, &content) == 0) return false;
    auto scratch = std::make_unique<DUVorudSample>();
    return loadEntrySample(*scratch, content) == DUVorudSample::kLoaded;
}

// The outcome of copying one entry of the previous archive: a damaged entry is left out with a
// warning (it could not be read back anyway, and the song must stay savable); a failure to write
// fails the save.
bool copied(int status, ArchiveBuilder& builder, const std::string& name, const char* where) {
    if (status == ZIP_OK) return true;
    if (status == kZipSourceUnreadable) {
        reportWarning("\"" + name + "\" of the previous archive is damaged and is left out.");
        return true;
    }
    return builder.fail("\"" + name + "\" could not be " + where + ".");
}

// Moves the previous archive's documents into the history and carries its other files over.
bool carryPrevious(const std::string& target, ArchiveBuilder& builder, HistoryBuilder& history) {
    if (const int error = System::pathError(target); error != 0) {
        if (error == ENOENT) return true;
        return builder.fail("The previous archive \"" + target + "\" cannot be read: " + std::strerror(error));
    }
    // A file that cannot even be opened may well be a song: never replace it unread. Anything
    // but a regular file (a FIFO would hold the save for ever) is not replaced either. The
    // archive is read through the descriptor checked, never reopened by its name.
    std::string problem;
    std::unique_ptr<std::FILE, StreamCloser> stream(System::openRegularStream(target.c_str(), &problem));
    if (!stream) return builder.fail("The previous archive \"" + target + "\" cannot be read: " + problem);
    zlib_filefunc64_def streamFunctions = zipStreamFunctions(stream.get());
    UnzipHandle previous(unzOpen2_64(kZipMemoryName, &streamFunctions));
    ZipEntryList entries;
    if (!previous || !ZipEntryList::read(previous.get(), entries)) {
        reportWarning("\"" + target + "\" is no song archive; it is replaced without keeping its files.");
        return true;
    }

    std::set<std::string> named;
    if (locateZipEntry(previous.get(), "Module.xml") == UNZ_OK) {
        FileBuffer document;
        if (readCurrentZipEntry(previous.get(), document) == 0) named = ownedSampleNames(document);
    }

    // The older history is read first: the previous document takes a name that none of the
    // versions kept has, and still goes first, as the history lists the newest version first.
    FileBuffer nested;
    ZipMemoryFile nestedFile;
    UnzipHandle inner;
    const bool hasHistory = locateZipEntry(previous.get(), "Archive.zip") == UNZ_OK;
    bool readable = hasHistory && readCurrentZipEntry(previous.get(), nested) == 0;
    ZipEntryList older;
    if (readable) {
        nestedFile = ZipMemoryFile(nested.data, nested.size);
        zlib_filefunc64_def functions = zipMemoryFunctions(nestedFile);
        inner.reset(unzOpen2_64(kZipMemoryName, &functions));
        readable = inner && ZipEntryList::read(inner.get(), older);
    }
    if (hasHistory && !readable)
        reportWarning("The version history of \"" + target + "\" is damaged; a new one is started.");
    std::set<std::string> kept;
    for (const ZipEntryList::Entry& entry : older.entries) kept.insert(entry.name);
    for (const ZipEntryList::Entry& entry : entries.entries)
        if (isHistoryName(entry.name)) kept.insert(entry.name);

    // Each document of the previous archive (a hand-made one may hold more than one) by its
    // position, dated as it was stored.
    int s = unzGoToFirstFile(previous.get());
    for (std::size_t i = 0; s == UNZ_OK && i < entries.count(); ++i, s = unzGoToNextFile(previous.get())) {
        const ZipEntryList::Entry& entry = entries.entries[i];
        if (!equalsIgnoringCase(entry.name, "Module.xml")) continue;
        const tm_unz& d = entry.info.tmu_date;
        const std::string name = historyEntryName(static_cast<int>(d.tm_year), static_cast<int>(d.tm_mon) + 1,
                                                  static_cast<int>(d.tm_mday), static_cast<int>(d.tm_hour),
                                                  static_cast<int>(d.tm_min), static_cast<int>(d.tm_sec));
        const int status = history.copy(previous.get(), history.freeName(name, kept));
        if (!copied(status, builder, entry.name, "moved into the version history")) return false;
    }

    for (s = readable ? unzGoToFirstFile(inner.get()) : UNZ_END_OF_LIST_OF_FILE; s == UNZ_OK;
         s = unzGoToNextFile(inner.get())) {
        std::string name;
        const int status =
            currentZipEntryName(inner.get(), name) ? history.copy(inner.get(), name) : kZipSourceUnreadable;
        if (!copied(status, builder, name, "copied into the version history")) return false;
    }

    s = unzGoToFirstFile(previous.get());
    for (std::size_t i = 0; s == UNZ_OK && i < entries.count(); ++i, s = unzGoToNextFile(previous.get())) {
        const std::string& name = entries.entries[i].name;
        if (named.contains(name) || name == "Archive.zip" || equalsIgnoringCase(name, "Module.xml")) continue;
        if (isHistoryName(name)) {
            if (!copied(history.copy(previous.get(), name), builder, name, "moved into the version history"))
                return false;
            continue;
        }
        if (builder.hasEntry(name)) continue;
        if (wouldComeBack(previous.get(), name)) continue;
        const int status = copyCurrentZipEntryRaw(previous.get(), builder.zip(), name.c_str());
        if (!copied(status, builder, name, "copied from the previous archive")) return false;
        if (status == ZIP_OK) builder.noteEntry(name);
    }
    return true;
}

}  // namespace

namespace {

// The document is written into memory; the samples it collects go into the archive first.
bool addSongDocument(SongHost& engine, ArchiveBuilder& builder, int flags) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* document = open_memstream(&text, &length);
    if (!document) return builder.fail("Out of memory.");
    const SynthPatchScope synthScope(engine.synthPatches);
    bool ok = ModuleDocument::writeDocument(*engine.module, &engine.guitars, document, builder.path().c_str(), flags,
                                            &builder) ||
              builder.fail("The song's samples could not be stored.");
    ok = (std::fclose(document) == 0 && ok) || builder.fail("Out of memory.");
    if (ok) ok = builder.addBytes("Module.xml", text, length);
    std::free(text);
    return ok;
}

}  // namespace

bool saveSongArchive(SongHost& engine, std::string& bytes, int flags) {
    bytes.clear();
    if (!engine.module) {
        reportError("There is no song to save.");
        return false;
    }
    std::string problem;
    bool ok;
    {
        ZipMemoryFile memory(bytes);
        ArchiveBuilder builder("<memory archive>", memory, now());
        ok = (builder.opened() || builder.fail("The archive could not be started.")) &&
             addSongDocument(engine, builder, flags) && builder.close();
        if (ok && memory.failed) ok = builder.fail("Out of memory.");
        problem = builder.problem();
    }
    if (!ok) {
        bytes.clear();
        reportError("Cannot save the song: " + (problem.empty() ? std::string("unknown failure") : problem));
    }
    return ok;
}

bool saveSong(SongHost& engine, const char* path, int flags) {
    if (!engine.module || !path || !*path) {
        reportError("There is no song to save.");
        return false;
    }
    const bool songForm = flags != DocumentFlags::kUsedInstruments;
    const std::string target = songArchivePath(path, flags);
    sweepSongTemporaries(target);

    std::string problem;
    const System::ReplaceOutcome outcome = System::replaceFile(target, [&](const System::TemporaryFile& temporary) {
        // The archive writer works on a stream; the file itself stays the routine's to sync.
        std::FILE* stream = System::duplicateStream(temporary.fd, "w+b");
        if (!stream) {
            problem = "Writing the archive failed: " + systemError();
            return false;
        }
        bool ok = true;
        {
            ArchiveBuilder builder(temporary.path, stream, now());
            ok = builder.opened() || builder.fail("The archive could not be started.");

            ok = ok && addSongDocument(engine, builder, flags);

            HistoryBuilder history;
            if (ok && songForm) {
                ok = (history.opened() || builder.fail("Out of memory.")) && carryPrevious(target, builder, history);
                if (ok && !history.empty())
                    ok = (history.finish() || builder.fail("The version history could not be completed.")) &&
                         builder.addBytes("Archive.zip", history.bytes().data(), history.bytes().size());
            }
            if (ok) ok = builder.close();
            problem = builder.problem();
        }
        if (ok && std::fflush(stream) != 0) {
            problem = "Writing the archive failed: " + systemError();
            ok = false;
        }
        if (std::fclose(stream) != 0 && ok) {
            problem = "Writing the archive failed: " + systemError();
            ok = false;
        }
        return ok;
    });
    if (!outcome) {
        const std::string error = std::strerror(outcome.error);
        switch (outcome.failed) {
            case System::ReplaceStep::create:
                problem = error;
                break;
            case System::ReplaceStep::flush:
                problem = "Writing the archive failed: " + error;
                break;
            case System::ReplaceStep::replace:
                problem = "The archive could not replace \"" + target + "\": " + error;
                break;
            case System::ReplaceStep::write:
            case System::ReplaceStep::none:
                break;
        }
        reportError("Cannot save \"" + target + "\": " + (problem.empty() ? std::string("unknown failure") : problem));
        return false;
    }

    if (songForm) engine.songPath = target;
    if (engine.undo) engine.undo->checkpoint(engine.module->patterns[0].get(), "Saved version.");
    return true;
}

}  // namespace TQ
