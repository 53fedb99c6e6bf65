/*
 * Opening reads every name into a sorted vector and keeps the folder's descriptor; next() then
 * walks the vector and asks for each entry's status through that descriptor. The current entry is
 * a pointer into the vector, so it holds only until close().
 */
#include "platform/DirectoryIterator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace TQ {

bool DirectoryIterator::open(const std::string& folder) {
    close();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // The listing reads a duplicate, so the folder stays open for the entries' status.
    const int listFd = dup(fd);
    // On success the DIR owns listFd and closedir closes it; only on failure must it be closed
    // here.
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        ::close(fd);
        return false;
    }
    while (const dirent* entry = readdir(dir)) names_.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names_.begin(), names_.end());
    folderFd_ = fd;
    folder_ = folder;
    return true;
}

bool DirectoryIterator::next() {
    current_ = nullptr;
    directory_ = false;
    year_ = month_ = day_ = hour_ = minute_ = 0;
    if (folderFd_ < 0 || nextIndex_ >= names_.size()) return false;
    current_ = &names_[nextIndex_++];
    struct stat status;
    // Looked up relative to the open folder, so a later change of working directory does not
    // matter.
    if (fstatat(folderFd_, current_->c_str(), &status, 0) != 0) return true;  // listed, time unknown
    directory_ = S_ISDIR(status.st_mode);
    const std::time_t written = status.st_mtime;
    std::tm utc;
    if (gmtime_r(&written, &utc)) {
        // tm_year counts from 1900: 124 is 2024 and gives 24.
        year_ = (utc.tm_year + 1900) % 100;
        month_ = utc.tm_mon + 1;
        day_ = utc.tm_mday;
        hour_ = utc.tm_hour;
        minute_ = utc.tm_min;
    }
    return true;
}

void DirectoryIterator::close() {
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
    folder_.clear();
    names_.clear();
    nextIndex_ = 0;
    current_ = nullptr;
    directory_ = false;
    year_ = month_ = day_ = hour_ = minute_ = 0;
}

bool DirectoryIterator::isFolder() const {
    if (!current_) return false;
    const std::string& n = *current_;
    // Turns away "." and ".git", but lets ".." and "..x" through.
    if (!n.empty() && n[0] == '.' && (n.size() < 2 || n[1] != '.')) return false;
    return directory_;
}

}  // namespace TQ
