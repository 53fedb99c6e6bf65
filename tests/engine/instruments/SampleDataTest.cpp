/*
 * Checks the in-memory sound and what works directly on it: aligned sample arrays, overview tables
 * for drawing, value matching, sample assignment, byte buffers, loop wrapping and rendering. Most
 * tests write a waveform straight into the float arrays through fill, run one operation and
 * compare exact numbers. The overview test also sends its sounds through WAV and FLAC files, so
 * that tables made on request can be compared with tables made at once. The render test replaces
 * the mix kernel, which is shared state, and sets it back to nullptr at its end.
 */
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleData.h"
#include "engine/io/FileBuffer.h"
#include "tests/engine/instruments/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace TQ {
namespace {

// A mono or stereo sound of `frames` frames at full-scale 0.5, with guard frames.
void fill(SampleData& s, int channels, int frames, float (*f)(int c, int i)) {
    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the
    // calling test goes on. The six extra frames are room behind the sound and are not counted in
    // frames.
    ASSERT_TRUE(s.buffer.allocate(channels, std::uint32_t(frames + 6)));
    s.channels = channels;
    s.frames = frames;
    // One 16-bit step in half-scale floats: 0.5 divided by 1/65536 is 32768.
    s.buffer.scale = 1.0f / 65536;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) s.buffer.channel[c][i] = f(c, i);
}

TEST(StereoBuffer, ArraysAreAlignedLedByZeroAndCopiedWithTheirScale) {
    StereoBuffer a;
    ASSERT_TRUE(a.allocate(2, 10));
    // The 32-byte boundary belongs to the float in front of frame 0, not to frame 0 itself. Index
    // -1 is therefore a valid read, and it must hold 0.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.channel[0] - 1) % 32, 0u);
    EXPECT_EQ(a.channel[1][-1], 0.0f);
    a.channel[1][9] = 0.25f;
    a.scale = 1.0f / 65536;
    // Only channel 0 gets a compact array, so the copy has to carry over one that exists and keep
    // the other null.
    a.compact[0] = StereoBuffer::newCompact(10);
    a.compact[0][3] = 77;
    StereoBuffer b;
    ASSERT_TRUE(b.assign(a));
    EXPECT_EQ(b.scale, 1.0f / 65536);
    EXPECT_EQ(b.capacity, 10u);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.channel[1][9], 0.25f);
    // Equal values at a different address show a deep copy; sharing the array would let
    // b.release() pull it from under a.
    EXPECT_NE(b.channel[1], a.channel[1]);
    EXPECT_EQ(b.compact[0][3], 77);
    EXPECT_EQ(b.compact[1], nullptr);
    b.release();
    EXPECT_EQ(b.channel[0], nullptr);
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(b.scale, 0.0f);
}

TEST(SampleData, OverviewOfAMonoSoundFillsOnlyTheFirstTable) {
    SampleData s;
    // Levels are the value times 101. For 0.5 that is 50.5, shown as 50; for -0.6 it is -60.6,
    // which gives a maximum of -60 while the minimum stops at -50.
    fill(s, 1, 851, [](int, int i) { return i < 425 ? 0.5f : -0.6f; });
    s.computeOverview(0, 850);
    EXPECT_EQ(s.overview[0][0].max, 50);
    EXPECT_EQ(s.overview[0][400].min, -50);
    EXPECT_EQ(s.overview[0][400].max, -60);  // only the minimum is held at -50
    // A column never computed has its maximum below its minimum, 0 against 1. A mono sound must
    // leave the whole second table in that state.
    for (const auto& column : s.overview[1]) {
        EXPECT_EQ(column.max, 0);
        EXPECT_EQ(column.min, 1);
    }
    // A quiet sound keeps its own levels: 0.1 x 101 rounds to 10.
    SampleData q;
    fill(q, 2, 851, [](int c, int) { return c == 0 ? 0.1f : -0.1f; });
    q.computeOverview(0, 850);
    EXPECT_EQ(q.overview[0][3].max, 10);
    EXPECT_EQ(q.overview[0][3].min, 10);
    // The expected numbers fit adding a half and then cutting towards zero: 10.1 + 0.5 = 10.6
    // gives 10, but -10.1 + 0.5 = -9.6 gives -9, not -10.
    EXPECT_EQ(q.overview[1][3].max, -9);
}

// Whether both overviews hold the same columns, each within `tolerance`.
void expectSameColumns(const SampleData::Overview& a, const SampleData::Overview& b, int tolerance) {
    // The first differing column ends the comparison, but only this helper returns; the calling
    // test continues.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < SampleData::kOverviewColumns; ++k) {
            ASSERT_NEAR(a[c][k].max, b[c][k].max, tolerance) << "channel " << c << " column " << k;
            ASSERT_NEAR(a[c][k].min, b[c][k].min, tolerance) << "channel " << c << " column " << k;
        }
}

TEST(SampleData, AnOverviewIsMadeWhenFirstAskedForAndEqualsTheOneMadeAtLoad) {
    // Lambdas without captures convert to plain function pointers, so each row can carry its own
    // waveform. All values stay within -0.5 to 0.5; the ten-frame row reaches 0.04 x 9 = 0.36 and
    // -0.03 x 9 = -0.27.
    const struct Shape {
        const char* name;
        int channels;
        int frames;
        float (*f)(int c, int i);
    } shapes[] = {
        {"sine", 1, 3000, [](int, int i) { return 0.45f * std::sin(0.01f * float(i)); }},
        {"full-scale square", 2, 1000, [](int c, int i) { return (i / 50 + c) % 2 ? 0.5f : -0.5f; }},
        {"silence", 1, 500, [](int, int) { return 0.0f; }},
        {"fewer frames than columns", 2, 10, [](int c, int i) { return c ? -0.03f * float(i) : 0.04f * float(i); }},
        {"ramp", 1, 20000, [](int, int i) { return float(i) / 20000.0f - 0.5f; }},
    };
    test::ScratchFolder folder("LazyOverview");
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        SampleData made;
        fill(made, shape.channels, shape.frames, shape.f);
        // fill sets neither depth nor rate, so both are given before the files are written. Each
        // shape overwrites the same two files.
        made.bits = 16;
        made.sampleRate = 44100;
        const std::string wav = folder.file("shape.wav"), flac = folder.file("shape.flac");
        ASSERT_TRUE(made.saveWav(wav.c_str()));
        ASSERT_TRUE(made.saveFlac(flac.c_str()));
        SampleData loaded;
        ASSERT_TRUE(loaded.readWavFile(wav.c_str(), nullptr));
        EXPECT_FALSE(loaded.overview.covers(0, loaded.frames)) << "a load computes no overview";
        // The overview a load used to compute at once, over the same frames.
        SampleData eager;
        // The yardstick is copied from loaded rather than from made, because the loaded frames
        // have been through the file's 16 bits. Only then can the two overviews be required to
        // agree with tolerance 0.
        ASSERT_TRUE(eager.assign(loaded));
        eager.computeOverview(0, eager.frames);
        const SampleData::Overview& drawn = loaded.overviewOf();
        expectSameColumns(drawn, eager.overview, 0);
        // Kept: a second request hands out the same tables.
        const SampleData::OverviewColumn* first = &drawn[0][0];
        EXPECT_EQ(&loaded.overviewOf()[0][0], first);
        // Frames written in place show once said to have changed.
        loaded.buffer.channel[0][0] = 0.5f;
        loaded.framesChanged();
        EXPECT_EQ(loaded.overviewOf()[0][0].max, 50);
        // The library's compact form draws what its floats drew, within a step of rounding,
        // which the joining of neighbouring columns may carry one step further.
        SampleData compact;
        FileBuffer bytes;
        ASSERT_TRUE(bytes.load(flac.c_str()));
        ASSERT_TRUE(compact.readFlacMemory(bytes, SampleData::Form::compact));
        EXPECT_FALSE(compact.overview.covers(0, compact.frames));
        ASSERT_EQ(compact.frames, eager.frames);
        // The comparison uses eager because loaded now holds the 0.5 written into its first frame.
        expectSameColumns(compact.overviewOf(), eager.overview, 2);
    }
}

TEST(SampleData, AssignCopiesEverythingAndClearResets) {
    SampleData s;
    fill(s, 2, 100, [](int c, int i) { return float(c * 1000 + i) / 65536; });
    s.filename = "kick.wav";
    s.speed = 22050;
    s.pitch = 48;
    s.sampleRate = 22050;
    s.bits = 16;
    s.header[0] = 'R';
    s.computeOverview(0, 100);
    SampleData copy;
    ASSERT_TRUE(copy.assign(s));
    EXPECT_EQ(copy.filename, "kick.wav");
    EXPECT_EQ(copy.pitch, 48);
    EXPECT_EQ(copy.frames, 100);
    EXPECT_EQ(copy.buffer.channel[1][99], s.buffer.channel[1][99]);
    EXPECT_EQ(copy.overview[0][5].max, s.overview[0][5].max);
    EXPECT_EQ(copy.header[0], 'R');
    // Clearing restores defaults rather than zeros: pitch returns to 60 and an overview column's
    // minimum to 1, the mark of a column not computed.
    copy.clear();
    EXPECT_EQ(copy.pitch, 60);
    EXPECT_EQ(copy.buffer.channel[0], nullptr);
    EXPECT_EQ(copy.header[0], 0);
    EXPECT_EQ(copy.overview[0][5].min, 1);
}

TEST(SampleData, LastNonSilentFrameIgnoresNegativeValues) {
    SampleData s;
    // The result is one past the last frame above zero in either channel. Frame 6 of channel 1
    // holds 0.1 and gives 7; the -0.2 at frame 8 does not count.
    fill(s, 2, 10, [](int c, int i) { return c == 1 && i == 6 ? 0.1f : (i == 8 ? -0.2f : 0.0f); });
    EXPECT_EQ(s.lastNonSilentFrame(), 7);
    SampleData silent;
    fill(silent, 1, 10, [](int, int) { return -0.1f; });
    EXPECT_EQ(silent.lastNonSilentFrame(), 0);
}

TEST(SampleData, MatchOffsetStaysInsideTheSound) {
    SampleData s;
    // A ramp: frame i holds i / 1000, so the closest value to frame c's is frame c itself.
    fill(s, 1, 300, [](int, int i) { return float(i) / 1000; });
    // The first argument names the frame whose value is sought, the second where the search is
    // centred. It reaches 99 frames further at most, so from 100 it stops at 199. A start beyond
    // the sound, or an empty sound, returns the second argument unchanged.
    EXPECT_EQ(s.matchOffset(250, 100), 199);  // the nearest reachable frame towards 250
    EXPECT_EQ(s.matchOffset(150, 100), 150);
    EXPECT_EQ(s.matchOffset(0, 0), 0);        // never below frame 0
    EXPECT_EQ(s.matchOffset(299, 250), 299);  // never past the end
    EXPECT_EQ(s.matchOffset(10, 400), 400);   // nothing to compare
    SampleData empty;
    EXPECT_EQ(empty.matchOffset(0, 5), 5);
}

TEST(Sample, AssignmentKeepsTheSlotAndRebuildsLoopPositions) {
    DUVorudSample a(4), b(9);
    a.name = "Snare";
    a.defaultVolume = 30;
    // Both positions are left at their defaults here, so the frames 20 and 3 found in b must have
    // been rebuilt from end and begin, not copied.
    a.loop = {1, 10, 20, {}, {}};
    a.sustain = {2, 3, 8, {}, {}};
    a.vibrato.rate = 5;
    a.spare = 3;
    fill(a.audio, 1, 30, [](int, int i) { return float(i) / 100; });
    b = a;
    // The slot number belongs to the place, not the content: b stays 9, and the 3 in a.spare is
    // not carried over.
    EXPECT_EQ(b.index, 9);
    EXPECT_EQ(b.spare, 0);
    EXPECT_EQ(b.name, "Snare");
    EXPECT_EQ(b.defaultVolume, 30);
    EXPECT_EQ(b.loop.endPosition.frame, 20);
    EXPECT_EQ(b.sustain.beginPosition.frame, 3);
    EXPECT_EQ(b.vibrato.rate, 5);
    EXPECT_EQ(b.audio.buffer.channel[0][29], a.audio.buffer.channel[0][29]);
    EXPECT_EQ(b.channelCount(), 1);
}

TEST(FileBuffer, SniffsAudioSignatures) {
    struct Case {
        std::string bytes;
        int kind;
        std::ptrdiff_t moved;
    };
    // Kinds are numbered as sampleFileKind numbers them: 1 WAV, 2 archive, 3 FLAC, 4 Ogg. Texts
    // with zeros inside need an explicit length of 16, since a plain literal would end at the
    // first zero. The last number is how far the cursor moves, also on failure: a RIFF size of 0
    // stops after 8 bytes, and a size cut short after all 5.
    const Case cases[] = {
        {"PK\x03\x04", 2, 2},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), 1, 12},
        {std::string("RIFF\0\0\0\0WAVEfmt ", 16), 0, 8},
        {"RIFF\x10", 0, 5},
        {"fLaC\0", 3, 4},
        {"OggS", 4, 4},
        {"ID3x", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        FileBuffer b;
        ASSERT_TRUE(b.allocate(std::uint32_t(c.bytes.size())));
        std::memcpy(b.data, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(b.sniffAudio(), c.kind);
        EXPECT_EQ(b.cursor - b.data, c.moved);
    }
}

TEST(FileBuffer, PutU32WritesOnlyWhatFits) {
    FileBuffer b;
    ASSERT_TRUE(b.allocate(6));
    EXPECT_TRUE(b.putU32(0x04030201));
    // Two bytes are left, so the low bytes 0xDD and 0xCC are still written in little-endian order
    // before the call reports failure with the cursor at the end.
    EXPECT_FALSE(b.putU32(0xAABBCCDD));
    EXPECT_EQ(b.cursor, b.end);
    const unsigned char expected[6] = {1, 2, 3, 4, 0xDD, 0xCC};
    EXPECT_EQ(std::memcmp(b.data, expected, 6), 0);
}

TEST(FileBuffer, LoadOfMoreThanTheFileHoldsKeepsOnlyTheBytesRead) {
    test::ScratchFolder folder("FileBufferShortRead");
    std::string path = folder.file("five.bin");
    test::writeFile(path, {1, 2, 3, 4, 5});
    FileBuffer b;
    // The second argument is an upper limit: asking for 100 of 5 bytes succeeds with size 5,
    // asking for 2 gives 2.
    ASSERT_TRUE(b.load(path.c_str(), 100));
    EXPECT_EQ(b.size, 5u);
    EXPECT_EQ(b.end - b.data, 5);
    ASSERT_TRUE(b.load(path.c_str(), 2));
    EXPECT_EQ(b.size, 2u);
    // A failed load also drops the bytes of the load before it.
    EXPECT_FALSE(b.load(folder.file("missing").c_str()));
    EXPECT_EQ(b.data, nullptr);
}

}  // namespace
}  // namespace TQ

namespace TQ {
namespace {

struct LoopCase {
    const char* name;
    int type;
    std::uint8_t direction;
    SamplePosition before;
    SamplePosition after;
    std::uint8_t directionAfter;
};

TEST(SampleLoop, RegionsMoveThePositionAsTheirTypeSays) {
    // The region is 100 to 200 with the end exclusive. Forward subtracts the length: 200.25
    // becomes 100.25. Ping-pong mirrors at the edge it crossed: 2 x 200 - 201.5 = 198.5, and 2 x
    // 100 - 99.25 = 100.75. Reverse adds the length, 99.5 to 199.5, and turns the direction to 1.
    const LoopCase cases[] = {
        {"forward past the end", 1, 0, {200, 0.25f}, {100, 0.25f}, 0},
        {"forward inside", 1, 0, {150, 0.5f}, {150, 0.5f}, 0},
        {"ping-pong past the end", 2, 0, {201, 0.5f}, {198, 0.5f}, 1},
        {"ping-pong before the start", 2, 1, {99, 0.25f}, {100, 0.75f}, 0},
        {"reverse before the start", 3, 0, {99, 0.5f}, {199, 0.5f}, 1},
        {"none", 0, 1, {300, 0.5f}, {300, 0.5f}, 0},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRegion region;
        region.set(c.type, 100, 200);
        SampleVoice voice;
        voice.position = c.before;
        voice.direction = c.direction;
        applyLoopToSample(region, voice);
        EXPECT_EQ(voice.position.frame, c.after.frame);
        EXPECT_FLOAT_EQ(voice.position.fraction, c.after.fraction);
        EXPECT_EQ(voice.direction, c.directionAfter);
    }
}

// Sums the frames handed over, not the number of calls.
int kernelCalls = 0;
void countingKernel(float* const*, const SampleData&, const SamplePosition*, int count) { kernelCalls += count; }

TEST(SampleRender, StopsAtTheEndAndFollowsTheLoopOnceReleased) {
    DUVorudSample s;
    ASSERT_TRUE(s.audio.buffer.allocate(1, 1006));
    s.audio.channels = 1;
    s.audio.frames = 1000;
    // Up to 64 positions are rendered at a time; the four entries behind them are for the kernel's
    // look-ahead.
    SamplePosition list[64 + 4];
    SampleVoice voice;
    voice.positions = list;
    voice.capacity = 68;
    voice.step = {1, 0.0f};
    setSampleMixKernel(countingKernel);
    kernelCalls = 0;

    voice.position = {1000, 0.0f};
    // A null output will do because countingKernel never touches its first argument. Starting at
    // frame 1000 of 1000 renders nothing, so the total of 2 further down comes from frames 998 and
    // 999 alone.
    EXPECT_EQ(s.render(voice, nullptr, 64), 0);
    voice.position = {998, 0.0f};
    EXPECT_EQ(s.render(voice, nullptr, 64), 2);
    EXPECT_EQ(list[1].frame, 999);
    EXPECT_EQ(list[2].frame, 0);  // zeroed for the kernel's look-ahead
    EXPECT_EQ(kernelCalls, 2);

    // A held note without a sustain loop follows the loop at once.
    s.loop.set(1, 100, 200);
    // Ten steps of 1 from 190.5 reach 200.5, which wraps to 100.5; that is entry 10.
    voice.position = {190, 0.5f};
    voice.loopStage = 1;
    EXPECT_EQ(s.render(voice, nullptr, 64), 64);
    EXPECT_EQ(voice.loopStage, 3);
    EXPECT_EQ(list[10].frame, 100);
    EXPECT_FLOAT_EQ(list[10].fraction, 0.5f);

    // Backwards through a reverse loop never leaves the sound.
    s.loop.set(3, 0, 10);
    // With the loop starting at frame 0, a step below it that failed to wrap would show up as a
    // negative frame.
    voice.position = {5, 0.0f};
    voice.direction = 1;
    EXPECT_EQ(s.render(voice, nullptr, 64), 64);
    for (int i = 0; i < 64; ++i) EXPECT_GE(list[i].frame, 0);
    // The kernel setting outlives the test, so the counting one must not stay in place for
    // whatever runs next.
    setSampleMixKernel(nullptr);
}

}  // namespace
}  // namespace TQ
