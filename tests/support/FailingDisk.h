// Ways to make a file write fail, for the tests that a failed save leaves the previous file as
// it was: a disk that is full past a few bytes, and a folder nobody may write to.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace TQ::test {

/// While it lives, no file of this process grows past `bytes`: writes beyond fail with EFBIG,
/// as on a full disk (the signal the kernel would send is ignored).
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 16) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit old_{};
    void (*oldSignal_)(int) = SIG_DFL;
};

/// While it lives, `folder` is read-only (mode 0555). The superuser writes there all the same:
/// `effective()` says whether the folder really refuses writes.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) { chmod(folder_.c_str(), 0555); }
    ~ReadOnlyFolder() { chmod(folder_.c_str(), 0700); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool effective() const { return access(folder_.c_str(), W_OK) != 0; }

private:
    std::string folder_;
};

/// The whole content of a file ("" when it cannot be read).
inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The number of entries of a folder besides "." and "..".
inline int entryCount(const std::string& folder) {
    int n = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++n;
        closedir(dir);
    }
    return n;
}

}  // namespace TQ::test
