// FastTracker 2 import, over small modules built in memory.
#include "engine/model/XmImport.h"

#include "tests/engine/model/ImportModules.h"

namespace TQ {
namespace {

using test::Bytes;
using test::cellAt;
using test::effectOf;

using test::makeXm;
using test::XmImage;
using test::XmOptions;

TEST(XmImportTest, ReadsHeaderOrdersAndConvertsCells) {
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, importFastTracker2(nullptr, makeXm().b.span(), song.get()));
    EXPECT_STREQ("Test Song", song->title);
    EXPECT_EQ(5.0, song->speed);
    EXPECT_EQ(140.0, song->tempo);
    EXPECT_EQ(0, song->orders[0].pattern[0]);
    EXPECT_EQ(-1, song->orders[1].pattern[0]);    // 250
    EXPECT_EQ(-1, song->orders[2].pattern[0]);    // past the song length
    EXPECT_EQ(64, song->pattern(0)->rowCount());  // rows 0

    const DUVorudRow* c = cellAt(*song, 0, 0, 0);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(60, c->pitch);
    EXPECT_EQ(1, c->instrument);
    EXPECT_EQ(64, c->volume);
    EXPECT_EQ("@7D", effectOf(c));
    EXPECT_EQ(Pitch::kOff, cellAt(*song, 0, 1, 0)->pitch);
    EXPECT_EQ("D3F", effectOf(cellAt(*song, 0, 0, 1)));
    EXPECT_EQ("J12", effectOf(cellAt(*song, 0, 1, 1)));
    EXPECT_EQ(64, cellAt(*song, 0, 0, 2)->volume);
    EXPECT_EQ(".00", effectOf(cellAt(*song, 0, 0, 2)));
    EXPECT_EQ("C0F", effectOf(cellAt(*song, 0, 1, 2)));
    EXPECT_EQ(nullptr, cellAt(*song, 0, 0, 3));
    EXPECT_EQ("FE3", effectOf(cellAt(*song, 0, 1, 3)));
}

TEST(XmImportTest, EffectTable) {
    struct Case {
        int type, parameter;
        const char* expected;
        int volume;
    };
    const Case cases[] = {
        {0x00, 0x00, ".00", -1},  {0x00, 0x37, "J37", -1}, {0x01, 0x10, "F10", -1}, {0x03, 0x20, "G20", -1},
        {0x0C, 0x80, ".00", 128}, {0x0D, 0x15, "C0F", -1}, {0x0E, 0x43, "S00", -1}, {0x0E, 0x73, "S00", -1},
        {0x0E, 0xA4, "D4F", -1},  {0x0E, 0xB4, "DF4", -1}, {0x0E, 0xA0, "D00", -1}, {0x0E, 0xB0, "D00", -1},
        {0x0E, 0x12, "FF2", -1},  {0x0E, 0x62, "SB2", -1}, {0x0E, 0x92, "Q02", -1}, {0x0F, 0x00, ".00", -1},
        {0x0F, 0x06, "A06", -1},  {0x0F, 0x1F, "A1F", -1}, {0x0F, 0x20, "T20", -1}, {0x19, 0x12, "P12", -1},
        {0x1B, 0x34, "Q34", -1},  {0x1D, 0x56, "I56", -1}, {0x10, 0x40, ".40", -1}, {0x21, 0x13, "FE3", -1},
        {0x21, 0x23, "EE3", -1},  {0x21, 0x33, ".03", -1}, {0x40, 0x12, ".00", -1},
    };
    for (const Case& c : cases) {
        DUVorudSubrow cell;
        detail::convertXmEffect(cell, c.type, c.parameter);
        EXPECT_EQ(c.expected, std::string(cell.effect.text(), 3)) << c.type << " " << c.parameter;
        EXPECT_EQ(c.volume, cell.volume) << c.type;
    }
}

TEST(XmImportTest, ReadsInstrumentSampleAndDeltaFrames) {
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, importFastTracker2(nullptr, makeXm().b.span(), song.get()));
    const Instrument& ins = song->instruments.at(0);
    EXPECT_EQ("Lead", ins.name);
    EXPECT_EQ(32, ins.fadeOut);  // 1024 / 32: the tracker fades from 32768, the engine from 1024
    EXPECT_EQ(0, ins.keymap.cellAt(11).instrument);
    EXPECT_EQ(1, ins.keymap.cellAt(12).instrument);
    EXPECT_EQ(1, ins.keymap.cellAt(107).instrument);
    EXPECT_EQ(0, ins.keymap.cellAt(108).instrument);
    // Only 12 points are stored: a count of 40 is no envelope.
    EXPECT_EQ(0, ins.envelopes[Instrument::kVolume].count);
    const Envelope& pan = ins.envelopes[Instrument::kPanning];
    EXPECT_EQ(2, pan.count);
    EXPECT_EQ(1, pan.enabled);

    const DUVorudSample& s = *song->instruments.sample(1);
    EXPECT_EQ("Lead sample", s.name);
    EXPECT_EQ(48, s.defaultVolume);
    EXPECT_EQ(64, s.defaultPan);
    EXPECT_EQ(16725, s.audio.speed);
    EXPECT_EQ(16, s.audio.bits);
    EXPECT_EQ(1, s.audio.channels);
    ASSERT_EQ(4, s.audio.frames);
    EXPECT_EQ(0, s.loop.type);  // loop length 0
    EXPECT_EQ(0.0f, s.audio.buffer.scale);
    const float* f = s.audio.buffer.channel[0];
    EXPECT_EQ(100.0f, f[0]);
    EXPECT_EQ(200.0f, f[1]);
    EXPECT_EQ(-100.0f, f[2]);
    EXPECT_EQ(-100.0f, f[3]);
    EXPECT_EQ(-100.0f, f[9]);
    EXPECT_EQ(1, s.vibrato.waveform);
    EXPECT_EQ(8, s.vibrato.depth);
    EXPECT_EQ(9, s.vibrato.rate);
}

TEST(XmImportTest, SampleSpeedFollowsRelativeNote) {
    for (auto [note, speed] : {std::pair{0, 8363}, {12, 16725}, {-12, 4181}}) {
        auto song = test::newSong();
        ASSERT_EQ(
            kImportLoaded,
            importFastTracker2(nullptr, makeXm({.relativeNote = static_cast<std::int8_t>(note)}).b.span(), song.get()));
        EXPECT_EQ(speed, song->instruments.sample(1)->audio.speed) << note;
    }
}

TEST(XmImportTest, SampleLongerThanTheFileIsCutWithAWarning) {
    for (std::uint32_t bytes : {10u, 0x10000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        test::ImportMessages messages;
        auto song = test::newSong();
        EXPECT_EQ(kImportError, importFastTracker2(nullptr, makeXm({.sampleBytes = bytes}).b.span(), song.get()));
        EXPECT_TRUE(messages.has("WARNING: ")) << bytes;
        EXPECT_EQ(4, song->instruments.sample(1)->audio.frames) << bytes;
        EXPECT_EQ(10u, song->instruments.sample(1)->audio.buffer.capacity) << bytes;
    }
}

TEST(XmImportTest, FourBitSamplesAreSkippedWithAWarning) {
    test::ImportMessages messages;
    auto song = test::newSong();
    EXPECT_EQ(kImportError,
              importFastTracker2(nullptr, makeXm({.sampleType = 0x01, .reserved = 0xAD}).b.span(), song.get()));
    EXPECT_TRUE(messages.has("WARNING: XM file uses 4-bit samples (not supported)."));
    EXPECT_EQ(nullptr, song->instruments.sample(1)->audio.buffer.channel[0]);
}

TEST(XmImportTest, RefusalsAndTruncations) {
    {
        test::ImportMessages messages;
        auto song = test::newSong();
        XmImage x = makeXm();
        x.b.put8(0, 'e');
        EXPECT_EQ(kImportFailed, importFastTracker2(nullptr, x.b.span(), song.get()));
        EXPECT_TRUE(messages.has("ERROR: File is not Fast Tracker format."));
        x = makeXm();
        x.b.put8(0x3A, 3);
        EXPECT_EQ(kImportFailed, importFastTracker2(nullptr, x.b.span(), song.get()));
        EXPECT_TRUE(messages.has("ERROR: Older XM format (<v1.04) not supported."));
        EXPECT_TRUE(song->isDefault());
    }
    const XmImage x = makeXm();
    auto song = test::newSong();
    test::ImportMessages quiet;
    for (std::size_t n = 0; n <= x.b.size(); ++n) {
        const std::vector<std::uint8_t> part = x.b.prefix(n);
        const int result = importFastTracker2(nullptr, std::span<const std::uint8_t>(part), song.get());
        EXPECT_EQ(n > 0x3B, result != kImportFailed) << n;
        EXPECT_EQ(probeFastTracker2(part), result != kImportFailed) << n;
    }
}

}  // namespace
}  // namespace TQ

namespace TQ {
namespace {

TEST(XmImportTest, HugeCountsInASmallFileReadNothingPastItsEnd) {
    XmImage x = makeXm();
    x.b.put16(0x40, 0xFFFF);  // song length
    x.b.put16(0x44, 0xFFFF);  // channels
    x.b.put16(0x46, 0xFFFF);  // patterns
    x.b.put16(0x48, 0xFFFF);  // instruments
    auto song = test::newSong();
    test::ImportMessages messages;
    EXPECT_NE(kImportFailed, importFastTracker2(nullptr, x.b.span(), song.get()));
    EXPECT_TRUE(messages.has("WARNING: XM file contains more than 200 patterns."));
    EXPECT_EQ(0, song->orders[0].pattern[0]);
    EXPECT_EQ(0, song->orders[255].pattern[0]);  // the whole table of 256 entries is used
}

}  // namespace
}  // namespace TQ
