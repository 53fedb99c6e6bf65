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

}  // namespace TQ
