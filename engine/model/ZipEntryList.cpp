/*
 * Reads a zip archive's directory and appends files to it through minizip. Each function opens the
 * archive by path and closes it before returning, so no handle outlives a call; the list that load
 * fills and contains searches is the one thing kept between calls.
 */
#include "engine/model/ZipEntryList.h"

#include <strings.h>
#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

namespace TQ {

ZipEntryList* ZipEntryList::load(const char* path, ZipEntryList& list) {
    // Cleared before the path is checked, so a null path or an archive that won't open leaves no
    // entries from an earlier load.
    list.entries.clear();
    if (!path) return nullptr;
    unzFile archive = unzOpen64(path);
    if (!archive) return nullptr;
    bool ok = true;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        char name[kMaxName + 1] = {};
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            ok = false;
            break;
        }
        list.entries.push_back({name});
    }
    unzClose(archive);
    if (!ok) {
        list.entries.clear();
        return nullptr;
    }
    return &list;
}

bool ZipEntryList::contains(const char* name) const {
    if (!name) return false;
    for (const Entry& e : entries)
        if (strcasecmp(e.name.c_str(), name) == 0) return true;
    return false;
}

unsigned long long zipEntrySize(const char* zipPath, const char* name) {
    if (!zipPath || !name) return 0;
    unzFile archive = unzOpen64(zipPath);
    if (!archive) return 0;
    unsigned long long size = 0;
    unz_file_info64 info;
    // The 2 makes minizip ignore case. An entry that is present but empty also gives 0.
    if (unzLocateFile(archive, name, 2) == UNZ_OK &&
        unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK)
        size = info.uncompressed_size;
    unzClose(archive);
    return size;
}

int addFileToZip(const char* filePath, const char* zipPath, const char* entryName) {
    if (!filePath || !zipPath || !entryName) return 0;
    constexpr std::size_t kCopySize = 1 << 16;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[kCopySize]);
    if (!copy) return 0;
    struct stat status;
    if (stat(filePath, &status) != 0) return 0;
    std::FILE* source = std::fopen(filePath, "rb");
    if (!source) return 0;
    struct stat existing;
    // Append mode keeps the entries already in the archive; create mode starts a new one.
    const bool append = stat(zipPath, &existing) == 0;
    zipFile archive = zipOpen64(zipPath, append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
    if (!archive) {
        std::fclose(source);
        return 0;
    }
    zip_fileinfo info = {};
    std::tm local = {};
    localtime_r(&status.st_mtime, &local);
    info.tmz_date = {static_cast<uInt>(local.tm_sec), static_cast<uInt>(local.tm_min),
                     static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                     static_cast<uInt>(local.tm_mon), static_cast<uInt>(local.tm_year + 1900)};
    // From 4294967295 bytes up the size no longer fits the plain 32-bit field, and zip64 must be
    // chosen before any data is written.
    bool ok = zipOpenNewFileInZip64(archive, entryName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9,
                                    status.st_size >= 0xFFFFFFFFll) == ZIP_OK;
    if (ok) {
        std::size_t got;
        // A 150000-byte file goes in pieces of 65536, 65536 and 18928; an empty one skips the loop
        // and is stored without data.
        while (ok && (got = std::fread(copy.get(), 1, kCopySize, source)) > 0)
            ok = zipWriteInFileInZip(archive, copy.get(), static_cast<unsigned>(got)) == ZIP_OK;
        ok = !std::ferror(source) && ok;
        // The call stands left of && so that the entry is closed even after a failed read or
        // write; zipClose below follows the same rule.
        ok = zipCloseFileInZip(archive) == ZIP_OK && ok;
    }
    ok = zipClose(archive, nullptr) == ZIP_OK && ok;
    std::fclose(source);
    return ok ? 1 : 0;
}

}  // namespace TQ
