// The file box's rows: a folder the test builds (subfolders, a hidden folder, stamped files, a
// song archive from our writer, a module of a Debian package), detail texts and the root.
#include "ui/panels/FileRows.h"

#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "engine/model/Module.h"
#include "tests/engine/model/reference/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace TQ {
namespace {

namespace fs = std::filesystem;

// Runs a command and drops the newlines at its end, as the shell's own command substitution does,
// so the output can be pasted into an expected text. The exit status is not examined.
std::string shell(const std::string& command) {
    int status = 0;
    std::string out = test::runCommand(command, status);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

/// The detail the listing must print for a regular file, built from what stat and date say.
std::string expectedDetail(const fs::path& file, const char* kind) {
    const std::string quoted = "'" + file.string() + "'";
    const std::string size = shell("stat -c %s " + quoted);
    // The modification time in seconds is formatted in UTC, so the expected text does not depend
    // on the time zone of the machine.
    const std::string date = shell("date -u -d @$(stat -c %Y " + quoted + ") '+%d/%m/%y %H:%M'");
    char text[128];
    // The size is right-aligned in 10 columns and the kind left-aligned in 7: the 10 bytes of
    // notes.txt give eight spaces, "10", then "---" padded with four spaces.
    std::snprintf(text, sizeof text, "%10s %-7s %s", size.c_str(), kind, date.c_str());
    return text;
}

// Points into `rows`, so the result holds only until that vector changes; null means that no row
// has the text.
const FileRow* find(const std::vector<FileRow>& rows, const std::string& text) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const FileRow& r) { return r.text == text; });
    return it == rows.end() ? nullptr : &*it;
}

struct Folder : ::testing::Test {
    void SetUp() override {
        // The folder carries the running test's name, so tests of this fixture do not wipe each
        // other's files.
        root = fs::path(QV_TEST_BUILD_DIR) / "filebox-folder" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        fs::create_directories(root / "beta");
        fs::create_directories(root / "alpha");
        fs::create_directories(root / ".hidden");
        std::ofstream(root / "notes.txt") << "plain text";
        std::ofstream(root / "tiny.zip") << "PK";  // too short for an archive
        Module song;
        SongHost host(&song);
        ASSERT_TRUE(saveSong(host, (root / "song.zq").c_str(), DocumentFlags::kSongArchive));
        const test::ReferenceFiles modules = test::fetchReferenceFiles(
            QV_FETCH_MODULES, fs::path(QV_TEST_BUILD_DIR) / "reference-modules", "tracker modules");
        for (const fs::path& m : modules.files)
            if (m.extension() == ".xm" || m.extension() == ".it") {
                // The first fetched module is copied under a fixed name with its own extension,
                // such as "tune.xm". With none fetched, moduleName stays empty and the test
                // reports the row as unchecked.
                fs::copy_file(m, root / ("tune" + m.extension().string()));
                moduleName = "tune" + m.extension().string();
                break;
            }
        // Runs after all entries exist, since writing them would renew their times. The star
        // stands outside the quotes so the shell expands it, and .hidden is named separately
        // because the star skips names that begin with a dot.
        shell("touch -d '2024-12-31 23:59Z' '" + root.string() + "'/* '" + root.string() + "'/.hidden");
    }
    fs::path root;
    std::string moduleName;
};

TEST_F(Folder, ListsSubfoldersFirstThenFilesWithTheirKindsAndStatedDetails) {
    std::vector<FileRow> rows;
    ASSERT_TRUE(listFolder(root.string() + "/", rows));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, "..");
    EXPECT_EQ(rows[0].detail, "");
    EXPECT_EQ(rows[1].text, "alpha");
    EXPECT_EQ(rows[2].text, "beta");
    EXPECT_EQ(rows[1].icon, FileIcon::kFolder);
    EXPECT_EQ(rows[1].detail, "           Folder  31/12/24 23:59");
    EXPECT_EQ(find(rows, "."), nullptr);
    const FileRow* hidden = find(rows, ".hidden");
    ASSERT_NE(hidden, nullptr);
    // Subtracting the start of the vector gives the row's index; above 2 means after "..", "alpha"
    // and "beta".
    EXPECT_GT(hidden - rows.data(), 2) << "hidden folders are listed with the files";

    struct Case {
        std::string name;
        const char* kind;
        int icon;
        bool interest;
    };
    // The two bytes in tiny.zip make no archive, so it must be listed as an ordinary file despite
    // its extension.
    std::vector<Case> cases = {
        {"song.zq", "Module", FileIcon::kSongArchive, true},
        {"notes.txt", "---", FileIcon::kOther, false},
        {"tiny.zip", "---", FileIcon::kOther, false},
    };
    if (!moduleName.empty()) cases.push_back({moduleName, "Module", FileIcon::kModule, true});
    else ADD_FAILURE() << "no module fetched: the module row is not checked";
    for (const Case& c : cases) {
        const FileRow* row = find(rows, c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->icon, c.icon) << c.name;
        EXPECT_EQ(row->value, c.interest ? rowOfInterest() : rowOfNoInterest()) << c.name;
        EXPECT_EQ(row->detail, expectedDetail(root / c.name, c.kind)) << c.name;
    }
}

TEST(FolderAtRoot, HasNoParentRow) {
    std::vector<FileRow> rows;
    ASSERT_TRUE(listFolder("/", rows));
    EXPECT_EQ(find(rows, ".."), nullptr);
    EXPECT_EQ(find(rows, "."), nullptr);
    // Shows that the root was really read, as the two checks above would also pass on an empty
    // list.
    EXPECT_NE(find(rows, "usr"), nullptr);
}

TEST(FolderListing, AStopRequestEndsIt) {
    // Set before the call, so the listing has to notice the request before it adds its first row.
    std::atomic<bool> stop{true};
    std::vector<FileRow> rows;
    EXPECT_FALSE(listFolder("/", rows, &stop));
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(listFolder("/no/such/folder/", rows));
}

TEST(RowDetails, FollowTheirFixedColumns) {
    // Year, month, day, hour and minute, in that order: the rows print it as 02/01/24 03:04.
    const RowDate date{24, 1, 2, 3, 4};
    struct Case {
        std::string detail, expected;
    };
    // The values try the edges of the columns: a size beyond 32 bits that fills all ten places, 8
    // bits shown as "08", a rate of 8363 rounded to 8.4, and preset and program numbers padded on
    // the right so that the text after them stays aligned.
    const Case cases[] = {
        {folderDetail(date), "           Folder  02/01/24 03:04"},
        {fileDetail(1234, "SndFont", date), "      1234 SndFont 02/01/24 03:04"},
        {fileDetail(5000000000ull, "---", date), "5000000000 ---     02/01/24 03:04"},
        {sampleDetail(22050, 16, 44100), "     22050 Sample 16\x84\x85/44.1\x86\x87"},
        {sampleDetail(7, 8, 8363), "         7 Sample 08\x84\x85/8.4\x86\x87"},
        {presetDetail(5, 0, 12), "@5   MIDI Bank 000 / Program 12 "},
        {presetDetail(135, 128, 0), "@135 MIDI Bank 128 / Program 0  "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.detail, c.expected);
}

}  // namespace
}  // namespace TQ
