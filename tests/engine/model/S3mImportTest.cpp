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
    // An import that only drops something still returns kImportError with the song filled in. Only
    // kImportFailed means refusal, so the checks below read a complete song.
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
    // A cell that would hold nothing is not created, so the lookup gives null instead of an empty
    // cell.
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
    // Frames are floats on the 16-bit scale. Unsigned data is centred by taking off 32768, so
    // 0x8000 becomes 0 and 0xFFFF becomes 32767.
    EXPECT_EQ(0.0f, f[0]);  // unsigned 0x8000
    EXPECT_EQ(32767.0f, f[1]);
    EXPECT_EQ(-32768.0f, f[2]);
    // The buffer can be read past its three frames. Index 8 holds the value of frame 2, which fits
    // the three looped frames repeating after the end, as 8 mod 3 is 2.
    EXPECT_EQ(-32768.0f, f[8]);
    EXPECT_EQ(0.0f, s.audio.buffer.scale);

    // Signed data and packed data (not decoded: silent).
    importScreamTracker3(nullptr, makeS3m({.sampleFormat = 1}).b.span(), song.get());
    // The same first word, 0x8000, now read as signed, is -32768 where the unsigned reading gave
    // 0.
    EXPECT_EQ(-32768.0f, song->instruments.sample(1)->audio.buffer.channel[0][0]);
    importScreamTracker3(nullptr, makeS3m({.pack = 1}).b.span(), song.get());
    // Packed data keeps its frame count, so the sample has its length but reads 0 at index 1,
    // where the plain data gave 32767.
    EXPECT_EQ(3, song->instruments.sample(1)->audio.frames);
    EXPECT_EQ(0.0f, song->instruments.sample(1)->audio.buffer.channel[0][1]);
}

TEST(S3mImportTest, SampleLongerThanTheFileIsCutWithAWarning) {
    test::ImportMessages messages;
    auto song = test::newSong();
    // The header claims 60000 frames but the data for only three is there. The count is cut to
    // what the file holds, and the loop end has to follow it, or the loop would run past the last
    // frame.
    EXPECT_EQ(kImportError, importScreamTracker3(nullptr, makeS3m({.length = 60000}).b.span(), song.get()));
    EXPECT_TRUE(messages.has("WARNING: Scream Tracker 3 sample 1"));
    EXPECT_EQ(3, song->instruments.sample(1)->audio.frames);
    EXPECT_LE(song->instruments.sample(1)->loop.end, 3);
}

TEST(S3mImportTest, RefusalResetsToTheEngineDefaults) {
    test::ImportMessages messages;
    auto song = test::newSong();
    S3mImage s = makeS3m();
    // One changed byte here is enough for the file to be refused.
    s.b.put8(0x2C, 'X');
    ImportEngine engine;
    // These differ from the module's own tempo of 140 and speed of 5, so the checks show that a
    // refused import leaves the engine's defaults in the song and nothing from the file.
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
    // Runs from the empty file up to and including the whole one. The same song takes each import,
    // so one import also has to cope with what the previous one left.
    for (std::size_t n = 0; n <= s.b.size(); ++n) {
        // Each prefix is a vector of its own with exactly n bytes, so a read past n leaves the
        // vector instead of landing in the rest of the image.
        const std::vector<std::uint8_t> part = s.b.prefix(n);
        const int result = importScreamTracker3(nullptr, std::span<const std::uint8_t>(part), song.get());
        // 0x30 bytes are the least that can be accepted: 47 are refused, 48 load. The probe has to
        // draw the line at the same length as the import.
        EXPECT_EQ(n >= 0x30, result != kImportFailed) << n;
        EXPECT_EQ(probeScreamTracker3(part), result != kImportFailed) << n;
    }
}

}  // namespace
}  // namespace TQ

namespace TQ {
namespace {

// The pitch a plain note byte (octave, semitone) names.
int pitchOf(int note) { return (note >> 4) * 12 + (note & 0x0F) + 12; }

TEST(S3mImportTest, AnInstrumentPast99IsDroppedAloneWhateverThePatternLengthSays) {
    const std::vector<test::S3mCell> cells = test::s3mLibraryInstrumentCells();
    const Bytes rows = test::packS3mRows(cells);
    // The stored length (with its own two bytes) covers the first row only: the file that lost
    // its notes stored lengths short of its rows.
    const int firstRow = 2 + 3 * 6 + 1;
    test::updateFixtureIfAsked(
        std::string(QV_TEST_DATA_DIR) + "/../fuzz/seeds/fuzz_s3m_import/s3m-library-instruments.s3m", [&] {
            const Bytes b = test::makeS3mPattern(rows, firstRow);
            return std::string(b.data.begin(), b.data.end());
        }());
    const int whole = static_cast<int>(rows.size());
    auto song = test::newSong();
    // The stored length is, in turn, the first row only (21), all rows with and without the two
    // length bytes, zero and the largest word. The cells read must be the same for each, so the
    // reader cannot rely on this word to find the pattern's end.
    for (const int lengthWord : {firstRow, whole + 2, whole, 0, 0xFFFF}) {
        SCOPED_TRACE("length word " + std::to_string(lengthWord));
        test::ImportMessages messages;
        ASSERT_EQ(kImportError,
                  importScreamTracker3(nullptr, test::makeS3mPattern(rows, lengthWord).span(), song.get()));
        EXPECT_TRUE(messages.has("WARNING: Scream Tracker 3 file names instruments above 99; they were dropped."));
        for (const test::S3mCell& c : cells) {
            SCOPED_TRACE("row " + std::to_string(c.row) + " channel " + std::to_string(c.channel));
            const DUVorudRow* cell = cellAt(*song, 0, c.channel, c.row);
            ASSERT_NE(nullptr, cell);
            // A negative note and 255 both mean that the cell has no note, and 254 is a cut. Other
            // bytes go through pitchOf: 0x30 gives 3 * 12 + 0 + 12 = 48.
            const int pitch = c.note < 0 || c.note == 255 ? Pitch::kEmpty
                              : c.note == 254             ? Pitch::kCut
                                                          : pitchOf(c.note);
            EXPECT_EQ(pitch, cell->pitch);
            // Only the instrument number is lost when it is above 99. The note, volume and effect
            // of that cell must survive, which the neighbouring checks confirm.
            EXPECT_EQ(c.instrument <= 99 ? c.instrument : 0, cell->instrument);
            EXPECT_EQ(c.volume, cell->volume);
            // Command 1 is the letter A, counted up from '@'. Command 0 means no effect, and its
            // value is not looked at.
            const std::string effect =
                c.command ? static_cast<char>('@' + c.command) + std::string(DUVorudEffect::digits(c.value)) : ".00";
            EXPECT_EQ(effect, effectOf(cell));
        }
        // Nothing more: the pattern ends at its 64th row, before the next pattern's cells.
        int stored = 0;
        // Counts all 32 * 64 positions, so a cell read into the wrong place shows up even though
        // the loop above looks only where cells are expected.
        for (int c = 0; c < 32; ++c)
            for (int r = 0; r < 64; ++r) stored += cellAt(*song, 0, c, r) != nullptr;
        EXPECT_EQ(static_cast<int>(cells.size()), stored);
        const DUVorudRow* next = cellAt(*song, 1, 5, 0);
        ASSERT_NE(nullptr, next);
        EXPECT_EQ(pitchOf(0x30), next->pitch);
    }
}

TEST(S3mImportTest, NoteAndVolumeBytesReadAsTheFormatStoresThem) {
    struct Case {
        int byte;
        int pitch;            // of the byte as a note
        int volume, panning;  // of the byte as a volume
    };
    // As a note, 0x4B is 4 * 12 + 11 + 12 = 71, and 0xA0 would be 132 but is held to 119. As a
    // volume, 0x00 to 0x40 is the volume itself and 0x80 to 0xC0 is a panning of 0 to 64, so 0x8B
    // gives 11. What lies outside both ranges is full volume.
    const Case cases[] = {
        {0x00, 12, 0, -1},
        {0x0C, 24, 12, -1},  // semitone 12 is the next octave's C
        {0x4B, 71, 64, -1},
        {0x41, 61, 64, -1},  // volume 65: full
        {0x7B, 107, 64, -1},
        {0x7E, 110, 64, -1},  // octave 7, not a cut
        {0x7F, 111, 64, -1},  // octave 7, not an empty note
        {0x80, 108, -1, 0},   // octave 8: not octave 0; as a volume, panning left
        {0x8B, 119, -1, 11},
        {0xA0, 119, -1, 32},  // past B-9: B-9
        {0xC0, 119, -1, 64},
        {0xC1, 119, 64, -1},
        {0xEF, 119, 64, -1},
        {0xF0, Pitch::kEmpty, 64, -1},
        {0xFD, Pitch::kEmpty, 64, -1},
        {0xFE, Pitch::kCut, 64, -1},
        {0xFF, Pitch::kEmpty, 64, -1},
    };
    std::vector<test::S3mCell> cells;
    int row = 0;
    // Each byte takes one row and is used twice: as the note in channel 0 and as the volume in
    // channel 1. The volume cell has note 255 and instrument 0, so nothing else in it can cause it
    // to be stored.
    for (const Case& c : cases) {
        cells.push_back({row, 0, c.byte});
        cells.push_back({row++, 1, 255, 0, c.byte});
    }
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded,
              importScreamTracker3(nullptr, test::makeS3mPattern(test::packS3mRows(cells)).span(), song.get()));
    row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        const DUVorudRow* note = cellAt(*song, 0, 0, row);
        // An empty note may leave no cell at all, so null counts as kEmpty. The volume cell must
        // exist, since each byte gives either a volume or a panning.
        EXPECT_EQ(c.pitch, note ? note->pitch : Pitch::kEmpty);
        const DUVorudRow* volume = cellAt(*song, 0, 1, row++);
        ASSERT_NE(nullptr, volume);
        EXPECT_EQ(c.volume, volume->volume);
        EXPECT_EQ(c.panning, volume->panning);
    }
}

TEST(S3mImportTest, HugeCountsInASmallFileReadNothingPastItsEnd) {
    S3mImage s = makeS3m();
    // Sets three 16-bit counts of the header to 65535, far more than the file has room for. The
    // import must stop at the end of the data and still keep what is there, such as the first
    // order.
    for (std::size_t at : {0x20u, 0x22u, 0x24u}) s.b.put16(at, 0xFFFF);
    auto song = test::newSong();
    test::ImportMessages quiet;
    EXPECT_NE(kImportFailed, importScreamTracker3(nullptr, s.b.span(), song.get()));
    EXPECT_EQ(0, song->orders[0].pattern[0]);
}

}  // namespace
}  // namespace TQ
