#include "tests/engine/formula/CellCodeFixture.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/formula/Assignment.h"
#include "engine/formula/Evaluation.h"
#include "engine/formula/Generators.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cell_code_test {
namespace {

constexpr int kEmpty = -1;

std::uint32_t maskOf(std::initializer_list<int> semitones) {
    std::uint32_t mask = 0;
    for (const int s : semitones) mask |= 0x80000000u >> s;
    return mask;
}

// Code runs as the cell of track 11, row 0 of pattern 4 (16 rows) unless a test says otherwise.
class GeneratorsTest : public CellCodeTest {
protected:
    static constexpr int kTrack = 10;

    void ok(const std::string& code, int track = kTrack, int row = 0) {
        const auto lines = run(code, track, row);
        EXPECT_TRUE(lines.empty()) << code << ": " << lines.front();
    }
    std::string failure(const std::string& code, int track = kTrack, int row = 0) { return errorOf(code, track, row); }
    /// Each code fails with its message.
    void expectFailures(std::initializer_list<std::pair<const char*, const char*>> cases) {
        for (const auto& [code, message] : cases) EXPECT_EQ(message, failure(code)) << code;
    }
    /// The value of an expression evaluated at the cell of track 11, row 0.
    double evaluate(const std::string& code) {
        context->module = &song;
        context->pattern = pattern;
        context->position = {};
        context->position.track = kTrack;
        parser.SetExpr(code);
        return parser.eval();
    }
    /// The same without the pre-processor, so that quoted text reaches string functions as it is.
    double evaluateRaw(const std::string& expression) {
        context->module = &song;
        context->pattern = pattern;
        parser.setExpression(expression);
        return parser.eval();
    }
};

//==================================================================================================
// Chords.

TEST_F(GeneratorsTest, ChordNamesGiveTheirIntervalsAndRoot) {
    struct Case {
        const char* expression;
        std::uint32_t mask;
        int root;
    } cases[] = {
        {"chord2(60, \"m7\")", maskOf({0, 3, 7, 10}), 60},
        {"chord2(300, \"M\")", maskOf({0, 4, 7}), 44},  // kept as a signed byte
        {"chord2(60, \"maj\")", maskOf({0, 4, 7}), 60},
        {"chord2(60.9, \"M7\")", maskOf({0, 4, 7, 11}), 60},
        {"chord2(48, \"dim7\")", maskOf({9}), 48},  // the added seventh, not the diminished seventh chord
        {"chord2(48, \"o7\")", maskOf({0, 3, 6, 9}), 48},
        {"chord2(48, \"m(maj7)\")", maskOf({0, 3, 7, 11}), 48},
        {"chord2(48, \"7sus4\")", maskOf({0, 5, 7, 10}), 48},
        {"chord2(48, \"d11\")", maskOf({0, 4, 7, 10, 13, 17}), 48},
        {"chord2(48, \"minor\")", maskOf({0, 2, 3, 5, 7, 8, 11}), 48},
        {"chord(\"M\")", maskOf({0, 4, 7}), -1},
        {"chord(\"maj9\")", maskOf({11, 14}), -1},
    };
    for (const Case& k : cases) {
        const double v = evaluateRaw(k.expression);
        ASSERT_TRUE(isChord(v)) << k.expression;
        const Chord chord = Chord::fromValue(v);
        EXPECT_EQ(k.mask, chord.mask) << k.expression;
        EXPECT_EQ(k.root, chord.root) << k.expression;
    }
    // Names compare with their case.
    for (const char* expression : {"chord(\"Maj\")", "chord2(60, \"MAJ\")", "chord(\"sus\")"})
        EXPECT_THROW(evaluateRaw(expression), mu::ParserError) << expression;

    // The braces of code: a single capital letter keeps its case, longer words are lowered.
    EXPECT_EQ(maskOf({0, 4, 7}), Chord::fromValue(evaluate("{c-5, M}")).mask);
    EXPECT_EQ(maskOf({0, 3, 7}), Chord::fromValue(evaluate("{c-5, m}")).mask);
    EXPECT_EQ(60, Chord::fromValue(evaluate("{c-5, M}")).root);
    EXPECT_EQ("Invalid root for chord.", failure("{\"x\", M}"));
    EXPECT_EQ("Chord not recognised.", failure("{60, Q}"));
}

TEST_F(GeneratorsTest, AssignedChordsFillCellsAcrossThenDown) {
    struct Case {
        const char* code;
        std::vector<std::pair<int, int>> cells;  // track, row of each note in order
        std::vector<int> notes;
        const char* message;
    } cases[] = {
        // From one cell: across to track 64 within its row.
        {"[63:2] = {60, maj9}", {{62, 2}, {63, 2}}, {71, 74}, ""},
        {"[63:2] = {60, M}", {{62, 2}, {63, 2}}, {60, 64}, "Insufficient space for chord at specified destination."},
        {"[1:2] = {60, M7}", {{0, 2}, {1, 2}, {2, 2}, {3, 2}}, {60, 64, 67, 71}, ""},
        // Over a range: across its tracks, then one row down.
        {"([1:0] to [2:3]) = {60, M7}", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {60, 64, 67, 71}, ""},
        {"([1:0] to [2:0]) = {60, M}", {{0, 0}, {1, 0}}, {60, 64}, "Insufficient space for chord at specified destination."},
        // Root 0 and chords without a root are built on the note in the first cell (50 here).
        {"[1:0] = {0, M}", {{0, 0}, {1, 0}, {2, 0}}, {50, 54, 57}, ""},
        {"[1:0] = {c-0, maj7}", {{0, 0}}, {61}, ""},
        // Notes below C-0 are empty; the current cell is the destination of anything else.
        {"a = {1, M}", {{kTrack, 0}, {kTrack + 1, 0}, {kTrack + 2, 0}}, {1, 5, 8}, ""},
        {"a = {1, minor}", {{kTrack, 0}, {kTrack + 6, 0}}, {1, 12}, ""},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        cell(0, 0).pitch = 50;
        cell(0, 0).volume = 33;
        EXPECT_EQ(k.message, failure(k.code)) << k.code;
        for (std::size_t i = 0; i < k.cells.size(); ++i)
            EXPECT_EQ(k.notes[i], pitchColumn(k.cells[i].first, 1, k.cells[i].second)[0]) << k.code << " note " << i;
        EXPECT_EQ(33, cell(0, 0).volume) << k.code;  // only pitches change
        EXPECT_EQ(nullptr, existing(0, 16)) << k.code;
    }
    pattern->clear(16);
    EXPECT_EQ("Invalid root for chord at specified destination.", failure("[1:0] = {0, M}"));
    EXPECT_EQ(kEmpty, pitchColumn(0, 1)[0]);
}

TEST_F(GeneratorsTest, AChordStoredAsAResultGoesDownTheTrack) {
    struct Case {
        int row;
        std::vector<int> expected;  // rows 12 to 15 of track 3
        const char* message;
    } cases[] = {
        {12, {48, 52, 55, kEmpty}, ""},
        {14, {kEmpty, kEmpty, 48, 52}, "Insufficient space for chord at specified destination."},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        DUVorudRow& target = cell(2, k.row);
        target.formulas.set(Property::kPitch, "{48, M}");
        FormulaContext::CellPosition here;
        here.track = 2;
        here.row = static_cast<std::uint16_t>(k.row);
        log.lines.clear();
        parser.evaluateEditorCell(target, &song, pattern, here, true);
        EXPECT_EQ(k.expected, pitchColumn(2, 4, 12)) << k.row;
        const bool failed = !log.lines.empty();
        EXPECT_EQ(*k.message != 0, failed) << k.row;
        if (failed) {
            EXPECT_NE(std::string::npos, log.lines[0].find(k.message)) << log.lines[0];
        }
    }
    // A cell outside the pattern has room for one note only.
    DUVorudSubrow loose;
    loose.pitch = 40;
    EXPECT_THROW(storeResult(loose, Chord{maskOf({0, 4}), 60}.toValue(), Property::kPitch), mu::ParserError);
    EXPECT_EQ(60, loose.pitch);
    ASSERT_TRUE(storeResult(loose, Chord{maskOf({0}), 62}.toValue(), Property::kPitch));
    EXPECT_EQ(62, loose.pitch);
}

TEST_F(GeneratorsTest, JazzWritesASeededChordDownTheTrack) {
    // The same draws give the same chord as the generator itself.
    System::srand(77);
    const Chord expected = chordFromSeed(48, 2);
    std::vector<int> notes;
    for (int s = 0; s < 32; ++s)
        if (expected.mask & (0x80000000u >> s)) notes.push_back(expected.root + s);
    ASSERT_GE(notes.size(), 3u);
    System::srand(77);
    ok("jazz(48, 2)", 5, 1);
    EXPECT_EQ(notes, pitchColumn(5, static_cast<int>(notes.size()), 1));

    // From row 14 of 16 only two notes fit.
    pattern->clear(16);
    System::srand(77);
    EXPECT_EQ("Insufficient space for chord.", failure("jazz(48, 2)", 5, 14));
    EXPECT_EQ(std::vector<int>(notes.begin(), notes.begin() + 2), pitchColumn(5, 2, 14));
    EXPECT_EQ(nullptr, existing(5, 16));

    EXPECT_EQ("Too many arguments for jazz.", failure("jazz(48, 1, 2)"));
    EXPECT_EQ("Invalid seed.", failure("jazz(48, 6)"));

    // Notes are written modulo 128: a root past the int range writes what its value modulo 128
    // writes, rather than overflowing when the intervals are added.
    for (const char* code : {"jazz(2147483647)", "jazz(1e300)"}) {
        pattern->clear(16);
        System::srand(77);
        ok("jazz(127)", 5, 1);
        const std::vector<int> reference = pitchColumn(5, 6, 1);
        pattern->clear(16);
        System::srand(77);
        ok(code, 5, 1);
        EXPECT_EQ(reference, pitchColumn(5, 6, 1)) << code;
    }
}

//==================================================================================================
// Arpeggios.

TEST_F(GeneratorsTest, ArpeggiosRepitchATemplateAtTheCurrentCell) {
    struct Case {
        const char* code;
        std::vector<int> templateNotes;  // track 1, rows 0 to 3
        std::vector<int> written;        // track 11, rows 0 to 3
    } cases[] = {
        // The first template note takes the first pitch, the others the rest in rising order.
        {"arp([1:0] to [1:3], 62, 65, 69)", {60, 64, 67, 64}, {62, 65, 69, 65}},
        {"arp([1:0] to [1:3], 50, 52, 55)", {60, 67, 64, kEmpty}, {50, 55, 52, kEmpty}},
        // The old form maps in the order the notes are met.
        {"arpOld([1:0] to [1:3], 50, 52, 55)", {60, 67, 64, kEmpty}, {50, 52, 55, kEmpty}},
        // Pitches from cells: notes and note-off; the special codes stay as they are.
        {"arp([1:0] to [1:3], [3:0] to [3:2])", {60, 64, Pitch::kCut, 60}, {62, Pitch::kOff, Pitch::kCut, 62}},
        // Too few pitches: an octave of a mapped one.
        {"arp([1:0] to [1:3], 50, 53)", {60, 64, 72, 76}, {50, 53, 62, 65}},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        fillPitches(0, k.templateNotes);
        fillPitches(2, {62, Pitch::kOff, kEmpty});
        cell(0, 1).instrument = 7;
        cell(0, 1).volume = 40;
        cell(0, 1).effect.command = 'C';
        cell(0, 1).formulas.set(Property::kVolume, "12");
        const double v = evaluate(k.code);
        EXPECT_EQ(k.written, pitchColumn(kTrack, 4)) << k.code;
        EXPECT_EQ(7, cell(kTrack, 1).instrument) << k.code;
        EXPECT_EQ(40, cell(kTrack, 1).volume) << k.code;
        EXPECT_EQ('C', cell(kTrack, 1).effect.command) << k.code;
        EXPECT_TRUE(cell(kTrack, 1).formulas.empty()) << k.code;
        ASSERT_TRUE(isRange(v)) << k.code;
        const CellRange r = CellRange::fromValue(v);
        EXPECT_EQ((std::vector<int>{kTrack, 0, kTrack, 3}), (std::vector<int>{r.firstTrack, r.firstRow, r.lastTrack, r.lastRow}));
    }

    // A template moved onto itself (one row down) is read before it is overwritten.
    pattern->clear(16);
    fillPitches(kTrack, {60, 64, 67});
    ok("arp([11:0] to [11:2], 48, 52, 55)", kTrack, 1);
    EXPECT_EQ((std::vector<int>{60, 48, 52, 55}), pitchColumn(kTrack, 4));

    // Nothing is written past the pattern's rows or track 64.
    pattern->clear(16);
    fillPitches(0, {60, 64, 67, 72});
    ok("arp([1:0] to [2:3], 50, 52, 55, 62)", 63, 14);
    EXPECT_EQ((std::vector<int>{50, 52}), pitchColumn(63, 2, 14));
    EXPECT_EQ(nullptr, existing(63, 16));
}

TEST_F(GeneratorsTest, ArpeggioErrors) {
    pattern->clear(16);
    fillPitches(0, {60, 64});
    expectFailures({
        {"arp([1:0] to [1:1])", "Insufficient arguments for arp."},
        {"arp(5, 60)", "Invalid arp template."},
        {"arp([1:0] to [1:1], \"x\")", "Invalid pitch(es)."},
        {"arp([1:0] to [1:1], [5:0] to [5:3])", "No pitches provided."},
        {"arp([5:0] to [5:3], 60)", "Arpeggio contains no pitches."},
        {"arpOld([1:0] to [1:1], 60 to 61)", "Invalid input pitch."},
    });
}

//==================================================================================================
// Tuplets.

TEST_F(GeneratorsTest, TupletsSpreadNotesOverTicks) {
    PlaybackSlot slot;
    struct Case {
        double speed;
        const char* code;
        std::vector<std::pair<int, int>> at;  // row, sub-row of each note
        std::vector<int> notes;
    } cases[] = {
        {6, "tuplet([1:0] to [1:1], 60, 64, 67)", {{0, 0}, {0, 4}, {1, 2}}, {60, 64, 67}},
        {6, "tuplet([1:0] to [1:1], {60, M})", {{0, 0}, {0, 4}, {1, 2}}, {60, 64, 67}},
        {6, "tuplet([1:0] to [1:1], [3:0] to [3:3])", {{0, 0}, {0, 4}, {1, 2}}, {62, 65, 69}},
        {4, "tuplet([1:0], 60, 61, 62, 63)", {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {60, 61, 62, 63}},
        {6, "tuplet([1:0] to [1:1], 1, 2, 3, 4, 5)", {{0, 0}, {0, 2}, {0, 4}, {1, 0}, {1, 3}}, {1, 2, 3, 4, 5}},
        // A stopped slot counts one tick per row.
        {0, "tuplet([1:0] to [1:1], 60, 64)", {{0, 0}, {1, 0}}, {60, 64}},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        cell(0, 0).instrument = 9;
        fillPitches(2, {62, kEmpty, 65, 69});
        slot.speed = k.speed;
        context->playbackSlot = &slot;
        ok(k.code, kTrack, 5);
        for (std::size_t i = 0; i < k.at.size(); ++i) {
            const DUVorudRow* row = existing(0, k.at[i].first);
            const DUVorudSubrow* c = row ? row->findSubrow(k.at[i].second) : nullptr;
            ASSERT_NE(nullptr, c) << k.code << " note " << i;
            EXPECT_EQ(k.notes[i], c->pitch) << k.code << " note " << i;
            EXPECT_EQ(9, c->instrument) << k.code << " note " << i;
        }
    }
    context->playbackSlot = nullptr;
    EXPECT_EQ("No playback context.", failure("tuplet([1:0] to [1:1], 60, 64, 67)"));
    context->playbackSlot = &slot;
    expectFailures({
        {"tuplet([1:0])", "Insufficient arguments for tuplet(): requires range and notes."},
        {"tuplet([1:0], 1, 2, 3, 4, 5, 6, 7, 8, 9)", "Too many notes for tuplet(): maximum eight supported."},
        {"tuplet(3, 60)", "Invalid range."},
    });
    context->playbackSlot = nullptr;
}

//==================================================================================================
// Fractals.

TEST_F(GeneratorsTest, FractalsRepeatTheSourceSlowerAndLowerOnEachTrack) {
    struct Case {
        const char* code;
        std::vector<int> source;  // track 3, rows 0 to 3
        std::vector<std::vector<int>> tracks;  // tracks 3, 4, ... rows 0 to 15
    } cases[] = {
        {"fractal([3:0] to [3:3], 2)",
         {60, 62, 64, 65},
         {{60, 62, 64, 65, 60, 62, 64, 65, 60, 62, 64, 65, 60, 62, 64, 65},
          {48, kEmpty, 50, kEmpty, 52, kEmpty, 53, kEmpty, 48, kEmpty, 50, kEmpty, 52, kEmpty, 53, kEmpty}}},
        // Transposed out of the notes: note-off.
        {"fractal([3:0] to [3:1], 3, 50)",
         {60, 80},
         {{60, 80, 60, 80, 60, 80, 60, 80, 60, 80, 60, 80, 60, 80, 60, 80},
          {110, kEmpty, Pitch::kOff, kEmpty, 110, kEmpty, Pitch::kOff, kEmpty, 110, kEmpty, Pitch::kOff, kEmpty, 110,
           kEmpty, Pitch::kOff, kEmpty},
          {Pitch::kOff, kEmpty, kEmpty, kEmpty, Pitch::kOff, kEmpty, kEmpty, kEmpty, Pitch::kOff, kEmpty, kEmpty,
           kEmpty, Pitch::kOff, kEmpty, kEmpty, kEmpty}}},
        // The default depth of 4 fills the pattern on four tracks, an octave lower each.
        {"fractal([3:0])",
         {60},
         {std::vector<int>(16, 60),
          {48, kEmpty, 48, kEmpty, 48, kEmpty, 48, kEmpty, 48, kEmpty, 48, kEmpty, 48, kEmpty, 48, kEmpty},
          {36, kEmpty, kEmpty, kEmpty, 36, kEmpty, kEmpty, kEmpty, 36, kEmpty, kEmpty, kEmpty, 36, kEmpty, kEmpty, kEmpty},
          {24, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, 24, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
           kEmpty},
          std::vector<int>(16, kEmpty)}},
        // Depth 0 writes nothing: the note between the copies stays.
        {"fractal([3:0] to [3:3], 0)", {60, 62, 64, 65}, {{60, 62, 64, 65, kEmpty, kEmpty}, {kEmpty, 70, kEmpty}}},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        fillPitches(2, k.source);
        cell(3, 1).pitch = 70;  // every cell between the copies is cleared
        cell(2, 0).volume = 20;
        ok(k.code);
        for (std::size_t t = 0; t < k.tracks.size(); ++t)
            EXPECT_EQ(k.tracks[t], pitchColumn(2 + static_cast<int>(t), static_cast<int>(k.tracks[t].size()))) << k.code << " track " << t;
        EXPECT_EQ(nullptr, existing(2, 16)) << k.code;
    }
    // Copies carry the whole cell.
    pattern->clear(16);
    fillPitches(2, {60});
    cell(2, 0).volume = 20;
    ok("fractal([3:0], 2)");
    EXPECT_EQ(20, cell(3, 2).volume);
    EXPECT_EQ(-1, cell(3, 1).volume);

    pattern->setRowCount(128);
    EXPECT_EQ("Fractal source too long.", failure("fractal([3:0] to [3:64])"));
    EXPECT_EQ("Invalid fractal depth.", failure("fractal([3:0], -1)"));
    EXPECT_EQ("Invalid source.", failure("fractal(5)"));
}

//==================================================================================================
// Random choices.

TEST_F(GeneratorsTest, DiceAndRndFollowTheirWeights) {
    System::srand(2024);
    struct Case {
        const char* code;
        std::vector<double> shares;  // expected share of each result 0, 1, ...
    } cases[] = {
        {"a = dice(0, 0, 5)", {0, 0, 1}},
        {"a = dice(1, 3)", {0.25, 0.75}},
        {"a = dice(-4, 1)", {0, 1}},  // negative weights count as 0
        {"a = dice(3)", {0.25, 0.5, 0.25}},  // sides through rnd: the ends have half the chance
        {"a = rnd(0, 2)", {0.25, 0.5, 0.25}},  // both ends have half the chance
        {"a = dice([1:0] to [1:3])", {0, 0.2, 0, 0.8}},       // effect parameters 00, 01, --, 04
        {"a = dice([1:0] to [1:3], volume)", {0.5, 0.5, 0, 0}},  // volumes 10, 10, --, 0
    };
    pattern->clear(16);
    cell(0, 1).effect.setValue(1);
    cell(0, 3).effect.setValue(4);
    cell(0, 0).volume = 10;
    cell(0, 1).volume = 10;
    cell(0, 3).volume = 0;
    constexpr int kDraws = 4000;
    for (const Case& k : cases) {
        std::map<int, int> counts;
        for (int i = 0; i < kDraws; ++i) {
            ok(k.code);
            ++counts[static_cast<int>(context->variables[0])];
        }
        for (const auto& [value, count] : counts) {
            ASSERT_GE(value, 0) << k.code;
            ASSERT_LT(value, static_cast<int>(k.shares.size())) << k.code;
        }
        for (std::size_t v = 0; v < k.shares.size(); ++v)
            EXPECT_NEAR(k.shares[v], counts[static_cast<int>(v)] / static_cast<double>(kDraws), 0.03) << k.code << " " << v;
    }
    // Without arguments: 0 to 5.

    expectFailures({
        {"a = dice(0, 0)", "Invalid dice weights - cannot total zero."},
        {"a = dice(1, \"x\")", "Invalid dice weights - must be numeric."},
        {"a = dice(\"x\")", "Invalid arguments for dice() - expected sides, range, or weights."},
        {"a = dice(3, volume)", "Invalid range - must contain values."},
        {"a = dice([1:4] to [1:6])", "Invalid dice weights - cannot total zero."},
    });
}

//==================================================================================================
// Clusters.

TEST_F(GeneratorsTest, ClustersTurnPointsIntoNotes) {
    struct Point {
        int x;       // effect parameter
        int volume;  // -1 empty
    };
    struct Case {
        const char* name;
        int count;  // effect parameter of the source's first cell
        std::vector<Point> points;
        std::vector<std::pair<int, int>> notes;  // pitch, volume of the destination rows, heaviest first
    } cases[] = {
        // Fewer than five points are kept as they are, in their order.
        {"three", 3, {{0xFF, 64}, {0x00, -1}, {0x80, 32}}, {{119, 64}, {0, 0}, {60, 32}}},
        // Only as many points as the first cell says.
        {"two of three", 2, {{0xFF, 64}, {0x00, 0}, {0x80, 32}}, {{119, 64}, {0, 0}}},
        // Six points: the two that coincide become one cluster, the heaviest.
        {"six", 6, {{0x33, 8}, {0x33, 8}, {0x66, 16}, {0x99, 24}, {0xCC, 32}, {0xFF, 40}},
         {{24, 8}, {119, 40}, {48, 16}, {71, 24}, {95, 32}}},
    };
    for (const Case& k : cases) {
        pattern->clear(16);
        cell(0, 0).effect.setValue(k.count);
        for (std::size_t i = 0; i < k.points.size(); ++i) {
            cell(0, 1 + static_cast<int>(i)).effect.setValue(k.points[i].x);
            cell(0, 1 + static_cast<int>(i)).volume = static_cast<std::int16_t>(k.points[i].volume);
        }
        for (int r = 0; r < 8; ++r) {
            cell(4, r).pitch = 1;
            cell(4, r).volume = 1;
        }
        const double v = evaluate("cluster([1:0] to [1:8], [5:0] to [5:6])");
        EXPECT_EQ(CellRange::fromValue(v).lastRow, 6) << k.name;
        std::vector<std::pair<int, int>> written;
        for (int r = 0; r < static_cast<int>(k.notes.size()); ++r) written.emplace_back(cell(4, r).pitch, cell(4, r).volume);
        EXPECT_EQ(k.notes, written) << k.name;
        for (int r = static_cast<int>(k.notes.size()); r <= 6; ++r) {
            EXPECT_EQ(Pitch::kEmpty, cell(4, r).pitch) << k.name << " row " << r;
            EXPECT_EQ(-1, cell(4, r).volume) << k.name << " row " << r;
        }
        EXPECT_EQ(1, cell(4, 7).pitch) << k.name;  // past the destination
    }
    // No points, or no count: nothing happens.
    for (const char* parameter : {"00", "G1"}) {
        pattern->clear(16);
        cell(0, 0).effect.high = parameter[0];
        cell(0, 0).effect.low = parameter[1];
        cell(0, 1).effect.setValue(0x80);
        cell(4, 0).pitch = 1;
        ok("cluster([1:0] to [1:3], [5:0] to [5:3])");
        EXPECT_EQ(1, cell(4, 0).pitch) << parameter;
    }
    expectFailures({
        {"cluster([1:0])", "Insufficient arguments for cluster (requires source and destination range)."},
        {"cluster(1, [5:0])", "Invalid source range."},
        {"cluster([1:0], 1)", "Invalid destination range."},
    });
}

//==================================================================================================
// Tunings.

// The tuning lives in the shared services object, which the tests of this group create.
class TuningTest : public GeneratorsTest {
protected:
    void SetUp() override {
        global = Global::acquire(nullptr, true);
        ASSERT_NE(nullptr, global);
        GeneratorsTest::SetUp();
        owner = std::make_unique<Engine>(&song);
    }
    void TearDown() override {
        owner.reset();
        GeneratorsTest::TearDown();
        Global::release();
    }
    std::vector<double> ratios() const { return {std::begin(global->pitch.ratio), std::end(global->pitch.ratio)}; }

    Global* global = nullptr;
    // The engine that brings the shared formula parser, as in the product.
    std::unique_ptr<Engine> owner;
};

TEST_F(TuningTest, TuningsSetTheRatiosAndRebuildTheRates) {
    const double fourth = 4.0 / 3;
    const double sixth = 5.0 / 3;
    struct Case {
        const char* code;
        std::vector<double> ratios;
    } cases[] = {
        {"tuning(\"2^(x/12)\")", {1, std::pow(2, 1 / 12.0), std::pow(2, 2 / 12.0), std::pow(2, 3 / 12.0),
                                    std::pow(2, 4 / 12.0), std::pow(2, 5 / 12.0), std::pow(2, 6 / 12.0),
                                    std::pow(2, 7 / 12.0), std::pow(2, 8 / 12.0), std::pow(2, 9 / 12.0),
                                    std::pow(2, 10 / 12.0), std::pow(2, 11 / 12.0)}},
        // p, y and t are the semitone too; a result of 0 cents is the ratio 1.
        {"tuning(\"(p + y + t) * 100 / 3 - 100\")", {1, 1, std::pow(2, 100 / 1200.0), std::pow(2, 200 / 1200.0),
                                                  std::pow(2, 300 / 1200.0), std::pow(2, 400 / 1200.0),
                                                  std::pow(2, 500 / 1200.0), std::pow(2, 600 / 1200.0),
                                                  std::pow(2, 700 / 1200.0), std::pow(2, 800 / 1200.0),
                                                  std::pow(2, 900 / 1200.0), std::pow(2, 1000 / 1200.0)}},
        // Seven numbers: the naturals after C; each sharp as the natural below it.
        {"tuning(261.6, 1.125, 1.25, 4/3, 1.5, 5/3, 1.875)",
         {1, 1, 1.125, 1.125, 1.25, fourth, fourth, 1.5, 1.5, sixth, sixth, 1.875}},
        // Twelve numbers: ratios or cents after C, which is always 1.
        {"tuning(0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1.9)",
         {1, std::pow(2, 100 / 1200.0), std::pow(2, 200 / 1200.0), std::pow(2, 300 / 1200.0), std::pow(2, 400 / 1200.0),
          std::pow(2, 500 / 1200.0), std::pow(2, 600 / 1200.0), std::pow(2, 700 / 1200.0), std::pow(2, 800 / 1200.0),
          std::pow(2, 900 / 1200.0), std::pow(2, 1000 / 1200.0), 1.9}},
    };
    for (const Case& k : cases) {
        global->pitch.reset(48000);
        ok(k.code);
        const std::vector<double> got = ratios();
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(k.ratios[i], got[i], 1e-12) << k.code << " semitone " << i;
        // Every note plays at its octave's C times its semitone's ratio; octaves double.
        for (int note = 24; note < 36; ++note) {
            EXPECT_NEAR(k.ratios[note % 12], global->pitch.rate[note] / global->pitch.rate[24], 1e-6) << k.code << " " << note;
            EXPECT_NEAR(2.0, global->pitch.rate[note + 12] / global->pitch.rate[note], 1e-6) << k.code << " " << note;
        }
        EXPECT_NEAR(44100.0 / 48000.0, global->pitch.rate[120], 1e-6) << k.code;  // the sample rate stays
    }
}

TEST_F(TuningTest, TuningFormulasLeaveNoConstantsBehind) {
    context->variables['x' - 'a'] = 7;
    ok("tuning(\"1 + x / 100\")");
    EXPECT_NEAR(1.11, global->pitch.ratio[11], 1e-12);
    // Afterwards the formula parser reads the variables again, as f() leaves them.
    for (const char* name : {"x", "p", "y", "t"}) {
        const double v = formulaParser()->evaluateText(name, false);
        EXPECT_TRUE(isVariable(v)) << name << " " << v;
    }
    EXPECT_EQ(7, context->variables['x' - 'a']);
}

TEST_F(TuningTest, PitchNamesAndErrors) {
    ok("tuning(\"Do\", \"Re\", \"Mi\", \"Fa\", \"Sol\", \"La\", \"Si\")");
    const NoteNameBlock& names = noteNameBlock(0);
    const char* expected[] = {"Do", "--", "Re", "--", "Mi", "Fa", "--", "So", "--", "La", "--", "Si", "Do"};
    for (int s = 0; s < 13; ++s) {
        EXPECT_STREQ(expected[s], names[2 * s]) << s;      // sharp spelling
        EXPECT_STREQ(expected[s], names[2 * s + 1]) << s;  // flat spelling
    }
    EXPECT_STREQ("Mi", noteNameBlock(200)[8]);  // every naming scheme

    global->pitch.reset(44100);
    const std::vector<double> before = ratios();
    expectFailures({
        {"tuning(1, 2, 3)", "Tuning settings requires base frequency (e.g. C-5 in Hertz) plus 6 or 11 further ratios."},
        {"tuning(\"a\", \"b\")", "Pitch names require 7 or 12 entries."},
        {"tuning(\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", 7)", "Invalid pitch string."},
        {"tuning(\"x > 5 ? none : 1.5\")", "Invalid value generated by tuning formula."},
    });
    EXPECT_EQ(before, ratios());  // a failed formula changes nothing

    // The only place without the engine's parser: a program that runs code without an engine.
    DUVorudParser* const shared = formulaParser();
    setFormulaParser(nullptr);
    EXPECT_EQ("Formula parser not available.", failure("tuning(\"x\")"));
    setFormulaParser(shared);
}

}  // namespace
}  // namespace cell_code_test
