// Lists a folder entry by entry, in name order, with each entry's kind and last-write time.
#pragma once

#include <string>
#include <vector>

namespace TQ {

class DirectoryIterator {
public:
    DirectoryIterator() = default;
    ~DirectoryIterator() { close(); }
    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;

    /// Starts listing the folder (a listing still open is closed first); the entries are read at
    /// once and sorted by name (byte order). False when the folder cannot be listed.
    bool open(const std::string& folder);
    /// Makes the next entry current: true until the listing ends. An entry whose status cannot be
    /// read (a dangling link, an entry removed meanwhile) is still listed, as no folder with a
    /// zero time, so that one bad entry never hides the ones after it.
    bool next();
    void close();

    const char* name() const { return current_ ? current_->c_str() : ""; }
    bool nameIs(const char* text) const { return current_ && *current_ == text; }
    /// A folder (links followed) whose name is not "." and does not start with a single dot:
    /// ".." counts, hidden folders do not.
    bool isFolder() const;
    /// Whether the listed folder is the root of the file system.
    bool atDriveRoot() const { return folder_ == "/"; }

    // The current entry's last-write time in UTC (all 0 when unknown): the year modulo 100,
    // month 1 to 12, day of the month, hour, minute.
    int year() const { return year_; }
    int month() const { return month_; }
    int day() const { return day_; }
    int hour() const { return hour_; }
    int minute() const { return minute_; }

private:
    std::string folder_;
    std::vector<std::string> names_;
    std::size_t nextIndex_ = 0;
    const std::string* current_ = nullptr;
    int folderFd_ = -1;
    bool directory_ = false;
    int year_ = 0, month_ = 0, day_ = 0, hour_ = 0, minute_ = 0;
};

}  // namespace TQ
