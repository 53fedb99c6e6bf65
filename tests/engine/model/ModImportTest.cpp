// ProTracker import, over small modules built in memory.
#include "engine/model/ModImport.h"

#include "tests/engine/model/ImportModules.h"

namespace TQ {
namespace {

using test::Bytes;
using test::cellAt;
using test::effectOf;

using test::ModImage;
using test::ModOptions;
using test::makeMod;

// Checks stored fields one by one. Where a cell is expected to exist it is asserted or
// dereferenced, and where nothing should survive the import the lookup must give a null pointer.
TEST(ModImportTest, ReadsHeaderOrdersAndCells) {
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, importProTracker(nullptr, makeMod().b.span(), song.get()));
    EXPECT_STREQ("Test Song", song->title);
    EXPECT_EQ(125.0, song->tempo);
    EXPECT_EQ(6.0, song->speed);
    EXPECT_EQ(0, song->orders[0].pattern[0]);
    EXPECT_EQ(5, song->orders[1].pattern[0]);
    // Only two orders are set; -1 marks an order entry without a pattern.
    EXPECT_EQ(-1, song->orders[2].pattern[0]);
    EXPECT_EQ(64, song->pattern(5)->rowCount());
    // Channels 0 and 3 share one side and 1 and 2 the other, the Amiga's left-right-right-left
    // layout.
    EXPECT_EQ(0, song->channels[0].panning);
    EXPECT_EQ(64, song->channels[1].panning);
    EXPECT_EQ(64, song->channels[2].panning);
    EXPECT_EQ(0, song->channels[3].panning);

    const DUVorudRow* c = cellAt(*song, 0, 0, 0);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(36, c->pitch);  // period 428
    EXPECT_EQ(1, c->instrument);
    EXPECT_EQ("A1F", effectOf(c));
    // 1712 is four times 428, two octaves lower. The cell is still created for its effect, but it
    // gets no pitch.
    EXPECT_FALSE(cellAt(*song, 0, 1, 0)->hasPitch());  // period 1712
    EXPECT_EQ("@20", effectOf(cellAt(*song, 0, 1, 0)));
    EXPECT_EQ(36, cellAt(*song, 0, 2, 0)->pitch);  // 430 is not in the table: the nearest is 428
    EXPECT_EQ(nullptr, cellAt(*song, 0, 3, 0));     // 1800 is nearest 1712; A00 gives no effect
    EXPECT_EQ(24, cellAt(*song, 0, 0, 1)->pitch);
    EXPECT_EQ(0x30, cellAt(*song, 0, 0, 1)->volume);
    EXPECT_EQ(".00", effectOf(cellAt(*song, 0, 0, 1)));
    EXPECT_EQ("C0F", effectOf(cellAt(*song, 0, 1, 1)));
    EXPECT_EQ(nullptr, cellAt(*song, 0, 2, 1));  // F00
    EXPECT_EQ("S83", effectOf(cellAt(*song, 0, 3, 1)));
}

// A tag either maps to a channel count or is refused. Each channel adds 64 rows of 4 bytes, 256
// bytes, to a pattern, so a wrong count would read the sample from the wrong place.
TEST(ModImportTest, ChannelCountFromTheTag) {
    for (auto [tag, channels] : {std::pair{"6CHN", 6}, {"12CH", 12}, {"FLT4", 4}, {"M!K!", 4}}) {
        auto song = test::newSong();
        const ModImage m = makeMod({.tag = tag, .channels = channels});
        ASSERT_EQ(kImportLoaded, importProTracker(nullptr, m.b.span(), song.get())) << tag;
        // The samples follow the patterns: where they start shows the channel count was right.
        EXPECT_EQ(6.0f, song->instruments.sample(1)->audio.buffer.channel[0][2]) << tag;
    }
    for (const char* tag : {"FLT8", "0CHN", "XYZW"}) {
        // Made afresh for each tag, before the import, so that the count of one message below
        // belongs to this tag alone.
        test::ImportMessages messages;
        auto song = test::newSong();
        EXPECT_EQ(kImportFailed, importProTracker(nullptr, makeMod({.tag = tag}).b.span(), song.get()));
        ASSERT_EQ(1u, messages.lines.size());
        EXPECT_EQ(std::string("ERROR: File is not a recognised MOD format. (") + tag + ")", messages.lines[0]);
        // A refused file must leave the song as it was created, not half filled.
        EXPECT_TRUE(song->isDefault());
    }
}

// Finetune is a signed four-bit value in eighths of a semitone: 0 to 7 raise the speed, 8 to 15
// stand for -8 to -1. For 1 the speed is 33038 * 2^(1/96), about 33277; for 8 it is 33038 *
// 2^(-8/96), which gives 31183 once the fraction is dropped.
TEST(ModImportTest, SampleSpeedFollowsFinetuneAndFramesAreSignedBytes) {
    for (auto [finetune, speed] : {std::pair{0, 33038}, {1, 33277}, {7, 34750}, {8, 31183}, {15, 32800}}) {
        auto song = test::newSong();
        ASSERT_EQ(kImportLoaded, importProTracker(nullptr, makeMod({.finetune = finetune}).b.span(), song.get()));
        EXPECT_EQ(speed, song->instruments.sample(1)->audio.speed) << finetune;
    }
    auto song = test::newSong();
    importProTracker(nullptr, makeMod().b.span(), song.get());
    const DUVorudSample& s = *song->instruments.sample(1);
    EXPECT_EQ("Lead sample", s.name);
    EXPECT_EQ(48, s.defaultVolume);
    ASSERT_EQ(8, s.audio.frames);
    EXPECT_EQ(8, s.audio.bits);
    // The byte 0x80 read as signed; frames keep the 8-bit range and are not scaled to -1..1.
    EXPECT_EQ(-128.0f, s.audio.buffer.channel[0][1]);
    EXPECT_EQ(21.0f, s.audio.buffer.channel[0][13]);  // guard frames repeat the last
    EXPECT_EQ(1, s.loop.type);
    // The format counts loops in words of two bytes, so begin 2 is word 1 and end 6 is two words
    // further on.
    EXPECT_EQ(2, s.loop.begin);
    EXPECT_EQ(6, s.loop.end);
    EXPECT_EQ(0, song->instruments.sample(2)->loop.type);  // repeat of one word
}

// 0xFFFF words would be 131070 bytes. The result is kImportError, not kImportFailed: the song is
// still loaded, with the 8 frames present and the loop end unchanged.
TEST(ModImportTest, SampleLongerThanTheFileIsCutWithAWarning) {
    test::ImportMessages messages;
    auto song = test::newSong();
    EXPECT_EQ(kImportError, importProTracker(nullptr, makeMod({.sampleWords = 0xFFFF}).b.span(), song.get()));
    EXPECT_TRUE(messages.has("WARNING: ProTracker sample 1"));
    EXPECT_EQ(8, song->instruments.sample(1)->audio.frames);
    EXPECT_EQ(6, song->instruments.sample(1)->loop.end);
}

TEST(ModImportTest, EveryTruncationReadsWithoutPassingTheEnd) {
    const ModImage m = makeMod();
    auto song = test::newSong();
    test::ImportMessages quiet;
    // The header with its tag takes 1084 bytes, and 1000 + 12 * 7 hits that length exactly: a
    // header with nothing after it must fail, and the next step, 1091, must load.
    for (std::size_t n = 1000; n <= m.b.size(); n += 7) {
        // A separate vector of n bytes, so that a read past the end leaves the allocation instead
        // of quietly finding the rest of the module.
        const std::vector<std::uint8_t> part = m.b.prefix(n);
        const int result = importProTracker(nullptr, std::span<const std::uint8_t>(part), song.get());
        EXPECT_EQ(n > 1084, result != kImportFailed) << n;
        // The probe has to accept the same lengths as the import.
        EXPECT_EQ(probeProTracker(part), result != kImportFailed) << n;
    }
}

}  // namespace
}  // namespace TQ
