/*
 * Sorts paths into instrument, song and sample kinds, by extension first and by archive contents
 * where the extension is not enough. A ".zip" may be any of the three: the entry "instrument.xml",
 * "module.xml" or "sample.xml" decides. The plain formats are judged by name alone, so a
 * recognised path need not exist or hold valid data.
 */
#include "engine/instruments/FileKinds.h"

#include "engine/io/ZipEntryList.h"

#include "platform/FileInfo.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace TQ {

namespace {

// From the last '.' of the path to its end; null when the path has no '.'.
const char* extensionOf(const char* path) { return path ? std::strrchr(path, '.') : nullptr; }

// The extension is given with its dot and must match to the end of the path, so ".sf2" does not
// match "bank.sf2::12". A null path matches nothing.
bool extensionIs(const char* path, const char* extension) {
    const char* e = extensionOf(path);
    return e && strcasecmp(e, extension) == 0;
}

// Accepts whatever follows the prefix, which lets ".zq" cover ".zqi" and ".sf2" cover
// "bank.sf2::12".
bool extensionBegins(const char* path, const char* prefix) {
    const char* e = extensionOf(path);
    return e && strncasecmp(e, prefix, std::strlen(prefix)) == 0;
}

// The text after the last folder separator, and whether there was one.
const char* fileNameOf(const char* path, bool& inFolder) {
    // The path must not be null; both callers test that first.
    const char* name = path;
    inFolder = false;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') {
            name = p + 1;
            inFolder = true;
        }
    return name;
}

// A list that fails to load counts as not holding the entry. The list is loaded anew on each call,
// so callers test the name first.
bool archiveHolds(const char* path, const char* entry) {
    ZipEntryList list;
    return ZipEntryList::load(path, list) && list.contains(entry);
}

}  // namespace

bool isZipArchive(const char* path) {
    // The name and size tests come first, so that a file is opened only when it can still qualify.
    if (!extensionIs(path, ".zip") && !extensionBegins(path, ".zq")) return false;
    FileStatus status;
    if (!fileStatus(path, status) || !status.regular || status.size < 17) return false;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    char head[2] = {};
    const bool pk = std::fread(head, 1, 2, file) == 2 && head[0] == 'P' && head[1] == 'K';
    std::fclose(file);
    return pk;
}

bool isDirectory(const char* path) {
    FileStatus status;
    return path && fileStatus(path, status) && status.folder;
}

bool isPlaylistFile(const char* path) { return extensionIs(path, ".mpl"); }

bool isSoundFontFile(const char* path) { return extensionIs(path, ".sf2"); }

int instrumentFileKind(const char* path) {
    if (!path) return 0;
    if (extensionIs(path, ".sfz")) return 2;
    // The "::" is required: a plain "bank.sf2" names the whole bank and ends up as 0 here.
    if (extensionBegins(path, ".sf2") && std::strstr(path, "::")) return 3;
    bool inFolder;
    const char* name = fileNameOf(path, inFolder);
    // The temporary file is matched by its full name, case included, because its extension says
    // nothing; it must still hold the entry.
    if ((extensionIs(path, ".zip") || extensionIs(path, ".zqi") || std::strcmp(name, "~tqmozip.tmp") == 0) &&
        archiveHolds(path, "instrument.xml"))
        return 1;
    return 0;
}

SongFileKind moduleFileKind(const char* path) {
    if (!path) return SongFileKind::none;
    if (extensionIs(path, ".it")) return SongFileKind::it;
    if (extensionIs(path, ".xm")) return SongFileKind::xm;
    if (extensionIs(path, ".s3m")) return SongFileKind::s3m;
    if (extensionIs(path, ".mod")) return SongFileKind::mod;
    // Both archive kinds need the same entry; the extension alone tells them apart.
    if (extensionIs(path, ".zqu"))
        return archiveHolds(path, "module.xml") ? SongFileKind::usedInstruments : SongFileKind::none;
    if (extensionIs(path, ".zip") || extensionIs(path, ".zq"))
        return archiveHolds(path, "module.xml") ? SongFileKind::archive : SongFileKind::none;
    return SongFileKind::none;
}

SongFileKind songFileKind(const char* path) {
    if (!path) return SongFileKind::none;
    // Tested here because moduleFileKind does not know these extensions.
    if (extensionIs(path, ".mid") || extensionIs(path, ".smf")) return SongFileKind::midi;
    if (!extensionOf(path)) return SongFileKind::none;
    return moduleFileKind(path);
}

int sampleFileKind(const char* path) {
    if (!path) return 0;
    bool inFolder;
    const char* name = fileNameOf(path, inFolder);
    // "._name" files beside real ones carry another system's file metadata, not audio.
    if (inFolder && std::strncmp(name, "._", 2) == 0) return 0;
    if (extensionIs(path, ".wav") || std::strcmp(name, "~tqmowav.tmp") == 0) return 1;
    if (extensionIs(path, ".flac")) return 3;
    if (extensionIs(path, ".ogg")) return 4;
    if ((extensionIs(path, ".zip") || extensionIs(path, ".zqs")) && archiveHolds(path, "sample.xml")) return 2;
    return 0;
}

}  // namespace TQ
