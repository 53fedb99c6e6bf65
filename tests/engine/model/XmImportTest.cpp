// FastTracker 2 import, over small modules built in memory.
#include "engine/model/XmImport.h"

#include "tests/engine/model/ImportModules.h"

#include <algorithm>
#include <vector>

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
    EXPECT_EQ(16726, s.audio.speed);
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

// The tracker tunes a sample in sixteenths of a semitone: the finetune is rounded down to a
// multiple of 8 (of 128 a semitone), and the rate to the nearest hertz.
TEST(XmImportTest, SampleSpeedFollowsRelativeNoteAndFinetuneInSixteenthsOfASemitone) {
    struct Case {
        int relativeNote, finetune, speed;
    };
    const Case cases[] = {
        {0, 0, 8363},  {12, 0, 16726}, {-12, 0, 4182},   // an octave up and down
        {0, 58, 8577}, {0, 7, 8363},   {0, 127, 8828},   // as 56, 0 and 120
        {0, -1, 8333}, {0, -35, 8213}, {0, -128, 7894},  // as -8, -40 and -128
    };
    for (const Case& c : cases) {
        XmImage x = makeXm({.relativeNote = static_cast<std::int8_t>(c.relativeNote)});
        x.b.put8(x.sampleHeader + 13, c.finetune);
        auto song = test::newSong();
        ASSERT_EQ(kImportLoaded, importFastTracker2(nullptr, x.b.span(), song.get()));
        EXPECT_EQ(c.speed, song->instruments.sample(1)->audio.speed) << c.relativeNote << " " << c.finetune;
    }
}

// A module of two channels and two patterns, played in the order 1, 0, whose cells (note,
// instrument, 9xx parameter) start notes at sample offsets. Instrument 1: one 8-bit sample of
// 4000 frames. Instrument 2: keys below C-4 play an 8-bit sample of 1000 frames, the others a
// 16-bit one of 8000 frames. Instrument 3: an 8-bit sample of 6000 frames looped over 0-1500.
struct OffsetCell {
    int pattern, channel, row, note, instrument, parameter;
};

test::Bytes sampleOffsetXm(const std::vector<OffsetCell>& cells) {
    test::Bytes b;
    b.text("Extended Module: ", 17).text("offsets", 20).u8(0x1A).text("", 20).u16(0x0104);
    b.u32(0x114).u16(2).u16(0).u16(2).u16(2).u16(3).u16(1).u16(6).u16(125);
    b.u8(1).u8(0).padTo(0x150);
    for (int p = 0; p < 2; ++p) {
        test::Bytes d;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 2; ++c) {
                const auto at = std::find_if(cells.begin(), cells.end(), [&](const OffsetCell& o) {
                    return o.pattern == p && o.channel == c && o.row == r;
                });
                if (at == cells.end()) {
                    d.u8(0x80);
                    continue;
                }
                d.u8(0x80 | 0x01 | 0x02 | 0x08 | 0x10).u8(at->note).u8(at->instrument).u8(0x09).u8(at->parameter);
            }
        b.u32(9).u8(0).u16(8).u16(static_cast<int>(d.size()));
        b.data.insert(b.data.end(), d.data.begin(), d.data.end());
    }
    struct Sample {
        std::uint32_t frames;
        bool wide;
        std::uint32_t loopLength;
    };
    const std::vector<std::vector<Sample>> instruments = {
        {{4000, false, 0}}, {{1000, false, 0}, {8000, true, 0}}, {{6000, false, 1500}}};
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        const std::size_t start = b.size();
        b.u32(263).text("", 22).u8(0).u16(static_cast<int>(instruments[i].size())).u32(40);
        for (int k = 0; k < 96; ++k) b.u8(i == 1 && k >= 48 ? 1 : 0);
        b.padTo(start + 263);
        for (const Sample& s : instruments[i]) {
            const int width = s.wide ? 2 : 1;
            b.u32(s.frames * width).u32(0).u32(s.loopLength * width).u8(64).u8(0);
            b.u8((s.loopLength ? 0x01 : 0) | (s.wide ? 0x10 : 0)).u8(128).u8(0).u8(0).text("", 22);
        }
        for (const Sample& s : instruments[i]) b.fill(s.frames * (s.wide ? 2 : 1), 1);
    }
    return b;
}

// The tracker's 9xx starts a note xx * 256 frames into the sample its key plays; the effect
// column's O at xx / 256 of it. 900 repeats the channel's last offset in the order the song plays,
// an offset without a note moves nothing, and one at or past the sample's end (its loop's end when
// it loops) sounds nothing: the note is cut on its first tick.
TEST(XmImportTest, SampleOffsetsBecomeTheShareOfTheSampleTheirKeyPlays) {
    struct Case {
        int pattern, channel, row, note, instrument, parameter;
        const char* effect;
    };
    const Case cases[] = {
        {0, 0, 0, 49, 1, 0x04, "O42"},  // 1024 of 4000 frames: 65.5 / 256
        {0, 0, 1, 0, 0, 0x08, ".00"},   // no note: nothing moves, but 08 is remembered
        {0, 0, 2, 49, 0, 0x00, "O83"},  // 900 repeats 08: 2048 of the same instrument's 4000
        {0, 0, 3, 25, 2, 0x03, "OC5"},  // low key: 768 of 1000
        {0, 0, 4, 61, 2, 0x03, "O19"},  // high key: 768 of 8000 frames (16000 bytes)
        {0, 0, 5, 25, 2, 0x04, "SC0"},  // 1024 past the 1000 frames
        {0, 0, 6, 49, 3, 0x05, "O37"},  // 1280 of 6000, within the loop
        {0, 0, 7, 49, 3, 0x06, "SC0"},  // 1536: past the loop's end at 1500
        {1, 1, 0, 49, 1, 0x0A, "OA4"},  // pattern 1 plays first: 2560 of 4000
        {0, 1, 0, 49, 0, 0x00, "OA4"},  // and its offset carries on into pattern 0
        {0, 1, 1, 97, 0, 0x02, ".00"},  // a note off moves nothing
    };
    std::vector<OffsetCell> cells;
    for (const Case& c : cases) cells.push_back({c.pattern, c.channel, c.row, c.note, c.instrument, c.parameter});
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, importFastTracker2(nullptr, sampleOffsetXm(cells).span(), song.get()));
    ASSERT_EQ(8000, song->instruments.sample(3)->audio.frames);
    for (const Case& c : cases) {
        EXPECT_EQ(c.effect, effectOf(cellAt(*song, c.pattern, c.channel, c.row)))
            << "pattern " << c.pattern << " channel " << c.channel << " row " << c.row;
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
