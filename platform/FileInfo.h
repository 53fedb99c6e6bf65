// Tests and small operations on files by path, and the path of this library itself.
#pragma once

#include <cstdint>

namespace TQ {

/// Whether the path names a regular file that can be opened for reading (a folder is no file).
/// Opening never blocks, even on a pipe.
bool fileExists(const char* path);
/// The size of a regular file in bytes: 0 for a null or empty path, a file that cannot be
/// opened or anything but a regular file; 0xFFFFFFFF for a file larger than that.
std::uint32_t getFileSize(const char* path);
/// What the file system says of a file or folder.
struct FileStatus {
    bool regular = false;  // a regular file
    bool folder = false;
    std::uint64_t size = 0;     // in bytes
    std::int64_t modified = 0;  // seconds since 1970
};
/// The status of what `path` names (through links); false when nothing is there or it cannot be
/// examined. Never opens the file.
bool fileStatus(const char* path, FileStatus& status);
/// The status of an open file.
bool fileStatus(int fd, FileStatus& status);
/// Sets the last-write and last-access times of what `path` names (through links), in seconds
/// since 1970; false when they cannot be set.
bool setFileTime(const char* path, std::int64_t moment);
/// Whether nobody but this user or the superuser can change what `path` names (through links):
/// owned by one of them and writable by neither its group nor others. False when it cannot be
/// examined.
bool safeFromOtherUsers(const char* path);
/// Whether this process may write to what `path` names (into a folder: make files there), by the
/// rights of its real user.
bool isWritable(const char* path);

/// Removes a file: 0 on success.
int deleteFile(const char* path);
/// Renames a file. Note the inverted answer, which callers rely on: true when the rename FAILED.
bool renameFile(const char* from, const char* to);
/// The full path of the shared library (or program) this code is part of; empty when it cannot
/// be found. Filled once; the text lives as long as the process.
const char* getModulePath();

}  // namespace TQ
