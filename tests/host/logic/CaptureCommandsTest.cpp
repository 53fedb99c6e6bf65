// Capture mode's command loop over a recorder in memory: what each byte does, what reaches the
// controller, and that every way out finishes the file once.
#include "host/CaptureMode.h"
#include "tests/host/logic/MemoryCapture.h"

#include <gtest/gtest.h>

#include <limits>

namespace TQ::test {
namespace {

// Feeds the capture command loop a scripted string and compares what it traced, acknowledged and
// returned with what the recorder counted. The streams are lambdas over one Outcome, so a whole
// session runs without a pipe. Each test must start the recorder before calling run, which takes
// the rate from it; an unstarted MemoryCapture counts no blocks or pictures.
struct Outcome {
    std::string trace, acknowledged;
    int status = -1;
};

// failAckAt is how many acknowledgements succeed before the controller refuses; the default, npos,
// is never reached.
Outcome run(MemoryCapture& capture, const std::string& input, const float* block, std::size_t floats,
            std::size_t failAckAt = std::string::npos) {
    Outcome r;
    std::size_t next = 0;
    Host::CaptureStreams streams;
    // The cast keeps a byte such as 0xFF at 255, distinct from the -1 that means end of input.
    streams.readByte = [&] { return next < input.size() ? static_cast<unsigned char>(input[next++]) : -1; };
    streams.acknowledge = [&](char c) {
        // A refused byte is not recorded, so the size stays put and any later acknowledgement
        // would fail too.
        if (r.acknowledged.size() == failAckAt) return false;
        r.acknowledged += c;
        return true;
    };
    streams.trace = [&](char c) { r.trace += c; };
    r.status =
        Host::runCaptureCommands(capture, block, floats, static_cast<std::uint32_t>(capture.rate), 0x1A2B, streams);
    return r;
}

TEST(CaptureCommands, EachCommandIsTracedAndAcknowledgedAndEveryEndFinishesTheFileOnce) {
    // A lower-case letter in the trace is a command read, its capital the acknowledgement that got
    // through. In "avav" with two allowed, the third command still writes its block but leaves no
    // 'A', and the last 'v' is never read.
    struct Case {
        const char* input;
        std::size_t failAckAt;
        bool saves;
        const char* trace;
        const char* acknowledged;
        int blocks, pictures, status;
    } cases[] = {
        {"aaavq", std::string::npos, true, "aAaAaAvVqQ", "AAAVQ", 3, 1, 0},
        {"a\nv\r\nxq", std::string::npos, true, "aAvVqQ", "AVQ", 1, 1, 0},
        {"aa", std::string::npos, true, "aAaA", "AA", 2, 0, 0},  // the end of input
        {"", std::string::npos, true, "", "", 0, 0, 0},
        {"qav", std::string::npos, true, "qQ", "Q", 0, 0, 0},     // nothing is read after 'q'
        {"avav", 2, true, "aAvVa", "AV", 2, 1, 0},                // the controller stopped reading
        {"aq", std::string::npos, false, "aAqQ", "AQ", 1, 0, 1},  // the file could not be saved
        {"a", std::string::npos, false, "aA", "A", 1, 0, 1},
    };
    // One 60th of a second at 48000 Hz: 800 floats for each of two channels.
    std::vector<float> block(1600, 0.25f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        MemoryCapture capture;
        capture.saves = c.saves;
        ASSERT_TRUE(capture.startForWindow("x.mp4", 0x1A2B, 48000));
        const Outcome r = run(capture, c.input, block.data(), block.size(), c.failAckAt);
        EXPECT_EQ(r.trace, c.trace);
        EXPECT_EQ(r.acknowledged, c.acknowledged);
        EXPECT_EQ(capture.blocks, c.blocks);
        EXPECT_EQ(capture.pictures, c.pictures);
        EXPECT_EQ(capture.stops, 1);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(CaptureCommands, AudioComesFromTheBlockLeftThenRightAndNeverFromPastItsEnd) {
    struct Case {
        int rate;
        std::size_t floats;  // of the block; 0: no block
        bool heard;
    } cases[] = {{48000, 1600, true}, {44100, 1470, true}, {48000, 1599, false}, {48000, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const int n = c.rate / 60;
        // The spare float keeps data() non-null and index 0 valid; run is told only c.floats.
        std::vector<float> block(c.floats + 1, 0.0f);
        for (int i = 0; i < n && static_cast<std::size_t>(n + i) < c.floats; ++i) {
            block[static_cast<std::size_t>(i)] = 0.5f;
            block[static_cast<std::size_t>(n + i)] = std::numeric_limits<float>::quiet_NaN();
        }
        // A full block ends in 4.0. The 1599-float block has no index 1599, so the loud value goes
        // first, where any use of the short block would be heard.
        if (c.floats >= 2) block[static_cast<std::size_t>(2 * n - 1) < c.floats ? 2 * n - 1 : 0] = 4.0f;
        MemoryCapture capture;
        ASSERT_TRUE(capture.startForWindow("x.mp4", 0, c.rate));
        run(capture, "a", c.floats ? block.data() : nullptr, c.floats);
        ASSERT_EQ(capture.samples.size(), static_cast<std::size_t>(2 * n));
        // Samples interleave left and right: 0 is the first left, 1 the first right, 2n - 1 the
        // last right.
        EXPECT_EQ(capture.samples[0], c.heard ? 8192 : 0);
        EXPECT_EQ(capture.samples[1], 0) << "NaN is silence";
        EXPECT_EQ(capture.samples[static_cast<std::size_t>(2 * n - 1)], c.heard ? 32767 : 0) << "4.0 saturates";
    }
}

}  // namespace
}  // namespace TQ::test
