// An archive held in memory whose directory is read once, for readers that take many entries of
// one large archive (the built-in instrument library): walking the whole directory again for
// every entry costs far more than reading the entry itself.
//
// The bytes are neither owned nor copied: they must outlive the index. Extracting only reads
// them, and each extraction opens a handle of its own, so any number of threads may extract
// through one index at once.
#pragma once

#include <unzip.h>

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

namespace TQ {

struct FileBuffer;

class ZipIndex {
public:
    /// Reads the directory of the archive at `data` (null or not a zip: an index of nothing).
    ZipIndex(const void* data, std::uint64_t size);
    /// The same over the block of a file buffer.
    explicit ZipIndex(const FileBuffer& buffer);
    ZipIndex(const ZipIndex&) = delete;
    ZipIndex& operator=(const ZipIndex&) = delete;

    /// True when the directory could be read whole.
    bool valid() const { return valid_; }
    /// The entries found; where names repeat, the first in directory order is the one kept.
    std::size_t count() const { return entries_.size(); }
    bool contains(const char* name) const { return name && entries_.contains(name); }
    /// The whole entry named exactly `name` into `target` (replacing what it held), with the
    /// checks of readCurrentZipEntry: 1, or 0 with `target` empty.
    int extract(FileBuffer& target, const char* name) const;
    /// The bytes of an entry stored without compression where they lie in the archive, copying
    /// nothing (minizip copies a stored entry byte by byte), after the checks extract makes of
    /// it: its sizes, its place within the archive and its checksum. Empty when the entry is
    /// missing, empty, compressed, a zip64 entry or fails a check; extract then answers for it.
    std::span<const std::uint8_t> storedEntry(const char* name) const;

private:
    const void* data_ = nullptr;
    std::uint64_t size_ = 0;
    bool valid_ = false;
    std::unordered_map<std::string, unz64_file_pos> entries_;
};

}  // namespace TQ
