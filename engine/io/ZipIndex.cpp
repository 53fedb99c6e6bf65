#include "engine/io/ZipIndex.h"

#include "engine/io/FileBuffer.h"
#include "engine/io/ZipEntryList.h"
#include "engine/io/ZipMemory.h"

#include <zlib.h>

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

std::span<const std::uint8_t> ZipIndex::storedEntry(const char* name) const {
    if (!name) return {};
    const auto found = entries_.find(name);
    if (found == entries_.end()) return {};
    Handle archive(data_, size_);
    unz64_file_pos position = found->second;
    if (!archive.get() || unzGoToFilePos64(archive.get(), &position) != UNZ_OK) return {};
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return {};
    if ((info.flag & 1) || info.compression_method != 0 || info.compressed_size != info.uncompressed_size ||
        info.uncompressed_size == 0 || info.uncompressed_size > kMaxZipEntrySize)
        return {};
    // Opening the entry reads its local header: the data begins after it.
    if (unzOpenCurrentFile(archive.get()) != UNZ_OK) return {};
    const std::uint64_t at = unzGetCurrentFileZStreamPos64(archive.get());
    unzCloseCurrentFile(archive.get());
    if (at == 0 || at > size_ || info.uncompressed_size > size_ - at) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data_) + at;
    if (crc32_z(0, bytes, static_cast<z_size_t>(info.uncompressed_size)) != info.crc) return {};
    return {bytes, static_cast<std::size_t>(info.uncompressed_size)};
}

}  // namespace TQ
