#include "engine/io/ZipIndex.h"

#include "engine/io/FileBuffer.h"
#include "engine/io/ZipEntryList.h"
#include "engine/io/ZipMemory.h"

#include <zlib.h>

#include <cstring>

namespace TQ {

namespace {

// One reader's handle over the shared bytes.
class Handle {
public:
    Handle(const void* data, std::uint64_t size) : file_(data, size) {
        zlib_filefunc64_def functions = zipMemoryFunctions(file_);
        if (data) handle_ = unzOpen2_64(kZipMemoryName, &functions);
    }
    ~Handle() {
        if (handle_) unzClose(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    unzFile get() const { return handle_; }

private:
    ZipMemoryFile file_;
    unzFile handle_ = nullptr;
};

}  // namespace

ZipIndex::ZipIndex(const FileBuffer& buffer) : ZipIndex(buffer.data, buffer.data ? buffer.size : 0) {}

ZipIndex::ZipIndex(const void* data, std::uint64_t size) : data_(data), size_(size) {
    Handle archive(data, size);
    if (!archive.get()) return;
    std::string name;
    int status = unzGoToFirstFile(archive.get());
    for (; status == UNZ_OK; status = unzGoToNextFile(archive.get())) {
        unz64_file_pos position;
        if (!currentZipEntryName(archive.get(), name) || unzGetFilePos64(archive.get(), &position) != UNZ_OK) break;
        entries_.emplace(name, position);
    }
    // An empty archive answers "end of list" at once; anything else is a broken directory.
    valid_ = status == UNZ_END_OF_LIST_OF_FILE;
    if (!valid_) entries_.clear();
}

int ZipIndex::extract(FileBuffer& target, const char* name) const {
    target.release();
    if (!name) return 0;
    const auto found = entries_.find(name);
    if (found == entries_.end()) return 0;
    Handle archive(data_, size_);
    unz64_file_pos position = found->second;
    if (!archive.get() || unzGoToFilePos64(archive.get(), &position) != UNZ_OK) return 0;
    return readCurrentZipEntry(archive.get(), target) == 0 ? 1 : 0;
}

namespace {

std::uint32_t le16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::span<const std::uint8_t> ZipIndex::storedEntry(const char* name) const {
    // Read from the entry's directory record and local header directly: opening a minizip
    // handle searches the archive's last 64 KiB byte by byte for a zip64 record each time.
    // Anything unexpected (a zip64 entry, an archive with bytes before it, a record that does
    // not match the directory's) is left to extract.
    if (!name || !data_) return {};
    const auto found = entries_.find(name);
    if (found == entries_.end()) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data_);
    const std::uint64_t record = found->second.pos_in_zip_directory;
    const std::size_t length = std::strlen(name);
    constexpr std::uint64_t kRecord = 46, kLocal = 30;
    if (record > size_ || size_ - record < kRecord + length) return {};
    const std::uint8_t* r = bytes + record;
    if (le32(r) != 0x02014b50 || le16(r + 28) != length || std::memcmp(r + kRecord, name, length) != 0) return {};
    const std::uint32_t flags = le16(r + 8), method = le16(r + 10), crc = le32(r + 16);
    const std::uint64_t stored = le32(r + 20), size = le32(r + 24), local = le32(r + 42);
    if ((flags & 1) || method != 0 || stored != size || size == 0 || size >= 0xFFFFFFFFu || size > kMaxZipEntrySize ||
        local == 0xFFFFFFFFu)
        return {};
    if (local > size_ || size_ - local < kLocal + length) return {};
    const std::uint8_t* h = bytes + local;
    if (le32(h) != 0x04034b50 || le16(h + 8) != method || le16(h + 26) != length ||
        std::memcmp(h + kLocal, name, length) != 0)
        return {};
    const std::uint64_t at = local + kLocal + length + le16(h + 28);
    if (at > size_ || size > size_ - at) return {};
    if (crc32_z(0, bytes + at, static_cast<z_size_t>(size)) != crc) return {};
    return {bytes + at, static_cast<std::size_t>(size)};
}

}  // namespace TQ
