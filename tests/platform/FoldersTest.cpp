/*
 * Checks where settings and documents are kept, using a scratch home and changed XDG variables,
 * and then the helpers that take paths apart and join them. The data and documents lookups create
 * their folder when it is missing, whereas findSettingsFile only looks. A lookup that fails leaves
 * the caller's output as it was, which the tests show with a marker text.
 */
#include "platform/Folders.h"
#include "tests/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

using namespace TQ;
namespace fs = std::filesystem;

namespace {

bool isFolder(const std::string& path) { return fs::is_directory(path); }

}  // namespace

// An empty name gives the folder itself with a trailing slash, so a caller can append a file name
// directly.
TEST(Folders, UserDataPathIsTheXdgDataFolderMadePrivate) {
    test::ScratchHome scratch;
    std::string path;
    ASSERT_TRUE(getUserDataPath(path, ""));
    EXPECT_EQ(scratch.home + "/.local/share/Quorvenda/", path);
    struct stat status;
    ASSERT_EQ(0, stat((scratch.home + "/.local/share/Quorvenda").c_str(), &status));
    // Only the owner may enter the folder, since it holds the user's own data.
    EXPECT_EQ(0700u, status.st_mode & 0777);

    ASSERT_TRUE(getUserDataPath(path, "Quorvenda.ini"));  // the folder exists already
    EXPECT_EQ(scratch.home + "/.local/share/Quorvenda/Quorvenda.ini", path);

    scratch.set("XDG_DATA_HOME", scratch.root + "/data");
    ASSERT_TRUE(getUserDataPath(path, "x"));
    EXPECT_EQ(scratch.root + "/data/Quorvenda/x", path);
    // A relative XDG_DATA_HOME is invalid and ignored.
    scratch.set("XDG_DATA_HOME", "relative/data");
    // The relative value is treated as if the variable were unset, so the path falls back to the
    // home folder; otherwise it would depend on the current directory.
    ASSERT_TRUE(getUserDataPath(path, ""));
    EXPECT_EQ(scratch.home + "/.local/share/Quorvenda/", path);
}

TEST(Folders, UserDataPathFailsWithoutAFolderAndLeavesTheOutputAlone) {
    test::ScratchHome scratch;
    // A regular file occupies the place of the data folder, so the folder inside it cannot be
    // created, not even by the superuser.
    scratch.write("data", "a file where the folder should be");
    scratch.set("XDG_DATA_HOME", scratch.root + "/data");
    std::string path = "unchanged";
    EXPECT_FALSE(getUserDataPath(path, "name"));
    EXPECT_EQ("unchanged", path);

    char buffer[kPathBufferSize] = "unchanged";
    // The copying form returns nothing; an untouched buffer is the only sign of failure, so
    // callers should fill it with a known value first.
    copyUserDataPath(buffer, "name");
    EXPECT_STREQ("unchanged", buffer);
}

TEST(Folders, CopyUserDataPathCopiesOnlyAWholePathThatFits) {
    test::ScratchHome scratch;
    char buffer[kPathBufferSize] = "unchanged";
    copyUserDataPath(buffer, "Quorvenda.mru");
    EXPECT_EQ(scratch.home + "/.local/share/Quorvenda/Quorvenda.mru", std::string(buffer));

    std::strcpy(buffer, "unchanged");
    const std::string prefix = scratch.home + "/.local/share/Quorvenda/";
    // With the prefix this makes kPathBufferSize characters, which leaves no room for the
    // terminating zero. The path is refused whole, because a shortened one would name a different
    // file.
    copyUserDataPath(buffer, std::string(kPathBufferSize - prefix.size(), 'n'));  // one byte too long
    EXPECT_STREQ("unchanged", buffer);
    copyUserDataPath(buffer, std::string(kPathBufferSize - 1 - prefix.size(), 'n'));  // fits exactly
    // The longest path is one less than the buffer, as the last byte holds the terminating zero.
    EXPECT_EQ(kPathBufferSize - 1, std::strlen(buffer));
}

TEST(Folders, FindSettingsFileLooksInTheDataFolderAndCreatesNothing) {
    test::ScratchHome scratch;
    std::string path = "unchanged";
    EXPECT_FALSE(findSettingsFile(path, "Quorvenda.ini"));
    EXPECT_EQ("unchanged", path);
    // Not even the parent folder may appear, so looking for settings leaves no trace in a fresh
    // home.
    EXPECT_FALSE(fs::exists(scratch.home + "/.local"));

    scratch.write("home/.local/share/Quorvenda/Quorvenda.ini", "<preferences/>");
    ASSERT_TRUE(findSettingsFile(path, "Quorvenda.ini"));
    EXPECT_EQ(scratch.home + "/.local/share/Quorvenda/Quorvenda.ini", path);
    // A folder of that name is no settings file.
    fs::create_directories(scratch.home + "/.local/share/Quorvenda/folder.ini");
    // The name exists but is a directory, so existence alone is not enough.
    EXPECT_FALSE(findSettingsFile(path, "folder.ini"));
}

TEST(Folders, DocumentsPathFollowsTheUserDirsListElseTheHomeFolder) {
    test::ScratchHome scratch;
    std::string path;
    ASSERT_TRUE(getDocumentsPath(path, "song.zq"));
    // Without a user-dirs list the program's folder goes straight into the home folder, and the
    // call creates it.
    EXPECT_EQ(scratch.home + "/Quorvenda/song.zq", path);
    EXPECT_TRUE(isFolder(scratch.home + "/Quorvenda"));

    // $HOME at the start is replaced by the home folder, while the space and the UTF-8 bytes must
    // come through unchanged.
    scratch.write("home/.config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Docs \xC3\x9C x\"\n");
    ASSERT_TRUE(getDocumentsPath(path, ""));
    EXPECT_EQ(scratch.home + "/Docs \xC3\x9C x/Quorvenda/", path);
    EXPECT_TRUE(isFolder(scratch.home + "/Docs \xC3\x9C x/Quorvenda"));

    // The first list still lies in the home folder, so a result under elsewhere proves that
    // XDG_CONFIG_HOME decides which one is read.
    scratch.write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + scratch.root + "/elsewhere\"\n");
    scratch.set("XDG_CONFIG_HOME", scratch.root + "/config");
    ASSERT_TRUE(getDocumentsPath(path, ""));
    EXPECT_EQ(scratch.root + "/elsewhere/Quorvenda/", path);
}

// Unset, empty and relative values all mean the default. The last case names a folder nobody has
// created, so the answer follows from the variable alone.
TEST(Folders, ConfigFolderIsAnAbsoluteXdgConfigHomeElseDotConfig) {
    test::ScratchHome scratch;
    struct Case {
        std::optional<std::string> xdg;
        std::string folder;
    };
    const Case cases[] = {
        {std::nullopt, scratch.home + "/.config"},
        {"", scratch.home + "/.config"},
        {"relative/config", scratch.home + "/.config"},
        {"/elsewhere/config", "/elsewhere/config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)"));
        // An empty optional removes the variable, which is a different case from setting it to an
        // empty string.
        scratch.set("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(System::configFolder(), c.folder);
    }
}

// The list is written in shell syntax, but only a quoted value that is absolute or starts with
// $HOME counts. Backslash escapes are undone and command substitutions stay plain text. An invalid
// later line does not cancel a valid earlier one, so "one" followed by "relative" still gives
// /h/one.
TEST(Folders, UserDirsEntriesAreReadAsDataNeverRun) {
    struct Case {
        const char* text;
        const char* expected;  // null: no entry
    };
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", "/h/Documents"},
        {"  XDG_DOCUMENTS_DIR = \"/srv/docs\"", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\\\\c\"", "/h/a\"b\\c"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/h"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/$(rm -rf x)`id`\"", "/h/$(rm -rf x)`id`"},  // taken literally
        {"XDG_DOCUMENTS_DIR=\"$HOME/one\"\nXDG_DOCUMENTS_DIR=\"$HOME/two\"", "/h/two"},  // the last wins
        {"XDG_DOCUMENTS_DIR=\"$HOME/one\"\nXDG_DOCUMENTS_DIR=\"relative\"", "/h/one"},
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"", nullptr},
        {"XDG_DOCUMENTS_DIR=\"$HOMEX/docs\"", nullptr},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated", nullptr},
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted", nullptr},
        {"# XDG_DOCUMENTS_DIR=\"$HOME/comment\"", nullptr},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", nullptr},
        {"XDG_DOCUMENTS_DIRX=\"$HOME/x\"", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // The key is passed without its XDG_ prefix and _DIR suffix, and /h takes the place of
        // $HOME.
        const std::optional<std::string> found = System::readUserDirsEntry(c.text, "DOCUMENTS", "/h");
        if (c.expected) {
            ASSERT_TRUE(found.has_value()) << c.text;
            EXPECT_EQ(c.expected, *found) << c.text;
        } else {
            EXPECT_FALSE(found.has_value()) << c.text << " gave " << found.value_or("");
        }
    }
}

TEST(Folders, PathHelpers) {
    EXPECT_TRUE(isDriveRoot("/"));
    // Only the single slash counts; a doubled slash and a Windows drive are both refused.
    for (const char* p : {"", "//", "/a", "C:\\", "a"}) EXPECT_FALSE(isDriveRoot(p)) << p;

    const char* path = "/songs/demo.zq";
    EXPECT_STREQ("demo.zq", afterLast(path, '/'));
    // This compares addresses and not text: the result points into the string it was given, so it
    // lives only as long as that string.
    EXPECT_EQ(path, afterLast(path, '\\'));  // not there: the text itself
    EXPECT_STREQ("", afterLast("/songs/", '/'));

    struct Case {
        const char* folder;
        const char* file;
        const char* expected;
    };
    // Joining works on the text alone. "." is dropped and ".." removes the name before it, so
    // /songs with ../other/./x.zq gives /other/x.zq. A ".." with nothing left to remove is
    // dropped, even for relative paths: rel with ../../x gives x. An absolute file replaces the
    // folder, and an empty one keeps the folder's trailing slash.
    const Case cases[] = {
        {"/songs", "demo.zq", "/songs/demo.zq"},
        {"/songs/", "demo.zq", "/songs/demo.zq"},
        {"/songs", "../other/./x.zq", "/other/x.zq"},
        {"/", "..", "/"},
        {"/a/b", "../../../..", "/"},
        {"/songs", "/abs/file", "/abs/file"},
        {"/songs/./a/..", "", "/songs"},
        {"/songs/", "", "/songs/"},
        {"rel/dir", "../x", "rel/x"},
        {"rel", "../../x", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, combinePath(c.folder, c.file)) << c.folder << " + " << c.file;
}
