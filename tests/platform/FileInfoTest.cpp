/*
 * Checks the path-based file helpers against real files in a scratch home: existence, size,
 * renaming, deleting, status, times and who may write. Most tests pair a working case with a
 * missing path and a null one, because the helpers must answer failure for these and not crash.
 * The return conventions differ, as renameFile answers true on failure and deleteFile answers zero
 * on success.
 */
#include "platform/FileInfo.h"
#include "tests/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace TQ;
namespace fs = std::filesystem;

TEST(FileInfo, FileExistsOnlyForFilesThatOpen) {
    test::ScratchHome scratch;
    scratch.write("file", "x");
    // Opening a pipe for reading normally waits for a writer, so a fileExists that simply opened
    // the path would hang here.
    ASSERT_EQ(0, mkfifo((scratch.root + "/pipe").c_str(), 0600));
    EXPECT_TRUE(fileExists((scratch.root + "/file").c_str()));
    EXPECT_FALSE(fileExists(scratch.root.c_str()));  // a folder opens on Linux, yet is no file
    EXPECT_FALSE(fileExists((scratch.root + "/missing").c_str()));
    EXPECT_FALSE(fileExists((scratch.root + "/pipe").c_str()));  // and the test does not block
    EXPECT_FALSE(fileExists(""));
    EXPECT_FALSE(fileExists(nullptr));
}

// The size is a 32-bit number in which zero also stands for a missing path or a folder, so callers
// cannot tell an empty file from no file by it.
TEST(FileInfo, FileSizeIsZeroForNoFileAndSaturatesAbove4GiB) {
    test::ScratchHome scratch;
    scratch.write("five", "12345");
    EXPECT_EQ(5u, getFileSize((scratch.root + "/five").c_str()));
    EXPECT_EQ(0u, getFileSize(""));
    EXPECT_EQ(0u, getFileSize(nullptr));
    EXPECT_EQ(0u, getFileSize((scratch.root + "/missing").c_str()));
    EXPECT_EQ(0u, getFileSize(scratch.root.c_str()));
    // A sparse file takes no room on disk.
    const std::string big = scratch.root + "/big";
    scratch.write("big", "");
    // The length is 4294967306 bytes; cut to 32 bits it would read as 10, a believable but false
    // size, so the largest value is answered instead.
    ASSERT_EQ(0, truncate(big.c_str(), (1LL << 32) + 10));
    EXPECT_EQ(0xFFFFFFFFu, getFileSize(big.c_str()));
    // This length is the largest that fits, so the same answer is exact here and a ceiling above.
    ASSERT_EQ(0, truncate(big.c_str(), 0xFFFFFFFFLL));
    EXPECT_EQ(0xFFFFFFFFu, getFileSize(big.c_str()));
}

// The result is a failure flag, so a caller testing it for success gets the opposite of what it
// wants.
TEST(FileInfo, RenameAnswersTrueWhenItFailed) {
    test::ScratchHome scratch;
    const std::string from = scratch.root + "/from", to = scratch.root + "/to";
    EXPECT_TRUE(renameFile(from.c_str(), to.c_str()));  // a missing source
    scratch.write("from", "x");
    EXPECT_FALSE(renameFile(from.c_str(), to.c_str()));
    EXPECT_TRUE(fs::exists(to));
    EXPECT_EQ(0, deleteFile(to.c_str()));
    // The second delete finds nothing to remove and has to report that with a nonzero value.
    EXPECT_NE(0, deleteFile(to.c_str()));
}

TEST(FileInfo, ModulePathNamesThisProgram) {
    const std::string path = getModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ('/', path[0]);
    // equivalent compares the file itself and not the spelling, so the path may be written
    // differently from the link's target.
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
    EXPECT_EQ(getModulePath(), getModulePath());  // filled once
}

TEST(FileInfo, StatusTellsFilesFromFoldersAndGivesSizeAndTime) {
    test::ScratchHome scratch;
    scratch.write("five", "12345");
    const std::string file = scratch.root + "/five";
    FileStatus status;
    ASSERT_TRUE(fileStatus(file.c_str(), status));
    EXPECT_TRUE(status.regular);
    EXPECT_FALSE(status.folder);
    EXPECT_EQ(5u, status.size);
    struct stat reference;
    ASSERT_EQ(0, stat(file.c_str(), &reference));
    EXPECT_EQ(static_cast<std::int64_t>(reference.st_mtime), status.modified);

    // The same status object is used again, so regular must be cleared and folder set; values from
    // the earlier call may not linger.
    ASSERT_TRUE(fileStatus(scratch.root.c_str(), status));
    EXPECT_FALSE(status.regular);
    EXPECT_TRUE(status.folder);
    EXPECT_FALSE(fileStatus((scratch.root + "/missing").c_str(), status));
    // The cast picks the overload that takes a path; the other one takes a descriptor.
    EXPECT_FALSE(fileStatus(static_cast<const char*>(nullptr), status));

    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileStatus opened;
    EXPECT_TRUE(fileStatus(fd, opened));
    EXPECT_TRUE(opened.regular);
    EXPECT_EQ(5u, opened.size);
    close(fd);
    // The number is no longer open, and nothing has been opened since that could have taken it
    // over.
    EXPECT_FALSE(fileStatus(fd, opened));
}

TEST(FileInfo, OnlyAFileNoGroupOrOtherUserMayWriteIsSafeFromOtherUsers) {
    test::ScratchHome scratch;
    scratch.write("file", "x");
    const std::string file = scratch.root + "/file";
    const struct {
        mode_t mode;
        bool safe;
    } cases[] = {{0600, true}, {0644, true}, {0755, true}, {0664, false}, {0646, false}, {0777, false}};
    // Only write permission for group or others matters: 0644 passes because they can merely read,
    // 0664 fails on the group's bit and 0646 on the others' bit.
    for (const auto& c : cases) {
        ASSERT_EQ(0, chmod(file.c_str(), c.mode));
        EXPECT_EQ(c.safe, safeFromOtherUsers(file.c_str())) << std::oct << c.mode;
    }
    ASSERT_EQ(0, chmod(scratch.root.c_str(), 0777));
    EXPECT_FALSE(safeFromOtherUsers(scratch.root.c_str())) << "a folder others may write to";
    // Folders follow the same rule as files, and closing this one again makes the answer true.
    ASSERT_EQ(0, chmod(scratch.root.c_str(), 0700));
    EXPECT_TRUE(safeFromOtherUsers(scratch.root.c_str()));
    EXPECT_FALSE(safeFromOtherUsers((scratch.root + "/missing").c_str()));
    EXPECT_FALSE(safeFromOtherUsers(nullptr));
    // Another user's file, however closed, is theirs to change (only the superuser can give one away).
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    if (geteuid() == 0) {
        // Mode 0600 passed while the user owned the file, so only the change of owner can turn the
        // answer to false.
        ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
        EXPECT_FALSE(safeFromOtherUsers(file.c_str()));
    }
}

TEST(FileInfo, SetFileTimeGivesTheWriteTimeTheStatusReads) {
    test::ScratchHome scratch;
    scratch.write("file", "x");
    const std::string file = scratch.root + "/file";
    // Times are whole seconds since 1970, the same unit that fileStatus reports in modified.
    ASSERT_TRUE(setFileTime(file.c_str(), 1000000000));
    FileStatus status;
    ASSERT_TRUE(fileStatus(file.c_str(), status));
    EXPECT_EQ(1000000000, status.modified);
    EXPECT_FALSE(setFileTime((scratch.root + "/missing").c_str(), 1000000000));
    EXPECT_FALSE(setFileTime(nullptr, 1000000000));
}
