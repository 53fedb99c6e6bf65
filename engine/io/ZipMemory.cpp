/*
 * Lets minizip work on archives that are not named files, through two tables of callbacks: one
 * over a ZipMemoryFile (a fixed block or a growing string), one over an open stdio stream.
 * FileBuffer's zip operations rest on the first table: each opens a short-lived MemoryArchive over
 * the buffer's bytes, finds its entry, reads it and closes the handle on return. The read position
 * and failure flag live in the ZipMemoryFile itself, so one such object can serve only one open
 * handle at a time.
 */
#include "engine/io/ZipMemory.h"

#include <algorithm>
#include <cstring>

namespace TQ {

namespace {

// Memory files. The opaque pointer is the ZipMemoryFile; the stream is the same pointer.

voidpf ZCALLBACK memoryOpen(voidpf opaque, const void*, int mode) {
    auto* file = static_cast<ZipMemoryFile*>(opaque);
    if ((mode & ZLIB_FILEFUNC_MODE_WRITE) && !file->sink) return nullptr;  // a read-only block
    // Only a create empties the sink; opening for reading or appending keeps the bytes already
    // there.
    if ((mode & ZLIB_FILEFUNC_MODE_CREATE) && file->sink) file->sink->clear();
    file->position = 0;
    file->failed = false;
    return file;
}

std::uint64_t memorySize(const ZipMemoryFile& file) { return file.sink ? file.sink->size() : file.size; }

// Asked for anew on every read, because a growing sink can move its characters to another block.
const unsigned char* memoryBytes(const ZipMemoryFile& file) {
    return file.sink ? reinterpret_cast<const unsigned char*>(file.sink->data()) : file.data;
}

uLong ZCALLBACK memoryRead(voidpf, voidpf stream, void* buffer, uLong count) {
    auto* file = static_cast<ZipMemoryFile*>(stream);
    const std::uint64_t size = memorySize(*file);
    // A seek may have left a sink's position past its end; without this test the subtraction below
    // would wrap to a huge count. A read near the end is cut short: size 100, position 90 and
    // count 16 give 10 bytes.
    if (file->position >= size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(count, size - file->position);
    std::memcpy(buffer, memoryBytes(*file) + file->position, n);
    file->position += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK memoryWrite(voidpf, voidpf stream, const void* buffer, uLong count) {
    auto* file = static_cast<ZipMemoryFile*>(stream);
    if (!file->sink) {
        file->failed = true;
        return 0;
    }
    std::string& sink = *file->sink;
    try {
        // Fills a gap left by a seek with zeros, which also guarantees position <= size for the
        // subtraction that follows.
        if (file->position > sink.size()) sink.resize(file->position, '\0');
        // Overwrites what exists and appends the rest in one step: with 10 bytes in the sink,
        // position 8 and count 5, 2 bytes are replaced by 5 and the sink ends at 13.
        const std::uint64_t overlap = std::min<std::uint64_t>(count, sink.size() - file->position);
        sink.replace(file->position, overlap, static_cast<const char*>(buffer), count);
    } catch (const std::exception&) {
        // The caller is C code, so an exception from growing the string must stop here; it becomes
        // a short write plus the flag that memoryError reports.
        file->failed = true;
        return 0;
    }
    file->position += count;
    return count;
}

ZPOS64_T ZCALLBACK memoryTell(voidpf, voidpf stream) { return static_cast<ZipMemoryFile*>(stream)->position; }

long ZCALLBACK memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<ZipMemoryFile*>(stream);
    const std::uint64_t size = memorySize(*file);
    std::uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: base = file->position; break;
        case ZLIB_FILEFUNC_SEEK_END: base = size; break;
        default: return -1;
    }
    // The offset is unsigned, so a seek can only go forward from its base; this refuses a sum that
    // would wrap round to a small position.
    if (offset > UINT64_MAX - base) return -1;
    const std::uint64_t target = base + offset;
    // Reading never goes past the end; a file being written may leave a gap it fills later.
    if (target > size && !file->sink) return -1;
    file->position = target;
    return 0;
}

// Nothing to free: the ZipMemoryFile and its bytes belong to whoever built the table.
int ZCALLBACK memoryClose(voidpf, voidpf) { return 0; }

int ZCALLBACK memoryError(voidpf, voidpf stream) { return static_cast<ZipMemoryFile*>(stream)->failed ? 1 : 0; }

// Streams: the opaque pointer is the FILE; the stdio functions minizip fills in do the rest.

voidpf ZCALLBACK streamOpen(voidpf opaque, const void*, int) { return opaque; }

// Flushing makes buffered write errors show in the result of closing the archive, while the stream
// stays open for its owner.
int ZCALLBACK streamClose(voidpf, voidpf stream) { return std::fflush(static_cast<std::FILE*>(stream)) == 0 ? 0 : -1; }

}  // namespace

zlib_filefunc64_def zipMemoryFunctions(ZipMemoryFile& file) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = memoryOpen;
    functions.zread_file = memoryRead;
    functions.zwrite_file = memoryWrite;
    functions.ztell64_file = memoryTell;
    functions.zseek64_file = memorySeek;
    functions.zclose_file = memoryClose;
    functions.zerror_file = memoryError;
    functions.opaque = &file;
    return functions;
}

zlib_filefunc64_def zipStreamFunctions(std::FILE* stream) {
    zlib_filefunc64_def functions{};
    // Must come before the two assignments below, since it fills the whole table, open and close
    // included.
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = streamOpen;
    functions.zclose_file = streamClose;
    functions.opaque = stream;
    return functions;
}

}  // namespace TQ

// ---------------------------------------------------------------------------------------------
// FileBuffer's zip operations.

#include "engine/io/FileBuffer.h"
#include "engine/io/ZipEntryList.h"

#include <unzip.h>

namespace TQ {

namespace {

// An archive held in a FileBuffer, open for reading while this lives.
class MemoryArchive {
public:
    explicit MemoryArchive(const FileBuffer& buffer) : file_(buffer.data, buffer.data ? buffer.size : 0) {
        // The table may be a local because minizip copies it, but the pointer to file_ inside it
        // is kept. That is why file_ is a member, outliving the handle, and why copying is
        // deleted: a copy would close the same handle twice.
        zlib_filefunc64_def functions = zipMemoryFunctions(file_);
        if (buffer.data) handle_ = unzOpen2_64(kZipMemoryName, &functions);
    }
    ~MemoryArchive() {
        if (handle_) unzClose(handle_);
    }
    MemoryArchive(const MemoryArchive&) = delete;
    MemoryArchive& operator=(const MemoryArchive&) = delete;
    unzFile handle() const { return handle_; }

private:
    ZipMemoryFile file_;
    unzFile handle_ = nullptr;
};

}  // namespace

ZipEntryList* FileBuffer::listZipEntries(ZipEntryList& list) const {
    MemoryArchive archive(*this);
    if (!archive.handle()) {
        list.clear();
        return nullptr;
    }
    return ZipEntryList::read(archive.handle(), list);
}

// Matches the name with case, and returns the size the directory states without checking it
// against the data. An empty entry also gives 0.
std::uint64_t FileBuffer::zipEntrySize(const char* name) const {
    MemoryArchive archive(*this);
    unz_file_info64 info;
    if (!name || !archive.handle() || locateZipEntry(archive.handle(), name) != UNZ_OK ||
        unzGetCurrentFileInfo64(archive.handle(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return 0;
    return info.uncompressed_size;
}

int FileBuffer::extractZipEntry(FileBuffer& target, const char* name) const {
    // Releasing the target would free the very archive about to be read, so this is refused first
    // and leaves the buffer untouched.
    if (&target == this) return 0;
    target.release();
    MemoryArchive archive(*this);
    if (!name || !archive.handle() || locateZipEntry(archive.handle(), name) != UNZ_OK) return 0;
    return readCurrentZipEntry(archive.handle(), target) == 0 ? 1 : 0;
}

// Decompresses at most the first `count` bytes of the entry, so neither its full size nor its
// checksum is checked here.
int FileBuffer::peekZipEntry(FileBuffer& target, const char* name, std::uint32_t count) const {
    if (&target == this) return 0;
    target.release();
    MemoryArchive archive(*this);
    if (!name || !archive.handle() || locateZipEntry(archive.handle(), name) != UNZ_OK) return 0;
    if (unzOpenCurrentFile(archive.handle()) != UNZ_OK) return 0;
    // Starts as a failure so that a refused allocation takes the same cleanup path as a read
    // error.
    int got = -1;
    if (target.allocate(count)) got = unzReadCurrentFile(archive.handle(), target.data, count);
    unzCloseCurrentFile(archive.handle());
    if (got < 0) {
        target.release();
        return 0;
    }
    // The entry may be shorter than asked: a count of 100 on a 40-byte entry leaves size 40 and
    // end at data + 40.
    target.size = static_cast<std::uint32_t>(got);
    target.end = target.data + got;
    return 1;
}

}  // namespace TQ
