// Import of Standard MIDI Files over small files built in memory: refusals, the pattern layout
// from time signatures, columns by polyphony, notes at row and tick precision, instruments from
// the library, tempo and controllers, the move onto the bar lines, and a round trip through the
// exporter.
#include "engine/model/MidiFileExport.h"
#include "engine/model/MidiFileImport.h"

#include "engine/model/Playlist.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/instruments/Instruments.h"
#include "tests/engine/model/MidiFileTestSupport.h"
#include "tests/support/XmlText.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>

namespace TQ {
namespace {

using test::cellAt;
using test::effectOf;
using test::ImportMessages;
using test::SmfWriter;

/// A library whose instrument 5 is the drum kit and instrument 7 plays General MIDI program 1.
struct TestLibrary {
    TestLibrary() {
        std::memcpy(bank.instrumentAt(5)->label, "DR", 3);
        std::memcpy(bank.instrumentAt(7)->label, "PI", 3);
        programs[0] = "PI";
        catalogue.programLabels = programs;
        source = {&bank, &catalogue};
    }
    DUVorudInstruments bank{163, 1};
    std::array<const char*, 128> programs{};
    LibraryCatalogue catalogue;
    MidiInstrumentSource source;
};

/// Files of these tests also seed the importer's fuzz target (written when QV_UPDATE_FIXTURES is set).
void seed(const char* name, const std::vector<std::uint8_t>& bytes) {
    test::updateFixtureIfAsked(std::string(QV_TEST_DATA_DIR) + "/../fuzz/seeds/fuzz_midi_file_import/" + name,
                               std::string(bytes.begin(), bytes.end()));
}

int import(const std::vector<std::uint8_t>& bytes, Module& song, const MidiInstrumentSource& source = {}) {
    return importMidiFile(source, ImportBytes(bytes), song);
}

/// A note as the song plays it: row counted from the song's start, tracker tick within the row
/// (a note delay or a sub-row), column, pitch, volume and instrument.
struct Note {
    int row, tick, column, pitch, volume, instrument;
    bool operator==(const Note&) const = default;
    bool operator<(const Note& o) const {
        return std::tie(row, tick, column, pitch) < std::tie(o.row, o.tick, o.column, o.pitch);
    }
};

std::ostream& operator<<(std::ostream& out, const Note& n) {
    return out << "{" << n.row << ", " << n.tick << ", " << n.column << ", " << n.pitch << ", " << n.volume << ", "
               << n.instrument << "}";
}

/// Every cell with a note pitch (0-119), in play order; `offs` adds the note offs.
std::vector<Note> notesOf(const Module& song, bool offs = false) {
    std::vector<Note> notes;
    int base = 0;
    auto add = [&](const DUVorudSubrow& c, int row, int tick, int column) {
        const int pitch = c.pitch & 0x7F;
        if (c.pitch == Pitch::kEmpty || (pitch >= 120 && !(offs && pitch == Pitch::kOff))) return;
        notes.push_back({row, tick, column, pitch, c.volume, c.instrument});
    };
    for (int o = 0; o < song.usedOrders; ++o) {
        const ModulePattern* p = song.pattern(song.orders[static_cast<std::size_t>(o)].pattern[0]);
        if (!p) continue;
        for (int t = 0; t < kChannels; ++t) {
            if (!p->tracks[static_cast<std::size_t>(t)]) continue;
            for (int r = 0; r < p->rowCount(); ++r) {
                const DUVorudRow* c = p->tracks[static_cast<std::size_t>(t)]->findCell(r);
                if (!c) continue;
                const bool delayed = c->effect.command == 'S' && (c->effect.value() & 0xF0) == 0xD0;
                add(*c, base + r, delayed ? c->effect.value() & 0x0F : 0, t);
                if (c->subrows())
                    for (const DUVorudSubrow& s : *c->subrows()) add(s, base + r, s.index, t);
            }
        }
        base += p->rowCount();
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

TEST(MidiFileImport, RefusesWhatIsNoStandardMidiFile) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int result;
        const char* message;
    };
    std::vector<std::uint8_t> badLength = SmfWriter().track().on(0, 0, 60).bytes();
    badLength[7] = 7;
    std::vector<std::uint8_t> zeroDivision = SmfWriter(1, 0).track().on(0, 0, 60).bytes();
    const Case cases[] = {
        {"OtherMagic", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96}, 0, "ERROR: File is not Standard MIDI File."},
        {"HeaderLengthNot6", badLength, 0, "ERROR: File is not Standard MIDI File."},
        {"CutHeader", {'M', 'T', 'h', 'd'}, 0, "ERROR: File is not Standard MIDI File."},
        {"NoTracks", SmfWriter().bytes(), 2, "WARNING: File contains no track data."},
        {"ZeroDivision", zeroDivision, 0, "ERROR: The file's time division is 0."},
        {"MissingTrack", SmfWriter().track().on(0, 0, 60).bytes(2), 0, "ERROR: Track header not found."},
    };
    for (const Case& c : cases) {
        auto song = test::newSong();
        song->tempo = 99;
        ImportMessages log;
        EXPECT_EQ(c.result, import(c.bytes, *song)) << c.name;
        EXPECT_TRUE(log.has(c.message)) << c.name;
        EXPECT_EQ(120.0, song->tempo) << c.name;  // the song was reset first
        EXPECT_TRUE(notesOf(*song).empty()) << c.name;
    }
}

TEST(MidiFileImport, FormatZeroGivesEachChannelItsColumnsAndLibraryInstruments) {
    // Channel 1 plays a two-note chord, channel 10 one drum, all a quarter note long.
    SmfWriter midi(0);
    midi.track().on(0, 0, 60, 100).on(0, 0, 64).on(0, 9, 36, 1).off(96, 0, 60).off(96, 0, 64).off(96, 9, 36);
    seed("format0-drums.mid", midi.bytes());
    TestLibrary library;
    auto song = test::newSong();
    ImportMessages log;
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song, library.source));
    // Library instrument i is cell instrument i + 100; velocity 127 is an empty volume.
    const std::vector<Note> expected = {{0, 0, 0, 60, 50, 107}, {0, 0, 1, 64, -1, 107}, {0, 0, 2, 36, 1, 105}};
    EXPECT_EQ(expected, notesOf(*song));
    EXPECT_EQ(107, song->channels[0].instrument);
    EXPECT_EQ(107, song->channels[1].instrument);
    EXPECT_EQ(105, song->channels[2].instrument);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(Pitch::kOff, cellAt(*song, 0, c, 4)->pitch);  // a quarter is 4 rows
    EXPECT_FALSE(log.has("WARNING: "));
    EXPECT_EQ(1, song->usedOrders);  // the patterns after the music are not played
}

TEST(MidiFileImport, NotesWithoutALibraryInstrumentGetNoneAndAWarningOnce) {
    SmfWriter midi(0);
    midi.track().on(0, 0, 60).on(0, 0, 64).on(0, 9, 36).off(96, 0, 60).off(96, 0, 64).off(96, 9, 36);
    midi.program(96, 1, 5).on(96, 1, 50).off(120, 1, 50);
    auto song = test::newSong();
    ImportMessages log;
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song));
    for (const Note& n : notesOf(*song)) EXPECT_EQ(0, n.instrument) << n;
    for (const Channel& c : song->channels) EXPECT_EQ(0, c.instrument);
    const std::vector<std::string> expected = {
        "WARNING: The instrument library has no instrument for General MIDI program 1; its notes get no instrument.",
        "WARNING: The instrument library has no instrument for General MIDI program 6; its notes get no instrument.",
        "WARNING: The instrument library has no drum kit (\"DR\"); the drum notes get no instrument."};
    std::vector<std::string> lines = log.lines;
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> wanted = expected;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(wanted, lines);
}

TEST(MidiFileImport, ProgramsBelongToTheirChannelInEveryTrackByTime) {
    // Library instruments 7, 8 and 9 play programs 0, 5 and 40; notes are told apart by key.
    TestLibrary library;
    std::memcpy(library.bank.instrumentAt(8)->label, "EP", 3);
    std::memcpy(library.bank.instrumentAt(9)->label, "Vn", 3);
    library.programs[5] = "EP";
    library.programs[40] = "Vn";
    struct Case {
        const char* name;
        void (*build)(SmfWriter&);       // division 96: a quarter note is 96 ticks
        std::map<int, int> instruments;  // key -> cell instrument
    };
    const Case cases[] = {
        {"a first track sets channel 2's program, a second plays channel 2",
         [](SmfWriter& m) {
             m.track().program(0, 1, 5);
             m.track().on(0, 1, 60).off(48, 1, 60).on(96, 1, 62).off(144, 1, 62);
         },
         {{60, 108}, {62, 108}}},
        {"a change in the first track reaches the second track's notes from its tick on",
         [](SmfWriter& m) {
             m.track().program(0, 1, 5).program(96, 1, 40);
             m.track().on(0, 1, 60).off(48, 1, 60).on(96, 1, 62).off(144, 1, 62);
         },
         {{60, 108}, {62, 109}}},
        {"a later track's change reaches an earlier track's notes",
         [](SmfWriter& m) {
             m.track().on(0, 1, 60).off(48, 1, 60).on(192, 1, 62).off(240, 1, 62);
             m.track().program(96, 1, 40);
         },
         {{60, 107}, {62, 109}}},
        {"one track playing two channels keeps each channel's program",
         [](SmfWriter& m) { m.track().program(0, 0, 5).on(0, 0, 60).on(0, 1, 64).off(48, 0, 60).off(48, 1, 64); },
         {{60, 108}, {64, 107}}},
        {"another channel's change reaches none of these notes",
         [](SmfWriter& m) {
             m.track().program(0, 2, 40);
             m.track().on(0, 1, 60).off(48, 1, 60);
         },
         {{60, 107}}},
        {"within a track, a note before a change at its own tick keeps the old program",
         [](SmfWriter& m) { m.track().on(0, 1, 60).program(0, 1, 5).off(48, 1, 60).on(96, 1, 62).off(144, 1, 62); },
         {{60, 107}, {62, 108}}},
        {"a format-0 file: each channel's own program",
         [](SmfWriter& m) {
             m.track().program(0, 1, 40).program(0, 0, 5).on(0, 0, 60).on(0, 1, 64).off(48, 0, 60).off(48, 1, 64);
         },
         {{60, 108}, {64, 109}}},
        {"a format-2 file: each track is its own sequence, another track's change reaches none of its notes",
         [](SmfWriter& m) {
             m.track().on(0, 1, 60).off(48, 1, 60).on(96, 1, 62).off(144, 1, 62);
             m.track().program(0, 1, 40).on(0, 1, 64).off(48, 1, 64);
             m.track().program(0, 1, 5).on(96, 1, 65).off(144, 1, 65);
         },
         {{60, 107}, {62, 107}, {64, 109}, {65, 108}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view name(c.name);
        SmfWriter midi(name.starts_with("a format-0") ? 0 : name.starts_with("a format-2") ? 2 : 1);
        c.build(midi);
        auto song = test::newSong();
        ImportMessages log;
        ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song, library.source));
        std::map<int, int> found;
        for (const Note& n : notesOf(*song)) found[n.pitch] = n.instrument;
        EXPECT_EQ(c.instruments, found);
    }
}

struct LayoutCase {
    const char* name;
    void (*build)(SmfWriter&);  // division 96: a row is 24 ticks
    std::vector<int> rows;      // row counts of the first patterns
    int majorStep, minorStep;   // of pattern 0
    std::vector<int> noteRows;  // where the notes end up, counted from the song's start
    const char* warning;
};

class MidiFileImportLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MidiFileImportLayout, LaysPatternsOutFromTimeSignatures) {
    const LayoutCase& c = GetParam();
    SmfWriter midi;
    midi.track();
    c.build(midi);
    seed((std::string("layout-") + c.name + ".mid").c_str(), midi.bytes());
    auto song = test::newSong();
    ImportMessages log;
    TestLibrary library;
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song, library.source));
    for (std::size_t p = 0; p < c.rows.size(); ++p)
        EXPECT_EQ(c.rows[p], song->pattern(static_cast<int>(p))->rowCount()) << "pattern " << p;
    EXPECT_EQ(c.majorStep, song->pattern(0)->majorStep);
    EXPECT_EQ(c.minorStep, song->pattern(0)->minorStep);
    std::vector<int> rows;
    for (const Note& n : notesOf(*song)) rows.push_back(n.row);
    EXPECT_EQ(c.noteRows, rows);
    if (c.warning)
        EXPECT_TRUE(log.has(c.warning));
    else
        EXPECT_TRUE(log.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiFileImportLayout,
    ::testing::Values(
        LayoutCase{"ThreeFour", [](SmfWriter& m) { m.timeSignature(0, 3, 2).on(0, 0, 60).off(24, 0, 60); },
                   {192, 64}, 12, 4, {0}, nullptr},
        // Compound time: dotted-quarter beats of 6 rows, one 12-row bar per pattern.
        LayoutCase{"SixEight",
                   [](SmfWriter& m) { m.timeSignature(0, 6, 3).on(0, 0, 60).off(24, 0, 60).on(720, 0, 62).off(744, 0, 62); },
                   {12, 12, 12, 64}, 12, 6, {0, 30}, nullptr},
        // A change 2.5 bars in closes the pattern after its third bar.
        LayoutCase{"ChangeTwoAndAHalfBarsIn",
                   [](SmfWriter& m) { m.on(0, 0, 60).off(24, 0, 60).timeSignature(960, 3, 2); },
                   {48, 192}, 16, 4, {0}, nullptr},
        // A change 1.5 bars in changes the pattern it falls in.
        LayoutCase{"ChangeOneAndAHalfBarsIn",
                   [](SmfWriter& m) { m.on(0, 0, 60).off(24, 0, 60).timeSignature(576, 3, 2); },
                   {192, 64}, 12, 4, {0}, nullptr},
        // The first note at row 5 ends the first pattern at the next bar line; most notes then
        // start 11 rows before a bar line, so the song moves 11 rows later.
        LayoutCase{"PickupBar", [](SmfWriter& m) { m.on(120, 0, 60).off(144, 0, 60); }, {16, 256, 64}, 16, 4, {16},
                   nullptr},
        LayoutCase{"ZeroBeatsToTheBarIsIgnored", [](SmfWriter& m) { m.timeSignature(0, 0, 2).on(0, 0, 60).off(24, 0, 60); },
                   {256, 64}, 16, 4, {0}, "WARNING: A time signature with 0 beats to the bar is ignored."}),
    [](const ::testing::TestParamInfo<LayoutCase>& test) { return test.param.name; });

TEST(MidiFileImport, PlacesNotesAtTicksAndVelocities) {
    // Division 96 with 4 rows per quarter: 24 ticks a row, 4 MIDI ticks a tracker tick.
    SmfWriter midi;
    midi.track();
    midi.on(0, 0, 60).off(6, 0, 60).on(12, 0, 62).off(24, 0, 62);  // one column: row, off, then sub-row 3
    midi.on(60, 1, 70).off(72, 1, 70);                              // tick 12 of row 2: a note delay
    midi.on(384, 0, 40, 127).on(384, 0, 41, 100).on(384, 0, 42, 1);  // velocities, on a bar line
    midi.off(385, 0, 40).off(408, 0, 41).off(408, 0, 42);              // an off in the note's own cell
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song));
    const std::vector<Note> expected = {
        {0, 0, 0, 60, -1, 0},   {0, 2, 0, Pitch::kOff, -1, 0}, {0, 3, 0, 62, -1, 0},
        {1, 0, 0, Pitch::kOff, -1, 0}, {2, 3, 0, 70, -1, 0},  {3, 0, 0, Pitch::kOff, -1, 0},
        {16, 0, 0, 40, -1, 0},  {16, 0, 1, 41, 50, 0},         {16, 0, 2, 42, 1, 0},
        {17, 0, 1, Pitch::kOff, -1, 0}, {17, 0, 2, Pitch::kOff, -1, 0}};
    EXPECT_EQ(expected, notesOf(*song, true));
    EXPECT_EQ("SD3", effectOf(cellAt(*song, 0, 0, 2)));  // a delay where the row cell was empty
    EXPECT_EQ(".00", effectOf(cellAt(*song, 0, 0, 0)));  // a sub-row where it held a note
}

TEST(MidiFileImport, ANoteRestruckWithinItsDelayedTickKeepsOneCell) {
    // Tick 4 of row 0 is tracker tick 1: the note goes into the row cell with a delay, and what
    // follows in the same tracker tick belongs to that cell, not to a sub-row beside it.
    SmfWriter midi;
    midi.track().on(4, 0, 60, 101).off(5, 0, 60).on(5, 0, 60, 51).off(48, 0, 60);
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song));
    const DUVorudRow* cell = cellAt(*song, 0, 0, 0);
    ASSERT_NE(nullptr, cell);
    EXPECT_EQ(60, cell->pitch);
    EXPECT_EQ(26, cell->volume);  // the later stroke
    EXPECT_EQ("SD1", effectOf(cell));
    EXPECT_EQ(nullptr, cell->subrows());
}

struct ShortNoteCase {
    const char* name;
    void (*build)(SmfWriter&);  // division 960: a row is 240 ticks, a tracker tick 40
    std::vector<Note> notes;
    const char* warning;  // nullptr: none
};

class MidiFileImportShortNotes : public ::testing::TestWithParam<ShortNoteCase> {};

TEST_P(MidiFileImportShortNotes, EveryNoteKeepsItsCell) {
    SmfWriter midi(1, 960);
    GetParam().build(midi.track());
    seed((std::string("short-") + GetParam().name + ".mid").c_str(), midi.bytes());
    auto song = test::newSong();
    ImportMessages log;
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song));
    EXPECT_EQ(GetParam().notes, notesOf(*song));
    std::vector<std::string> warnings;
    for (const std::string& line : log.lines)
        if (line.find("instrument library") == std::string::npos) warnings.push_back(line);
    EXPECT_EQ(GetParam().warning ? std::vector<std::string>{GetParam().warning} : std::vector<std::string>{}, warnings);
}

INSTANTIATE_TEST_SUITE_P(
    MidiFileImport, MidiFileImportShortNotes,
    ::testing::Values(
        // One key sounds at a time, but both notes start in tracker tick 0: each needs a cell.
        ShortNoteCase{"DrumsEndingInTheirTickGetColumnsSideBySide",
                      [](SmfWriter& m) {
                          m.on(0, 9, 36).off(10, 9, 36).on(15, 9, 42).off(25, 9, 42).on(240, 9, 36).off(250, 9, 36);
                      },
                      {{0, 0, 0, 36, -1, 0}, {0, 0, 1, 42, -1, 0}, {1, 0, 0, 36, -1, 0}},
                      nullptr},
        ShortNoteCase{"AShortNoteBesideALongOne",
                      [](SmfWriter& m) {
                          m.on(0, 9, 60).on(0, 9, 36).off(10, 9, 36).on(15, 9, 42).off(25, 9, 42).off(960, 9, 60);
                      },
                      {{0, 0, 0, 60, -1, 0}, {0, 0, 1, 36, -1, 0}, {0, 0, 2, 42, -1, 0}},
                      nullptr},
        // Notes in later ticks share the column (the layout of a file that loses nothing).
        ShortNoteCase{"NotesOfLaterTicksShareTheirColumn",
                      [](SmfWriter& m) { m.on(0, 9, 36).off(10, 9, 36).on(40, 9, 42).off(50, 9, 42); },
                      {{0, 0, 0, 36, -1, 0}, {0, 1, 0, 42, -1, 0}},
                      nullptr},
        // A key struck twice in one tracker tick has one cell: the later stroke stays, counted.
        ShortNoteCase{"AKeyStruckTwiceInOneTickMerges",
                      [](SmfWriter& m) {
                          m.on(0, 9, 38, 101).off(10, 9, 38).on(15, 9, 38, 51).off(19, 9, 38);
                          m.on(240, 9, 38, 99).on(250, 9, 38, 21).off(400, 9, 38);
                      },
                      {{0, 0, 0, 38, 26, 0}, {1, 0, 0, 38, 11, 0}},
                      "WARNING: 2 notes were struck again within the tracker tick of an earlier stroke of its key and "
                      "merged with it."}),
    [](const ::testing::TestParamInfo<ShortNoteCase>& test) { return test.param.name; });

TEST(MidiFileImport, SmpteTimeCountsTicksPerSecondAtTheSongsTempo) {
    // 25 frames of 40 ticks: 1000 ticks a second, 500 a quarter note at 120 beats per minute.
    SmfWriter midi(1, 0xE728);
    midi.track().on(0, 0, 60).off(250, 0, 60).on(2000, 0, 62).off(2250, 0, 62);
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song));
    const std::vector<Note> notes = notesOf(*song);
    ASSERT_EQ(2u, notes.size());
    EXPECT_EQ(0, notes[0].row);
    EXPECT_EQ(16, notes[1].row);
}

TEST(MidiFileImport, TempoAndControllers) {
    SmfWriter midi;
    midi.track().tempo(0, 500000).tempo(24, 200000).tempo(48, 0).tempo(72, 428571);
    midi.track().on(0, 0, 60).off(24, 0, 60);  // tempo changes go with the first track after them
    // Eleven controller kinds, one a row: the first ten get the effect macros '0'-'9'.
    midi.track();
    for (int k = 0; k < 11; ++k) midi.controller(static_cast<std::uint32_t>(24 * k), 0, 20 + k, 0x40 + k);
    midi.event(264, {0xD0, 0x33});  // channel pressure, a twelfth kind
    midi.track().keySignature(480, -3, 1);
    const std::vector<std::uint8_t> file = midi.bytes();
    seed("tempo-controllers.mid", file);
    // The same file is the song loader's end-to-end fixture (qvtool dump).
    test::updateFixtureIfAsked(std::string(QV_TEST_DATA_DIR) + "/tools/midi-import.mid",
                               std::string(file.begin(), file.end()));
    auto song = test::newSong();
    ImportMessages log;
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song));
    // Tempo: from the tempo track's column on, the first cell without an effect; 300 beats per
    // minute does not fit.
    EXPECT_EQ("@78", effectOf(cellAt(*song, 0, 0, 0)));
    EXPECT_EQ(".00", effectOf(cellAt(*song, 0, 0, 1)));
    EXPECT_EQ("...", effectOf(cellAt(*song, 0, 0, 2)));
    EXPECT_EQ("@8C", effectOf(cellAt(*song, 0, 0, 3)));
    EXPECT_TRUE(log.has("WARNING: A tempo of 0 microseconds per quarter note is ignored."));
    // The controllers of the note track: its first column, when the cell has no effect yet.
    EXPECT_EQ("040", effectOf(cellAt(*song, 0, 1, 0)));
    EXPECT_EQ("949", effectOf(cellAt(*song, 0, 1, 9)));
    EXPECT_EQ("...", effectOf(cellAt(*song, 0, 1, 10)));
    EXPECT_EQ("...", effectOf(cellAt(*song, 0, 1, 11)));
    // A key signature is an annotation at its track and row.
    const Annotation* key = song->pattern(0)->annotations.findAt(Position{3, 0, 20, 0});
    ASSERT_NE(nullptr, key);
    EXPECT_EQ("# C Minor", key->text);

    // The loader's clean-up removes the macros and leaves the rest.
    DUVorudRow* instrumentOnly = song->pattern(0)->track(5)->row(7);
    instrumentOnly->instrument = 3;
    fixImportedCells(*song);
    EXPECT_EQ("...", effectOf(cellAt(*song, 0, 1, 0)));
    EXPECT_EQ("@78", effectOf(cellAt(*song, 0, 0, 0)));
    EXPECT_EQ(Pitch::kDitto, cellAt(*song, 0, 5, 7)->pitch);
}

TEST(MidiFileImport, TracksPastTheSixtyFourColumnsAreReported) {
    SmfWriter midi;
    for (int t = 0; t < 65; ++t) midi.track().on(0, 0, 30 + t).off(24, 0, 30 + t);
    auto song = test::newSong();
    ImportMessages log;
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song));
    const std::vector<Note> notes = notesOf(*song);
    ASSERT_EQ(64u, notes.size());  // the 64th track fits exactly
    EXPECT_EQ((Note{0, 0, 63, 93, -1, 0}), notes.back());
    EXPECT_TRUE(log.has("WARNING: 1 track does not fit in the 64 channels; its notes are left out."));
}

TEST(MidiFileImport, MovesTheSongOntoTheBarLines) {
    struct Case {
        std::vector<int> rows;      // note rows in the file
        std::vector<int> expected;  // in the song
    } cases[] = {
        {{15, 31, 47}, {16, 32, 48}},  // a row before each bar line: one row later
        {{0, 16, 32}, {0, 16, 32}},    // on the bar lines: not moved
    };
    for (const Case& c : cases) {
        SmfWriter midi;
        midi.track();
        for (int r : c.rows) midi.on(static_cast<std::uint32_t>(24 * r), 0, 60).off(static_cast<std::uint32_t>(24 * r + 12), 0, 60);
        auto song = test::newSong();
        ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song));
        std::vector<int> rows;
        for (const Note& n : notesOf(*song)) rows.push_back(n.row);
        EXPECT_EQ(c.expected, rows);
    }
}

TEST(MidiFileImport, ReadsRunningStatusAndSkipsSystemEvents) {
    SmfWriter midi;
    midi.track().on(0, 0, 60).event(0, {62, 100});  // running status
    midi.event(0, {0xF0, 3, 1, 2, 0xF7});          // system exclusive: running status ends
    midi.event(24, {0xFF, 0x01, 2, 'h', 'i'});     // a text event
    midi.on(24, 0, 64);
    midi.event(48, {0xF4});  // an unknown system byte ends the track
    midi.on(48, 0, 65);
    midi.track().on(72, 0, 67).event(96, {0xF0, 0}).event(96, {68, 100});  // data without a status
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song));
    std::vector<int> pitches;
    for (const Note& n : notesOf(*song)) pitches.push_back(n.pitch);
    EXPECT_EQ((std::vector<int>{60, 62, 64, 67}), pitches);
}

TEST(MidiFileImport, FormatZeroWithManyChunksReadsThemAsOneTrack) {
    SmfWriter midi(0);
    for (int t = 0; t < 20; ++t) midi.track().on(24 * t, t % 16, 40 + t).off(24 * t + 12, t % 16, 40 + t);
    auto song = test::newSong();
    ImportMessages log;
    ASSERT_EQ(kImportLoaded, import(midi.bytes(), *song));
    EXPECT_EQ(20u, notesOf(*song).size());
    EXPECT_TRUE(log.has("WARNING: A format 0 file holds one track; its 20 tracks are read as one."));
}

TEST(MidiFileImport, AnExportedSelectionComesBackWithItsNotes) {
    auto source = test::newSong();
    // Pitches, volumes (64 and none come back empty), sub-rows and note delays across four
    // columns and two patterns' worth of rows.
    const int pitches[] = {48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67};
    source->pattern(0)->setRowCount(100);
    for (int i = 0; i < 40; ++i) {
        const int track = i % 4;
        const int row = (i * 7) % 100;
        const int volume = i % 5 == 0 ? -1 : (i * 13) % 65;
        const int subrow = i % 3 == 0 ? 1 + i % 5 : 0;
        test::note(*source, 0, track, row, pitches[i % 12], volume, subrow);
    }
    const std::vector<std::uint8_t> file = encodeMidiFile(*source, Selection::of(0, 0, 0, 3, 99));
    seed("exported.mid", file);

    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, import(file, *song));
    // Compare (row, tick, pitch, volume), rows counted from the first note on each side: the
    // import may move the song onto its bar lines, and a column may change.
    auto key = [](const std::vector<Note>& notes) {
        std::vector<std::tuple<int, int, int, int>> out;
        for (const Note& n : notes) out.emplace_back(n.row - notes.front().row, n.tick, n.pitch, n.volume == 64 ? -1 : n.volume);
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<Note> exported;
    for (int t = 0; t < 4; ++t)
        for (int r = 0; r < 100; ++r) {
            const DUVorudRow* c = cellAt(*source, 0, t, r);
            if (!c) continue;
            if (c->DUVorudSubrow::hasPitch()) exported.push_back({r, 0, t, c->pitch, c->volume, 0});
            if (c->subrows())
                for (const DUVorudSubrow& s : *c->subrows())
                    if (s.DUVorudSubrow::hasPitch()) exported.push_back({r, s.index, t, s.pitch, s.volume, 0});
        }
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(key(exported), key(notesOf(*song)));
}

TEST(MidiFileImport, ExportedOneTickDrumNotesComeBackInTheirTicks) {
    // Drum notes that each end one tracker tick after they start, in three columns whose notes
    // and note-offs meet in the same ticks.
    auto source = test::newSong();
    for (int r = 0; r < 16; ++r) {
        if (r % 4 == 0) {
            test::note(*source, 0, 0, r, 36);
            test::note(*source, 0, 0, r, Pitch::kOff, -1, 1);
        }
        const int hat = 1 + r % 3;
        test::note(*source, 0, 1, r, 42, 40, hat);
        test::note(*source, 0, 1, r, Pitch::kOff, -1, hat + 1);
        if (r % 2) {
            test::note(*source, 0, 2, r, 38, 50, 2);
            test::note(*source, 0, 2, r, Pitch::kOff, -1, 3);
        }
    }
    const std::vector<std::uint8_t> file = encodeMidiFile(*source, Selection::of(0, 0, 0, 2, 15));
    seed("exported-drums.mid", file);
    auto song = test::newSong();
    ASSERT_EQ(kImportLoaded, import(file, *song));

    using Triple = std::tuple<int, int, int>;  // row from the first note, tracker tick, pitch
    auto triples = [](const std::vector<Note>& notes) {
        std::vector<Triple> out;
        for (const Note& n : notes) out.emplace_back(n.row - notes.front().row, n.tick, n.pitch);
        std::sort(out.begin(), out.end());
        return out;
    };
    source->orders[0].pattern[0] = 0;
    source->countUsedOrders();
    const std::vector<Note> exported = notesOf(*source);
    ASSERT_EQ(16u + 4u + 8u, exported.size());
    EXPECT_EQ(triples(exported), triples(notesOf(*song)));
}

}  // namespace
}  // namespace TQ

namespace TQ {
namespace {

// The row insertion the import moves the song with, on a song of two 8-row patterns.
TEST(PlaylistInsertRows, MovesCellsAlongThePlayPositionsIntoASparePattern) {
    auto song = test::newSong();
    for (int p = 0; p < 2; ++p) {
        song->pattern(p)->setRowCount(8);
        song->orders[static_cast<std::size_t>(p)].pattern[0] = p;
    }
    song->countUsedOrders();
    test::note(*song, 0, 0, 0, 40);
    test::note(*song, 0, 5, 6, 41);
    test::note(*song, 0, 5, 6, 42, -1, 2);
    test::note(*song, 1, 63, 7, 43);
    Playlist playlist(kSongPlaylistItems, song->tempo, song->speed);
    ASSERT_TRUE(buildSongPlaylist(*song, playlist, nullptr, true, false));
    ASSERT_EQ(16, playlist.count);

    // Only a selection of all 64 tracks inserts rows.
    EXPECT_FALSE(playlist.insertRows(*song, Selection::of(0, 0, 0, 62, 2)));
    EXPECT_EQ(40, cellAt(*song, 0, 0, 0)->pitch);

    ASSERT_TRUE(playlist.insertRows(*song, Selection::of(0, 0, 0, 63, 2)));
    EXPECT_EQ(nullptr, cellAt(*song, 0, 0, 0));
    EXPECT_EQ(40, cellAt(*song, 0, 0, 3)->pitch);
    EXPECT_EQ(nullptr, cellAt(*song, 0, 5, 6));
    const DUVorudRow* moved = cellAt(*song, 1, 5, 1);  // across the pattern boundary, sub-rows too
    ASSERT_NE(nullptr, moved);
    EXPECT_EQ(41, moved->pitch);
    ASSERT_NE(nullptr, moved->findSubrow(2));
    EXPECT_EQ(42, moved->findSubrow(2)->pitch);
    // The last row went into pattern 2, which order entry 2 now plays for three more rows.
    EXPECT_EQ(2, song->orders[2].pattern[0]);
    EXPECT_EQ(3, song->usedOrders);
    EXPECT_EQ(19, playlist.count);
    EXPECT_EQ(43, cellAt(*song, 2, 63, 2)->pitch);
}

}  // namespace
}  // namespace TQ
