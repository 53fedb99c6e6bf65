/*
 * Builds WAV images in memory, feeds them to SampleData::readWav and compares the decoded frames,
 * fields and messages with hand-computed values; the last tests go the other way through saveWav.
 * Two conventions run through the expectations. Integer full scale maps to 0.5 rather than 1.0,
 * and a loaded sample has one silent frame more than the file holds. A typical test writes header
 * and chunks with WavBuilder, calls close, copies the bytes into a FileBuffer and reads that.
 */
#include "engine/instruments/SampleData.h"
#include "tests/engine/instruments/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace TQ {
namespace {

using test::MessageCollector;
using test::ScratchFolder;
using test::WavBuilder;

// The data size is declared before the samples are written, at two bytes each, so it has to match
// the count the loop appends.
WavBuilder mono16(const std::vector<std::int16_t>& values) {
    WavBuilder w;
    w.header(1, 1, 44100, 16).chunk("data", std::uint32_t(values.size() * 2));
    for (auto v : values) w.sample(v, 2);
    return w.close();
}

// Five stored samples give six frames. The divisor is 65536, twice the 16-bit magnitude, so -32768
// becomes -0.5 and 32767 stays just below 0.5.
TEST(WavReader, Mono16BitGainsASilentFrameAndScalesToHalfFullScale) {
    WavBuilder w = mono16({0, 32767, -32768, 1000, -1});
    FileBuffer image;
    w.into(image);
    SampleData s;
    ASSERT_TRUE(s.readWav(image, nullptr));
    EXPECT_EQ(s.frames, 6);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.bits, 16);
    EXPECT_EQ(s.sampleRate, 44100u);
    EXPECT_EQ(s.speed, 44100);
    EXPECT_EQ(s.pitch, 60);
    EXPECT_FLOAT_EQ(s.buffer.scale, 1.0f / 65536);
    EXPECT_EQ(s.buffer.capacity, 12u);
    EXPECT_FLOAT_EQ(s.buffer.channel[0][1], 32767.0f / 65536);
    EXPECT_FLOAT_EQ(s.buffer.channel[0][2], -0.5f);
    EXPECT_FLOAT_EQ(s.buffer.channel[0][5], 0.0f);
    // Checks beyond the last frame as well: index 5 is the added silent frame, and 6 to 11 are
    // spare capacity that must also be zero.
    for (std::uint32_t i = 5; i < s.buffer.capacity; ++i) EXPECT_EQ(s.buffer.channel[0][i], 0.0f);
    EXPECT_EQ(s.buffer.channel[0][-1], 0.0f);  // the lead value
    // The reader keeps the first 44 bytes of the file unchanged in the sample.
    EXPECT_EQ(std::memcmp(s.header, w.bytes.data(), 44), 0);
}

TEST(WavReader, EveryEncodingReadsToHalfFullScale) {
    struct Case {
        const char* name;
        std::uint16_t format, bits, blockAlign;
        std::vector<std::int64_t> stored;  // as written, one channel
        std::vector<float> expected;
    };
    // 8-bit data is unsigned with 128 as silence, so 0 gives (0 - 128) / 256 = -0.5. When 24 bits
    // sit in a 4-byte container, the value occupies the upper three bytes: 0x100 is the smallest
    // step and equals a 1 in packed 24-bit.
    const Case cases[] = {
        {"8-bit unsigned", 1, 8, 1, {0, 128, 255}, {-0.5f, 0.0f, 127.0f / 256}},
        {"24-bit", 1, 24, 3, {-8388608, 4194304, 1}, {-0.5f, 0.25f, 1.0f / 16777216}},
        {"24 bits in 4 bytes", 1, 24, 4, {std::int64_t(0x80000000), 0x40000000, 0x100}, {-0.5f, 0.25f, 1.0f / 16777216}},
        {"32-bit integer", 1, 32, 4, {std::int64_t(0x80000000), 0x40000000, 0}, {-0.5f, 0.25f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavBuilder w;
        // Block align is passed explicitly because bits alone cannot tell packed 24-bit samples
        // from those in four bytes.
        w.header(c.format, 1, 22050, c.bits, 16, c.blockAlign).chunk("data", std::uint32_t(c.stored.size() * c.blockAlign));
        for (auto v : c.stored) w.sample(std::int32_t(v), c.blockAlign);
        FileBuffer image;
        w.close().into(image);
        SampleData s;
        ASSERT_TRUE(s.readWav(image, nullptr));
        ASSERT_EQ(s.frames, std::int32_t(c.stored.size() + 1));
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(s.buffer.channel[0][i], c.expected[i]);
    }
    // 32-bit float, stereo: the floats are halved.
    WavBuilder w;
    // 16 bytes are two frames of two 4-byte floats. Values are interleaved, so 1.0 and -1.0 are
    // the left and right of frame 0. Halving a float is exact, hence the plain equality checks
    // below.
    w.header(3, 2, 48000, 32).chunk("data", 16);
    float values[4] = {1.0f, -1.0f, 0.25f, 0.5f};
    w.raw(values, sizeof values);
    FileBuffer image;
    w.close().into(image);
    SampleData s;
    ASSERT_TRUE(s.readWav(image, nullptr));
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.buffer.scale, 1.0f);
    EXPECT_EQ(s.buffer.channel[0][0], 0.5f);
    EXPECT_EQ(s.buffer.channel[1][0], -0.5f);
    EXPECT_EQ(s.buffer.channel[0][1], 0.125f);
    EXPECT_EQ(s.buffer.channel[1][1], 0.25f);
}

TEST(WavReader, SkipsPaddingAndForeignChunksAndReadsTheSamplerChunkAfterTheData) {
    WavBuilder w;
    w.header(1, 1, 44100, 16, 18);  // 18-byte format chunk with a zero extension size
    w.chunk("LIST", 5).tag("INFO").raw("x", 1).raw("\0", 1);  // odd size: pad byte follows
    w.chunk("data", 4).sample(100, 2).sample(-100, 2);
    // 36 bytes of fixed fields, 24 for one loop and 4 trailing bytes, which the reader has to
    // tolerate.
    w.chunk("smpl", 36 + 24 + 4);
    // The third value is the sample period, the fourth the unity note, the eighth the loop count,
    // and the ninth the size of the trailing bytes.
    w.u32(1).u32(2).u32(22675).u32(48).u32(0).u32(0).u32(0).u32(1).u32(4);
    w.u32(7).u32(0).u32(2).u32(6).u32(0).u32(0);
    w.u32(0xDEADBEEF);
    FileBuffer image;
    w.close().into(image);
    SampleData s;
    SamplerInfo info;
    ASSERT_TRUE(s.readWav(image, &info));
    EXPECT_EQ(s.frames, 3);
    EXPECT_FLOAT_EQ(s.buffer.channel[0][0], 100.0f / 65536);
    EXPECT_EQ(info.samplePeriod, 22675u);
    EXPECT_EQ(info.unityNote, 48u);
    ASSERT_EQ(info.loopCount, 1);
    ASSERT_TRUE(info.loops);
    EXPECT_EQ(info.loops[0].identifier, 7u);
    EXPECT_EQ(info.loops[0].start, 2u);
    // The loop end is reported as stored, although 6 lies beyond the three loaded frames; readWav
    // does not clip it.
    EXPECT_EQ(info.loops[0].end, 6u);
}

TEST(WavReader, ReadsTheJunkLayout) {
    WavBuilder w;
    // The 28-byte chunk pushes the format chunk from byte 12 to byte 12 + 8 + 28 = 48, so fixed
    // offsets for a plain header would miss it.
    w.tag("RIFF").u32(0).tag("WAVE").chunk("JUNK", 28);
    for (int i = 0; i < 28; ++i) w.raw("\0", 1);
    w.chunk("fmt ", 16).u16(1).u16(1).u32(8000).u32(16000).u16(2).u16(16);
    w.chunk("data", 2).sample(-2, 2);
    FileBuffer image;
    w.close().into(image);
    SampleData s;
    ASSERT_TRUE(s.readWav(image, nullptr));
    EXPECT_EQ(s.frames, 2);
    EXPECT_EQ(s.sampleRate, 8000u);
}

TEST(WavReader, RefusesWhatIsNoSample) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    auto build = [](std::uint16_t format, bool data, std::uint32_t dataSize) {
        WavBuilder w;
        w.header(format, 1, 8000, 16);
        // The two sample bytes are written even when the declared size is 0, so the empty case
        // tests the declared size and not the end of the file.
        if (data) w.chunk("data", dataSize).sample(1, 2);
        return w.close().bytes;
    };
    std::vector<std::uint8_t> notRiff = build(1, true, 2);
    notRiff[0] = 'X';
    std::vector<std::uint8_t> noFmt = build(1, true, 2);
    // Byte 12 is where the first chunk's tag starts, after RIFF, the size and WAVE.
    std::memcpy(noFmt.data() + 12, "fmX ", 4);
    const Case cases[] = {
        {"no RIFF", notRiff},
        {"no format chunk in place", noFmt},
        {"ADPCM", build(2, true, 2)},
        {"no data chunk", build(1, false, 0)},
        {"empty data chunk", build(1, true, 0)},
        {"too short", {'R', 'I', 'F', 'F'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuffer image;
        WavBuilder w;
        w.bytes = c.bytes;
        w.into(image);
        SampleData s;
        EXPECT_FALSE(s.readWav(image, nullptr));
    }
}

// Sizes and counts that the file does not back up: what is there is loaded, what a sample
// cannot hold is refused, and every case says so in one line.
TEST(WavReader, BrokenFilesLoadInPartOrAreRefusedWithAMessage) {
    // The frames field counts the added silent frame and is 0 for refused files; line is the
    // message prefix expected.
    struct Case {
        const char* name;
        WavBuilder wav;
        bool loads;
        std::int32_t frames;
        const char* line;
    };
    std::vector<Case> cases;
    {
        WavBuilder w;
        // Only 6 bytes follow the claimed size, so three samples load and the silent frame makes
        // four.
        w.header(1, 1, 8000, 16).chunk("data", 0xFFFFFFFF).sample(5, 2).sample(6, 2).sample(7, 2);
        cases.push_back({"data size 0xFFFFFFFF", w, true, 4, "WARNING: "});
    }
    {
        WavBuilder w;
        // Block align is given as 2, so the zero channel count is the fault under test.
        w.header(1, 0, 8000, 16, 16, 2).chunk("data", 4).sample(5, 2).sample(6, 2);
        cases.push_back({"0 channels", w, false, 0, "ERROR: "});
    }
    {
        WavBuilder w;
        w.header(1, 1, 8000, 4, 16, 1).chunk("data", 4).u32(0x12345678);
        cases.push_back({"4-bit", w, false, 0, "ERROR: "});
    }
    {
        WavBuilder w;
        w.header(1, 6, 8000, 16).chunk("data", 24);
        for (int i = 0; i < 12; ++i) w.sample(i, 2);
        cases.push_back({"6 channels", w, false, 0, "ERROR: "});
    }
    {
        WavBuilder w;
        w.header(1, 1, 8000, 16).chunk("data", 4).sample(5, 2).sample(6, 2);
        // The chunk has no room for a loop. In 32 bits, 2^31 loops of 24 bytes multiply to 0, so a
        // wrapped size would seem to fit. The note 50 must be dropped too, as the check for 60
        // below shows.
        w.chunk("smpl", 36).u32(0).u32(0).u32(0).u32(50).u32(0).u32(0).u32(0).u32(0x80000000).u32(0);
        cases.push_back({"loop count 2^31", w, true, 3, "WARNING: "});
    }
    {
        WavBuilder w;
        w.header(1, 2, 8000, 16).chunk("data", 400);
        for (int i = 0; i < 9; ++i) w.sample(i, 2);  // 4.5 frames of 100
        cases.push_back({"truncated data", w, true, 5, "WARNING: "});
    }
    {
        WavBuilder w;
        w.header(3, 1, 8000, 64).chunk("data", 8).u32(0).u32(0);
        cases.push_back({"64-bit float", w, false, 0, "ERROR: "});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the read so that it is listening when the message is issued.
        MessageCollector messages;
        FileBuffer image;
        c.wav.close().into(image);
        SampleData s;
        SamplerInfo info;
        EXPECT_EQ(s.readWav(image, &info), c.loads);
        EXPECT_EQ(s.frames, c.frames);
        EXPECT_TRUE(messages.has(c.line)) << (messages.lines.empty() ? "no message" : messages.lines[0]);
        EXPECT_EQ(info.loopCount, 0);  // a refused sampler chunk leaves a fresh record
        EXPECT_EQ(info.unityNote, 60u);
        if (c.loads) {
            EXPECT_EQ(s.buffer.channel[0][c.frames - 1], 0.0f);
        }
    }
}

// One byte is half a 16-bit sample: no whole frame, yet the load succeeds with the silent frame
// alone. The byte is nonzero, so using it would show up in the value check.
TEST(WavReader, DataWithoutAWholeFrameIsOneSilentFrameAndMissingDataIsNone) {
    WavBuilder part;
    part.header(1, 1, 8000, 16).chunk("data", 1).raw("\x7f", 1);
    FileBuffer image;
    part.close().into(image);
    SampleData s;
    ASSERT_TRUE(s.readWav(image, nullptr));
    EXPECT_EQ(s.frames, 1);
    EXPECT_EQ(s.buffer.channel[0][0], 0.0f);

    MessageCollector messages;
    WavBuilder none;
    none.header(1, 1, 8000, 16).chunk("data", 100);
    // The image and the sample are reused, so the read must fail even though the sample already
    // holds a successful load. A declared size with no bytes behind it is refused, but reported as
    // a warning.
    none.close().into(image);
    EXPECT_FALSE(s.readWav(image, nullptr));
    EXPECT_TRUE(messages.has("WARNING: "));
}

// Compares whole files byte by byte, so the header must match and the silent frame added on
// reading must not be written out.
TEST(WavWriter, SavesWhatItReadFrameForFrame) {
    ScratchFolder folder("WavWriterSaves");
    const struct {
        const char* name;
        std::uint16_t format, channels, bits;
    } cases[] = {{"8-bit", 1, 1, 8}, {"16-bit stereo", 1, 2, 16}, {"24-bit", 1, 1, 24}, {"32-bit", 1, 2, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WavBuilder w;
        const int width = c.bits / 8;
        const std::int64_t full = std::int64_t{1} << (c.bits - 1);
        // Covers zero, both extremes, the smallest steps and a middle value; for 16 bits these are
        // 0, 32767, -32768, 1, -1 and 8192. At 32 bits, 2^31 - 1 rounds to 2^31 as a float and
        // only comes back if the writer limits it.
        std::vector<std::int64_t> values = {0, full - 1, -full, 1, -1, full / 4};
        // 8-bit samples are unsigned, so the signed set above does not apply.
        if (c.bits == 8) values = {0, 255, 128, 1, 127, 200};
        w.header(c.format, c.channels, 44100, c.bits).chunk("data", std::uint32_t(values.size() * width));
        for (auto v : values) w.sample(std::int32_t(v), width);
        w.close();
        FileBuffer image;
        w.into(image);
        SampleData s;
        ASSERT_TRUE(s.readWav(image, nullptr));
        std::string path = folder.file("out.wav");
        ASSERT_TRUE(s.saveWav(path.c_str()));
        EXPECT_EQ(test::readFile(path), w.bytes);
    }
}

// 0.5 corresponds to 2^31, one more than a 32-bit integer holds, so it must be limited to
// 0x7FFFFFFF instead of wrapping to the negative end. Likewise -0.75 lies past the range and must
// stop at 0x80000000.
TEST(WavWriter, FullPositiveScaleAt32BitsWritesTheLargestInteger) {
    ScratchFolder folder("WavWriter32");
    SampleData s;
    s.bits = 32;
    s.channels = 1;
    s.frames = 2;
    s.sampleRate = 8000;
    ASSERT_TRUE(s.buffer.allocate(1, 8));
    s.buffer.scale = 1.0f;
    s.buffer.channel[0][0] = 0.5f;
    s.buffer.channel[0][1] = -0.75f;
    std::string path = folder.file("full.wav");
    ASSERT_TRUE(s.saveWav(path.c_str()));
    auto bytes = test::readFile(path);
    // A 44-byte header plus two mono frames of four bytes each.
    ASSERT_EQ(bytes.size(), 44u + 8u);
    std::int32_t first, second;
    std::memcpy(&first, bytes.data() + 44, 4);
    std::memcpy(&second, bytes.data() + 48, 4);
    EXPECT_EQ(first, 0x7FFFFFFF);
    EXPECT_EQ(second, std::int32_t(0x80000000));
    // Nothing here creates the folder, so saving has to report failure through its return value.
    EXPECT_FALSE(s.saveWav((folder.file("missing") + "/x.wav").c_str()));
}

}  // namespace
}  // namespace TQ
