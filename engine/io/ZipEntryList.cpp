/*
 * Lists, reads, extracts, adds and copies zip entries on top of minizip. Much of the work is done
 * on the archive's current entry, so a caller must first place the archive on an entry, by
 * locateZipEntry or by walking the directory. The functions that take an archive path do this
 * themselves: they open the archive, locate the name, hand over to the current-entry function and
 * close the archive through ArchiveHandle. An entry's stated sizes are checked before its data is
 * unpacked, and the status of closing it counts as part of the result. The first error is the one
 * reported, and later steps still run to close what was opened.
 */
#include "engine/io/ZipEntryList.h"

#include "engine/io/FileBuffer.h"
#include "platform/FileInfo.h"
#include "platform/Files.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace TQ {

namespace {

constexpr std::size_t kPiece = 16 * 1024;
// No deflate stream expands one byte into more than about 1032 bytes.
constexpr std::uint64_t kMostDeflateRatio = 1032;
// Entries are read into a block of at most this size first and grown as the data arrives.
constexpr std::uint64_t kFirstBlock = 16ull << 20;

// minizip opens a path with fopen, which waits for ever on a FIFO named like an archive (a file
// list asks every entry's kind): archives are opened as regular files only.
voidpf openRegularArchive(voidpf, const void* path, int mode) {
    // Refuses the writing and creating modes, so these functions can only read.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    return System::openRegularStream(static_cast<const char*>(path));
}

unzFile openArchive(const char* path) {
    zlib_filefunc64_def functions;
    // The fopen set supplies the read, seek and close routines and only the opening one is
    // swapped, so openRegularArchive has to return a stream those routines can work on.
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = openRegularArchive;
    return unzOpen2_64(path, &functions);
}

bool currentInfo(unzFile archive, unz_file_info64& info, char* name = nullptr, std::size_t nameSize = 0) {
    return unzGetCurrentFileInfo64(archive, &info, name, static_cast<uLong>(nameSize), nullptr, 0, nullptr, 0) ==
           UNZ_OK;
}

// Whether an entry's stated sizes can be believed enough to start reading it.
bool plausibleSizes(const unz_file_info64& info) {
    if (info.flag & 1) return false;  // encrypted: no password is ever given
    if (info.uncompressed_size > kMaxZipEntrySize) return false;
    switch (info.compression_method) {
        case 0:
            // A stored entry is not compressed, so its two sizes have to agree.
            return info.uncompressed_size == info.compressed_size;
        case Z_DEFLATED:
            // Dividing avoids an overflow from multiplying the compressed size. With 10 compressed
            // bytes a stated size up to 11351 passes and 11352 is refused.
            return info.uncompressed_size / kMostDeflateRatio <= info.compressed_size;
        default:
            return false;
    }
}

// unique_ptr does not call this for a null handle, so a failed open needs no special case.
struct ArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using ArchiveHandle = std::unique_ptr<void, ArchiveCloser>;

}  // namespace

ZipEntryList* ZipEntryList::read(unzFile archive, ZipEntryList& list) {
    // The list ends up with the whole directory or nothing; names gathered before an error are
    // dropped. The walk also moves the archive's current entry.
    list.entries.clear();
    if (!archive) return nullptr;
    int status = unzGoToFirstFile(archive);
    while (status == UNZ_OK) {
        Entry entry;
        if (!currentZipEntryName(archive, entry.name, &entry.info)) {
            status = UNZ_BADZIPFILE;
            break;
        }
        list.entries.push_back(std::move(entry));
        status = unzGoToNextFile(archive);
    }
    // An empty archive answers "end of list" at once; anything else is a broken directory.
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        list.entries.clear();
        return nullptr;
    }
    return &list;
}

bool currentZipEntryName(unzFile archive, std::string& name, unz_file_info64* info) {
    name.clear();
    unz_file_info64 record;
    // The first query asks only for the record, to learn the name's length; the second fetches the
    // name itself.
    if (!archive || !currentInfo(archive, record)) return false;
    // The record states the name's length; a buffer of exactly that size is filled whole, with
    // no terminator to rely on.
    name.resize(record.size_filename);
    if (!name.empty() && !currentInfo(archive, record, name.data(), name.size())) {
        name.clear();
        return false;
    }
    // A name is text up to its first NUL, as the other zip readers see it.
    if (const std::size_t nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
    // info is written only on success, so a caller's record is unchanged after a failure.
    if (info) *info = record;
    return true;
}

int locateZipEntry(unzFile archive, const char* name, bool anyCase) {
    if (!archive || !name) return UNZ_PARAMERROR;
    std::string current;
    for (int s = unzGoToFirstFile(archive); s == UNZ_OK; s = unzGoToNextFile(archive)) {
        if (!currentZipEntryName(archive, current)) return UNZ_BADZIPFILE;
        // The first match wins when names repeat. Returning at once leaves the archive on that
        // entry, which the reading functions depend on.
        if (anyCase ? strcasecmp(current.c_str(), name) == 0 : current == name) return UNZ_OK;
    }
    return UNZ_END_OF_LIST_OF_FILE;
}

ZipEntryList* ZipEntryList::load(const char* path, ZipEntryList& list) {
    list.entries.clear();
    if (!path) return nullptr;
    ArchiveHandle archive(openArchive(path));
    // The entries hold their own copies of the names, so the list outlives the archive, which is
    // closed on return.
    return archive ? read(archive.get(), list) : nullptr;
}

bool ZipEntryList::contains(const char* name) const {
    if (!name) return false;
    for (const Entry& e : entries)
        if (strcasecmp(e.name.c_str(), name) == 0) return true;
    return false;
}

// Compares exactly, unlike contains: for an entry "Kick.wav" and the name "kick.wav", contains is
// true and find gives null.
const ZipEntryList::Entry* ZipEntryList::find(const char* name) const {
    if (!name) return nullptr;
    for (const Entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

int readCurrentZipEntry(unzFile archive, FileBuffer& buffer) {
    // Emptied first and filled only by the last step, so after a failure the caller never holds
    // part of an entry.
    buffer.release();
    unz_file_info64 info;
    if (!archive || !currentInfo(archive, info)) return UNZ_PARAMERROR;
    if (!plausibleSizes(info)) return kZipEntryRefused;
    const std::uint64_t stated = info.uncompressed_size;
    int status = unzOpenCurrentFile(archive);
    if (status != UNZ_OK) return status;

    FileBuffer block;
    std::uint64_t filled = 0;
    // A large stated size does not claim its memory until data really arrives. An entry stated at
    // 40 MiB gets blocks of 16, 32 and then 40 MiB; an empty one skips the loop.
    if (!block.allocate(static_cast<std::uint32_t>(std::min(stated, kFirstBlock)))) status = UNZ_INTERNALERROR;
    while (status == UNZ_OK && filled < stated) {
        if (filled == block.size) {
            FileBuffer larger;
            if (!larger.allocate(static_cast<std::uint32_t>(std::min<std::uint64_t>(stated, 2ull * block.size)))) {
                status = UNZ_INTERNALERROR;
                break;
            }
            std::memcpy(larger.data, block.data, filled);
            block = std::move(larger);
        }
        // Bounded by the room left and by 1 MiB, so the count fits both the unsigned argument and
        // the int result.
        const unsigned want = static_cast<unsigned>(std::min<std::uint64_t>(block.size - filled, 1u << 20));
        const int got = unzReadCurrentFile(archive, block.data + filled, want);
        if (got < 0) status = got;
        else if (got == 0) status = UNZ_BADZIPFILE;  // fewer bytes than stated
        else filled += static_cast<unsigned>(got);
    }
    if (status == UNZ_OK) {
        char extra;
        // Asking for one byte beyond the stated size must give 0, the end of the data.
        if (unzReadCurrentFile(archive, &extra, 1) != 0) status = UNZ_BADZIPFILE;  // more than stated
    }
    // Closes the entry after a failed read too; its result counts only when nothing failed
    // earlier.
    const int closed = unzCloseCurrentFile(archive);  // the checksum test
    if (status == UNZ_OK && closed != UNZ_OK) status = closed;
    if (status != UNZ_OK) return status;
    buffer = std::move(block);
    return 0;
}

int extractCurrentZipEntry(unzFile archive, const char* path) {
    unz_file_info64 info;
    if (!archive || !path || !currentInfo(archive, info)) return UNZ_PARAMERROR;
    if (!plausibleSizes(info)) return kZipEntryRefused;
    int status = unzOpenCurrentFile(archive);
    if (status != UNZ_OK) return status;
    // Opened only after the entry itself could be opened, since "wb" empties a file that already
    // exists at this path.
    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        unzCloseCurrentFile(archive);
        return UNZ_ERRNO;
    }
    auto piece = std::make_unique<char[]>(kPiece);
    for (;;) {
        const int got = unzReadCurrentFile(archive, piece.get(), kPiece);
        // A negative count is an error and zero is the end of the data; both leave the loop, but
        // only the first changes the status.
        if (got < 0) status = got;
        if (got <= 0) break;
        if (std::fwrite(piece.get(), 1, static_cast<std::size_t>(got), file) != static_cast<std::size_t>(got)) {
            status = UNZ_ERRNO;
            break;
        }
    }
    const int closed = unzCloseCurrentFile(archive);
    if (status == UNZ_OK && closed != UNZ_OK) status = closed;
    // Buffered bytes may reach the disk only here, so a failing close means the file is
    // incomplete.
    if (std::fclose(file) != 0 && status == UNZ_OK) status = UNZ_ERRNO;
    // Removes a partly written file, so after a reported error nothing at the path can be taken
    // for the entry.
    if (status != UNZ_OK) std::remove(path);
    return status;
}

std::uint64_t zipEntrySize(const char* archivePath, const char* name) {
    if (!archivePath || !name) return 0;
    ArchiveHandle archive(openArchive(archivePath));
    unz_file_info64 info;
    // Any case: the sample store asks whether a file name is taken before storing it.
    if (!archive || locateZipEntry(archive.get(), name, true) != UNZ_OK || !currentInfo(archive.get(), info)) return 0;
    return info.uncompressed_size;
}

int extractZipEntry(const char* archivePath, FileBuffer& buffer, const char* name) {
    buffer.release();
    if (!archivePath || !name) return 0;
    ArchiveHandle archive(openArchive(archivePath));
    if (!archive || locateZipEntry(archive.get(), name) != UNZ_OK) return 0;
    // Turns the status convention round: the current-entry function answers 0 for success, this
    // one 1.
    return readCurrentZipEntry(archive.get(), buffer) == 0 ? 1 : 0;
}

int extractZipEntryToFile(const char* archivePath, const char* destination, const char* name) {
    if (!archivePath || !destination || !name) return 0;
    ArchiveHandle archive(openArchive(archivePath));
    unz_file_info64 info;
    if (!archive || locateZipEntry(archive.get(), name) != UNZ_OK || !currentInfo(archive.get(), info)) return 0;
    if (extractCurrentZipEntry(archive.get(), destination) != 0) return 0;
    // Set after the extraction has closed the file, because writing would change the time again.
    // An entry without a usable date keeps the time of extraction, and the result is still 1.
    const std::time_t moment = zipEntryTime(info.tmu_date);
    if (moment != -1) setFileTime(destination, moment);
    return 1;
}

int addFileToZip(const char* source, const char* archivePath, const char* name) {
    if (!source || !archivePath || !name) return 0;
    std::FILE* input = std::fopen(source, "rb");
    if (!input) return 0;
    FileStatus status;
    // Asks the open descriptor rather than the path, so size and time belong to the very file
    // being read.
    if (!fileStatus(fileno(input), status)) {
        std::fclose(input);
        return 0;
    }
    FileStatus existing;
    // An existing file is added to as an archive; otherwise a new one is created.
    const bool append = fileStatus(archivePath, existing);
    zipFile archive = zipOpen64(archivePath, append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
    if (!archive) {
        std::fclose(input);
        return 0;
    }
    zip_fileinfo fileInfo{};
    fileInfo.tmz_date = zipTime(static_cast<std::time_t>(status.modified));
    // In the zip format a 32-bit size of 0xFFFFFFFF is the mark for a 64-bit field, so that value
    // itself already needs zip64. The choice has to be made before the data is written.
    const int zip64 = status.size >= 0xFFFFFFFFull ? 1 : 0;
    // The negative window bits select raw deflate without a zlib header, which is what zip entries
    // contain.
    bool ok = zipOpenNewFileInZip3_64(archive, name, &fileInfo, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0,
                                      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, zip64) == ZIP_OK;
    if (ok) {
        auto piece = std::make_unique<char[]>(kPiece);
        std::size_t got;
        // ok is tested before reading, so a failed write ends the loop without another read.
        while (ok && (got = std::fread(piece.get(), 1, kPiece, input)) > 0)
            ok = zipWriteInFileInZip(archive, piece.get(), static_cast<unsigned>(got)) == ZIP_OK;
        ok = !std::ferror(input) && ok;
        // The call stands before && ok so that it runs after a failure as well; the same holds for
        // zipClose, which writes the archive's directory.
        ok = zipCloseFileInZip(archive) == ZIP_OK && ok;
    }
    ok = zipClose(archive, nullptr) == ZIP_OK && ok;
    std::fclose(input);
    return ok ? 1 : 0;
}

tm_zip zipTime(std::time_t moment) {
    struct tm local {};
    // Zip dates carry no time zone and are taken as local time, here and in zipEntryTime.
    localtime_r(&moment, &local);
    tm_zip date{};
    date.tm_sec = static_cast<uInt>(local.tm_sec);
    date.tm_min = static_cast<uInt>(local.tm_min);
    date.tm_hour = static_cast<uInt>(local.tm_hour);
    date.tm_mday = static_cast<uInt>(local.tm_mday);
    date.tm_mon = static_cast<uInt>(local.tm_mon);
    // struct tm counts years from 1900, while this record gets the full year: 124 becomes 2024.
    // zipEntryTime subtracts the same 1900.
    date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    return date;
}

std::time_t zipEntryTime(const tm_unz& date) {
    // mktime would quietly turn an impossible date into another one, day 0 of March into the last
    // day of February, so such dates give -1. Days are not checked against the month: 31 April
    // comes out as 1 May.
    if (date.tm_year < 1980 || date.tm_mon > 11 || date.tm_mday < 1 || date.tm_mday > 31) return -1;
    struct tm local {};
    local.tm_sec = static_cast<int>(date.tm_sec);
    local.tm_min = static_cast<int>(date.tm_min);
    local.tm_hour = static_cast<int>(date.tm_hour);
    local.tm_mday = static_cast<int>(date.tm_mday);
    local.tm_mon = static_cast<int>(date.tm_mon);
    local.tm_year = static_cast<int>(date.tm_year) - 1900;
    // Lets mktime work out whether daylight saving applied on that date; a fixed 0 would shift
    // summer times by an hour.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

int addBytesToZip(zipFile archive, const char* name, const void* data, std::size_t size, const tm_zip& date,
                  int level) {
    zip_fileinfo fileInfo{};
    fileInfo.tmz_date = date;
    const int zip64 = size >= 0xFFFFFFFFull ? 1 : 0;
    int status = zipOpenNewFileInZip3_64(archive, name, &fileInfo, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, zip64);
    if (status != ZIP_OK) return status;
    const char* bytes = static_cast<const char*>(data);
    // Writes at most 1 MiB a time because the length argument is unsigned: 2.5 MiB goes out as 1,
    // 1 and 0.5. A size of 0 writes no data and leaves an empty entry.
    for (std::size_t done = 0; status == ZIP_OK && done < size;) {
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 20));
        status = zipWriteInFileInZip(archive, bytes + done, n);
        done += n;
    }
    // The entry is closed even when a write failed, but the write's error is the one returned. The
    // archive stays open for the caller.
    const int closed = zipCloseFileInZip(archive);
    return status != ZIP_OK ? status : closed;
}

namespace {

// Reads the current entry's compressed data through once: true when all of it arrives.
bool rawReadable(unzFile from, const unz_file_info64& info, char* piece) {
    int method = 0, level = 0;
    // The last argument asks for the raw bytes, so nothing is unpacked and no checksum is
    // compared; the test is that the count matches the directory. piece must hold kPiece bytes.
    if (unzOpenCurrentFile2(from, &method, &level, 1) != UNZ_OK) return false;
    std::uint64_t read = 0;
    int got;
    while ((got = unzReadCurrentFile(from, piece, kPiece)) > 0) read += static_cast<unsigned>(got);
    unzCloseCurrentFile(from);
    return got == 0 && read == info.compressed_size;
}

}  // namespace

int copyCurrentZipEntryRaw(unzFile from, zipFile to, const char* name) {
    unz_file_info64 info;
    if (!from || !to || !name || !currentInfo(from, info)) return ZIP_PARAMERROR;
    if (info.flag & 1) return kZipSourceUnreadable;
    // The data is read once before anything is written, so that a damaged entry leaves no
    // half entry behind.
    auto piece = std::make_unique<char[]>(kPiece);
    if (!rawReadable(from, info, piece.get())) return kZipSourceUnreadable;
    int method = 0, level = 0;
    // The trial pass used up the entry's data, so it is opened again to start from the first byte.
    int status = unzOpenCurrentFile2(from, &method, &level, 1);
    if (status != UNZ_OK) return status;
    zip_fileinfo fileInfo{};
    // Date and attributes are carried over, so the copy differs from its source only in what name
    // gives it.
    fileInfo.dosDate = info.dosDate;
    fileInfo.internal_fa = info.internal_fa;
    fileInfo.external_fa = info.external_fa;
    const int zip64 = info.uncompressed_size >= 0xFFFFFFFFull || info.compressed_size >= 0xFFFFFFFFull ? 1 : 0;
    // The 1 marks the data as already compressed: the method and level reported by the source are
    // recorded and the bytes go in unchanged.
    status = zipOpenNewFileInZip2_64(to, name, &fileInfo, nullptr, 0, nullptr, 0, nullptr, method, level, 1, zip64);
    if (status != ZIP_OK) {
        unzCloseCurrentFile(from);
        return status;
    }
    std::uint64_t copied = 0;
    for (;;) {
        const int got = unzReadCurrentFile(from, piece.get(), kPiece);
        if (got < 0) status = got;
        if (got <= 0) break;
        status = zipWriteInFileInZip(to, piece.get(), static_cast<unsigned>(got));
        if (status != ZIP_OK) break;
        copied += static_cast<unsigned>(got);
    }
    // Counted again in the second pass, since the earlier check says nothing about what this one
    // delivered.
    if (status == ZIP_OK && copied != info.compressed_size) status = ZIP_BADZIPFILE;
    unzCloseCurrentFile(from);
    // The writer sees only compressed bytes and cannot work out the original size or checksum, so
    // both come from the source's directory. The call also runs after a failed copy, to end the
    // entry that was begun in the target.
    const int closed = zipCloseFileInZipRaw64(to, info.uncompressed_size, info.crc);
    return status != ZIP_OK ? status : closed;
}

}  // namespace TQ
