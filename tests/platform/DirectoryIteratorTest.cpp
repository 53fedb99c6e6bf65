/*
 * Builds small folder trees in a scratch home and checks what the iterator reports for them:
 * order, names, folder flag and modification time. The list helper drains an opened iterator into
 * plain records, and stamp gives a file a known time first. It also covers failed opens, and
 * opening again while a listing is under way.
 */
#include "platform/DirectoryIterator.h"
#include "tests/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

using namespace TQ;
namespace fs = std::filesystem;

namespace {

struct Listed {
    std::string name;
    bool folder;
    int year, month, day, hour, minute;
};

// Reads from the iterator's current position to its end, so the caller opens it first and gets
// nothing more from it afterwards.
std::vector<Listed> list(DirectoryIterator& it) {
    std::vector<Listed> out;
    while (it.next()) out.push_back({it.name(), it.isFolder(), it.year(), it.month(), it.day(), it.hour(), it.minute()});
    return out;
}

// Sets a file's time from calendar fields read as UTC. std::tm counts years from 1900 and months
// from 0, so December 2024 is stored as 124 and 11.
void stamp(const std::string& path, int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // utimensat takes the access time first and the modification time second; both get the same
    // value. timegm ignores the local time zone, which keeps the expected hour the same on every
    // machine.
    const timespec times[2] = {{timegm(&t), 0}, {timegm(&t), 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

}  // namespace

TEST(DirectoryIterator, ListsEveryEntryInNameOrderWithKindAndUtcTime) {
    test::ScratchHome scratch;
    const std::string dir = scratch.root + "/tree";
    fs::create_directories(dir + "/sub");
    fs::create_directories(dir + "/.hidden");
    scratch.write("tree/b.zq", "x");
    fs::create_directory_symlink("sub", dir + "/link");
    fs::create_symlink("nowhere", dir + "/a-dangling");  // sorts before the entries it must not hide
    stamp(dir + "/b.zq", 2024, 12, 31, 23, 59);

    DirectoryIterator it;
    ASSERT_TRUE(it.open(dir + "/"));
    EXPECT_FALSE(it.atDriveRoot());
    const std::vector<Listed> entries = list(it);
    std::vector<std::string> names;
    for (const Listed& e : entries) names.push_back(e.name);
    EXPECT_EQ((std::vector<std::string>{".", "..", ".hidden", "a-dangling", "b.zq", "link", "sub"}), names);

    for (const Listed& e : entries) {
        // The flag is not simply "is a directory": "." and ".hidden" are directories too, yet must
        // answer false, while a link to a folder answers true.
        const bool expectFolder = e.name == ".." || e.name == "link" || e.name == "sub";
        EXPECT_EQ(expectFolder, e.folder) << e.name;
    }
    // Index 4 relies on the name order checked above, where b.zq is the fifth entry.
    const Listed& file = entries[4];
    // Years come back as two digits, 2024 as 24, while months count from 1.
    EXPECT_EQ(24, file.year);
    EXPECT_EQ(12, file.month);
    EXPECT_EQ(31, file.day);
    EXPECT_EQ(23, file.hour);
    EXPECT_EQ(59, file.minute);
    const Listed& dangling = entries[3];
    // A link whose destination is missing is still listed, but with every time field zero.
    EXPECT_EQ(0, dangling.year + dangling.month + dangling.day + dangling.hour + dangling.minute);
}

TEST(DirectoryIterator, OpenFailsForWhatCannotBeListedAndReopenStartsOver) {
    test::ScratchHome scratch;
    DirectoryIterator it;
    EXPECT_FALSE(it.open(scratch.root + "/missing/"));
    // After a failed open there is nothing to step through, so next must answer false.
    EXPECT_FALSE(it.next());
    scratch.write("file", "x");
    EXPECT_FALSE(it.open(scratch.root + "/file"));

    ASSERT_TRUE(it.open(scratch.root));
    ASSERT_TRUE(it.next());
    EXPECT_TRUE(it.nameIs("."));
    EXPECT_FALSE(it.nameIs(".."));
    ASSERT_TRUE(it.open(scratch.root));  // closes the first listing
    ASSERT_TRUE(it.next());
    EXPECT_STREQ(".", it.name());
    it.close();
    // Closing ends the listing even though entries were left to read.
    EXPECT_FALSE(it.next());

    ASSERT_TRUE(it.open("/"));
    EXPECT_TRUE(it.atDriveRoot());
}
