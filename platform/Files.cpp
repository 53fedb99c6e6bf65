/*
 * Replaces files so that the target holds either its old content or the whole new one, and handles
 * the scratch files, folders and streams around that. The replaceFile variants differ in how they
 * fill the temporary file and which mode it gets; they meet in replaceThrough, which sweeps
 * leftovers, writes, syncs, sets the mode, closes, renames and syncs the folder, in that order.
 * replaceFileByMoving renames directly and takes that path only across file systems. No state is
 * kept between calls: leftovers are recognised by their names, owners, times and process ids.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string_view>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TQ::System {

namespace {

// The cast matters: the ctype tests are undefined for negative char values. An empty text fails.
bool allOf(std::string_view text, int (*test)(int)) {
    for (const char c : text)
        if (!test(static_cast<unsigned char>(c))) return false;
    return !text.empty();
}

// Whether the scratch thing `name` in `folder` was left by a process that is gone: this
// process's pid tag, or the older untagged form when untouched for a minute.
bool leftBehind(std::string_view name, std::string_view prefix, const struct stat& status) {
    // Seven is the dot plus mkstemp's six characters. With the prefix "tq", "tq.1234.Ab12Cd"
    // leaves "1234.Ab12Cd" once the prefix is cut, and the older "tq.Ab12Cd" leaves only the six.
    if (name.size() < prefix.size() + 7 || name.substr(0, prefix.size()) != prefix || name[prefix.size()] != '.')
        return false;
    name.remove_prefix(prefix.size() + 1);
    const std::string_view unique = name.substr(name.size() - 6);
    if (!allOf(unique, isalnum)) return false;
    // Without a pid in the name, age is the only sign that the owner is gone.
    if (name.size() == 6) return std::time(nullptr) - status.st_mtime > 60;
    if (name[name.size() - 7] != '.') return false;
    const std::string_view digits = name.substr(0, name.size() - 7);
    // At most nine digits keep stol from throwing and the number within a 32-bit pid.
    if (!allOf(digits, isdigit) || digits.size() > 9) return false;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // EPERM: the process exists, under another user.
    return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
}

void removeLeftBehind(int folder, const char* name, const struct stat& status) {
    if (S_ISREG(status.st_mode)) {
        unlinkat(folder, name, 0);
        return;
    }
    // O_NOFOLLOW makes the open fail if the name has become a link since its status was taken, so
    // the folder behind a link is not emptied.
    const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* dir = fdopendir(fd)) {
        while (dirent* entry = readdir(dir)) {
            struct stat inner;
            // Folders are skipped, and with them "." and ".."; a real subfolder makes the final
            // removal fail, so the scratch folder stays.
            if (fstatat(fd, entry->d_name, &inner, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(inner.st_mode))
                unlinkat(fd, entry->d_name, 0);
        }
        closedir(dir);
    } else {
        // closedir closes the descriptor too, so it is closed by hand only when fdopendir did not
        // take it over.
        close(fd);
    }
    unlinkat(folder, name, AT_REMOVEDIR);
}

// Setting the umask to read it would race with other threads creating files: the kernel reports
// it in the process status instead.
mode_t currentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    // The mask assumed when the status file cannot be read or has no such line: new files then get
    // 0644.
    mode_t mask = 022;
    if (!status) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // "/a/b" gives "/a", while for "/b" the cut at 0 would give an empty text, so the root is
    // named outright.
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t replacementMode(const std::string& path) {
    struct stat previous;
    if (stat(path.c_str(), &previous) == 0) return previous.st_mode & 07777;
    // Under a umask of 027 a new file gets 0640.
    return 0666 & ~currentUmask();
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

std::string_view temporaryTarget(std::string_view name) {
    constexpr std::size_t kUnique = 6;  // mkstemp's letters and digits
    // The shortest match has nine characters: the tilde, one of the target's, the dot and the six.
    // "~a.b.Xy12Zz" yields "a.b", since the dot is sought from the end.
    if (name.size() < kUnique + 3 || name[0] != '~' || name[name.size() - kUnique - 1] != '.') return {};
    if (!std::all_of(name.end() - kUnique, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return {};
    return name.substr(1, name.size() - kUnique - 2);
}

bool isStaleTemporary(std::string_view name, const struct stat& status, std::time_t now, uid_t user,
                      const TargetTest& ofTarget) {
    const std::string_view target = temporaryTarget(name);
    // The age must exceed the limit: exactly 60 seconds still counts as fresh, and so does a time
    // stamp ahead of the clock, whose age is negative.
    return !target.empty() && ofTarget(target) && S_ISREG(status.st_mode) && status.st_uid == user &&
           now - status.st_mtime > kStaleTemporaryAge;
}

void removeStaleTemporaries(const std::string& folder, const TargetTest& ofTarget) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const int fd = dirfd(dir);
    const std::time_t now = std::time(nullptr);
    const uid_t user = geteuid();
    while (dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The name first: most entries of a folder are never looked at closer.
        const std::string_view target = temporaryTarget(name);
        if (target.empty() || !ofTarget(target)) continue;
        struct stat status;
        // The status is that of the entry itself, so a link is not a regular file here and stays.
        if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            isStaleTemporary(name, status, now, user, ofTarget))
            unlinkat(fd, entry->d_name, 0);
    }
    closedir(dir);
}

bool writeAll(int fd, const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    // write may take fewer bytes than asked, so each round goes on where the last one ended. A
    // size of 0 succeeds without a call.
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, at + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too, or the loop could spin without progress.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// replaceFile's steps; the temporary file gets `keptMode` when given, else the permissions of a
// file that replaces `path`.
ReplaceOutcome replaceThrough(const std::string& path, const FileWriter& writeTemporary, const mode_t* keptMode) {
    if (path.empty()) return {ReplaceStep::create, ENOENT};
    const std::string folder = folderOf(path);
    const std::size_t slash = path.find_last_of('/');
    // A private name beside the target: nobody can have planted a link at it, and the rename
    // stays on one file system.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // What a killed replacement of this target left goes before a new one is made.
    removeStaleTemporaries(folder, [&name](std::string_view target) { return target == name; });
    TemporaryFile temporary;
    // Replacing "/music/a.mid" goes through "/music/~a.mid.XXXXXX". temporaryTarget reads this
    // form back, so the two must change together or leftovers are no longer found.
    temporary.path = folder + "/~" + name + ".XXXXXX";
    // mkstemp writes the six characters into the string itself, so path holds the real name
    // afterwards.
    temporary.fd = mkstemp(temporary.path.data());
    if (temporary.fd < 0) return {ReplaceStep::create, errno};

    ReplaceOutcome outcome;
    // Only the first failure is kept: a close that fails after a failed write does not hide the
    // write.
    auto fail = [&](ReplaceStep step, int error) {
        if (outcome) outcome = {step, error};
    };
    if (!writeTemporary(temporary)) fail(ReplaceStep::write, 0);
    // Readable by others as a file the user made would be, and on the disk before it counts.
    if (outcome &&
        (fsync(temporary.fd) != 0 || fchmod(temporary.fd, keptMode ? *keptMode : replacementMode(path)) != 0))
        fail(ReplaceStep::flush, errno);
    // Closed after a failure as well, since the descriptor ends here on every path. It comes
    // before the rename because a write error may show only at close.
    if (close(temporary.fd) != 0) fail(ReplaceStep::flush, errno);
    if (outcome && std::rename(temporary.path.c_str(), path.c_str()) != 0) fail(ReplaceStep::replace, errno);
    // The outcome already holds its errno, so the unlink cannot disturb it.
    if (!outcome) {
        unlink(temporary.path.c_str());
        return outcome;
    }
    // The new name reaches the disk with its folder, so this has to follow the rename; its failure
    // does not undo the replacement.
    syncFolder(folder);
    return outcome;
}

// Copies what `from` holds to `to` from the start; false on any failure.
bool copyAll(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !writeAll(to, buffer, static_cast<std::size_t>(n))) return false;
    }
}

}  // namespace

ReplaceOutcome replaceFile(const std::string& path, const FileWriter& writeTemporary) {
    return replaceThrough(path, writeTemporary, nullptr);
}

ReplaceOutcome replaceProgramFile(const std::string& path, const FileWriter& writeTemporary) {
    const mode_t mode = replacementMode(path);
    // Shifting the read bits by two turns them into the run bits of the same classes: 0644 becomes
    // 0755, and 0640 becomes 0750.
    const mode_t runnable = mode | ((mode & 0444) >> 2);
    return replaceThrough(path, writeTemporary, &runnable);
}

ReplaceOutcome replaceFileByMoving(const std::string& path, const std::string& finished) {
    if (path.empty()) return {ReplaceStep::create, ENOENT};
    // One descriptor serves the sync and, if needed, the copy, so both concern the same file even
    // if its name changes meanwhile.
    const int fd = open(finished.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {ReplaceStep::write, errno};
    ReplaceOutcome outcome;
    struct stat status;
    // The content must be on the disk before the rename, or a crash could leave the new name on
    // incomplete data.
    if (fsync(fd) != 0) {
        outcome = {ReplaceStep::flush, errno};
    } else if (std::rename(finished.c_str(), path.c_str()) == 0) {
        syncFolder(folderOf(path));
    } else if (errno != EXDEV) {
        outcome = {ReplaceStep::replace, errno};
    } else if (fstat(fd, &status) != 0) {
        outcome = {ReplaceStep::write, errno};
    } else {
        // Another file system: a copy, and the finished file goes only once the copy is whole.
        const mode_t mode = status.st_mode & 07777;
        outcome = replaceThrough(
            path, [fd](const TemporaryFile& temporary) { return copyAll(fd, temporary.fd); }, &mode);
        if (outcome) unlink(finished.c_str());
    }
    // Closed last, because the copy above reads from this descriptor.
    close(fd);
    return outcome;
}

ReplaceOutcome replaceFile(const std::string& path, const void* bytes, std::size_t size) {
    return replaceFile(path, [&](const TemporaryFile& file) { return writeAll(file.fd, bytes, size); });
}

std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative folder would depend on the current directory, so it is passed over like an unset
    // or empty one.
    return tmp && *tmp == '/' ? tmp : "/tmp";
}

int makePrivateFile(std::string& pattern) { return mkstemp(pattern.data()); }

std::string processScratchPattern(const std::string& folder, const std::string& prefix) {
    if (DIR* dir = opendir(folder.c_str())) {
        const int fd = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            struct stat status;
            // Entries of other users are left alone, and so are links and devices by the next
            // test, before the name is looked at.
            if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != geteuid()) continue;
            if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) continue;
            if (leftBehind(entry->d_name, prefix, status)) removeLeftBehind(fd, entry->d_name, status);
        }
        closedir(dir);
    }
    // Only a pattern: nothing exists until makePrivateFile or makePrivateFolder fills in the last
    // six characters. leftBehind parses this form, so the two must agree.
    return folder + "/" + prefix + "." + std::to_string(getpid()) + ".XXXXXX";
}

bool makePrivateFolder(std::string& pattern) { return mkdtemp(pattern.data()) != nullptr; }

bool removeFolder(const std::string& folder) { return rmdir(folder.c_str()) == 0; }

void removeFolderWithFiles(const std::string& folder) {
    if (folder.empty()) return;
    if (DIR* dir = opendir(folder.c_str())) {
        // unlink does not remove folders, so a subfolder stays and the rmdir below fails.
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(folder.c_str());
}

void closeFile(int fd) {
    if (fd >= 0) close(fd);
}

std::FILE* duplicateStream(int fd, const char* mode) {
    // The duplicate shares the file offset with the original, so what the stream writes moves
    // both.
    const int own = dup(fd);
    if (own < 0) return nullptr;
    std::FILE* stream = fdopen(own, mode);
    if (!stream) {
        // close may overwrite errno, which the caller reads to learn why there is no stream.
        const int error = errno;
        close(own);
        errno = error;
    }
    return stream;
}

int openRegularFile(const char* path, std::string* problem) {
    auto failed = [problem](const char* why) {
        if (problem) *problem = why;
        return -1;
    };
    if (!path || !*path) return failed("no file named");
    // O_NONBLOCK keeps a FIFO from holding up the open, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. The kind is tested afterwards on the descriptor, so the path
    // cannot change between test and use.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failed(std::strerror(errno));
    struct stat status;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        return failed(std::strerror(error));
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return failed(kNotRegularFile);
    }
    return fd;
}

std::FILE* openRegularStream(const char* path, std::string* problem) {
    const int fd = openRegularFile(path, problem);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* stream = fdopen(fd, "rb");
    if (!stream) {
        if (problem) *problem = std::strerror(errno);
        close(fd);
    }
    return stream;
}

bool namesIrregularFile(const char* path) {
    std::string problem;
    const int fd = openRegularFile(path, &problem);
    if (fd >= 0) close(fd);
    // The problem's text tells an irregular file from a missing one, so openRegularFile must keep
    // giving this constant for that case alone.
    return fd < 0 && problem == kNotRegularFile;
}

ReplaceOutcome replaceFileWithStream(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    return replaceFile(path, [&](const TemporaryFile& temporary) {
        // A duplicate, because replaceThrough still syncs and closes the original after the stream
        // is gone.
        std::FILE* f = duplicateStream(temporary.fd, "w");
        if (!f) return false;
        bool ok = write(f);
        // The flush stands before ok in the condition so that it runs even when the writer failed;
        // the fclose below stands first for the same reason, or the stream would leak.
        ok = std::fflush(f) == 0 && ok && std::ferror(f) == 0;
        return std::fclose(f) == 0 && ok;
    });
}

}  // namespace TQ::System
