/*
 * Answers questions about files by path or descriptor and finds the path of the module this code
 * is linked into. Tests that must prove a file readable go through openedStatus, which opens it
 * and asks the descriptor; those that need only the metadata call stat, and fileStatus hands it on
 * through statusOf. Failures are told by the return value alone, with no log line. The one shared
 * state is the module path, filled once under a once_flag.
 */
#include "platform/FileInfo.h"

#include "platform/Folders.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace TQ {

namespace {

// The status of what the path names, opened for reading without blocking; false when it cannot
// be opened.
bool openedStatus(const char* path, struct stat& status) {
    if (!path || !*path) return false;
    // O_NONBLOCK lets the open of a FIFO with no writer return at once. Asking the descriptor
    // afterwards describes the very file that was opened, even if the path is renamed meanwhile.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool known = fstat(fd, &status) == 0;
    close(fd);
    return known;
}

FileStatus statusOf(const struct stat& s) {
    FileStatus status;
    status.regular = S_ISREG(s.st_mode);
    status.folder = S_ISDIR(s.st_mode);
    // A negative size would turn into a huge unsigned number, so it counts as 0.
    status.size = s.st_size > 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
    status.modified = static_cast<std::int64_t>(s.st_mtime);
    return status;
}

}  // namespace

bool fileStatus(const char* path, FileStatus& status) {
    struct stat s;
    if (!path || stat(path, &s) != 0) return false;
    status = statusOf(s);
    return true;
}

bool fileStatus(int fd, FileStatus& status) {
    struct stat s;
    if (fstat(fd, &s) != 0) return false;
    status = statusOf(s);
    return true;
}

bool setFileTime(const char* path, std::int64_t moment) {
    // The access time comes first and the modification time second, both on the whole second.
    const struct timespec times[2] = {{static_cast<std::time_t>(moment), 0}, {static_cast<std::time_t>(moment), 0}};
    return path && utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool safeFromOtherUsers(const char* path) {
    struct stat s;
    if (!path || stat(path, &s) != 0) return false;
    // A file of this user with mode 0644 passes; with 0664 the group's write bit fails it.
    return (s.st_uid == 0 || s.st_uid == geteuid()) && (s.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isWritable(const char* path) { return path && access(path, W_OK) == 0; }

bool fileExists(const char* path) {
    struct stat status;
    return openedStatus(path, status) && S_ISREG(status.st_mode);
}

std::uint32_t getFileSize(const char* path) {
    struct stat status;
    if (!openedStatus(path, status) || !S_ISREG(status.st_mode)) return 0;
    // In 32 bits a file of 5 GiB would wrap to 1 GiB, so the size is capped instead.
    if (static_cast<std::uint64_t>(status.st_size) > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(status.st_size);
}

int deleteFile(const char* path) { return std::remove(path); }

bool renameFile(const char* from, const char* to) { return std::rename(from, to) != 0; }

const char* getModulePath() {
    static char path[kPathBufferSize] = {};
    static std::once_flag filled;
    std::call_once(filled, [] {
        Dl_info info;
        // Any address inside this module names it: the library's, not the host program's.
        if (dladdr(reinterpret_cast<const void*>(&getModulePath), &info) == 0 || !info.dli_fname) return;
        char resolved[PATH_MAX];
        // A program started through the search path is known by its bare name only.
        const char* known = std::strchr(info.dli_fname, '/') ? info.dli_fname : "/proc/self/exe";
        const char* name = realpath(known, resolved) ? resolved : info.dli_fname;
        // A path too long for the buffer leaves it empty rather than cut short.
        if (std::strlen(name) < sizeof path) std::strcpy(path, name);
    });
    return path;
}

}  // namespace TQ
