// Zip archives over minizip: the listing of an archive's entries, and the few entry operations
// the song archive, the file box and the file kinds use. Archives on disk are opened by path;
// archives held in memory go through FileBuffer's zip operations (ZipMemory.h).
//
// Entry names match exactly, case included, except where `contains` and `zipEntrySize` say
// otherwise. Every size
// an archive states is checked before it is believed: an entry is read into memory only when it
// claims at most kMaxZipEntrySize bytes, no more than its compressed data can expand to, and
// then only as many bytes as actually arrive (a forged size costs no memory).
#pragma once

#include <unzip.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace TQ {

struct FileBuffer;

class ZipEntryList {
public:
    struct Entry {
        std::string name;
        unz_file_info64 info{};  // sizes, compression method, date and time as the directory says
    };

    /// Fills `list` with the entries of the archive at `path`, in directory order. The list, or
    /// null when the archive cannot be opened or its directory cannot be read (the list is then
    /// empty).
    static ZipEntryList* load(const char* path, ZipEntryList& list);
    /// The same for an archive already open.
    static ZipEntryList* read(unzFile archive, ZipEntryList& list);

    /// Frees the records; count 0.
    void clear() { entries.clear(); }
    /// True when an entry's whole name equals `name` without regard to case.
    bool contains(const char* name) const;
    /// The entry named exactly `name`, or null.
    const Entry* find(const char* name) const;

    std::vector<Entry> entries;
    std::size_t count() const { return entries.size(); }
};

/// The current entry's directory record and its whole name, whatever its length (a zip name
/// may hold up to 65535 bytes): false when the record cannot be read.
bool currentZipEntryName(unzFile archive, std::string& name, unz_file_info64* info = nullptr);

/// Makes the entry named `name` current, comparing exactly or (`anyCase`) without regard to
/// case: UNZ_OK or UNZ_END_OF_LIST_OF_FILE. Names of any length are found whole.
int locateZipEntry(unzFile archive, const char* name, bool anyCase = false);

/// Largest entry read into memory.
inline constexpr std::uint64_t kMaxZipEntrySize = 1ull << 30;
/// Result of the entry readers for an entry whose stated sizes are refused.
inline constexpr int kZipEntryRefused = -1000;

/// Reads the current entry of an open archive whole into `buffer` (which it replaces): 0, or
/// an error (minizip's, or kZipEntryRefused) with the buffer empty. An error also when fewer or
/// more bytes than the stated size arrive, or the data fails its checksum.
int readCurrentZipEntry(unzFile archive, FileBuffer& buffer);
/// Copies the current entry into the file at `path` (written "wb") in 16 KB pieces: 0 or an
/// error; the file is removed again on an error.
int extractCurrentZipEntry(unzFile archive, const char* path);

/// Uncompressed size of the entry `name`, compared without regard to case; 0 when the archive
/// or the entry is missing.
std::uint64_t zipEntrySize(const char* archivePath, const char* name);
/// The whole entry into `buffer`: 1, or 0 (buffer empty).
int extractZipEntry(const char* archivePath, FileBuffer& buffer, const char* name);
/// The entry into the file `destination`, whose modification time then becomes the entry's
/// date and time taken as local time: 1 or 0.
int extractZipEntryToFile(const char* archivePath, const char* destination, const char* name);
/// Appends the file `source` as entry `name` of the archive at `archivePath` (created when it
/// does not exist), deflated at level 9, dated with the source's modification time in local
/// time: 1, or 0 when any step failed (source or archive not opened, a read or write error).
int addFileToZip(const char* source, const char* archivePath, const char* name);

// Pieces the archive writer shares.

/// A moment as a zip entry's local date and time.
tm_zip zipTime(std::time_t moment);
/// A zip entry's date and time (taken as local time) as a moment; -1 when not a valid date.
std::time_t zipEntryTime(const tm_unz& date);
/// Adds `size` bytes as a new entry `name`, deflated at `level`: ZIP_OK or an error.
int addBytesToZip(zipFile archive, const char* name, const void* data, std::size_t size, const tm_zip& date,
                  int level = 9);
/// Result of copyCurrentZipEntryRaw when the source entry cannot be read whole (nothing was
/// written then).
inline constexpr int kZipSourceUnreadable = -1001;
/// Copies the current entry of `from` as entry `name` of `to` without decompressing it (so the
/// data is neither expanded nor checked, and keeps its date): ZIP_OK, kZipSourceUnreadable
/// (encrypted, or its data cannot be read whole), or the error of writing it.
int copyCurrentZipEntryRaw(unzFile from, zipFile to, const char* name);

}  // namespace TQ
