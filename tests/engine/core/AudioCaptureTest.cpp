// The raw capture: which modes open and close the file, what it holds after pattern playback
// (read back with sox), failures that are logged, and modes switched from another thread
// while blocks run.
#include "engine/core/AudioCapture.h"
#include "engine/core/Engine.h"
#include "engine/support/Log.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TQ {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own under the build folder.
fs::path folderFor(const char* name) {
    // The process id in the name keeps test runs that go on at the same time apart. What an
    // earlier process of the same id left is deleted first, so asking twice for one name within a
    // process empties the first folder.
    fs::path folder = fs::path(QV_TEST_BUILD_DIR) / "capture" / (name + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<float> floatsIn(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Without an error code argument `file_size` throws when the file is missing, so a capture
    // that was never opened fails the test here. The division drops trailing bytes that make no
    // whole float.
    std::vector<float> values(fs::file_size(file) / sizeof(float));
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

// A sine playing on pattern 0 at 48 kHz whose capture goes into the test's folder.
struct CaptureRig {
    // The path given to the engine is a file name's beginning, not a folder: the capture ends up
    // in `Quorvenda.export` beside it, which is where `file()` looks.
    explicit CaptureRig(const char* name) : rig(48000.0f), folder(folderFor(name)) {
        test::makeSine(rig.song(), 1, 100, 20, 48000.0);
        test::note(rig.song(), 0, 60);
        rig.engine.settleMasterLevels();
        rig.engine.setUserPath((folder / "Quorvenda").string());
    }
    fs::path file() const { return folder / "Quorvenda.export"; }
    test::SongRig rig;
    fs::path folder;
};

TEST(AudioCapture, ModeOneOpensOnceZeroClosesOthersOnlyStore) {
    CaptureRig c("modes");
    Engine& engine = c.rig.engine;
    struct Step {
        int mode;
        bool open;
    };
    // Mode 2 stands here with both outcomes: it leaves an open file open after 1 and a closed one
    // closed after 0, so the result depends on the mode before it.
    const Step steps[] = {{1, true}, {1, true}, {2, true}, {0, false}, {2, false}, {3, false}, {1, true}, {0, false}};
    for (const Step& s : steps) {
        engine.setCaptureMode(s.mode);
        EXPECT_EQ(engine.master().capture()->isOpen(), s.open) << s.mode;
        EXPECT_EQ(engine.captureMode(), s.mode);
    }
    // A second mode 1 while open does not truncate what the first captured.
    engine.setCaptureMode(1);
    // One frame with opposite signs shows the order in the file, left before right. Both values
    // are exact in binary, so they can be compared for equality.
    const float frame[2] = {0.25f, -0.25f};
    engine.master().capture()->push(&frame[0], &frame[1], 1);
    engine.setCaptureMode(1);
    // Closing comes before reading, so that the frame pushed above is in the file. Had the second
    // mode 1 opened the file anew, it would now be empty.
    engine.setCaptureMode(0);
    EXPECT_EQ(floatsIn(c.file()), (std::vector<float>{0.25f, -0.25f}));
}

TEST(AudioCapture, PatternPlaybackIsCapturedFrameForFrameAndSoxReadsIt) {
    CaptureRig c("playback");
    Engine& engine = c.rig.engine;
    ASSERT_TRUE(engine.playPattern(0, 0, 0));
    // Capturing starts before the first block runs, so frame 0 of the file is frame 0 of what the
    // rig collects and the two can be compared index by index below.
    engine.setCaptureMode(1);
    constexpr int kBlocks = 25;
    constexpr int kBlock = 480;
    c.rig.run(kBlocks * kBlock, kBlock);
    engine.setCaptureMode(0);
    engine.stop();

    const std::vector<float> file = floatsIn(c.file());
    // 25 blocks of 480 frames are 12000 frames, and with two interleaved channels 24000 floats.
    ASSERT_EQ(file.size(), 2u * kBlocks * kBlock);
    // Without this check a silent run would pass, since zeros equal zeros in the comparison that
    // follows.
    ASSERT_GT(test::peakOf(c.rig.left, 0, c.rig.left.size()), 0.1f) << "the sine sounded";
    for (std::size_t i = 0; i < c.rig.left.size(); ++i) {
        ASSERT_EQ(file[2 * i], c.rig.left[i]) << i;
        ASSERT_EQ(file[2 * i + 1], c.rig.right[i]) << i;
    }

    // The file has no header, so type, channels and rate are given on the command line. `stat`
    // reports on stderr, hence the redirection. If sox cannot be started, the shell's message
    // lands in the report and is shown by the assertion.
    const std::string command = "sox -t f32 -c 2 -r 48000 '" + c.file().string() + "' -n stat 2>&1";
    std::string report;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p)) report += line;
        pclose(p);
    }
    const std::size_t at = report.find("Samples read:");
    ASSERT_NE(at, std::string::npos) << report;
    // 13 is the length of "Samples read:", and `stol` skips the blanks after it. sox counts the
    // samples of both channels, so 24000 are expected for 12000 frames.
    EXPECT_EQ(std::stol(report.substr(at + 13)), 2L * kBlocks * kBlock) << report;
}

TEST(AudioCapture, NothingIsCapturedWhileIdleOrStopped) {
    CaptureRig c("idle");
    c.rig.engine.setCaptureMode(1);
    // No play call comes before these blocks. The file exists because mode 1 opened it, but it
    // must stay at 0 bytes.
    c.rig.run(960, 480);
    c.rig.engine.setCaptureMode(0);
    EXPECT_EQ(fs::file_size(c.file()), 0u);
}

TEST(AudioCapture, AFailedOpenLeavesNoFileAndIsLogged) {
    CaptureRig c("failed");
    Engine& engine = c.rig.engine;
    // The folder `missing` is never created, so the open has to fail, and the failure must not
    // create the folder either.
    engine.setUserPath((c.folder / "missing" / "Quorvenda").string());
    engine.setCaptureMode(1);
    EXPECT_FALSE(engine.master().capture()->isOpen());
    EXPECT_FALSE(fs::exists(c.folder / "missing"));
    Log::Reader log(engine.services()->log);
    ASSERT_GT(log.stored(), 0);
    EXPECT_NE(std::strstr(log.line(0), "Capture file"), nullptr) << log.line(0);
}

TEST(AudioCapture, FramesThatFindTheRingFullAreCountedNotWaitedFor) {
    AudioCapture capture;
    const fs::path folder = folderFor("full");
    ASSERT_TRUE(capture.open((folder / "out").string()));
    // The block goes in as both left and right, so N frames offer 2N floats to a ring of N. At
    // best half of the frames fit, which gives the lower bound for the lost ones.
    std::vector<float> block(AudioCapture::kRingFloats, 0.5f);
    // Pushed faster than any writer drains: whatever does not fit is lost, the rest written.
    capture.push(block.data(), block.data(), static_cast<int>(block.size()));
    const std::uint64_t lost = capture.lostFrames();
    EXPECT_GE(lost, block.size() / 2);
    // The file size is exact only after closing, when the frames still in the ring have been
    // written. Each frame takes two floats, 8 bytes.
    capture.close();
    EXPECT_EQ(fs::file_size(folder / "out"), (block.size() - lost) * 2 * sizeof(float));
}

// Modes switched by another thread while blocks capture: ThreadSanitizer checks the hand-over.
TEST(AudioCapture, ModesSwitchedFromAnotherThreadWhileBlocksRun) {
    CaptureRig c("threads");
    Engine& engine = c.rig.engine;
    ASSERT_TRUE(engine.playPattern(0, 0, 0));
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        // Even steps open and odd ones close, so the last step, 39, leaves the capture closed.
        for (int i = 0; i < 40; ++i) {
            engine.setCaptureMode(i % 2 == 0 ? 1 : 0);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        done = true;
    });
    while (!done.load()) ASSERT_EQ(engine.processBlock(256), Engine::kBlockDone);
    switcher.join();
    engine.setCaptureMode(0);
    // A remainder of 8 bytes would mean that a close fell between a left sample and its right one.
    EXPECT_EQ(fs::file_size(c.file()) % (2 * sizeof(float)), 0u) << "whole frames only";
}

}  // namespace
}  // namespace TQ
