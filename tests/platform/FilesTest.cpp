/*
 * Exercises replacing a file by way of a temporary one beside it, moving a finished file over a
 * target, recognising leftover temporaries and making private files. The fixture gives each test
 * an empty folder and a target path inside it; the tests then compare bytes, permissions and the
 * number of entries left. The rule behind most of them is that a failed replacement names the step
 * that failed, keeps the old bytes and leaves no temporary file.
 */
#include "platform/Files.h"
#include "tests/support/FailingDisk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace TQ::System {
namespace {

using test::entryCount;
using test::fileBytes;

// Each test runs in a folder of its own, so counting the entries shows whether a temporary file
// was left.
class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/qv-files-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        target = folder + "/song.zq";
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    // Puts the known old content in place with replaceFile itself, then sets the mode explicitly,
    // since a new file's mode would depend on the umask.
    void writePrevious(mode_t mode) {
        ASSERT_TRUE(replaceFile(target, previous.data(), previous.size()));
        ASSERT_EQ(0, chmod(target.c_str(), mode));
    }
    mode_t modeOf(const std::string& path) {
        // The zeroed struct makes a failed stat give mode 0, which matches none of the expected
        // modes.
        struct stat status {};
        stat(path.c_str(), &status);
        // Keeps the permission bits, including set-user, set-group and sticky, and drops the file
        // type.
        return status.st_mode & 07777;
    }

    std::string folder;
    std::string target;
    const std::string previous = "the previous file, which must survive every failed write";
};

// The new bytes arrive in a different file, so the old mode of 0640 has to be carried over to it
// on purpose.
TEST_F(ReplaceFile, ReplacesTheContentAndKeepsTheOldPermissions) {
    writePrevious(0640);
    const std::string bytes = "new";
    ASSERT_TRUE(replaceFile(target, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, fileBytes(target));
    EXPECT_EQ(0640u, modeOf(target));
    EXPECT_EQ(1, entryCount(folder)) << "no temporary file is left behind";
}

TEST_F(ReplaceFile, ANewFileGetsTheUsersDefaultPermissions) {
    // A new file starts from 0666 less the mask: without 027 that is 0640. The mask belongs to the
    // whole process, so it is put back before any assertion can leave the test.
    const mode_t mask = umask(027);
    const ReplaceOutcome outcome = replaceFile(target, "x", 1);
    umask(mask);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(0640u, modeOf(target));
}

// While the writer runs, the file is 0600 whatever mode the target will get, so nobody else can
// read half-written content. Lying in the same folder lets it take the target's place by a rename.
TEST_F(ReplaceFile, TheWriterWritesToAPrivateFileBesideTheTarget) {
    std::string seen;
    mode_t mode = 0;
    // The path and mode are recorded inside the writer because the temporary name no longer exists
    // once replaceFile returns.
    ASSERT_TRUE(replaceFile(target, [&](const TemporaryFile& file) {
        seen = file.path;
        mode = modeOf(file.path);
        return writeAll(file.fd, "abc", 3);
    }));
    EXPECT_EQ(folder + "/", seen.substr(0, folder.size() + 1));
    EXPECT_NE(target, seen);
    EXPECT_EQ(0600u, mode);
    EXPECT_EQ("abc", fileBytes(target));
}

TEST_F(ReplaceFile, EveryFailedWriteLeavesThePreviousFileAsItWas) {
    struct Case {
        const char* name;
        ReplaceStep step;
        // A plain function pointer, so the lambdas capture nothing and get the target as an
        // argument.
        ReplaceOutcome (*run)(const std::string& target);
    } cases[] = {
        {"the writer gives up", ReplaceStep::write,
         [](const std::string& t) {
             // The four bytes are written and the writer then answers false, which shows that
             // giving up after a partial write also discards the file.
             return replaceFile(t, [](const TemporaryFile& file) { return writeAll(file.fd, "half", 4) && false; });
         }},
        {"the disk is full", ReplaceStep::write,
         [](const std::string& t) {
             // The full disk lasts until this lambda returns, so the checks and the next case's
             // writePrevious run on a working one.
             test::FullDisk full(8);
             const std::string big(4096, 'x');
             return replaceFile(t, big.data(), big.size());
         }},
        {"the folder is gone", ReplaceStep::create,
         [](const std::string& t) { return replaceFile(t + ".missing/inner", "x", 1); }},
        {"the target is a folder", ReplaceStep::replace,
         [](const std::string& t) {
             // The subfolder makes the directory non-empty, so a rename cannot replace it and the
             // failure comes at the last step, after the bytes were written.
             mkdir((t + ".d").c_str(), 0700);
             mkdir((t + ".d/sub").c_str(), 0700);
             return replaceFile(t + ".d", "x", 1);
         }},
    };
    for (const Case& c : cases) {
        // The old file is written afresh for each case, so one failure cannot hide behind another.
        writePrevious(0644);
        const ReplaceOutcome outcome = c.run(target);
        EXPECT_FALSE(outcome) << c.name;
        EXPECT_EQ(c.step, outcome.failed) << c.name;
        EXPECT_EQ(previous, fileBytes(target)) << c.name;
        // Only the folder case creates this entry; removing it leaves the target as the one entry
        // to be counted.
        std::system(("rm -rf '" + target + ".d'").c_str());
        EXPECT_EQ(1, entryCount(folder)) << c.name << ": the temporary file is removed";
    }
}

TEST_F(ReplaceFile, AReadOnlyFolderRefusesTheWriteAndKeepsThePreviousFile) {
    writePrevious(0644);
    test::ReadOnlyFolder readOnly(folder);
    // Permission bits do not stop the superuser, so without this skip the test would fail when run
    // as root.
    if (!readOnly.effective()) GTEST_SKIP() << "the superuser writes into read-only folders";
    const ReplaceOutcome outcome = replaceFile(target, "x", 1);
    // The refusal comes at the first step, making the temporary file, so the target has not been
    // touched; error carries the errno value.
    EXPECT_EQ(ReplaceStep::create, outcome.failed);
    EXPECT_EQ(EACCES, outcome.error);
    EXPECT_EQ(previous, fileBytes(target));
}

// Unlike replaceFile, a move does not carry over the target's old mode: the target had 0600 and
// ends with the finished file's 0640.
TEST_F(ReplaceFile, MovingAFinishedFileReplacesTheTargetWithItsBytesAndPermissions) {
    writePrevious(0600);
    const std::string finished = folder + "/capture.mp4";
    ASSERT_TRUE(replaceFile(finished, "finished", 8));
    ASSERT_EQ(0, chmod(finished.c_str(), 0640));
    ASSERT_TRUE(replaceFileByMoving(target, finished));
    EXPECT_EQ("finished", fileBytes(target));
    EXPECT_EQ(0640u, modeOf(target)) << "a move keeps the finished file's permissions";
    EXPECT_EQ(1, entryCount(folder)) << "the finished file is gone and nothing is left beside the target";
}

TEST_F(ReplaceFile, AFailedMoveLeavesTheTargetAndTheFinishedFileAsTheyWere) {
    const std::string finished = folder + "/capture.mp4";
    const struct {
        const char* name;
        std::string target;  // replaced
        // Whether to create the finished file before the move; without it the replacement fails at
        // the write step, before the target is involved.
        bool finishedExists;
        ReplaceStep step;
    } cases[] = {
        {"the finished file is missing", target, false, ReplaceStep::write},
        {"the target is a folder that is not empty", folder + "/full", true, ReplaceStep::replace},
    };
    ASSERT_EQ(0, mkdir((folder + "/full").c_str(), 0700));
    ASSERT_EQ(0, mkdir((folder + "/full/sub").c_str(), 0700));
    for (const auto& c : cases) {
        writePrevious(0644);
        if (c.finishedExists) {
            ASSERT_TRUE(replaceFile(finished, "finished", 8));
        }
        const ReplaceOutcome outcome = replaceFileByMoving(c.target, finished);
        EXPECT_FALSE(outcome) << c.name;
        EXPECT_EQ(c.step, outcome.failed) << c.name;
        EXPECT_NE(0, outcome.error) << c.name;
        // This looks at the fixture's own target in both cases; the full folder of the second case
        // is checked by its entry count below.
        EXPECT_EQ(previous, fileBytes(target)) << c.name;
        // A failed move must not consume its source, as that may be the only copy. For the missing
        // source the test expects empty bytes.
        EXPECT_EQ(c.finishedExists ? "finished" : "", fileBytes(finished)) << c.name;
        EXPECT_EQ(1, entryCount(folder + "/full")) << c.name;
        // Clears the source so that the next case starts from its own finishedExists setting.
        unlink(finished.c_str());
    }
}

// A rename cannot cross file systems, so the move has to copy the bytes and the mode, replace the
// target, and only then delete the source.
TEST_F(ReplaceFile, AMoveAcrossFileSystemsCopiesThenRemovesTheFinishedFile) {
    char pattern[] = "/dev/shm/qv-files-XXXXXX";
    if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm to move from";
    const std::string other = pattern;
    struct stat here;
    struct stat there;
    // Equal device numbers mean a plain rename would do, and the copying path would go untested.
    if (stat(folder.c_str(), &here) != 0 || stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        rmdir(other.c_str());
        GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
    }
    writePrevious(0600);
    const std::string finished = other + "/capture.mp4";
    const std::string bytes(200000, 'v');  // more than one piece of the copy
    ASSERT_TRUE(replaceFile(finished, bytes.data(), bytes.size()));
    ASSERT_EQ(0, chmod(finished.c_str(), 0640));
    const ReplaceOutcome outcome = replaceFileByMoving(target, finished);
    // Counted before the folder is deleted, and the folder is deleted before the assertion, so a
    // failure leaves nothing behind in /dev/shm.
    const int left = entryCount(other);
    std::system(("rm -rf '" + other + "'").c_str());
    ASSERT_TRUE(outcome) << static_cast<int>(outcome.failed) << " " << outcome.error;
    EXPECT_EQ(bytes, fileBytes(target));
    EXPECT_EQ(0640u, modeOf(target));
    EXPECT_EQ(0, left) << "the finished file goes once the copy has replaced the target";
    EXPECT_EQ(1, entryCount(folder)) << "no temporary file is left beside the target";
}

// The name a replacement gives its temporary file, and what a sweep reads back from it.
TEST(StaleTemporary, TheTargetIsReadFromOurPatternOnly) {
    const struct {
        const char* name;
        const char* target;  // empty: not a temporary file's name
    } cases[] = {
        {"~song.zq.a1B2c3", "song.zq"},
        {"~a.b.c.zip.ZZZZZZ", "a.b.c.zip"},
        {"~x.000000", "x"},
        {"~.a1B2c3", ""},          // no target
        {"song.zq.a1B2c3", ""},    // no tilde
        {"~song.zq.a1B2c", ""},    // five characters
        {"~song.zq.a1B2c3d", ""},  // seven
        {"~song.zq.a1-2c3", ""},   // not letters and digits only
        {"~song.zq.a1B2c3~", ""},  // an editor's backup of one
        {"~song.zq-a1B2c3", ""},   // no dot
        {"~recovery.zq.1234.Ab12Cd", "recovery.zq.1234"},
    };
    // The name splits from its end: a dot and six letters or digits come off, then the leading
    // tilde, and what is left is the target. That is why dots inside the target, as in a.b.c.zip,
    // do no harm.
    for (const auto& c : cases) EXPECT_EQ(c.target, temporaryTarget(c.name)) << c.name;
}

// Which leftovers a sweep removes. A sweep runs as the user, who cannot give a file to someone
// else, so the owner rule is checked on the decision itself.
TEST(StaleTemporary, OnlyOldRegularFilesOfTheUserAreStale) {
    // A fixed clock and user id make the ages exact and independent of who runs the test.
    const std::time_t now = 1700000000;
    const uid_t user = 1000;
    // The caller decides which targets it sweeps; a well-formed temporary name for another target
    // must stay.
    const TargetTest songs = [](std::string_view target) { return target == "song.zq"; };
    const struct {
        const char* name;
        mode_t type;
        uid_t owner;
        std::time_t age;  // seconds since its last write
        bool stale;
    } cases[] = {
        {"~song.zq.a1B2c3", S_IFREG, user, kStaleTemporaryAge + 1, true},
        {"~song.zq.a1B2c3", S_IFREG, user, 86400 * 365, true},
        {"~song.zq.a1B2c3", S_IFREG, user, kStaleTemporaryAge, false},  // a save may still be writing
        {"~song.zq.a1B2c3", S_IFREG, user, 0, false},
        {"~song.zq.a1B2c3", S_IFREG, user, -3600, false},    // dated ahead of the clock
        {"~song.zq.a1B2c3", S_IFREG, user + 1, 120, false},  // another user's
        {"~song.zq.a1B2c3", S_IFREG, 0, 120, false},         // root's
        {"~song.zq.a1B2c3", S_IFDIR, user, 120, false},
        {"~song.zq.a1B2c3", S_IFLNK, user, 120, false},
        {"~song.zq.a1B2c3", S_IFIFO, user, 120, false},
        {"~tune.zq.a1B2c3", S_IFREG, user, 120, false},  // a target the sweep was not asked for
        {"~song.zq.a1B2c", S_IFREG, user, 120, false},
    };
    // Each row that must stay differs from the stale ones in at least one respect, such as age,
    // owner, type or name. The age must exceed kStaleTemporaryAge: one second over is stale, the
    // exact value is not.
    for (const auto& c : cases) {
        struct stat status {};
        status.st_mode = c.type | 0600;
        status.st_uid = c.owner;
        // A negative age puts the write time after now, so the row with -3600 is dated an hour
        // ahead and must not count as old.
        status.st_mtime = now - c.age;
        EXPECT_EQ(c.stale, isStaleTemporary(c.name, status, now, user, songs))
            << c.name << " type " << std::oct << c.type << std::dec << " owner " << c.owner << " age " << c.age;
    }
}

TEST(TemporaryFolder, TakesAnAbsoluteTmpdirOnly) {
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because changing the variable may invalidate the pointer that getenv
    // returned.
    const std::string kept = saved ? saved : "";
    const struct {
        const char* value;  // null: unset
        const char* folder;
    } cases[] = {{nullptr, "/tmp"}, {"", "/tmp"}, {"relative/dir", "/tmp"}, {"/var/scratch", "/var/scratch"}};
    for (const auto& c : cases) {
        if (c.value) setenv("TMPDIR", c.value, 1);
        else unsetenv("TMPDIR");
        EXPECT_EQ(c.folder, temporaryFolder()) << (c.value ? c.value : "(unset)");
    }
    // The environment is shared by the whole process, so the variable goes back to its value, or
    // to being unset, for later tests.
    if (saved) setenv("TMPDIR", kept.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST_F(ReplaceFile, APrivateFileIsNewAndTheUsersOnly) {
    // Both calls start from the same pattern, so different results show that each picks a fresh
    // name and writes it back into its argument.
    std::string first = folder + "/~x.XXXXXX", second = first;
    const int a = makePrivateFile(first), b = makePrivateFile(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find("XXXXXX"), std::string::npos);
    EXPECT_EQ(0600u, modeOf(first));
    close(a);
    close(b);
    std::string missing = folder + "/no-such-folder/~x.XXXXXX";
    // A folder that does not exist is not created; the caller gets a negative descriptor.
    EXPECT_LT(makePrivateFile(missing), 0);
}

}  // namespace
}  // namespace TQ::System
