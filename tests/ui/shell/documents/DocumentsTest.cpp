// The editor's document commands on a plug-in made as a host makes it, with the desktop's
// dialogs and boxes answered by the test: open, load, recent files, new, save and the exports.
#include "tests/ui/shell/documents/DocumentsFixture.h"
#include "tests/ui/shell/ChildProcess.h"

#include "platform/Folders.h"

#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <tuple>

namespace TQ::test {
namespace {

TEST_F(DocumentsTest, LoadReportsItsOutcomeAndOnlyAChangedSongStartsAgain) {
    writeSong(file("a.zq"), 101);
    writeSong(file("~recovery.zq"), 102);
    struct Case {
        std::string path;
        bool loaded;
        const char* status;
        int changes;         // songChanged calls the load made
        bool listed;         // at the front of the recent files afterwards
        const char* folder;  // the project folder afterwards ("" unchanged)
    };
    const Case cases[] = {
        {file("a.zq"), true, "Loading... complete.", 1, true, "/"},
        {file("missing.zq"), false, "Loading... failed.", 0, false, "/"},
        // The recovery copy loads but never enters the recent files.
        {file("~recovery.zq"), true, "Loading... complete.", 1, false, "/"},
    };
    for (const Case& c : cases) {
        std::snprintf(editor->projectFolder, sizeof editor->projectFolder, "%s", "/unchanged/");
        const int before = pattern_.changes;
        const auto listedBefore = editor->recentFiles;
        EXPECT_EQ(editor->load(c.path.c_str(), false), c.loaded) << c.path;
        EXPECT_EQ(status(), c.status) << c.path;
        EXPECT_EQ(pattern_.changes - before, c.changes) << c.path;
        if (c.listed) {
            ASSERT_FALSE(editor->recentFiles.empty());
            EXPECT_EQ(editor->recentFiles.front(), c.path);
        } else {
            EXPECT_EQ(editor->recentFiles, listedBefore) << c.path;
        }
        EXPECT_EQ(std::string(editor->projectFolder), folder + "/") << c.path;
    }
    EXPECT_EQ(engine().module->tempo, 102.0);
    // A bare name leaves the project folder as it was.
    std::snprintf(editor->projectFolder, sizeof editor->projectFolder, "%s", "/kept/");
    editor->load("no-such-song.zq", false);
    EXPECT_STREQ(editor->projectFolder, "/kept/");
}

TEST_F(DocumentsTest, ASetListIsReadByItsExtensionInAnyCaseUnlessASongIsAskedFor) {
    std::ofstream(file("X.MPL")) << "<playlist><file path=\"a.zq\"/></playlist>\n";
    EXPECT_TRUE(editor->load(file("X.MPL").c_str(), false));
    ASSERT_EQ(editor->setList.entries.size(), 1u);
    EXPECT_EQ(editor->setList.entries[0].file, file("a.zq"));
    EXPECT_EQ(editor->recentFiles.front(), file("X.MPL"));
    EXPECT_EQ(pattern_.changes, 0);
    // As a song it is no song: it fails as one, and the set list is kept for a set list's load.
    EXPECT_FALSE(editor->load(file("X.MPL").c_str(), true));
    EXPECT_EQ(editor->setList.entries.size(), 1u);
    EXPECT_EQ(pattern_.changes, 0);
}

TEST_F(DocumentsTest, OpenAsksAboutUnsavedWorkAndListsEachOpening) {
    writeSong(file("a.zq"), 101);
    // Cancelled dialog.
    EXPECT_FALSE(editor->openDialog());
    EXPECT_EQ(status(), "Loading... cancelled.");
    ASSERT_EQ(desktop.dialogs.size(), 1u);
    EXPECT_EQ(desktop.dialogs[0].title, "Open Project...");
    // Twice through Open: listed twice.
    desktop.files = {file("a.zq"), file("a.zq")};
    EXPECT_TRUE(editor->openDialog());
    EXPECT_TRUE(editor->openDialog());
    EXPECT_EQ(editor->recentFiles, (std::vector<std::string>{file("a.zq"), file("a.zq")}));
    // Unsaved work and Cancel: nothing opens, nothing changes.
    pattern_.modified = true;
    desktop.answers = {MessageBoxAnswer::kCancel};
    const int changes = pattern_.changes;
    EXPECT_FALSE(editor->openDialog());
    EXPECT_EQ(desktop.dialogs.size(), 3u);
    EXPECT_EQ(pattern_.changes, changes);
    EXPECT_EQ(desktop.boxes.back(), "Open...: Save previous document before opening?");
    // No: opened without saving.
    desktop.answers = {MessageBoxAnswer::kNo};
    desktop.files = {file("a.zq")};
    EXPECT_TRUE(editor->openDialog());
    EXPECT_EQ(pattern_.changes, changes + 1);
}

TEST_F(DocumentsTest, ARecentEntryMovesToTheFrontWhenOpened) {
    writeSong(file("a.zq"), 101);
    writeSong(file("b.zq"), 103);
    editor->recentFiles = {file("a.zq"), file("b.zq")};
    EXPECT_TRUE(editor->runFileMenu(14));
    EXPECT_EQ(editor->recentFiles, (std::vector<std::string>{file("b.zq"), file("a.zq")}));
    EXPECT_EQ(engine().module->tempo, 103.0);
    // An entry whose file is gone is dropped.
    editor->recentFiles = {file("a.zq"), file("gone.zq")};
    EXPECT_TRUE(editor->runFileMenu(14));
    EXPECT_EQ(editor->recentFiles, std::vector<std::string>{file("a.zq")});
    EXPECT_FALSE(editor->runFileMenu(15));  // past the list
}

TEST_F(DocumentsTest, SaveAsAsksAboutTheFileItReallyWritesAndStoresThatPath) {
    writeSong(file("other.zq"), 104);
    const std::string before = readFile(file("other.zq"));
    engine().module->tempo = 140.0;
    engine().songPath.clear();
    // Save/Update of a song without a path is Save As; the typed name lacks ".zq".
    desktop.files = {file("other")};
    desktop.answers = {MessageBoxAnswer::kNo};
    EXPECT_FALSE(editor->save(false));
    EXPECT_EQ(desktop.boxes.back(), "Save Project...: File already exists. Overwrite?");
    EXPECT_EQ(status(), "Saving... aborted.");
    EXPECT_EQ(readFile(file("other.zq")), before);
    EXPECT_FALSE(fs::exists(file("other")));
    EXPECT_FALSE(desktop.dialogs.back().confirmOverwrite);
    // Yes: written there, and that is the song's path from now on.
    desktop.files = {file("other")};
    desktop.answers = {MessageBoxAnswer::kYes};
    EXPECT_TRUE(editor->save(true));
    EXPECT_EQ(status(), "Saving... complete.");
    EXPECT_EQ(tempoOf(file("other.zq")), 140.0);
    EXPECT_EQ(engine().songPath, file("other.zq"));
    EXPECT_EQ(std::string(editor->projectFolder), folder + "/");
    // Save/Update writes there without a dialog; the recent files hold the path once.
    const std::size_t dialogs = desktop.dialogs.size();
    EXPECT_TRUE(editor->save(false));
    EXPECT_EQ(newestLine(), "Saving... complete (updated).");
    EXPECT_EQ(desktop.dialogs.size(), dialogs);
    EXPECT_EQ(editor->recentFiles, std::vector<std::string>{file("other.zq")});
    // A new name needs no question.
    desktop.files = {file("fresh")};
    const std::size_t boxes = desktop.boxes.size();
    EXPECT_TRUE(editor->save(true));
    EXPECT_EQ(desktop.boxes.size(), boxes);
    EXPECT_TRUE(fs::exists(file("fresh.zq")));
    // Cancelled.
    EXPECT_FALSE(editor->save(true));
    EXPECT_EQ(status(), "Saving... aborted.");
    EXPECT_EQ(engine().songPath, file("fresh.zq"));
}

// Run as a child process by the read-only test below: a save as into the folder that
// QV_DOCUMENTS_CHILD_READONLY names, after it was bound read-only in a mount namespace of its own.
// Exit status 0: the save failed and said so; 1: it did not; 77: no namespace to be had.
class DocumentsChild : public DocumentsTest {};

TEST_F(DocumentsChild, SavesIntoAReadOnlyFolder) {
    const char* target = std::getenv("QV_DOCUMENTS_CHILD_READONLY");
    if (!target) GTEST_SKIP() << "runs only as the child of the read-only test";
    if (!bindReadOnly(target)) _exit(77);
    desktop.files = {std::string(target) + "/kept"};
    desktop.answers = {MessageBoxAnswer::kYes, MessageBoxAnswer::kOk};
    desktop.boxes.clear();
    const bool saved = editor->save(true);
    const bool boxed = desktop.boxes.size() == 2 &&
                       desktop.boxes[1] == "Quorvenda Error: ERROR: File did not save.\nCheck location and file permissions and try again.";
    _exit(!saved && status() == "Saving... failed." && boxed ? 0 : 1);
}

// A fresh process of its own (this program again) saves into the folder made read-only there.
TEST_F(DocumentsTest, ASaveThatCannotBeWrittenShowsTheErrorAndLeavesTheOldArchive) {
    writeSong(file("kept.zq"), 105);
    const std::string before = readFile(file("kept.zq"));
    const pid_t child = spawnChildTest("DocumentsChild.SavesIntoAReadOnlyFolder", "QV_DOCUMENTS_CHILD_READONLY", folder,
                                       file("child.log"));
    ASSERT_NE(child, 0);
    int result = 0;
    // A whole plug-in starts in the child: a loaded machine running the thread checker takes its time.
    ASSERT_TRUE(waitChild(child, result, std::chrono::seconds(120))) << "the child did not end within 120 s";
    ASSERT_TRUE(WIFEXITED(result));
    if (WEXITSTATUS(result) == 77) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(result), 0);
    EXPECT_EQ(readFile(file("kept.zq")), before);
}

TEST_F(DocumentsTest, NewAsksFirstAndGivesThirtyTwoOrders) {
    writeSong(file("a.zq"), 101);
    ASSERT_TRUE(editor->load(file("a.zq").c_str(), false));
    desktop.answers = {MessageBoxAnswer::kNo};
    EXPECT_FALSE(editor->newProject());
    EXPECT_EQ(engine().module->tempo, 101.0);
    desktop.answers = {MessageBoxAnswer::kYes};
    const int changes = pattern_.changes;
    EXPECT_TRUE(editor->runFileMenu(0));
    EXPECT_EQ(desktop.boxes.back(), "New...: This will erase all music data in the pattern. Are you sure?");
    EXPECT_EQ(engine().module->usedOrders, 32);
    EXPECT_EQ(engine().module->order(31)->pattern[0], 31);
    EXPECT_NE(engine().module->tempo, 101.0);
    EXPECT_EQ(pattern_.changes, changes + 1);
    EXPECT_EQ(newestLine(), "Project cleared.");
}

TEST_F(DocumentsTest, TheFileMenuListsItsEntriesAndTheRecentFiles) {
    editor->recentFiles = {"/s/one.zq", "/s/two.zq"};
    DUVorudTreeview tree;
    editor->fillFileMenu(tree);
    std::vector<std::pair<int, std::string>> rows;
    for (const TreeNodeT* n : tree.getRoot()->children) rows.emplace_back(n->id, n->label);
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "New (Ctrl-N)"}, {1, "Open... (Ctrl-O)"}, {2, "Save/Update (Ctrl-S)"}, {3, "Save As... (Shift-Ctrl-S)"},
        {-1, "-"}, {4, "Import..."}, {-1, "Export..."}, {-1, "-"}, {13, "/s/one.zq"}, {14, "/s/two.zq"}};
    EXPECT_EQ(rows, expected);
}

// The raw capture as the engine writes it: frames of two floats.
void writeCapture(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

TEST_F(DocumentsTest, AnAudioCaptureIsExportedAtFullScaleAndATinyOneOpensNoDialog) {
    const std::string raw = engine().userPath() + ".export";
    fs::create_directories(fs::path(raw).parent_path());
    // 7 bytes: no frame at all.
    std::ofstream(raw, std::ios::binary) << "1234567";
    editor->exportAudio();
    EXPECT_TRUE(desktop.dialogs.empty());

    std::vector<float> samples;
    for (int i = 0; i < 4410; ++i) {
        samples.push_back(0.5f * std::sin(i * 0.05f));
        samples.push_back(-0.25f * std::sin(i * 0.05f));
    }
    samples[200] = 0.5f;
    writeCapture(raw, samples);
    desktop.files = {file("out.wav")};
    editor->exportAudio();
    EXPECT_EQ(status(), "Export... complete.");
    ASSERT_EQ(desktop.dialogs.size(), 1u);
    EXPECT_EQ(desktop.dialogs[0].filters.at(0).first, "WAVE audio file");
    // The header and the 16-bit frames as the file holds them.
    const std::string wav = readFile(file("out.wav"));
    ASSERT_EQ(wav.size(), 44u + 4410u * 4u);
    auto le = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(wav[at + static_cast<std::size_t>(i)]);
        return v;
    };
    EXPECT_EQ(le(24, 4), static_cast<std::uint32_t>(engine().sampleRate()));
    EXPECT_EQ(le(22, 2), 2u);
    EXPECT_EQ(le(34, 2), 16u);
    int peak = 0;
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
        peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(le(at, 2)))));
    EXPECT_EQ(peak, 32767);
    EXPECT_EQ(static_cast<std::int16_t>(le(44 + 100 * 4, 2)), 32767);  // frame 100, left: 0.5
    // The capture is kept; a silent one is written as silence.
    EXPECT_TRUE(fs::exists(raw));
    writeCapture(raw, std::vector<float>(64, 0.0f));
    desktop.files = {file("silent.wav")};
    editor->exportAudio();
    EXPECT_EQ(fs::file_size(file("silent.wav")), 44u + 32u * 4u);
    // Cancelled: no file.
    editor->exportAudio();
    EXPECT_EQ(status(), "Export... cancelled.");
}

// The export reads the capture in chunks, twice: a peak in a later chunk scales the frames of
// the first, values that are not finite count as silence, and the last, partial chunk is written.
TEST_F(DocumentsTest, ALongCaptureIsScaledByItsLatePeakAndItsNonFiniteValuesAreSilent) {
    const std::string raw = engine().userPath() + ".export";
    fs::create_directories(fs::path(raw).parent_path());
    constexpr std::size_t kFrames = 40000;  // two whole chunks and a part
    std::vector<float> samples(2 * kFrames, 0.125f);
    samples[2 * 39000 + 1] = -2.0f;  // the peak, on the right, in the last chunk
    samples[2 * 10] = std::numeric_limits<float>::quiet_NaN();
    samples[2 * 20000 + 1] = std::numeric_limits<float>::infinity();
    writeCapture(raw, samples);
    desktop.files = {file("long.wav")};
    editor->exportAudio();
    EXPECT_EQ(status(), "Export... complete.");
    const std::string wav = readFile(file("long.wav"));
    ASSERT_EQ(wav.size(), 44u + kFrames * 4u);
    const auto sample = [&](std::size_t frame, int side) {
        const std::size_t at = 44 + frame * 4 + static_cast<std::size_t>(side) * 2;
        return static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[at]) | static_cast<std::uint8_t>(wav[at + 1])
                                                                                  << 8);
    };
    // 0.125 x 32767 / 2 = 2047.9: truncated.
    const std::vector<std::tuple<std::size_t, int, int>> expected = {
        {0, 0, 2047}, {10, 0, 0}, {10, 1, 2047}, {20000, 1, 0}, {39000, 1, -32767}, {kFrames - 1, 1, 2047}};
    for (const auto& [frame, side, value] : expected) EXPECT_EQ(sample(frame, side), value) << frame << " " << side;
}

TEST_F(DocumentsTest, ArmingTwiceChangesNothingAndDisarmingAudioExportsIt) {
    editor->armExport(1);
    EXPECT_EQ(engine().captureMode(), 1);
    EXPECT_EQ(status(), "EXPORTING: Ready to record - start and stop playback to capture audio...");
    postMessage("marker", kStatusMessage, -1.0f);
    editor->armExport(1);
    EXPECT_EQ(status(), "marker");
    // What playback would have captured meanwhile.
    writeCapture(engine().userPath() + ".export", std::vector<float>(16, 0.25f));
    editor->armExport(0);
    EXPECT_EQ(engine().captureMode(), 0);
    EXPECT_EQ(desktop.dialogs.size(), 1u);
    EXPECT_EQ(desktop.dialogs[0].title, "Export to Audio...");
    editor->armExport(3);
    EXPECT_EQ(status(), "EXPORTING: Ready to record - start and stop playback to capture video...");
    editor->armExport(0);
    EXPECT_EQ(desktop.dialogs.size(), 1u);  // disarming video offers no audio export
}

TEST_F(DocumentsTest, TheGameBundleIsASongArchiveThatLoads) {
    engine().module->tempo = 150.0;
    engine().songPath = file("song.zq");
    desktop.files = {file("game")};
    EXPECT_TRUE(editor->runFileMenu(7));
    EXPECT_EQ(status(), "Exporting to game bundle... complete.");
    EXPECT_EQ(tempoOf(file("game.zqu")), 150.0);
    // The diagnostic tool loads the bundle: the song's tempo and its whole order list.
    int exitCode = -1;
    const std::string dumped = commandOutput(std::string(QV_QVTOOL) + " dump '" + file("game.zqu") + "' 2>&1", exitCode);
    EXPECT_EQ(exitCode, 0) << dumped;
    EXPECT_EQ(dumped.rfind("<module ", 0), 0u) << dumped.substr(0, 200);
    EXPECT_NE(dumped.find(" tempo=\"150.000000\""), std::string::npos) << dumped.substr(0, 200);
    EXPECT_NE(dumped.find("<entry index=\"31\" pattern=\"31\"/>"), std::string::npos);
    EXPECT_EQ(engine().songPath, file("song.zq"));
    EXPECT_FALSE(editor->exportToBundle());
    EXPECT_EQ(status(), "Export to game bundle... cancelled.");
}

TEST_F(DocumentsTest, ATutorialAlreadyShowingIsOnlyShownAgain) {
    std::string page;
    ASSERT_TRUE(getUserDataPath(page, "~tqmotmp.htm"));
    std::ofstream(page) << "<html>Lesson</html>";
    PluginEditor::lastTutorial() = {1, 0, "Tutorial03.zip"};
    editor->loadTutorial({1, 0, "Tutorial03.zip"});
    EXPECT_TRUE(desktop.boxes.empty());
    // Another one asks first; without its archive among the resources No changes nothing.
    const int changes = pattern_.changes;
    desktop.answers = {MessageBoxAnswer::kNo};
    editor->loadTutorial({1, 0, "Example Drums.zip"});
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0], "Load example...: This will clear all music data in the pattern. Are you sure?");
    EXPECT_EQ(pattern_.changes, changes);
    EXPECT_EQ(PluginEditor::lastTutorial().name, "Tutorial03.zip");
    // No detections without an archive; a stale scratch file goes.
    std::string detections;
    ASSERT_TRUE(getUserDataPath(detections, "~tqmotmp.obj"));
    std::ofstream(detections) << "old";
    editor->loadDetections(nullptr);
    EXPECT_FALSE(editor->detectionsShown);
    EXPECT_FALSE(fs::exists(detections));
    PluginEditor::lastTutorial() = {};
}

}  // namespace
}  // namespace TQ::test
