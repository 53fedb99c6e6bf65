// The list of entries of a zip archive on disk, in directory order.
//
// This is the minimal form the file-kind tests need (entry names only); the song archive adds
// each entry's information when it joins.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace TQ {

class ZipEntryList {
public:
    static constexpr std::size_t kMaxName = 260;  // longer names are cut

    struct Entry {
        std::string name;
    };

    /// Fills `list` with the entries of the archive at `path`. The list, or null when the
    /// archive cannot be opened or its directory cannot be read (the list is then empty).
    static ZipEntryList* load(const char* path, ZipEntryList& list);

    /// True when an entry's whole name equals `name` without regard to case.
    bool contains(const char* name) const;

    std::vector<Entry> entries;
    std::size_t count() const { return entries.size(); }
};

/// The uncompressed size of the entry `name` (compared without regard to case) of the archive
/// at `zipPath`; 0 when the archive or the entry is missing.
unsigned long long zipEntrySize(const char* zipPath, const char* name);

/// Adds the file at `filePath` to the archive at `zipPath` (created when absent) as the entry
/// `entryName`, deflated at level 9 with the file's modification time. 0 on any failure, so that
/// a caller never takes a missing entry for a stored one.
int addFileToZip(const char* filePath, const char* zipPath, const char* entryName);

}  // namespace TQ
