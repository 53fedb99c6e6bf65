// The recorder's conversion, its bounded audio buffer and the files it writes, read back with
// ffprobe, ffmpeg and sox.
#include "platform/media/Capture.h"
#include "tests/platform/media/MediaTestSupport.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace TQ::test {
namespace {

using DirectX::Capture;

// Whether the process has a codec library mapped.
bool codecsMapped() { return runShell("grep -c libavcodec /proc/" + std::to_string(getpid()) + "/maps") != "0\n"; }

// A host that loads the library but never records loads no codec: FFmpeg's libraries come with
// the first recording. Run in a process of its own, as earlier tests of this one have loaded them.
TEST(CaptureLibraries, AreLoadedOnlyWhenTheFirstRecordingAsksForThem) {
    // The threadsafe style starts the test binary afresh for the child, where a plain fork would
    // inherit the libraries that earlier tests have mapped.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if no codec was mapped before the call, the encoders are
    // available, and a codec is mapped after it.
    EXPECT_EXIT(
        {
            const bool before = codecsMapped();
            const bool available = Media::encodersAvailable();
            std::exit(!before && available && codecsMapped() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The factor is 16384, so 2.0 would give 32768 and is held at 32767, while -2.0 gives -32768,
// which still fits. 1.9999 gives about 32766.4 and rounds to 32766. Inputs of 0.5 and 1.5 divided
// by 16384 land exactly on a half and must go away from zero, to 1 and 2. NaN of either sign
// becomes silence rather than an undefined conversion.
TEST(CaptureSample, ScalesByAQuarterOfFullScaleRoundsHalvesAwayAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        int out;
    } cases[] = {
        {1.0f, 16384},
        {-1.0f, -16384},
        {0.5f, 8192},
        {0.00003f, 0},
        {2.0f, 32767},
        {-2.0f, -32768},
        {1.9999f, 32766},
        {100.0f, 32767},
        {nan, 0},
        {-nan, 0},
        {inf, 32767},
        {-inf, -32768},
        {0.5f / 16384.0f, 1},
        {-0.5f / 16384.0f, -1},
        {1.5f / 16384.0f, 2},
        {0.0f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(DirectX::captureSample(c.in), c.out) << "input " << c.in;
}

TEST(CaptureSample, AMissingChannelGivesSilenceForEveryFrame) {
    const float left[3] = {1.0f, 1.0f, 1.0f};
    // Starts out non-zero so that the zeros found later must have been written: three frames of
    // two channels. The left channel is loud, yet it is silenced too when the right one is
    // missing.
    std::int16_t out[6] = {7, 7, 7, 7, 7, 7};
    DirectX::convertCaptureAudio(left, nullptr, 3, out);
    for (std::int16_t v : out) EXPECT_EQ(v, 0);
}

// The expected sizes follow from starting block n at n * rate / 60, rounded down. At 22050 the
// starts are 0, 367 and 735, so the first two blocks hold 367 and 368 frames.
TEST(CaptureBlocks, BlocksOfEveryRateStartAtTheirPictureSoNoRateDrifts) {
    struct Case {
        int rate;
        int first;
        int second;
    } cases[] = {{48000, 800, 800}, {44100, 735, 735}, {22050, 367, 368}, {8000, 133, 133}, {11025, 183, 184}};
    for (const Case& c : cases) {
        EXPECT_EQ(Media::blockFrames(0, c.rate), c.first) << c.rate;
        EXPECT_EQ(Media::blockFrames(1, c.rate), c.second) << c.rate;
        std::int64_t sum = 0;
        // Uneven blocks have to add up exactly. A fixed 367 frames at 22050 would give 220200
        // after 600 blocks, 300 short of ten seconds.
        for (int n = 0; n < 600; ++n) sum += Media::blockFrames(n, c.rate);
        EXPECT_EQ(sum, 10 * c.rate) << "ten seconds of blocks at " << c.rate;
        EXPECT_GE(Media::maxBlockFrames(c.rate), c.second);
    }
}

// Without a recording, whole-block audio and window grabs succeed and do nothing, so a host may
// call them at any time. The calls that work on the locked buffer report failure instead, and the
// time stays at 0.
TEST(CaptureRecorder, NothingIsWrittenBeforeStartOrAfterStop) {
    Capture capture;
    std::uint8_t* cursor = nullptr;
    EXPECT_TRUE(capture.writeAudio(nullptr, nullptr, 800));
    EXPECT_TRUE(capture.grabWindow(0));
    EXPECT_EQ(capture.lockAudioBuffer(), nullptr);
    EXPECT_FALSE(capture.writeAudioFrames(cursor, nullptr, nullptr, 1));
    EXPECT_FALSE(capture.writeAudioSample());
    EXPECT_EQ(capture.videoTime(), 0);
}

TEST(CaptureRecorder, TheBufferIsNeverWrittenPastAndAShortBlockIsSilentAfterIt) {
    ScratchFolder folder;
    Capture capture;
    ASSERT_TRUE(capture.start(folder / "bounded.mp4", 16, 16, 48000)) << capture.lastError();
    // Full of non-zero samples and longer than a block, so both an overrun and leftovers from an
    // earlier block would show.
    std::vector<float> loud(2000, 1.0f);
    std::uint8_t* begin = capture.lockAudioBuffer();
    ASSERT_NE(begin, nullptr);
    std::uint8_t* cursor = begin;
    EXPECT_TRUE(capture.writeAudioFrames(cursor, loud.data(), loud.data(), 500));
    // 500 more do not fit in 800: 300 are written, the cursor stops at the end.
    EXPECT_FALSE(capture.writeAudioFrames(cursor, loud.data(), loud.data(), 500));
    // A block at 48000 is 48000 / 60 = 800 frames, and a frame is two 16-bit samples, or 4 bytes.
    // The cursor is advanced by the calls themselves: 500 frames, then the 300 that still fit.
    EXPECT_EQ(cursor - begin, 800 * 4);
    EXPECT_FALSE(capture.writeAudioFrames(cursor, loud.data(), loud.data(), 1));
    // One frame beyond the end. A cursor outside the buffer has to be refused, not just one that
    // stands exactly at its end.
    std::uint8_t* outside = begin + 800 * 4 + 4;
    EXPECT_FALSE(capture.writeAudioFrames(outside, loud.data(), loud.data(), 1));
    EXPECT_TRUE(capture.writeAudioSample());
    // The next block starts silent: a caller that writes only part of it leaves no old samples.
    std::uint8_t* again = capture.lockAudioBuffer();
    // The same memory is handed out again, which is why it must be cleared: the block before
    // filled all of it with loud samples.
    ASSERT_EQ(again, begin);
    cursor = again;
    EXPECT_TRUE(capture.writeAudioFrames(cursor, loud.data(), loud.data(), 10));
    for (int i = 10 * 4; i < 800 * 4; ++i) ASSERT_EQ(again[i], 0) << "byte " << i;
    EXPECT_TRUE(capture.writeAudioSample());
    // writeAudio bounds its count the same way.
    EXPECT_TRUE(capture.writeAudio(loud.data(), loud.data(), 2000));
    // Three blocks were written, two through the locked buffer and one through writeAudio. The
    // 2000 frames offered there still count as a single block.
    EXPECT_EQ(capture.audioTime(), 3 * DirectX::captureFrameDuration);
    EXPECT_TRUE(capture.grabWindow(0));
    EXPECT_TRUE(capture.grabWindow(0));
    // Each grab moves the time on by 166666, even with a window of 0, and two make 333332.
    EXPECT_EQ(capture.videoTime(), 333332);
    EXPECT_TRUE(capture.stop());
}

// A picture of w x h: the left half red, the right half blue, or all green.
std::vector<std::uint8_t> picture(int w, int h, bool green) {
    // Zero filled, so the loops set just one colour byte per pixel and the fourth byte stays 0.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are packed without padding, hence the stride of width * 4 passed to
            // writePicture. The bytes run blue, green, red, so index 2 is red and index 0 is blue.
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            if (green) px[1] = 255;
            else if (x < w / 2) px[2] = 255;
            else px[0] = 255;
        }
    return p;
}

// The first four values go into the recorder, the last three are what the file must report. Odd
// sizes grow to the next even one, as yuv420p halves the colour planes: 321 x 241 becomes 322 x
// 242. The rates 8000, 44100 and 48000 are kept, while 50000 and 192000 come out as 48000.
struct FileCase {
    int width, height, rate, pictures;
    int fileWidth, fileHeight, fileRate;
};

TEST(CaptureRecorder, FilesHoldH264At60AndAacStereoAtTheKeptOrResampledRate) {
    const FileCase cases[] = {
        {321, 241, 48000, 120, 322, 242, 48000}, {64, 32, 44100, 30, 64, 32, 44100}, {17, 9, 192000, 30, 18, 10, 48000},
        {16, 16, 8000, 30, 16, 16, 8000},        {16, 16, 50000, 30, 16, 16, 48000},
    };
    ScratchFolder folder;
    for (const FileCase& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        // The rates in the table all differ, so no case overwrites another's file.
        const std::string file = folder / ("case" + std::to_string(c.rate) + ".mp4");
        Capture capture;
        ASSERT_TRUE(capture.start(file, c.width, c.height, c.rate)) << capture.lastError();
        const int n = capture.blockFrames();
        std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
        const auto red = picture(c.width, c.height, false);
        const auto green = picture(c.width, c.height, true);
        // Counts on across blocks so that the sine has no jump in phase where one block meets the
        // next, which would disturb the frequency measured below.
        std::int64_t sample = 0;
        for (int i = 0; i < c.pictures; ++i) {
            for (int k = 0; k < n; ++k, ++sample)
                left[k] = right[k] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * sample / c.rate));
            ASSERT_TRUE(capture.writeAudio(left.data(), right.data(), n));
            ASSERT_TRUE(capture.writePicture(i < c.pictures / 2 ? red.data() : green.data(), c.width * 4));
        }
        // The file can only be probed once stop has completed it.
        ASSERT_TRUE(capture.stop()) << capture.lastError();
        auto p = probe(file);
        EXPECT_EQ(p["stream0.codec_name"], "h264");
        EXPECT_EQ(p["stream0.pix_fmt"], "yuv420p");
        EXPECT_EQ(p["stream0.width"], std::to_string(c.fileWidth));
        EXPECT_EQ(p["stream0.height"], std::to_string(c.fileHeight));
        EXPECT_EQ(p["stream0.r_frame_rate"], "60/1");
        EXPECT_EQ(p["stream1.codec_name"], "aac");
        EXPECT_EQ(p["stream1.sample_rate"], std::to_string(c.fileRate));
        EXPECT_EQ(p["stream1.channels"], "2");
        const double seconds = c.pictures / 60.0;
        // 120 pictures last 2 seconds and 30 last half a second. One picture of slack is allowed,
        // plus a little for the rounding of the printed durations.
        EXPECT_NEAR(std::atof(p["stream0.duration"].c_str()), seconds, 1.0 / 60 + 1e-6);
        EXPECT_NEAR(std::atof(p["stream1.duration"].c_str()), seconds, 1.0 / 60 + 1e-6);
        // Only the first case, with 120 pictures, goes on to have its sound and pictures decoded.
        if (c.pictures < 120) continue;
        // The sound: 0.5 is a quarter of full scale (-12 dBFS) at 440 Hz.
        const std::string wav = folder / "sound.wav";
        int status = -1;
        runShell("ffmpeg -v error -y -i '" + file + "' -vn '" + wav + "'", &status);
        ASSERT_EQ(status, 0);
        const double peak = soxStat(wav, "Maximum amplitude");
        // 20 * log10(0.25) is -12.04; the half decibel of slack is there because AAC is lossy.
        EXPECT_NEAR(20 * std::log10(peak), -12.04, 0.5);
        EXPECT_NEAR(soxStat(wav, "Rough   frequency"), 440.0, 2.0);
        // The pictures: red and blue halves first, green from the middle on.
        for (int frame : {0, c.pictures / 2}) {
            const std::string png = folder / ("frame" + std::to_string(frame) + ".png");
            // The comma inside eq() is escaped because ffmpeg would otherwise take it as the start
            // of the next filter.
            runShell("ffmpeg -v error -y -i '" + file + "' -vf 'select=eq(n\\," + std::to_string(frame) +
                         ")' -frames:v 1 '" + png + "'",
                     &status);
            ASSERT_EQ(status, 0);
            if (frame == 0) {
                // Sampled at a quarter and three quarters of the width, well away from the border
                // at column 160, where the coarser colour planes blend red and blue. The tolerance
                // of 8 covers the lossy coding.
                EXPECT_TRUE(near(pixelAt(png, c.width / 4, c.height / 2), 255, 0, 0, 8));
                EXPECT_TRUE(near(pixelAt(png, 3 * c.width / 4, c.height / 2), 0, 0, 255, 8));
            } else {
                EXPECT_TRUE(near(pixelAt(png, c.width / 2, c.height / 2), 0, 255, 0, 8));
            }
        }
    }
}

TEST(CaptureRecorder, AFailedOrAbandonedRecordingLeavesTheOlderFileAndNoOtherBehind) {
    ScratchFolder folder;
    const std::string file = folder / "Quorvenda.mp4";
    { std::ofstream(file) << "older"; }
    {
        Capture missing;
        EXPECT_FALSE(missing.start(folder / "no-such-folder/x.mp4", 16, 16, 48000));
        EXPECT_FALSE(missing.lastError().empty());
        Capture bad;
        // A width of 0 and a rate just under the accepted 8000 are both refused. They name the
        // existing file, so the check further down also shows that a refused start leaves it
        // alone.
        EXPECT_FALSE(bad.start(file, 0, 16, 48000));
        EXPECT_FALSE(bad.start(file, 16, 16, 7999));
    }
    {
        // Goes out of scope without stop, after a block has been written, so its destructor has to
        // discard the unfinished recording.
        Capture abandoned;
        ASSERT_TRUE(abandoned.start(file, 16, 16, 48000));
        EXPECT_TRUE(abandoned.writeAudio(nullptr, nullptr, 800));
    }
    EXPECT_EQ(runShell("cat '" + file + "'"), "older");
    // The listing must hold this one name only, which also rules out a temporary file left by any
    // of the attempts above.
    EXPECT_EQ(folder.listing(), "Quorvenda.mp4\n");
    // A finished one replaces it.
    Capture capture;
    ASSERT_TRUE(capture.start(file, 16, 16, 48000));
    EXPECT_TRUE(capture.writeAudio(nullptr, nullptr, 800));
    EXPECT_TRUE(capture.grabWindow(0));
    EXPECT_TRUE(capture.stop());
    EXPECT_EQ(probe(file)["stream0.codec_name"], "h264");
    // Still a single name: the finished recording took the older file's place and left nothing
    // beside it.
    EXPECT_EQ(folder.listing(), "Quorvenda.mp4\n");
}

}  // namespace
}  // namespace TQ::test
