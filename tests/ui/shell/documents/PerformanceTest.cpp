// Performing: a set list stepped by the editor on the test's clock, and the video export worker
// over a capture that only records what it is given.
#include "tests/ui/shell/documents/DocumentsFixture.h"

#include "ui/shell/VideoCapture.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace TQ::test {
namespace {

// What the fake capture was handed; the worker thread writes, the test reads after joining.
struct CaptureRecord {
    std::mutex lock;
    std::vector<int> chunks;    // frames per writeAudioFrames
    std::vector<int> pictures;  // audio frames per handed-over buffer
    int grabbed = 0;
    int pending = 0;
    bool stopped = false;
    std::string path;
};
CaptureRecord record;

class FakeCapture : public DirectX::ExportCapture {
public:
    bool start(const std::string& path, int) override {
        std::lock_guard<std::mutex> l(record.lock);
        record.path = path;
        // Some bytes in the file, as an encoder leaves them.
        std::ofstream(path, std::ios::binary) << std::string(5000, 'v') << "end";
        return true;
    }
    bool lockAudioBuffer() override { return true; }
    void writeAudioFrames(const float*, const float*, int frames) override {
        std::lock_guard<std::mutex> l(record.lock);
        record.chunks.push_back(frames);
        record.pending += frames;
    }
    void writeAudioSample() override {
        std::lock_guard<std::mutex> l(record.lock);
        record.pictures.push_back(record.pending);
        record.pending = 0;
    }
    bool grabFrame() override {
        std::lock_guard<std::mutex> l(record.lock);
        ++record.grabbed;
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> l(record.lock);
        record.stopped = true;
    }
};

std::unique_ptr<DirectX::ExportCapture> makeFake() { return std::make_unique<FakeCapture>(); }

class PerformanceTest : public DocumentsTest {
protected:
    void SetUp() override {
        DocumentsTest::SetUp();
        previousFactory_ = DirectX::setCaptureFactory(&makeFake);
        std::lock_guard<std::mutex> l(record.lock);
        record.chunks.clear();
        record.pictures.clear();
        record.grabbed = 0;
        record.pending = 0;
        record.stopped = false;
    }
    void TearDown() override {
        if (editor) editor->stopVideoWorker();
        DirectX::setCaptureFactory(previousFactory_);
        DocumentsTest::TearDown();
    }
    // A set list that keeps the worker going (a card without a song).
    void keepListed() {
        std::lock_guard<std::mutex> lock(editor->setListLock);
        PlaylistDocument::Entry card;
        card.file = "*not loaded";
        editor->setList.entries.push_back(card);
        editor->setList.restart(0);
    }
    // The user-interface thread's part while the worker runs, until `pictures` were grabbed.
    bool paintUntil(int pictures) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (editor->videoFrames.load() < pictures && std::chrono::steady_clock::now() < deadline) {
            editor->serviceVideoWorker();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return editor->videoFrames.load() >= pictures;
    }

private:
    DirectX::CaptureFactory previousFactory_ = nullptr;
};

TEST_F(PerformanceTest, EachPictureRendersItsAudioInFiveChunksAndTheCaptureMovesAcrossFileSystems) {
    ASSERT_TRUE(host->setSampleRate(44100.0).ok());
    keepListed();
    editor->armExport(3);
    editor->startVideoWorker();
    ASSERT_TRUE(paintUntil(4));
    editor->armExport(0);  // the worker ends after the picture it is on
    editor->stopVideoWorker();
    {
        std::lock_guard<std::mutex> l(record.lock);
        ASSERT_GE(record.pictures.size(), 4u);
        for (int frames : record.pictures) EXPECT_EQ(frames, 735);
        for (int frames : record.chunks) EXPECT_EQ(frames, 147);
        EXPECT_TRUE(record.stopped);
        EXPECT_EQ(record.path, engine().userPath() + ".mp4");
    }
    // Offered, and moved to a file system of its own (/dev/shm): it arrives whole.
    const std::string capture = engine().userPath() + ".mp4";
    const std::string before = readFile(capture);
    fs::permissions(capture, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    char shm[] = "/dev/shm/qv-video-XXXXXX";
    if (!mkdtemp(shm)) GTEST_SKIP() << "no /dev/shm here";
    const std::string target = std::string(shm) + "/clip.mp4";
    desktop.files = {target};
    editor->exportVideo(capture);
    EXPECT_EQ(status(), "Exporting... complete.");
    EXPECT_EQ(readFile(target), before);
    // With the permissions it had, not those of the private file the copy was made in.
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(fs::exists(capture));
    fs::remove_all(shm);
}

TEST_F(PerformanceTest, AtARateSixtyDoesNotDivideThePicturesAudioAddsUpToTheFilesBlocks) {
    // 22050 / 60 = 367.5: a fixed 367 frames a picture would leave the file's 368-frame blocks
    // one frame of silence short, every second picture.
    ASSERT_TRUE(host->setSampleRate(22050.0).ok());
    keepListed();
    editor->armExport(3);
    editor->startVideoWorker();
    ASSERT_TRUE(paintUntil(6));
    editor->armExport(0);
    editor->stopVideoWorker();
    std::lock_guard<std::mutex> l(record.lock);
    ASSERT_GE(record.pictures.size(), 6u);
    std::int64_t sum = 0;
    for (std::size_t n = 0; n < record.pictures.size(); ++n) {
        sum += record.pictures[n];
        EXPECT_EQ(sum, static_cast<std::int64_t>(n + 1) * 22050 / 60) << "picture " << n;
    }
}

TEST_F(PerformanceTest, ACancelledVideoExportDeletesTheCaptureAndAFailedMoveIsOfferedAgain) {
    const std::string capture = file("capture.mp4");
    std::ofstream(capture) << "picture";
    // The first choice cannot be written; the second is cancelled.
    desktop.files = {file("no-such-folder/clip.mp4"), ""};
    desktop.answers = {MessageBoxAnswer::kOk};
    editor->exportVideo(capture);
    ASSERT_EQ(desktop.dialogs.size(), 2u);
    EXPECT_EQ(desktop.boxes.at(0), "ERROR: File could not be saved.\nCheck location and file permissions and try again.");
    EXPECT_EQ(status(), "Export... cancelled.");
    EXPECT_FALSE(fs::exists(capture));
}

TEST_F(PerformanceTest, ClosingTheEditorMidExportEndsTheWorkerAndAnUnpaintedPictureEndsIt) {
    ASSERT_TRUE(host->setSampleRate(44100.0).ok());
    keepListed();
    editor->armExport(3);
    editor->startVideoWorker();
    ASSERT_TRUE(paintUntil(1));
    // Nobody paints any more; close does not wait for a paint (a hang shows as a join that
    // never returns), disarms the capture and removes its partial file.
    editor->close();
    EXPECT_FALSE(editor->videoRunning.load());
    EXPECT_EQ(engine().captureMode(), 0);
    EXPECT_FALSE(fs::exists(engine().userPath() + ".mp4"));
    // Left alone without paints, the worker gives up by itself; the user-interface thread says so
    // once it has joined it.
    editor->armExport(3);
    editor->startVideoWorker();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (editor->videoRunning.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(editor->videoRunning.load());
    // A failed export offers nothing.
    editor->finishVideoExport();
    EXPECT_EQ(status(), "Exporting... failed.");
    EXPECT_TRUE(desktop.dialogs.empty());
    EXPECT_EQ(engine().captureMode(), 0);
}

TEST_F(PerformanceTest, WithoutAnEncoderTheCaptureFailsWithItsStatusLine) {
    DirectX::setCaptureFactory(nullptr);
    keepListed();
    editor->armExport(3);
    editor->startVideoWorker();
    editor->stopVideoWorker();
    EXPECT_EQ(status(), "Exporting... failed: no video encoder is available.");
    EXPECT_EQ(editor->videoFrames.load(), 0);
}

// The commands a person uses: with video armed, a play starts the worker and Stop ends it,
// offers the capture and disarms; unarmed, playing captures nothing.
TEST_F(PerformanceTest, PlayStartsTheArmedWorkerAndStopOffersTheCaptureAndDisarms) {
    ASSERT_TRUE(host->setSampleRate(44100.0).ok());
    PanelSeam panel(editor, "Pattern Editor");
    editor->focusedView = &panel;
    const std::string capture = engine().userPath() + ".mp4";
    struct Case {
        int play;
        const char* name;
    };
    for (const Case c : {Case{8, "PlayPattern"}, Case{6, "PlaySong"}, Case{9, "PlayFromCursor"}}) {
        SCOPED_TRACE(c.name);
        desktop.dialogs.clear();
        ASSERT_TRUE(editor->doCommand(c.play));
        EXPECT_FALSE(editor->videoRunning.load());
        ASSERT_TRUE(editor->doCommand(10));  // Stop
        EXPECT_TRUE(desktop.dialogs.empty());

        editor->armExport(3);
        ASSERT_TRUE(editor->doCommand(c.play));
        EXPECT_TRUE(editor->videoRunning.load());
        ASSERT_TRUE(paintUntil(2));
        EXPECT_TRUE(engine().isPlaying());
        const std::string captured = readFile(capture);
        const std::string target = file(std::string(c.name) + ".mp4");
        desktop.files = {target};
        ASSERT_TRUE(editor->doCommand(10));  // Stop
        EXPECT_FALSE(editor->videoRunning.load());
        EXPECT_FALSE(engine().isPlaying());
        ASSERT_EQ(desktop.dialogs.size(), 1u);
        EXPECT_EQ(desktop.dialogs[0].title, "Export video...");
        EXPECT_EQ(status(), "Exporting... complete.");
        EXPECT_EQ(readFile(target), captured);
        EXPECT_FALSE(fs::exists(capture));
        EXPECT_EQ(engine().captureMode(), 0);
        std::lock_guard<std::mutex> l(record.lock);
        EXPECT_TRUE(record.stopped);
        EXPECT_GE(record.grabbed, 2);
        record.stopped = false;
        record.grabbed = 0;
    }
    editor->focusedView = nullptr;
}

// A set list on the test's clock, stepped as each update steps it.
class SetListTest : public DocumentsTest {
protected:
    void SetUp() override {
        DocumentsTest::SetUp();
        editor->setListClock = [this] { return now; };
        // Playback starts only from a focused view.
        panel = std::make_unique<PanelSeam>(editor, "Pattern Editor");
        editor->focusedView = panel.get();
    }
    void TearDown() override {
        if (editor) editor->focusedView = nullptr;
        DocumentsTest::TearDown();
        panel.reset();
    }
    // Steps every 0.1 s for `seconds` (counted in tenths, so the clock stays exact).
    void run(double seconds) {
        for (int n = static_cast<int>(seconds * 10.0 + 0.5); n > 0; --n) {
            ++tenths;
            now = 500.0 + tenths / 10.0;
            editor->stepSetList();
        }
    }
    int tenths = 0;
    double now = 500.0;
    std::unique_ptr<PanelSeam> panel;
};

TEST_F(SetListTest, TheTwoSongListRunsCardLoadActionsPlayAndStopAndAFailingSongEndsIt) {
    // A tempo of this test's own: a plug-in made after another in the same process starts with
    // the song the other left (tempo 101 after the file tests), and the load must show.
    writeSong(file("a.zq"), 111);
    ASSERT_NE(engine().module->tempo, 111.0);
    std::ofstream(file("show.mpl")) << "<playlist>\n"
                                       " <file path=\"a.zq\" caption=\"First\" tagline=\"Opening\" colour=\"2\">\n"
                                       "  <action time=\"0\" command=\"BaseOctaveUp\"/>\n"
                                       "  <action time=\"0\" command=\"Quit\"/>\n"
                                       "  <action time=\"45.5\" command=\"Stop\"/>\n"
                                       " </file>\n"
                                       " <file path=\"missing.zq\"/>\n"
                                       "</playlist>\n";
    ASSERT_TRUE(editor->load(file("show.mpl").c_str(), false));
    editor->stepSetList();
    EXPECT_TRUE(editor->splashVisible());
    EXPECT_EQ(editor->splash().getCaption(), "First");
    EXPECT_EQ(editor->splash().getText(), "Opening");
    EXPECT_EQ(editor->splash().getColour(), PlaylistDocument::kCardColours[2]);
    run(1.5);
    EXPECT_NE(engine().module->tempo, 111.0);
    run(1.0);
    EXPECT_EQ(engine().module->tempo, 111.0);       // loaded 2 s after the card
    EXPECT_EQ(editor->setList.entries.size(), 2u);  // a set list's song keeps the list
    const int octave = editor->baseOctave;
    const int refused = editor->refusedActions;
    run(16.0);
    EXPECT_TRUE(editor->splashVisible());
    EXPECT_EQ(editor->baseOctave, octave);
    run(1.0);
    EXPECT_FALSE(editor->splashVisible());  // 17 s after the load the card goes, the time-0 actions run
    EXPECT_EQ(editor->baseOctave, octave + 1);
    EXPECT_EQ(editor->refusedActions, refused + 1);  // a list never quits the program
    EXPECT_FALSE(engine().isPlaying());
    run(2.0);
    EXPECT_TRUE(engine().isPlaying());  // 2 s later playback starts
    run(44.5);
    EXPECT_TRUE(engine().isPlaying());
    run(1.5);
    EXPECT_FALSE(engine().isPlaying());  // Stop at 45.5 s
    EXPECT_TRUE(editor->setList.entries.empty());  // and Stop empties the list
}

TEST_F(SetListTest, ASongThatCannotBeLoadedEndsTheListWithAnError) {
    writeSong(file("a.zq"), 101);
    std::ofstream(file("show.mpl")) << "<playlist>\n <file path=\"a.zq\"/>\n <file path=\"missing.zq\"/>\n</playlist>\n";
    ASSERT_TRUE(editor->load(file("show.mpl").c_str(), false));
    editor->stepSetList();
    run(21.5);
    ASSERT_TRUE(engine().isPlaying());
    // PlaySong moves on to the next song, which cannot be loaded.
    EXPECT_TRUE(editor->doCommand(6));
    run(3.0);
    EXPECT_EQ(newestLine(), "ERROR: Loading '" + file("missing.zq") + "' failed.");
    EXPECT_TRUE(editor->setList.entries.empty());
    EXPECT_EQ(engine().module->tempo, 101.0);
}

TEST_F(SetListTest, AfterTheLastSongTheListHoldsPlaybackUntilStopEmptiesIt) {
    writeSong(file("a.zq"), 101);
    std::ofstream(file("one.mpl")) << "<playlist>\n <file path=\"a.zq\"/>\n</playlist>\n";
    ASSERT_TRUE(editor->load(file("one.mpl").c_str(), false));
    editor->stepSetList();
    run(21.5);
    ASSERT_TRUE(engine().isPlaying());
    engine().stop();  // the song's end
    run(5.0);
    // Past the last song every step stops playback, until Stop empties the list.
    EXPECT_FALSE(editor->setList.entries.empty());
    editor->playFrom(-1, 0);
    run(0.5);
    EXPECT_FALSE(engine().isPlaying());
    EXPECT_TRUE(editor->doCommand(10));
    EXPECT_TRUE(editor->setList.entries.empty());
    editor->playFrom(-1, 0);
    run(3.0);
    EXPECT_TRUE(engine().isPlaying());
}

}  // namespace
}  // namespace TQ::test
