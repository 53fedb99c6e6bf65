#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace TQ::System {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t replacementMode(const std::string& path) {
    struct stat previous;
    if (stat(path.c_str(), &previous) == 0) return previous.st_mode & 07777;
    // There is no call that only reads the umask: set it and put it straight back.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int pathError(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? 0 : errno;
}

void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool writeAll(int fd, const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, at + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ReplaceOutcome replaceFile(const std::string& path, const FileWriter& writeTemporary) {
    if (path.empty()) return {ReplaceStep::create, ENOENT};
    const std::string folder = folderOf(path);
    const std::size_t slash = path.find_last_of('/');
    // A private name beside the target: nobody can have planted a link at it, and the rename
    // stays on one file system.
    TemporaryFile temporary;
    temporary.path = folder + "/~" + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
    temporary.fd = mkstemp(temporary.path.data());
    if (temporary.fd < 0) return {ReplaceStep::create, errno};

    ReplaceOutcome outcome;
    auto fail = [&](ReplaceStep step, int error) {
        if (outcome) outcome = {step, error};
    };
    if (!writeTemporary(temporary)) fail(ReplaceStep::write, 0);
    // Readable by others as a file the user made would be, and on the disk before it counts.
    if (outcome && (fsync(temporary.fd) != 0 || fchmod(temporary.fd, replacementMode(path)) != 0))
        fail(ReplaceStep::flush, errno);
    if (close(temporary.fd) != 0) fail(ReplaceStep::flush, errno);
    if (outcome && std::rename(temporary.path.c_str(), path.c_str()) != 0) fail(ReplaceStep::replace, errno);
    if (!outcome) {
        unlink(temporary.path.c_str());
        return outcome;
    }
    syncFolder(folder);
    return outcome;
}

ReplaceOutcome replaceFile(const std::string& path, const void* bytes, std::size_t size) {
    return replaceFile(path, [&](const TemporaryFile& file) { return writeAll(file.fd, bytes, size); });
}

}  // namespace TQ::System
