// Impulse Tracker import, over small modules built in memory, and the clean-up pass all tracker
// imports share.
#include "engine/model/ItImport.h"

#include "tests/engine/model/ImportModules.h"

#include <cmath>

namespace TQ {
namespace {

using test::Bytes;
using test::cellAt;
using test::effectOf;

using test::ItImage;
using test::ItOptions;
using test::makeIt;

// The expected values come from the bytes makeIt() writes with its default options, so a change to
// that generator has to be matched here.
TEST(ItImportTest, ReadsHeaderOrdersChannelsAndCells) {
    auto song = test::newSong();
    const ItImage it = makeIt();
    ASSERT_EQ(kImportLoaded, importImpulseTracker(nullptr, it.b.span(), song.get()));
    EXPECT_STREQ("Test Song", song->title);
    EXPECT_EQ(5.0, song->speed);
    EXPECT_EQ(140.0, song->tempo);
    EXPECT_EQ(0, song->orders[0].pattern[0]);
    // Order bytes 254 and 255 become -2 and -3; a slot after the three stored orders holds -1.
    EXPECT_EQ(-2, song->orders[1].pattern[0]);
    EXPECT_EQ(-3, song->orders[2].pattern[0]);
    EXPECT_EQ(-1, song->orders[3].pattern[0]);
    // Channel pan 100 is surround (centre); 228 is surround and muted.
    EXPECT_EQ(32, song->channels[1].panning);
    EXPECT_EQ(1, song->channels[1].active);
    EXPECT_EQ(32, song->channels[2].panning);
    EXPECT_EQ(2, song->channels[2].active);
    // Channel 3 stores 32 + 128: the high bit alone mutes a channel, without the surround value. A
    // muted channel has bit 0 of active clear, hence 2.
    EXPECT_EQ(2, song->channels[3].active);
    EXPECT_EQ(48, song->channels[0].volume);

    const ModulePattern& p = *song->pattern(0);
    EXPECT_EQ(4, p.rowCount());
    EXPECT_EQ(3, p.minorStep);
    EXPECT_EQ(12, p.majorStep);

    const DUVorudRow* c = cellAt(*song, 0, 0, 0);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(60, c->pitch);
    EXPECT_EQ(1, c->instrument);
    EXPECT_EQ(32, c->volume);
    EXPECT_EQ("@80", effectOf(c));  // tempo command
    EXPECT_EQ(Pitch::kOff, cellAt(*song, 0, 1, 0)->pitch);
    EXPECT_EQ(2, cellAt(*song, 0, 1, 0)->instrument);
    // An instrument alone after a note of the same instrument carries on; another one stops it.
    EXPECT_EQ(Pitch::kDitto, cellAt(*song, 0, 0, 1)->pitch);
    EXPECT_EQ(0, cellAt(*song, 0, 0, 1)->instrument);
    EXPECT_EQ(Pitch::kCut, cellAt(*song, 0, 1, 1)->pitch);
    // Instrument 5 arrives without a note on a channel whose last instrument was 2, so the cell
    // turns into a note off and the number is dropped.
    EXPECT_EQ(Pitch::kOff, cellAt(*song, 0, 1, 2)->pitch);
    EXPECT_EQ(0, cellAt(*song, 0, 1, 2)->instrument);
    EXPECT_EQ(nullptr, cellAt(*song, 0, 2, 2));  // S91 cleared: nothing left in the cell
    EXPECT_EQ("S31", effectOf(cellAt(*song, 0, 2, 3)));
    // A panning value, then the remembered volume column: both come back.
    EXPECT_EQ(32, cellAt(*song, 0, 0, 2)->volume);
    // The stored byte is 128 + 50, which means panning 50; the volume of 32 next to it was last
    // set in row 0.
    EXPECT_EQ(50, cellAt(*song, 0, 0, 2)->panning);
    EXPECT_EQ(32, cellAt(*song, 0, 0, 3)->volume);
    EXPECT_EQ(50, cellAt(*song, 0, 0, 3)->panning);
}

// The instrument is written in the new header layout. Several fields change on import: the
// separation byte 0xF0 is read as signed (-16), the global volume of 100 is halved, and a default
// pan with its high bit set counts as unset (-1).
TEST(ItImportTest, ReadsInstrumentWithBoundedEnvelope) {
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, importImpulseTracker(nullptr, makeIt().b.span(), song.get()));
    const Instrument& ins = song->instruments.at(0);
    EXPECT_EQ("Lead", ins.name);
    EXPECT_EQ("Imported Instruments", ins.category);
    EXPECT_STREQ("01", ins.label);
    EXPECT_EQ(1, ins.newNoteAction);
    EXPECT_EQ(256, ins.fadeOut);
    EXPECT_EQ(-16, ins.pitchSeparation);
    EXPECT_EQ(50, ins.global);  // IT 100 of 128
    EXPECT_EQ(-1, ins.defaultPan);
    EXPECT_EQ(0, ins.MIDIChannel);  // 17
    EXPECT_EQ(0, ins.MIDIProgram);  // 255
    EXPECT_EQ(7, ins.MIDIPitchBend);
    EXPECT_EQ(1, ins.range);
    EXPECT_EQ(36, ins.keymap.cellAt(36).pitch);
    EXPECT_EQ(1, ins.keymap.cellAt(36).instrument);

    // A node count of 200 keeps the 25 stored nodes; two nodes on one tick make a step.
    const Envelope& v = ins.envelopes[Instrument::kVolume];
    EXPECT_EQ(25, v.count);
    EXPECT_EQ(1, v.enabled);
    EXPECT_EQ(1, v.loop.type);
    EXPECT_EQ(1, v.sustain.type);
    EXPECT_EQ(1, v.carry);
    for (int i = 0; i < Envelope::kMaxPoints; ++i) EXPECT_TRUE(std::isfinite(v.points[i].slope)) << i;
    // A point's slope belongs to the segment that ends at it. Points 0 and 1 share tick 0, so
    // dividing by the distance would not give a finite number and the slope is 0. Point 3 goes
    // from 62 at tick 20 to 61 at tick 30, which is -1/10.
    EXPECT_EQ(0.0f, v.points[1].slope);
    EXPECT_FLOAT_EQ(-1.0f / 10.0f, v.points[3].slope);
    // Panning -32 becomes 0; the pitch envelope marked as filter envelope is off.
    EXPECT_EQ(0, ins.envelopes[Instrument::kPanning].points[0].value);
    // The flag byte is 0x81, so the enable bit is set as well; the filter bit overrides it.
    EXPECT_EQ(0, ins.envelopes[Instrument::kPitch].enabled);
}

// The sample's pan byte works the other way round from the instrument's: here the high bit means
// that the pan is used, so 0x80 | 16 gives 16.
TEST(ItImportTest, ReadsSampleScaledAndLoopBounded) {
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, importImpulseTracker(nullptr, makeIt().b.span(), song.get()));
    const DUVorudSample& s = *song->instruments.sample(1);
    EXPECT_EQ("Lead sample", s.name);
    EXPECT_EQ("LEAD.WAV", s.audio.filename);
    EXPECT_EQ(50, s.globalVolume);
    EXPECT_EQ(40, s.defaultVolume);
    EXPECT_EQ(16, s.defaultPan);
    EXPECT_EQ(22050, s.audio.speed);
    EXPECT_EQ(44100u, s.audio.sampleRate);
    EXPECT_EQ(16, s.audio.bits);
    ASSERT_EQ(4, s.audio.frames);
    // Four frames and six guard frames make 10. The check has to stop the test, since the loop
    // below reads up to index 9.
    ASSERT_EQ(10u, s.audio.buffer.capacity);
    // Full scale is plus or minus 0.5, so the stored 16384 becomes 16384 / 65536 = 0.25.
    EXPECT_EQ(1.0f / 65536.0f, s.audio.buffer.scale);
    const float* f = s.audio.buffer.channel[0];
    EXPECT_EQ(0.0f, f[0]);
    EXPECT_EQ(0.25f, f[1]);
    EXPECT_EQ(-0.25f, f[2]);
    EXPECT_EQ(32767.0f / 65536.0f, f[3]);
    for (int i = 4; i < 10; ++i) EXPECT_EQ(f[3], f[i]);  // guard frames repeat the last one
    // The loop end (100) lies past the four frames.
    EXPECT_EQ(1, s.loop.type);
    EXPECT_EQ(1, s.loop.begin);
    EXPECT_EQ(4, s.loop.end);
    EXPECT_EQ(1, s.vibrato.speed);
    EXPECT_EQ(2, s.vibrato.depth);
    EXPECT_EQ(3, s.vibrato.rate);
    EXPECT_EQ(4, s.vibrato.waveform);
}

// makeIt() still packs four rows of cells whatever the row count says, so a pattern whose data
// ends early must load without an error.
TEST(ItImportTest, PatternRowCountIsZeroFor256AndCappedAt256) {
    for (int rows : {0, 256, 257, 65535}) {
        auto song = test::newSong();
        ItOptions o;
        o.rows = rows;
        ASSERT_EQ(kImportLoaded, importImpulseTracker(nullptr, makeIt(o).b.span(), song.get()));
        EXPECT_EQ(256, song->pattern(0)->rowCount()) << rows;
    }
}

// The file ends after four 16-bit frames. Length 5 is just past that, and the large values catch
// 32-bit arithmetic that wraps: 0xFFFFFFFA plus six guard frames is 0, and 0x7FFFFFFF frames times
// two bytes no longer fits a signed int. The result is kImportError, yet the frames that exist are
// kept.
TEST(ItImportTest, SampleLongerThanTheFileIsCutWithAWarning) {
    for (std::uint32_t length : {5u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFAu, 0xFFFFFFFFu}) {
        test::ImportMessages messages;
        auto song = test::newSong();
        ItOptions o;
        o.sampleLength = length;
        EXPECT_EQ(kImportError, importImpulseTracker(nullptr, makeIt(o).b.span(), song.get())) << length;
        EXPECT_TRUE(messages.has("WARNING: ")) << length;
        const DUVorudSample& s = *song->instruments.sample(1);
        EXPECT_EQ(4, s.audio.frames) << length;
        EXPECT_EQ(10u, s.audio.buffer.capacity) << length;
        EXPECT_LE(s.loop.end, 4) << length;
    }
}

// With no last frame to repeat, the six guard frames are zeros. The header still sets the loop
// flag, but a sound without frames gets no loop.
TEST(ItImportTest, EmptySampleKeepsRateAndBitsZeroAndSixZeroFrames) {
    auto song = test::newSong();
    ItOptions o;
    o.sampleLength = 0;
    ASSERT_EQ(kImportLoaded, importImpulseTracker(nullptr, makeIt(o).b.span(), song.get()));
    const SampleData& a = song->instruments.sample(1)->audio;
    EXPECT_EQ(0u, a.sampleRate);
    EXPECT_EQ(0, a.bits);
    ASSERT_EQ(6u, a.buffer.capacity);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(0.0f, a.buffer.channel[0][i]);
    EXPECT_EQ(0, song->instruments.sample(1)->loop.type);
}

// A compatible version of 0x100 makes the importer read the instrument by the old layout. The
// bytes were written in the new one, so the test patches the nodes at the place where the old
// layout keeps them. 25 nodes of two bytes end at 0x22A, exactly the end of the record, so the
// sample header after it stays intact.
TEST(ItImportTest, OldInstrumentFormatEndsItsNodesAtTick255) {
    ItImage it = makeIt({.compatibleWith = 0x100});
    // Old header: nodes {tick, value} at 0x1F8.
    const std::size_t nodes = it.instrument + 0x1F8;
    for (int n = 0; n < 25; ++n) {
        // Node 3 carries the end mark 255, so the nodes at ticks 0, 4 and 8 are left and the count
        // is 3.
        it.b.put8(nodes + 2 * n, n == 3 ? 255 : n * 4);
        it.b.put8(nodes + 2 * n + 1, 64);
    }
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, importImpulseTracker(nullptr, it.b.span(), song.get()));
    EXPECT_EQ(3, song->instruments.at(0).envelopes[Instrument::kVolume].count);
    EXPECT_EQ(24, song->instruments.at(0).MIDIPitchBend);  // old headers carry no MIDI settings

    // Now the ticks are 0 to 24 with no end mark, so the count has to stop at the 25 stored nodes.
    // The same song is imported into again, which must replace the earlier count of 3.
    for (int n = 0; n < 25; ++n) it.b.put8(nodes + 2 * n, n);
    ASSERT_EQ(kImportLoaded, importImpulseTracker(nullptr, it.b.span(), song.get()));
    EXPECT_EQ(25, song->instruments.at(0).envelopes[Instrument::kVolume].count);
}

TEST(ItImportTest, RefusalsLeaveAnEmptySongWithTheirMessages) {
    {
        test::ImportMessages messages;
        auto song = test::newSong();
        Bytes b;
        // The zeros after the wrong signature make the file longer than a bare tag, so the
        // signature is what gets it refused.
        b.text("IMPX", 4).fill(300);
        EXPECT_EQ(kImportFailed, importImpulseTracker(nullptr, b.span(), song.get()));
        ASSERT_EQ(1u, messages.lines.size());
        EXPECT_EQ("ERROR: File is not Impulse Tracker format.", messages.lines[0]);
        EXPECT_TRUE(song->isDefault());
    }
    {
        test::ImportMessages messages;
        auto song = test::newSong();
        ItImage it = makeIt();
        // This turns the tag IMPI into IMPX. The file header was already accepted, so the result
        // is kImportError and not kImportFailed.
        it.b.put8(it.instrument + 3, 'X');
        EXPECT_EQ(kImportError, importImpulseTracker(nullptr, it.b.span(), song.get()));
        ASSERT_EQ(1u, messages.lines.size());
        EXPECT_EQ("ERROR: Impulse Tracker instrument(s) not found.", messages.lines[0]);
        EXPECT_EQ(nullptr, cellAt(*song, 0, 0, 0));  // no patterns after it
    }
    {
        test::ImportMessages messages;
        auto song = test::newSong();
        ItImage it = makeIt();
        // A damaged sample tag also ends the import before the patterns, but unlike the instrument
        // case it gives no message.
        it.b.put8(it.sample + 3, 'X');
        EXPECT_EQ(kImportError, importImpulseTracker(nullptr, it.b.span(), song.get()));
        EXPECT_TRUE(messages.lines.empty());
        EXPECT_EQ(nullptr, cellAt(*song, 0, 0, 0));
    }
    {
        auto song = test::newSong();
        EXPECT_EQ(kImportFailed, importImpulseTracker(nullptr, "/nonexistent/song.it", song.get()));
        // Neither an engine nor a song is given, so the failure to open the file has to be
        // returned before a target is needed.
        EXPECT_EQ(kImportFailed, importImpulseTracker(nullptr, "/nonexistent/song.it", nullptr));
    }
}

// One song takes the result of all the lengths in turn, so an import must also cope with what the
// previous one left in it.
TEST(ItImportTest, EveryTruncationReadsWithoutPassingTheEnd) {
    const ItImage it = makeIt();
    auto song = test::newSong();
    test::ImportMessages quiet;
    for (std::size_t n = 0; n <= it.b.size(); ++n) {
        // The copy holds just n bytes, so a read past the end leaves the vector instead of landing
        // in the rest of the image, and a memory checker can report it.
        const std::vector<std::uint8_t> part = it.b.prefix(n);
        const int result = importImpulseTracker(nullptr, std::span<const std::uint8_t>(part), song.get());
        EXPECT_EQ(n >= 4, result != kImportFailed) << n;
        // From four bytes on, the probe and the importer must agree on what is an Impulse Tracker
        // file. For shorter input the probe is not called.
        EXPECT_EQ(n >= 4 && probeImpulseTracker(part), result != kImportFailed) << n;
    }
}

TEST(ItImportTest, TheEnginesSongIsTheDefaultTarget) {
    auto song = test::newSong();
    ImportEngine engine;
    engine.song = song.get();
    // A null song argument selects engine.song; in the other tests the song is passed and the
    // engine is null.
    ASSERT_EQ(kImportLoaded, importImpulseTracker(&engine, makeIt().b.span(), nullptr));
    EXPECT_STREQ("Test Song", song->title);
}

// For S the high digit of the value decides: 3 to 5, 7, 8 and A to D stay, the others are cleared.
// The cases sit on the edges of these ranges. T becomes the tempo command @ from 0x20 up and is
// cleared below that.
TEST(FixTrackerCellsTest, ClearsTheSubcommandsTheEngineHasNoUseFor) {
    struct Case {
        char command;
        int value;
        const char* expected;
    };
    const Case cases[] = {
        {'S', 0x00, ".00"}, {'S', 0x2F, ".00"}, {'S', 0x30, "S30"}, {'S', 0x5F, "S5F"}, {'S', 0x60, ".00"},
        {'S', 0x6F, ".00"}, {'S', 0x70, "S70"}, {'S', 0x8F, "S8F"}, {'S', 0x90, ".00"}, {'S', 0x9F, ".00"},
        {'S', 0xA0, "SA0"}, {'S', 0xDF, "SDF"}, {'S', 0xE0, ".00"}, {'S', 0xFF, ".00"}, {'T', 0x80, "@80"},
        {'T', 0x20, "@20"}, {'T', 0x1F, ".00"}, {'T', 0x01, ".00"}, {'T', 0x00, ".00"}, {'V', 0x40, ".00"}, {'W', 0x12, ".00"}, {'A', 0x06, "A06"},
    };
    auto song = test::newSong();
    int row = 0;
    for (const Case& c : cases) {
        DUVorudSubrow* cell = detail::patternCell(*song, 0, 0, row++);
        ASSERT_NE(nullptr, cell);
        // The note keeps the cell stored once its effect is cleared. Without it the cell could
        // vanish, as the S91 cell does in the import test, and effectOf() would give "..." instead
        // of ".00".
        cell->pitch = 60;
        detail::setEffect(*cell, c.command, c.value);
    }
    fixTrackerCells(*song);
    // Rows were handed out in the order of the cases, so counting from 0 again pairs each case
    // with its own cell.
    row = 0;
    for (const Case& c : cases) EXPECT_EQ(c.expected, effectOf(cellAt(*song, 0, 0, row++))) << c.command << c.value;
}

}  // namespace
}  // namespace TQ

namespace TQ {
namespace {

TEST(ItImportTest, HugeCountsInASmallFileReadNothingPastItsEnd) {
    ItImage it = makeIt();
    // These four words are the counts of orders, instruments, samples and patterns (3, 1, 1 and 2
    // in the generated file); all become 65535 while the file keeps its size.
    for (std::size_t at : {0x20u, 0x22u, 0x24u, 0x26u}) it.b.put16(at, 0xFFFF);
    auto song = test::newSong();
    test::ImportMessages messages;
    // The offsets run into the rest of the file and then past its end: they lead to no
    // instrument header.
    EXPECT_EQ(kImportError, importImpulseTracker(nullptr, it.b.span(), song.get()));
    EXPECT_TRUE(messages.has("ERROR: Impulse Tracker instrument(s) not found."));
}

}  // namespace
}  // namespace TQ
