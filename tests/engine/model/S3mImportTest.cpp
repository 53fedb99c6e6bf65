// Scream Tracker 3 import, over small modules built in memory.
#include "engine/model/S3mImport.h"

#include "tests/engine/model/ImportModules.h"
#include "tests/support/XmlText.h"

namespace TQ {
namespace {

using test::Bytes;
using test::cellAt;
using test::effectOf;

using test::S3mImage;
using test::S3mOptions;
using test::makeS3m;

TEST(S3mImportTest, ReadsHeaderChannelsOrdersAndCells) {
    test::ImportMessages messages;
    auto song = test::newSong();
    // The library instrument is dropped with a warning. The module is also qvtool's example of a
    // file that loads with errors (written when QV_UPDATE_FIXTURES is set).
    const Bytes module = makeS3m().b;
    test::updateFixtureIfAsked(std::string(QV_TEST_DATA_DIR) + "/tools/s3m-library-instrument.s3m",
                               std::string(module.data.begin(), module.data.end()));
    ASSERT_EQ(kImportError, importScreamTracker3(nullptr, module.span(), song.get()));
    EXPECT_TRUE(messages.has("WARNING: "));
    EXPECT_STREQ("Test Song", song->title);
    EXPECT_EQ(5.0, song->speed);
    EXPECT_EQ(140.0, song->tempo);
    EXPECT_EQ(0, song->orders[0].pattern[0]);
    EXPECT_EQ(-2, song->orders[1].pattern[0]);
    EXPECT_EQ(-1, song->orders[2].pattern[0]);  // 255 is -1 here
    EXPECT_EQ(0, song->channels[0].panning);
    EXPECT_EQ(64, song->channels[1].panning);
    EXPECT_EQ(1, song->channels[1].active);
    EXPECT_EQ(2, song->channels[2].active);
    EXPECT_EQ(2, song->channels[3].active);
    EXPECT_EQ(2, song->channels[31].active);

    EXPECT_EQ(64, song->pattern(0)->rowCount());
    const DUVorudRow* c = cellAt(*song, 0, 0, 0);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(60, c->pitch);
    EXPECT_EQ(1, c->instrument);
    EXPECT_EQ(40, c->volume);
    EXPECT_EQ("A06", effectOf(c));
    EXPECT_EQ(83, cellAt(*song, 0, 1, 0)->pitch);
    EXPECT_EQ(0, cellAt(*song, 0, 1, 0)->instrument);
    EXPECT_EQ(Pitch::kCut, cellAt(*song, 0, 0, 1)->pitch);
    EXPECT_EQ(nullptr, cellAt(*song, 0, 1, 1));  // note 255 and instrument 0: nothing
    EXPECT_EQ("@80", effectOf(cellAt(*song, 0, 5, 1)));
}

TEST(S3mImportTest, ReadsSampleHeaderAndFrames) {
    auto song = test::newSong();
    importScreamTracker3(nullptr, makeS3m().b.span(), song.get());
    const DUVorudSample& s = *song->instruments.sample(1);
    EXPECT_EQ("A sample name longer than", s.name);
    EXPECT_EQ("LEAD.SMP", s.audio.filename);
    EXPECT_EQ(40, s.defaultVolume);
    EXPECT_EQ(8363, s.audio.speed);
    EXPECT_EQ(16, s.audio.bits);
    ASSERT_EQ(3, s.audio.frames);
    EXPECT_EQ(1, s.loop.type);
    EXPECT_EQ(3, s.loop.end);
    const float* f = s.audio.buffer.channel[0];
    EXPECT_EQ(0.0f, f[0]);  // unsigned 0x8000
    EXPECT_EQ(32767.0f, f[1]);
    EXPECT_EQ(-32768.0f, f[2]);
    EXPECT_EQ(-32768.0f, f[8]);
    EXPECT_EQ(0.0f, s.audio.buffer.scale);

    // Signed data and packed data (not decoded: silent).
    importScreamTracker3(nullptr, makeS3m({.sampleFormat = 1}).b.span(), song.get());
    EXPECT_EQ(-32768.0f, song->instruments.sample(1)->audio.buffer.channel[0][0]);
    importScreamTracker3(nullptr, makeS3m({.pack = 1}).b.span(), song.get());
    EXPECT_EQ(3, song->instruments.sample(1)->audio.frames);
    EXPECT_EQ(0.0f, song->instruments.sample(1)->audio.buffer.channel[0][1]);
}

TEST(S3mImportTest, SampleLongerThanTheFileIsCutWithAWarning) {
    test::ImportMessages messages;
    auto song = test::newSong();
    EXPECT_EQ(kImportError, importScreamTracker3(nullptr, makeS3m({.length = 60000}).b.span(), song.get()));
    EXPECT_TRUE(messages.has("WARNING: Scream Tracker 3 sample 1"));
    EXPECT_EQ(3, song->instruments.sample(1)->audio.frames);
    EXPECT_LE(song->instruments.sample(1)->loop.end, 3);
}

TEST(S3mImportTest, RefusalResetsToTheEngineDefaults) {
    test::ImportMessages messages;
    auto song = test::newSong();
    S3mImage s = makeS3m();
    s.b.put8(0x2C, 'X');
    ImportEngine engine;
    engine.defaultTempo = 100.0;
    engine.defaultSpeed = 3.0;
    engine.defaultRowsPerQuarter = 2;
    EXPECT_EQ(kImportFailed, importScreamTracker3(&engine, s.b.span(), song.get()));
    EXPECT_TRUE(messages.has("ERROR: File is not Scream Tracker 3 format."));
    EXPECT_EQ(100.0, song->tempo);
    EXPECT_EQ(3.0, song->speed);
    EXPECT_EQ(2, song->rowsPerQuarter);
}

TEST(S3mImportTest, EveryTruncationReadsWithoutPassingTheEnd) {
    const S3mImage s = makeS3m();
    auto song = test::newSong();
    test::ImportMessages quiet;
    for (std::size_t n = 0; n <= s.b.size(); ++n) {
        const std::vector<std::uint8_t> part = s.b.prefix(n);
        const int result = importScreamTracker3(nullptr, std::span<const std::uint8_t>(part), song.get());
        EXPECT_EQ(n >= 0x30, result != kImportFailed) << n;
        EXPECT_EQ(probeScreamTracker3(part), result != kImportFailed) << n;
    }
}

}  // namespace
}  // namespace TQ

namespace TQ {
namespace {

TEST(S3mImportTest, HugeCountsInASmallFileReadNothingPastItsEnd) {
    S3mImage s = makeS3m();
    for (std::size_t at : {0x20u, 0x22u, 0x24u}) s.b.put16(at, 0xFFFF);
    auto song = test::newSong();
    test::ImportMessages quiet;
    EXPECT_NE(kImportFailed, importScreamTracker3(nullptr, s.b.span(), song.get()));
    EXPECT_EQ(0, song->orders[0].pattern[0]);
}

}  // namespace
}  // namespace TQ
