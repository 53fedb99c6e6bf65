/*
 * Checks the song document's writer and reader against each other, against literal XML and against
 * golden files. The helpers capture the writer's output as a string and feed strings to the
 * reader, so a test can compare text, load a hand-written document or make a full round trip. The
 * reader answers 2 for a complete module, 1 when the text holds no module element and 0 when it
 * ends inside one. Writing changes the song: it records the version and cuts an overlong bus name.
 * The program version is shared by the whole process and has to be 0 between tests.
 */
#include "engine/support/ProgramVersion.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "platform/Version.h"

#include "ModelTestSupport.h"
#include "ModuleDocumentFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace TQ {
namespace {

using test::bufferOf;
using test::captureOutput;

// Takes the song by non-const reference because writing stores into it. Without `guitars` no
// guitar section is written. The check sits inside the callback, so a refused write fails the test
// while the text captured so far is still returned.
std::string writeDocument(Module& song, const std::array<GuitarRecord, GuitarRecord::kModels>* guitars = nullptr,
                          int flags = DocumentFlags::kSongArchive) {
    return captureOutput([&](std::FILE* f) { EXPECT_TRUE(ModuleDocument::writeDocument(song, guitars, f, nullptr, flags)); });
}

int readDocument(Module& song, const std::string& text, std::array<GuitarRecord, GuitarRecord::kModels>* guitars = nullptr) {
    // The buffer is gone when this returns and callers look at the song afterwards, so nothing in
    // the song may point into the text.
    FileBuffer buffer = bufferOf(text);
    return ModuleDocument::readDocument(song, guitars, buffer);
}

// A wrong result is reported together with the document but does not stop the test: the song comes
// back as far as it was read. No library is chained here, so tests with library instruments call
// readDocument on a song they set up themselves.
std::unique_ptr<Module> readBack(const std::string& text, int expected = 2) {
    auto song = std::make_unique<Module>();
    EXPECT_EQ(readDocument(*song, text), expected) << text;
    return song;
}

std::string newSongText() {
    std::string text =
        "<module version=\"1.000000\" edition=\"0\" tempo=\"120.000000\" resolution=\"6\" midiIn=\"1\" "
        "rowsPerQuarter=\"4\">\n";
    // Indexes count from 0 and default names from 1, so the last line pairs index 63 with "Channel
    // 64".
    for (int c = 0; c < 64; ++c) text += " <channel index=\"" + std::to_string(c) + "\" name=\"Channel " + std::to_string(c + 1) + "\"/>\n";
    return text + "</module>\n";
}

TEST(ModuleDocument, NewSongWritesSettingsAndChannelsOnly) {
    // The expected text holds the build's own version, which is written only while the program
    // version is 0. A value left behind by another test would make the comparison below
    // meaningless, hence the assertion.
    ASSERT_EQ(getProgramVersion(), 0.0);
    Module song;
    std::array<GuitarRecord, GuitarRecord::kModels> guitars;
    EXPECT_EQ(writeDocument(song, &guitars), newSongText());
    // Outside a plug-in the build's own version is recorded, and stored in the song.
    EXPECT_EQ(song.version, Version::kNumber);

    setProgramVersion(2.5);
    std::string text = writeDocument(song);
    // Put back before anything is checked, since later tests expect 0. The 29 characters compared
    // next are 8 for the tag and its space, 18 for the version attribute and 3 for the start of
    // the next one.
    setProgramVersion(0.0);
    EXPECT_EQ(text.substr(0, 29), "<module version=\"2.500000\" ed");
}

// Three comparisons in a row: the written text with the golden file, then the text written again
// after reading with the first one, and last some values of the rebuilt song, which would expose a
// reader and writer that agree on the same mistake.
TEST(ModuleDocument, RichSongRoundTripsByteForByte) {
    for (bool withLibrary : {false, true}) {
        SCOPED_TRACE(withLibrary ? "with library" : "song only");
        test::SongFixture fixture(withLibrary);
        const std::string first = writeDocument(*fixture.song, &fixture.guitars);
        // Comes before the comparison, so that a run asked to renew the golden file is compared
        // with the renewed one.
        test::updateFixtureIfAsked(test::SongFixture::fileName(withLibrary), first);
        EXPECT_EQ(first, test::readFile(test::dataPath(test::SongFixture::fileName(withLibrary))));

        // The library has to be chained before reading, because the reader looks up library
        // instruments while it fills cells and channels. The guitars go into a fresh array, so the
        // volume 40 checked below can only come from the text.
        test::SongFixture target(withLibrary, /*empty=*/true);
        std::array<GuitarRecord, GuitarRecord::kModels> guitars;
        ASSERT_EQ(readDocument(*target.song, first, &guitars), 2);
        // Must drop no track that has content; the envelope-only track 3 of pattern 0 is checked
        // for this below.
        target.song->trimEmptyTracks();
        EXPECT_EQ(writeDocument(*target.song, &guitars), first);

        // What the text shows was really rebuilt, not only echoed.
        const Module& song = *target.song;
        EXPECT_TRUE(song.speedMode);
        EXPECT_EQ(song.speed, 3.0);
        EXPECT_EQ(song.orders[0].pattern[3], 1);
        EXPECT_EQ(song.orders[2].pattern[0], -1);
        EXPECT_EQ(song.orders[2].pattern[5], 2);
        EXPECT_EQ(song.channels[2].active, 0);
        EXPECT_EQ(song.instruments.at(0).name, "Imported piano");
        EXPECT_EQ(song.instruments.at(0).global, 50);
        // Fatal on failure, because the next two lines dereference the pointer.
        ASSERT_NE(song.patterns[0]->tracks[3], nullptr);
        EXPECT_EQ(song.patterns[0]->tracks[3]->envelope.size(), 3u);
        EXPECT_EQ(song.patterns[0]->tracks[3]->envelope[1].curve, 2);
        EXPECT_EQ(song.patterns[1]->rowCount(), 128);
        EXPECT_EQ(guitars[1].channel.volume, 40);
    }
}

TEST(ModuleDocument, RecoveryFormIsTheModuleAlone) {
    test::SongFixture fixture(false);
    const std::string archived = writeDocument(*fixture.song, &fixture.guitars);
    const std::string recovery = writeDocument(*fixture.song, nullptr, DocumentFlags::kRecovery);
    // Index just past the closing module tag. Everything up to it must equal the recovery text,
    // and the guitar section may appear only after it.
    const std::size_t end = archived.find("</module>\n") + std::strlen("</module>\n");
    EXPECT_EQ(recovery, archived.substr(0, end));
    EXPECT_NE(archived.find("<guitars>", end), std::string::npos);
}

TEST(ModuleDocument, ModuleAttributesFollowTheirRules) {
    Module song;
    song.speedMode = true;
    // 5.95 + 0.1 = 6.05, which truncates to 6. A plain truncation would have written 5.
    song.speed = 5.95;  // truncated after adding 0.1
    song.reverbType = 1;
    song.reverbAmount = 100;
    song.level = 80;
    song.gain = 0.5f;
    std::string text = writeDocument(song);
    EXPECT_NE(text.find(" speed=\"6\" reverbType=\"Cathedral\" reverbAmount=\"100\" midiIn=\"1\" rowsPerQuarter=\"4\" "
                        "level=\"80\" gain=\"0.500000\">"),
              std::string::npos)
        << text;

    auto back = readBack(text);
    EXPECT_EQ(back->reverbType, 1);
    EXPECT_EQ(back->reverbAmount, 100);
    EXPECT_EQ(back->level, 80);
    // One half is exact both in a float and in six decimals, so plain equality is enough here.
    EXPECT_EQ(back->gain, 0.5f);
}

// The single `reverb` number packs a preset in its high nibble and an amount in its low one,
// scaled by 17: 63 is 0x3F, so preset 3 and 15 * 17 = 255; 125 is 0x7D, so 13 * 17 = 221. It wins
// over the separate attributes. An unknown type name gives type 0 but leaves the amount in force.
TEST(ModuleDocument, ReadsReverbFormsAndSpeedFlag) {
    struct Case {
        const char* attributes;
        int type, amount;
        bool speedMode;
        double speed;
    } cases[] = {
        {"reverb=\"63\"", 3, 255, false, 6},
        {"reverb=\"63\" reverbType=\"Ambience\" reverbAmount=\"9\"", 3, 255, false, 6},
        {"reverb=\"125\"", 0, 221, false, 6},  // preset nibble 7 names no preset
        {"reverbType=\"Nowhere\" reverbAmount=\"7\"", 0, 7, false, 6},
        {"reverbType=\"FDN Default\"", 6, 0, false, 6},
        {"speed=\"3\"", 0, 0, true, 3},
        {"resolution=\"12\"", 0, 0, false, 12},
        {"speed=\"3\" resolution=\"4\"", 0, 0, false, 4},
        {"resolution=\"0\"", 0, 0, false, 6},
        {"speed=\"0\"", 0, 0, true, 6},
        {"speed=\"-5\"", 0, 0, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto song = readBack(std::string("<module ") + c.attributes + "/>");
        EXPECT_EQ(song->reverbType, c.type);
        EXPECT_EQ(song->reverbAmount, c.amount);
        EXPECT_EQ(song->speedMode, c.speedMode);
        EXPECT_EQ(song->speed, c.speed);
    }
}

// The flag has no attribute of its own. The writer puts the value under `speed` when it is set and
// under `resolution` otherwise, and the reader infers it from the name.
TEST(ModuleDocument, SpeedFlagSurvivesASaveAndLoad) {
    Module song;
    song.speedMode = true;
    song.speed = 3.0;
    auto back = readBack(writeDocument(song));
    EXPECT_TRUE(back->speedMode);
    EXPECT_EQ(back->speed, 3.0);
}

TEST(ModuleDocument, PatternsKeepLengthAndStepsAtEveryRowsPerQuarter) {
    Module song;
    // With 8 rows per quarter the song's defaults are a length of 16 * 8 = 128 rows, a major step
    // of 4 * 8 = 32 and a minor step of 8. A reset pattern takes that length but steps of 16 and
    // 4, which is why the steps are set by hand below.
    song.reset(120.0, 6.0, 8);
    ModulePattern& p0 = *song.patterns[0];
    p0.majorStep = 32;  // the song's defaults at 8 rows per quarter
    p0.minorStep = 8;
    // Lies beyond row 64, so the note is lost if the pattern comes back with a shorter length.
    p0.track(0)->row(100)->pitch = 60;
    ModulePattern& p1 = *song.patterns[1];
    p1.majorStep = 32;
    p1.minorStep = 8;
    p1.setRowCount(64);
    const std::string text = writeDocument(song);
    // Written even where they equal the song's defaults, so that every reader keeps them.
    EXPECT_NE(text.find("<pattern index=\"0\" majorStep=\"32\" minorStep=\"8\" length=\"128\">"), std::string::npos);
    EXPECT_NE(text.find("<pattern index=\"1\" majorStep=\"32\" minorStep=\"8\" length=\"64\">"), std::string::npos);
    // A reset pattern keeps the fixed steps with the song's length.
    EXPECT_NE(text.find("<pattern index=\"7\" majorStep=\"16\" minorStep=\"4\" length=\"128\">"), std::string::npos);

    auto back = readBack(text);
    // Covers both edited patterns, an untouched one and the last one.
    for (int i : {0, 1, 7, 199}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back->patterns[i]->rowCount(), song.patterns[i]->rowCount());
        EXPECT_EQ(back->patterns[i]->majorStep, song.patterns[i]->majorStep);
        EXPECT_EQ(back->patterns[i]->minorStep, song.patterns[i]->minorStep);
    }
    EXPECT_EQ(back->patterns[0]->trackAt(0).cellAt(100).pitch, 60);

    // Files from writers that left the song's defaults out get them back as well.
    auto old = readBack("<module rowsPerQuarter=\"8\"><pattern index=\"3\" label=\"x\"/></module>");
    // Nothing but a label was given, so all three values are derived from the 8 rows per quarter
    // in the module element: 16 * 8, 4 * 8 and 8.
    EXPECT_EQ(old->patterns[3]->rowCount(), 128);
    EXPECT_EQ(old->patterns[3]->majorStep, 32);
    EXPECT_EQ(old->patterns[3]->minorStep, 8);
}

// Column 0 is stored in the entry's own `pattern` attribute and further columns as child elements.
// An entry with just column 0 therefore has no children, and one without it still needs the
// attribute, written as -1.
TEST(ModuleDocument, OrderEntriesKeepEveryColumn) {
    Module song;
    song.orders[4].pattern[0] = 7;
    song.orders[10].pattern[5] = 9;   // column 0 empty
    song.orders[11].pattern[63] = 2;
    song.orders[11].pattern[1] = -2;  // a playlist mark
    const std::string text = writeDocument(song);
    EXPECT_NE(text.find(" <order>\n  <entry index=\"4\" pattern=\"7\"/>\n  <entry index=\"10\" pattern=\"-1\">\n"
                        "   <column index=\"5\" pattern=\"9\"/>\n  </entry>\n"),
              std::string::npos)
        << text;

    auto back = readBack(text);
    for (int e : {4, 10, 11}) {
        SCOPED_TRACE(e);
        // Compares empty columns too, so a pattern that lands in the wrong column is noticed.
        for (int c = 0; c < 64; ++c) EXPECT_EQ(back->orders[e].pattern[c], song.orders[e].pattern[c]) << c;
    }
    EXPECT_FALSE(back->orders[5].isSet());

    // Column children that a reader of column 0 alone skips; bad ones are ignored.
    auto odd = readBack(
        "<module><order><entry index=\"1\" pattern=\"3\"><column index=\"0\" pattern=\"8\"/><column index=\"64\" "
        "pattern=\"8\"/><column pattern=\"8\"/><column index=\"2\" pattern=\"900\"/><column index=\"3\" "
        "pattern=\"4\"/></entry><entry index=\"300\" pattern=\"1\"/><entry index=\"2\" pattern=\"-9\"/></order></module>");
    // Still 3 and not 8: a child may not override column 0. The children with index 64, without an
    // index and with pattern 900 are dropped one by one, and the good one after them is still
    // read.
    EXPECT_EQ(odd->orders[1].pattern[0], 3);
    EXPECT_EQ(odd->orders[1].pattern[2], -1);
    EXPECT_EQ(odd->orders[1].pattern[3], 4);
    // Columns 0 and 3 are set, yet the length is 1: a column behind a gap does not count.
    EXPECT_EQ(odd->orders[1].length(), 1);
    // -9 is refused, unlike the mark -2, which is kept. Entry 300 lies outside the order list and
    // is skipped.
    EXPECT_FALSE(odd->orders[2].isSet());
}

TEST(ModuleDocument, OutputBus) {
    Module song;
    std::strcpy(song.outputBus.name, "Twenty-one characters");
    const std::string text = writeDocument(song);
    EXPECT_NE(text.find(" <outputs>\n  <bus index=\"0\" name=\"Twenty-one ch\" type=\"2\"/>\n </outputs>\n"), std::string::npos);
    // The writer cuts the name to 13 characters in the song itself, not just in the text, so the
    // song in memory and a reloaded one agree.
    EXPECT_STREQ(song.outputBus.name, "Twenty-one ch");
    EXPECT_STREQ(readBack(text)->outputBus.name, "Twenty-one ch");

    // Only bus 0 is read; another index or none leaves the defaults alone. Type 5 is refused
    // although 10 is accepted, so the valid types are not one plain range. A refused type becomes
    // 2.
    struct Case {
        const char* bus;
        const char* name;
        int type;
    } cases[] = {
        {"<bus index=\"0\" type=\"5\"/>", "Output Bus 1", 2},
        {"<bus index=\"0\" type=\"10\" name=\"A\"/>", "A", 10},
        {"<bus index=\"0\" type=\"12\"/>", "Output Bus 1", 2},
        {"<bus index=\"1\" type=\"1\" name=\"B\"/>", "Output Bus 1", 2},
        {"<bus/>", "Output Bus 1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        auto back = readBack(std::string("<module><outputs>") + c.bus + "</outputs></module>");
        EXPECT_STREQ(back->outputBus.name, c.name);
        EXPECT_EQ(back->outputBus.type, c.type);
    }
}

TEST(ModuleDocument, PatternWrittenOnlyWhenItDiffers) {
    Module song;
    // Pattern 3 has nothing else, so it is left out of the document and this formula is not saved.
    // Pattern 4 is written because of member 0, and then its member 3 goes along.
    song.patterns[3]->code.set(3, "x");  // member 3 alone does not count
    song.patterns[4]->code.set(0, "a");
    song.patterns[4]->code.set(3, "b");
    const std::string text = writeDocument(song);
    EXPECT_EQ(text.find("<pattern index=\"3\""), std::string::npos);
    EXPECT_NE(text.find("<pattern index=\"4\">\n<formula expression=\"0\">a</formula>\n<formula expression=\"3\">b</formula>\n"),
              std::string::npos)
        << text;
}

// Tonics count from "C" as 1 in semitones to "B" as 12; modes are 1 for major and 2 for minor.
// "C#/Db" has to be tried before "C", or it would read as 1. After the tonic one character is
// skipped, whatever it is, and the rest must name a mode.
TEST(ModuleDocument, KeysReadByTheirLongestNames) {
    struct Case {
        const char* text;
        int tonic, mode;
    } cases[] = {
        {"F#/Gb Minor", 7, 2}, {"C Major", 1, 1},   {"H Major", 0, 0},       {"(not set)", 0, 0},
        {"C#/Db Major", 2, 1}, {"C", 0, 0},         {"B (not set)", 12, 0},  {"A Dorian", 0, 0},
        {"(off) Minor", 0, 2}, {"C#Major", 1, 1},  // "C", one character, "Major"
    };
    // A tonic without any mode, or with an unknown one, clears both halves ("C", "A Dorian"),
    // while an explicit "(not set)" keeps the tonic, as in "B (not set)".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto song = readBack(std::string("<module><pattern index=\"0\" key=\"") + c.text + "\"/></module>");
        EXPECT_EQ(song->patterns[0]->key.tonic, c.tonic);
        EXPECT_EQ(song->patterns[0]->key.mode, c.mode);
    }
}

TEST(ModuleDocument, AnnotationAttributes) {
    Module song;
    // Zero positions, an empty text and an unset colour are left out, so this annotation is
    // written with its value alone.
    Annotation first(Position{}, "");
    first.value = 0.5;
    Annotation second(Position{2, 0, 4, 0}, "Chorus");
    second.end.track = 3;
    second.end.row = 7;
    // Written as a decimal number: 0x102030FF is 270545151.
    second.colour = 0x102030FF;
    song.patterns[0]->annotations.items = {first, second};
    const std::string text = writeDocument(song);
    EXPECT_NE(text.find("<pattern index=\"0\">\n  <annotation value=\"0.500000\"/>  <annotation track1=\"2\" row1=\"4\" "
                        "track2=\"3\" row2=\"7\" colour=\"270545151\" text=\"Chorus\"/> </pattern>\n"),
              std::string::npos)
        << text;
    auto back = readBack(text);
    ASSERT_EQ(back->patterns[0]->annotations.size(), 2u);
    EXPECT_EQ(back->patterns[0]->annotations.items[1].text, "Chorus");
    EXPECT_EQ(back->patterns[0]->annotations.items[0].value, 0.5);
    // NaN stands for "no value". It is unequal to itself, so it has to be tested with isnan and
    // not by comparison.
    EXPECT_TRUE(std::isnan(back->patterns[0]->annotations.items[1].value));

    // Same range overwrites; annotations widen to the channel groups.
    auto merged = readBack(
        "<module><channel index=\"4\" polyphony=\"3\"/><pattern index=\"1\"><annotation track1=\"1\" text=\"a\"/>"
        "<annotation track1=\"1\" text=\"b\"/><annotation track1=\"5\" track2=\"5\" text=\"c\"/></pattern></module>");
    // "a" and "b" cover the same range, so the later text replaces the earlier and two annotations
    // remain. Channel 4 with polyphony 3 leads channels 4 to 6, so the one on track 5 grows to
    // that whole range.
    const auto& items = merged->patterns[1]->annotations.items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "b");
    EXPECT_EQ(items[1].start.track, 4);
    EXPECT_EQ(items[1].end.track, 6);
}

TEST(ModuleDocument, EnvelopeOnlyTrackSurvivesSaveLoadAndTrim) {
    Module song;
    Track* t = song.patterns[2]->track(9);
    t->envelope = {{0, 10, 0}, {32, 64, 2}, {63, 0, 0}};
    EXPECT_FALSE(t->isEmpty());
    song.trimEmptyTracks();
    // Stops the test if the track was trimmed away, since `t` would then point to a deleted track
    // and is used again further down.
    ASSERT_NE(song.patterns[2]->tracks[9], nullptr);

    const std::string text = writeDocument(song);
    // The `curve` attribute appears on the middle point only, as a curve of 0 is left out. Such a
    // point must read back as 0 for the envelopes to compare equal.
    EXPECT_NE(text.find("  <track index=\"9\">\n   <envelope>\n    <point time=\"0\" value=\"10\"/>\n"
                        "    <point time=\"32\" value=\"64\" curve=\"2\"/>\n    <point time=\"63\" value=\"0\"/>\n"
                        "   </envelope>\n  </track>\n"),
              std::string::npos)
        << text;
    auto back = readBack(text);
    back->trimEmptyTracks();
    ASSERT_NE(back->patterns[2]->tracks[9], nullptr);
    EXPECT_EQ(back->patterns[2]->tracks[9]->envelope, t->envelope);

    // Points lacking time or value are skipped; time and value keep their low 8 bits.
    auto odd = readBack(
        "<module><pattern index=\"0\"><track index=\"1\"><envelope><point time=\"1\"/><point value=\"3\"/>"
        "<point time=\"258\" value=\"-1\" curve=\"4\"/></envelope></track></pattern></module>");
    ASSERT_NE(odd->patterns[0]->tracks[1], nullptr);
    ASSERT_EQ(odd->patterns[0]->tracks[1]->envelope.size(), 1u);
    // 258 is 0x102, whose low byte is 2, and the low byte of -1 is 255.
    EXPECT_EQ(odd->patterns[0]->tracks[1]->envelope[0], (TrackEnvelopePoint{2, 255, 4}));
}

TEST(ModuleDocument, ChannelMutedOnImportStaysMuted) {
    Module song;
    song.channels[6].active = 2;  // how the importers mark a muted channel
    const std::string text = writeDocument(song);
    EXPECT_NE(text.find("<channel index=\"6\" mute=\"1\" name=\"Channel 7\"/>"), std::string::npos);
    // Comes back as 0 and not 2: the document records only that the channel is muted, so both
    // marks end up the same.
    EXPECT_EQ(readBack(text)->channels[6].active, 0);
}

// The library is declared before both songs because they hold raw pointers to it. Cells count
// instruments from 1, so 5 means song slot 4 and 8 means slot 7, the copy. On reading, the copy's
// label is found in the library and all its uses move there.
TEST(ModuleDocument, OwnInstrumentsStayAndLibraryCopiesAreFoundAgain) {
    DUVorudInstruments library(4, 0);
    std::memcpy(library.instrumentAt(1)->label, "PI", 2);
    Module song;
    song.instruments.next = &library;
    Instrument& own = *song.instruments.instrumentAt(4);
    std::memcpy(own.label, "05", 2);
    own.name = "From a tracker";
    own.global = 33;
    Instrument& copy = *song.instruments.instrumentAt(7);
    copy.assign(library.at(1));  // a library instrument copied into the song
    song.patterns[0]->track(0)->row(0)->instrument = 5;
    song.patterns[0]->track(0)->row(1)->instrument = 8;
    song.channels[3].instrument = 8;

    Module back;
    back.instruments.next = &library;
    ASSERT_EQ(readDocument(back, writeDocument(song)), 2);
    EXPECT_EQ(back.instruments.at(4).name, "From a tracker");
    EXPECT_EQ(back.instruments.at(4).global, 33);
    EXPECT_EQ(back.patterns[0]->trackAt(0).cellAt(0).instrument, 5);
    // The library copy is replaced by the library instrument itself, as before.
    EXPECT_TRUE(back.instruments.at(7).isDefault());
    // 99 song instruments, then library index 1, then 1 because numbers start at 1: 101.
    EXPECT_EQ(back.patterns[0]->trackAt(0).cellAt(1).instrument, 99 + 1 + 1);
    EXPECT_EQ(back.channels[3].instrument, 101);
}

// Labels alone are ambiguous here. "01" is both the song's slot 0 and library index 0, and "05" is
// both library index 2 and the number of the song's empty slot 4. Cells and channels must come
// back with 1, 100 and 102, each on the side it was written from.
TEST(ModuleDocument, NumberedSongInstrumentsAndNumberedLibraryInstrumentsKeepTheirPlaces) {
    // The library's synthesizer instruments are labelled with numbers, as are the song's own
    // instruments that have no label of their own (a tracker import's).
    DUVorudInstruments library(3, 0);
    std::memcpy(library.instrumentAt(0)->label, "01", 2);
    library.instrumentAt(0)->name = "Synth one";
    std::memcpy(library.instrumentAt(2)->label, "05", 2);
    library.instrumentAt(2)->name = "Synth five";
    Module song;
    song.instruments.next = &library;
    Instrument& imported = *song.instruments.instrumentAt(0);  // written as "01"
    imported.name = "Imported piano";
    imported.global = 50;
    song.patterns[0]->track(0)->row(0)->instrument = 1;
    song.patterns[0]->track(0)->row(1)->instrument = 99 + 2 + 1;  // the library's "05"
    song.channels[2].instrument = 99 + 2 + 1;
    song.channels[5].instrument = 1;
    song.patterns[0]->track(1)->row(0)->instrument = 99 + 0 + 1;  // the library's "01"

    Module back;
    back.instruments.next = &library;
    const std::string text = writeDocument(song);
    ASSERT_EQ(readDocument(back, text), 2);
    EXPECT_EQ(back.instruments.at(0).name, "Imported piano") << text;
    EXPECT_EQ(back.instruments.at(0).global, 50);
    EXPECT_EQ(back.patterns[0]->trackAt(0).cellAt(0).instrument, 1) << "not the library's \"01\"";
    EXPECT_EQ(back.channels[5].instrument, 1);
    EXPECT_EQ(back.patterns[0]->trackAt(0).cellAt(1).instrument, 102) << "not the free song slot numbered 05";
    EXPECT_EQ(back.channels[2].instrument, 102);
    EXPECT_EQ(back.patterns[0]->trackAt(1).cellAt(0).instrument, 100) << "not the song's own numbered 01";
    // Shows that loading moved nothing: had a reference changed sides, the second text would name
    // something else.
    EXPECT_EQ(writeDocument(back), text) << "a second save writes the same";
}

TEST(ModuleDocument, ImportedInstrumentsKeepTheirSamples) {
    Module song;
    Instrument& own = *song.instruments.instrumentAt(2);
    std::memcpy(own.label, "03", 2);
    own.name = "Imported strings";
    // In a keymap row the instrument field holds a sample number, counted from 1.
    own.keymap.row(60)->instrument = 7;  // key 60 plays sample 7
    DUVorudSample& sample = *song.instruments.sample(7);
    sample.name = "strings";
    sample.defaultVolume = 40;
    sample.loop.set(1, 10, 90);

    // Calls writeXml directly in order to pass a file name; the recovery call further down passes
    // none and gets no sample elements.
    const std::string text = captureOutput([&](std::FILE* f) {
        EXPECT_TRUE(ModuleDocument::writeXml(song, f, "song.zq", DocumentFlags::kSongArchive));
    });
    // The document counts samples from 0, so sample 7 is written with index 6.
    EXPECT_NE(text.find("<sample index=\"6\" name=\"strings\" defaultVolume=\"40\""), std::string::npos) << text;
    auto back = readBack(text);
    EXPECT_EQ(back->instruments.at(2).name, "Imported strings");
    EXPECT_EQ(back->instruments.at(2).keymap.cellAt(60).instrument, 7);
    const DUVorudSample& read = *back->instruments.sample(7);
    EXPECT_EQ(read.name, "strings");
    EXPECT_EQ(read.defaultVolume, 40);
    EXPECT_EQ(read.loop.end, 90);

    // Without an archive there is nowhere for audio: no sample elements (the recovery file).
    const std::string recovery = captureOutput([&](std::FILE* f) {
        EXPECT_TRUE(ModuleDocument::writeXml(song, f, nullptr, DocumentFlags::kRecovery));
    });
    EXPECT_EQ(recovery.find("<sample"), std::string::npos);
}

// Different kinds of bad input end differently. Lengths and annotation bounds are clamped,
// elements with an impossible index are dropped whole, unknown instrument numbers become 0 (none),
// and settings or steps that are zero or negative fall back to their defaults.
TEST(ModuleDocument, OutOfRangeValuesAreClampedOrRefused) {
    auto song = readBack(
        "<module rowsPerQuarter=\"0\" tempo=\"0\" resolution=\"0\">"
        "<instrument index=\"-3\" label=\"ZZ\" name=\"neg\"/><instrument index=\"5000\" label=\"ZY\"/>"
        "<channel index=\"1\" instrument=\"9999\"/><channel index=\"2\" instrument=\"-4\"/>"
        "<formula expression=\"-1\">bad</formula><formula expression=\"2\">good</formula>"
        "<pattern index=\"0\" length=\"1000\" majorStep=\"0\" minorStep=\"-3\">"
        "<annotation track1=\"-5\" track2=\"70\" row1=\"-2\" row2=\"900\" text=\"wide\"/>"
        "<formula member=\"-7\">bad</formula>"
        "<track index=\"2\" length=\"999\"><row index=\"300\" pitch=\"60\"/><row index=\"255\" pitch=\"61\" "
        "instrument=\"999\"><formula expression=\"-2\">bad</formula><formula expression=\"1\">ok</formula></row></track>"
        "<track index=\"64\"><row index=\"0\" pitch=\"1\"/></track>"
        "</pattern><pattern index=\"1\" length=\"-4\"/><pattern index=\"200\" label=\"lost\"/></module>");
    EXPECT_EQ(song->rowsPerQuarter, 4);
    EXPECT_EQ(song->tempo, 120.0);
    EXPECT_EQ(song->speed, 6.0);
    EXPECT_EQ(song->channels[1].instrument, 0);
    EXPECT_EQ(song->channels[2].instrument, 0);
    EXPECT_FALSE(song->code.contains(-1));
    EXPECT_TRUE(song->code.contains(2));
    for (int i = 0; i < kSongInstruments; ++i) EXPECT_NE(song->instruments.at(i).name, "neg");

    const ModulePattern& p = *song->patterns[0];
    // A length of 1000 is cut to 256, the longest pattern, and the -4 of pattern 1 is raised to 1,
    // so a pattern is never left without rows.
    EXPECT_EQ(p.rowCount(), 256);
    EXPECT_EQ(p.majorStep, 16);
    EXPECT_EQ(p.minorStep, 4);
    ASSERT_EQ(p.annotations.size(), 1u);
    EXPECT_EQ(p.annotations.items[0].start.track, 0);
    EXPECT_EQ(p.annotations.items[0].end.track, 63);
    EXPECT_EQ(p.annotations.items[0].start.row, 0);
    // The last row of the 256, not 900. This bound depends on the pattern's length, which was
    // itself clamped first.
    EXPECT_EQ(p.annotations.items[0].end.row, 255);
    EXPECT_TRUE(p.code.empty());
    EXPECT_EQ(p.trackAt(2).rowCount(), 256);
    const DUVorudRow& last = p.trackAt(2).cellAt(255);
    EXPECT_EQ(last.pitch, 61);
    EXPECT_EQ(last.instrument, 0);
    EXPECT_FALSE(last.formulas.contains(-2));
    EXPECT_TRUE(last.formulas.contains(1));
    EXPECT_EQ(song->patterns[1]->rowCount(), 1);
    for (int i = 0; i < kMaxPatterns; ++i) EXPECT_NE(song->patterns[i]->label, "lost");

    // Values that are too large are clamped to the maximum instead of falling back to the default.
    auto fast = readBack("<module tempo=\"1e9\" speed=\"1e12\" rowsPerQuarter=\"100000\"/>");
    EXPECT_EQ(fast->tempo, 1000.0);
    EXPECT_EQ(fast->speed, 65535.0);
    EXPECT_EQ(fast->rowsPerQuarter, 256);
    // 256 rows per quarter would give 16 * 256 = 4096 rows, so the derived default length needs
    // the same limit of 256.
    EXPECT_EQ(fast->patterns[0]->rowCount(), 256);
}

TEST(ModuleDocument, VersionOfDocumentsWithoutOne) {
    // Documents from writers outside a plug-in recorded 0; they are current, not ancient.
    for (const char* text : {"<module/>", "<module version=\"0.000000\"/>"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(readBack(text)->version, Version::kNumber);
    }
    EXPECT_EQ(readBack("<module version=\"0.900000\"/>")->version, 0.9);
}

TEST(ModuleDocument, CutShortKeepsWhatWasRead) {
    Module song;
    song.patterns[0]->label = "zero";
    song.patterns[1]->label = "one";
    song.patterns[1]->track(0)->row(3)->pitch = 40;
    std::string text = writeDocument(song);
    // Ends the text just before the row element, inside an open track of pattern 1. The reader
    // answers 0 but leaves what it had already stored, such as all of pattern 0.
    text.resize(text.find("<row index=\"3\""));
    auto back = readBack(text, 0);
    EXPECT_EQ(back->patterns[0]->label, "zero");

    // Without a module element the song keeps its defaults and the result is 1.
    EXPECT_EQ(readBack("<guitars></guitars>", 1)->tempo, 120.0);
    // Attributes take effect when the opening tag is read, so the tempo counts although the
    // element is never closed.
    EXPECT_EQ(readBack("<module tempo=\"90\">", 0)->tempo, 90.0);
}

// Instrument 1 plays sample 1 by default, so changing that sample is enough to make it one the
// writer has to hand over. With no store to take it, writing an archive fails instead of dropping
// the audio silently.
TEST(ModuleDocument, WriterNeedsAStoreForCollectedSamples) {
    Module song;
    Instrument& user = *song.instruments.instrumentAt(0);
    std::memcpy(user.label, "$A", 2);
    DUVorudSample& sample = *song.instruments.sample(1);
    sample.defaultVolume = 30;  // not at its defaults: a sample the song must store
    // Answers that no entry exists yet, so the writer has to call store(), and notes which sample
    // numbers arrive.
    struct Store : CollectedSampleStore {
        std::vector<int> stored;
        bool hasEntry(const std::string&) override { return false; }
        bool store(int n, const DUVorudSample&) override {
            stored.push_back(n);
            return true;
        }
    } store;
    captureOutput([&](std::FILE* f) {
        EXPECT_FALSE(ModuleDocument::writeXml(song, f, nullptr, DocumentFlags::kSongArchive));
    });
    captureOutput([&](std::FILE* f) {
        EXPECT_TRUE(ModuleDocument::writeXml(song, f, nullptr, DocumentFlags::kSongArchive, &store));
    });
    // Comparing the whole list also shows that the sample was handed over just once and under its
    // number counted from 1.
    EXPECT_EQ(store.stored, std::vector<int>{1});
    // The recovery file collects nothing.
    captureOutput([&](std::FILE* f) { EXPECT_TRUE(ModuleDocument::writeXml(song, f, nullptr, DocumentFlags::kRecovery)); });
}

}  // namespace
}  // namespace TQ
