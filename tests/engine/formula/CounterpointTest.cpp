/*
 * Runs the cantus and species1 cell functions inside a pattern, and also drives the Cantus and
 * Species1 search objects directly. A pattern test clears the rows, writes given pitches into
 * track 1 and, for species1, a cantus firmus into track 2, seeds the shared random generator, runs
 * the code and reads the column back. Since the notes depend on the seed, those results are judged
 * by musical rules and not by fixed melodies. The slice test instead compares two searches built
 * from the same seed, note for note. Both kinds need the seed set just before the random choices
 * are made.
 */
#include "CellCodeFixture.h"

#include "engine/formula/Counterpoint.h"
#include "platform/Random.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cell_code_test {
namespace {

// Marks a row without a pitch, both in the lists handed to fillPitches and in what pitchColumn
// returns, so a column can be compared directly with the list that filled it.
constexpr int kFree = -1;

// Pitch classes are counted from 0 whatever note the melody starts on. Mode 0 is major and other
// values are minor, where the direction of the move matters: 68 % 12 is 8, which belongs to the
// falling form only, while 69 gives 9 and belongs to the rising one. The pitch must not be
// negative, because the remainder would then be negative and match nothing.
bool inScale(int pitch, int mode, bool rising) {
    static const std::set<int> major{0, 2, 4, 5, 7, 9, 11};
    static const std::set<int> minorUp{0, 2, 3, 5, 7, 9, 11};
    static const std::set<int> minorDown{0, 2, 3, 5, 7, 8, 10};
    const std::set<int>& scale = mode == 0 ? major : rising ? minorUp : minorDown;
    return scale.count(pitch % 12) != 0;
}

// Code runs as the cell of track 11, row 0 of pattern 4 (16 rows); melodies go into track 1,
// cantus firmi come from track 2.
class CounterpointTest : public CellCodeTest {
protected:
    // Track and row count from zero here, so 10 is the cell of track 11. In the code strings
    // tracks count from one: [2:0] is the column the tests reach as track 1. An empty result means
    // the code ran without an error.
    std::string failure(const std::string& code) { return errorOf(code, 10, 0); }

    /// The melodic rules a finished melody must meet, whatever the search tried.
    void expectMelody(const std::vector<int>& given, const std::vector<int>& melody, int mode, const std::string& what) {
        const int n = static_cast<int>(melody.size());
        for (int k = 0; k < n; ++k) {
            // Stops this helper at a row left empty, before the interval and scale arithmetic
            // below uses its -1 as a pitch. The calling test still carries on after the return.
            ASSERT_GE(melody[k], 0) << what << " position " << k;
            if (given[k] != kFree) {
                EXPECT_EQ(given[k], melody[k]) << what << " position " << k;
            }
        }
        // The whole melody must fit in 16 semitones, an octave and a major third. The iterators
        // are dereferenced, so the melody must hold at least one note.
        const auto [low, high] = std::minmax_element(melody.begin(), melody.end());
        EXPECT_LE(*high - *low, 16) << what;
        int leaps = 0;
        int large = 0;
        // Permitted moves in semitones, in either direction. Leaving out 0 forbids repeated notes,
        // and 6, 10 and 11 forbid the tritone and the sevenths: 60 to 66 is a move of 6 and fails.
        const std::set<int> sizes{1, 2, 3, 4, 5, 7, 8, 9, 12};
        for (int k = 1; k < n; ++k) {
            const int move = melody[k] - melody[k - 1];
            EXPECT_EQ(1u, sizes.count(std::abs(move))) << what << " move into " << k;
            // The comparison adds 0 or 1. A move of 7 counts both as a leap and as a large leap,
            // so it uses up part of both limits checked after the loop.
            leaps += std::abs(move) > 2;
            large += std::abs(move) > 5;
            // Scale and distance from the first note bind just the notes the search chose. A given
            // note may lie outside the scale, but the moves to and from it are still checked
            // above.
            if (given[k] == kFree) {
                EXPECT_TRUE(inScale(melody[k], mode, move > 0)) << what << " note " << k;
                EXPECT_LE(std::abs(melody[k] - melody[0]), 16) << what << " note " << k;
            }
        }
        EXPECT_LE(leaps, 4) << what;
        EXPECT_LE(large, 2) << what;
        // Limits the interval from the first note to the highest, with octaves removed. The
        // highest note is never below the first, so the remainder is not negative. From 60, a top
        // of 72 gives 0 and passes, while 74 gives 14 % 12 = 2 and fails.
        const int climb = (*high - melody[0]) % 12;
        EXPECT_TRUE(climb != 1 && climb != 2 && climb != 10 && climb != 11) << what;
    }
};

TEST_F(CounterpointTest, CantusKeepsGivenNotesAndFollowsItsRules) {
    struct Case {
        const char* code;
        int rows;
        std::vector<int> given;  // track 1 from row 0
        int mode;
    } cases[] = {
        {"cantus([2:0] to [2:15])", 16, {60}, 0},
        {"cantus([2:0] to [2:11], major)", 12, {62, kFree, kFree, kFree, kFree, kFree, 67}, 0},
        {"cantus([2:0] to [2:9], minor)", 10, {57}, 1},
        {"cantus([2:0] to [2:15], minor)", 16, {69}, 1},
        {"cantus([2:0] to [2:7])", 8, {112}, 0},  // chosen notes stay below 120
    };
    // Each case runs with twelve seeds, since one seed could meet a rule by luck.
    for (const Case& k : cases) {
        const int rows = k.rows;
        std::vector<int> given = k.given;
        // The table lists just the leading notes. Padding to the full range makes the list line up
        // with the melody, as expectMelody indexes both by the same position.
        given.resize(static_cast<std::size_t>(rows), kFree);
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
            pattern->clear(16);
            fillPitches(1, given);
            // Row 0 carries an instrument and code, row 2 its own instrument and row 1 a volume.
            // The checks after the run use them to tell which fields the melody fills in and which
            // it leaves alone.
            cell(1, 0).instrument = 3;
            cell(1, 0).code[0] = 'P';
            cell(1, 2).instrument = 5;
            cell(1, 1).volume = 20;
            // Seeding comes last before the run, so that a failing seed named in the message can
            // be replayed.
            System::srand(seed);
            const std::string what = std::string(k.code) + " seed " + std::to_string(seed);
            ASSERT_EQ("", failure(k.code)) << what;
            std::vector<int> melody = pitchColumn(1, rows);
            std::vector<int> expected = given;
            expected.back() = given[0];  // a free last note ends where the melody began
            expectMelody(expected, melody, k.mode, what);
            EXPECT_EQ(melody[0], melody.back()) << what;
            // The melody must close by step. As a move of 0 is already refused by expectMelody,
            // this leaves 1 or 2 semitones.
            EXPECT_TRUE(std::abs(melody[rows - 1] - melody[rows - 2]) <= 2) << what;
            // Pitches only; cells without an instrument take the first cell's.
            EXPECT_EQ(3, cell(1, 1).instrument) << what;
            EXPECT_EQ('P', cell(1, 1).code[0]) << what;
            EXPECT_EQ(5, cell(1, 2).instrument) << what;
            EXPECT_EQ(20, cell(1, 1).volume) << what;
            // A range shorter than the pattern must not create a cell in the row after its end.
            // With 16 rows there is no such row to look at.
            if (rows < 16) {
                EXPECT_EQ(nullptr, existing(1, rows)) << what;
            }
        }
    }
}

TEST_F(CounterpointTest, RepeatedCallsComposeAgain) {
    // Seeded once, outside the loop, so the five calls draw from one continuing random sequence.
    // Seeding inside the loop would give the same melody each time and the set would hold a single
    // entry.
    System::srand(99);
    std::set<std::vector<int>> melodies;
    for (int i = 0; i < 5; ++i) {
        pattern->clear(16);
        fillPitches(1, {60});
        ASSERT_EQ("", failure("cantus([2:0] to [2:15])"));
        melodies.insert(pitchColumn(1, 16));
    }
    EXPECT_GT(melodies.size(), 1u);
}

TEST_F(CounterpointTest, ShortRangesStayInsideTheirRows) {
    // One to four rows: nothing is placed past the range; a single note is its own melody,
    // and two or three notes cannot make the two leaps the ending needs.
    struct Case {
        int rows;
        bool canSucceed;
    } cases[] = {{1, true}, {2, false}, {3, false}, {4, true}};
    for (const Case& k : cases) {
        int successes = 0;
        // A range that can succeed needs just one success among the twenty seeds, while one that
        // cannot must fail for them all.
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            pattern->clear(16);
            fillPitches(1, {60});
            System::srand(seed);
            const std::string code = "cantus([2:0] to [2:" + std::to_string(k.rows - 1) + "])";
            const std::string message = failure(code);
            // Checked before the outcome is known, so it covers successful and failed searches
            // alike.
            EXPECT_EQ(nullptr, existing(1, k.rows)) << code;
            if (message.empty()) {
                ++successes;
                std::vector<int> given(static_cast<std::size_t>(k.rows), kFree);
                // With one row, front and back are the same element. With four, the list becomes
                // 60, free, free, 60.
                given.front() = given.back() = 60;
                expectMelody(given, pitchColumn(1, k.rows), 0, code);
            } else {
                EXPECT_EQ("No Cantus Firmus found matching specified criteria.", message) << code;
                // After a failure the last row must be as it was filled: the given 60 if the range
                // is one row long, otherwise empty.
                EXPECT_EQ(k.rows == 1 ? 60 : kFree, pitchColumn(1, k.rows).back()) << code;
            }
        }
        EXPECT_EQ(k.canSucceed, successes > 0) << k.rows;
    }
}

TEST_F(CounterpointTest, Species1SoundsWithTheCantusFirmus) {
    const std::vector<int> firmus{60, 62, 65, 64, 67, 65, 64, 62, 60};
    // In the second case the cantus firmus range has 13 rows but the destination 9. The
    // destination sets the length, so the empty rows 9 to 12 of track 2 must not cause an error.
    struct Case {
        const char* code;
        std::vector<int> given;
        int mode;
    } cases[] = {
        {"species1([2:0] to [2:8], [3:0] to [3:8])", {67}, 0},
        {"species1([2:0] to [2:8], [3:0] to [3:12], major)", {72, kFree, kFree, kFree, kFree, kFree, kFree, kFree, 72}, 0},
        {"species1([2:0] to [2:8], [3:0] to [3:8])", {48}, 0},  // below the cantus firmus
    };
    // Permitted distances between the two voices in semitones. The absolute value is looked up, so
    // a line below the cantus firmus obeys the same table: 48 against 60 is 12. The fourth (5) and
    // the tritone (6) are absent.
    const std::set<int> consonant{0, 3, 4, 7, 8, 9, 12, 15, 16};
    for (const Case& k : cases) {
        std::vector<int> given = k.given;
        given.resize(firmus.size(), kFree);
        for (std::uint32_t seed = 1; seed <= 8; ++seed) {
            pattern->clear(16);
            fillPitches(1, given);
            fillPitches(2, firmus);
            System::srand(seed);
            const std::string what = std::string(k.code) + " seed " + std::to_string(seed);
            ASSERT_EQ("", failure(k.code)) << what;
            const std::vector<int> line = pitchColumn(1, static_cast<int>(firmus.size()));
            // The list is passed with its last note still free, unlike in the cantus test: a first
            // species may end on another pitch than it began with.
            expectMelody(given, line, k.mode, what);
            for (std::size_t p = 0; p < firmus.size(); ++p) {
                const int d = std::abs(line[p] - firmus[p]);
                const bool edge = p == 0 || p + 1 == firmus.size();
                EXPECT_EQ(1u, consonant.count(d)) << what << " position " << p;
                // Unisons only at the ends, sixths never there.
                if (edge) {
                    EXPECT_TRUE(d != 8 && d != 9) << what << " position " << p;
                } else {
                    EXPECT_NE(0, d) << what << " position " << p;
                }
            }
            EXPECT_EQ(firmus, pitchColumn(2, static_cast<int>(firmus.size()))) << what;  // read, never written
        }
    }
}

TEST_F(CounterpointTest, MessagesAndTheAccessEntry) {
    // Some rows have two faults and fix which one is reported. With an empty track 1 and four
    // cantus firmus notes for five rows, the missing first pitch is named before the incomplete
    // cantus firmus.
    struct Case {
        const char* code;
        std::vector<int> melody;  // track 1
        std::vector<int> firmus;  // track 2
        const char* message;
    } cases[] = {
        {"cantus([2:0] to [2:17])", {60}, {}, "Maximum length of Cantus Firmus is 16."},
        {"cantus([2:0] to [2:8])", {}, {}, "No initial pitch specified for Cantus Firmus."},
        {"cantus([2:0] to [2:8])", {Pitch::kOff}, {}, "No initial pitch specified for Cantus Firmus."},
        {"cantus(5)", {60}, {}, "Invalid range."},
        // Neighbours that no move joins.
        {"cantus([2:0] to [2:8])", {60, 66}, {}, "No Cantus Firmus found matching specified criteria."},
        {"cantus([2:0] to [2:8])", {60, 60}, {}, "No Cantus Firmus found matching specified criteria."},
        {"cantus([2:0] to [2:8])", {60, 71}, {}, "No Cantus Firmus found matching specified criteria."},
        {"species1([2:0] to [2:4])", {60}, {}, "Insufficient arguments for First Species."},
        {"species1([2:0] to [2:4], 5)", {60}, {}, "Invalid Cantus Firmus."},
        {"species1(5, [3:0] to [3:4])", {60}, {}, "Invalid destination range."},
        {"species1([2:0] to [2:17], [3:0] to [3:17])", {60}, {}, "Maximum length of Cantus Firmus is 16."},
        {"species1([2:0] to [2:4], [3:0] to [3:4])", {}, {48, 50, 52, 50}, "No initial pitch specified for First Species."},
        {"species1([2:0] to [2:4], [3:0] to [3:3])", {60}, {48, 50, 52, 50}, "Incomplete Cantus Firmus for First Species."},
        {"species1([2:0] to [2:4], [3:0] to [3:4])", {60}, {48, kFree, 52, 50}, "Incomplete Cantus Firmus for First Species."},
        // A fourth above the cantus firmus cannot begin a first species.
        {"species1([2:0] to [2:3], [3:0] to [3:3])", {53}, {48, 50, 52, 48}, "No First Species found matching specified criteria."},
    };
    // The ranges from row 0 to row 17 must lie inside the pattern, so that 18 notes fail on the
    // length limit of 16 and not on the address.
    pattern->setRowCount(32);
    for (const Case& k : cases) {
        pattern->clear(32);
        fillPitches(1, k.melody);
        fillPitches(2, k.firmus);
        EXPECT_EQ(k.message, failure(k.code)) << k.code;
        // Nothing is written on failure.
        if (!k.melody.empty()) {
            // This also covers the case whose first cell holds an off: it cannot start a melody,
            // yet it must still be there afterwards.
            EXPECT_EQ(k.melody[0], pitchColumn(1, 1)[0]) << k.code;
        }
        // No case gives more than two notes of melody, so row 2 starts empty and a pitch there
        // would come from a partly written result.
        EXPECT_EQ(kFree, pitchColumn(1, 3)[2]) << k.code;
    }

    // The entry is recorded before the error: accessed and evaluating cells are the corners.
    pattern->clear(32);
    run("cantus([2:1] to [2:4])");
    // Guards the index below, which would be -1 if nothing had been recorded.
    ASSERT_GE(context->accessCount, 1);
    const FormulaContext::AccessPair& own = context->accessPairs[context->accessCount - 1];
    EXPECT_EQ(accessCode(1, 1, 0, 0), own.accessedFirst);
    EXPECT_EQ(accessCode(1, 4, 0, 0), own.accessedLast);
    EXPECT_EQ(accessCode(1, 1, 0, 0xFF), own.evaluatingFirst);
    EXPECT_EQ(accessCode(1, 4, 0, 0xFF), own.evaluatingLast);

    // Track 1 is still empty, so this call fails for want of a first pitch too. For cantus both
    // corner pairs name the same range. Here the accessed pair is the cantus firmus in track 2 and
    // the evaluating pair the destination in track 1.
    fillPitches(2, {48, 50, 52, 50});
    run("species1([2:0] to [2:3], [3:0] to [3:3])");
    const FormulaContext::AccessPair& pair = context->accessPairs[context->accessCount - 1];
    EXPECT_EQ(accessCode(2, 0, 0, 0), pair.accessedFirst);
    EXPECT_EQ(accessCode(2, 3, 0, 0), pair.accessedLast);
    EXPECT_EQ(accessCode(1, 0, 0, 0xFF), pair.evaluatingFirst);
    EXPECT_EQ(accessCode(1, 3, 0, 0xFF), pair.evaluatingLast);
}

TEST_F(CounterpointTest, AnUnsatisfiableSearchStopsAtItsLimit) {
    // The last move (66 down to 60) breaks the ending rule, which only the last step tests: the
    // search would otherwise try every melody of the fourteen free notes.
    pattern->clear(16);
    std::vector<int> given(16, kFree);
    given[0] = 60;
    given[14] = 66;
    given[15] = 60;
    fillPitches(1, given);
    System::srand(5);
    // The message differs from the one for an exhausted search: reaching the limit does not prove
    // that no melody exists.
    EXPECT_EQ("Counterpoint search stopped: too many possibilities to try.", failure("cantus([2:0] to [2:15])"));
    EXPECT_EQ(given, pitchColumn(1, 16));
}

// Searches spread over audio blocks must end as the uninterrupted search ends: the same notes,
// labels, result and nodes visited, whatever the slices, including a search that runs to its
// node limit. The first species state checks the harmonic rules on the same path.
TEST(CounterpointSlices, ASearchInSlicesEndsAsTheWholeSearch) {
    struct Request {
        const char* what;
        int length;
        std::vector<int> given;  // -1 free
        int mode;
        bool species;
        bool atLimit;  // runs to the node limit, whatever the seed (see AnUnsatisfiableSearchStopsAtItsLimit)
    };
    // Holds 16 notes because the copy loop below reads one for each of the Cantus::kMaxNotes
    // positions. A shorter request uses just the beginning.
    const std::vector<int> firmus{48, 50, 53, 52, 55, 53, 52, 50, 48, 52, 53, 55, 57, 55, 50, 48};
    const std::vector<std::uint32_t> seeds{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Request requests[] = {
        {"cantus of 16 from one note", 16, {60, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 60}, 0, false, false},
        {"minor cantus of 9 with a given middle", 9, {57, -1, -1, -1, 62, -1, -1, -1, 57}, 1, false, false},
        {"cantus of 4", 4, {64, -1, -1, 64}, 0, false, false},
        {"no cantus of 16 (node limit)", 16, {60, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 66, 60}, 0, false, true},
        {"species1 of 16", 16, {60, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, 0, true, false},
        {"minor species1 of 8", 8, {57, -1, -1, -1, -1, -1, -1, -1}, 1, true, false},
    };
    for (const Request& r : requests) {
        std::int8_t preset[Cantus::kMaxNotes];
        std::int8_t cf[Cantus::kMaxNotes];
        for (int k = 0; k < Cantus::kMaxNotes; ++k) {
            // Positions past the requested length are set to -1, so the arrays never hold
            // indeterminate values.
            preset[k] = static_cast<std::int8_t>(k < r.length ? r.given[static_cast<std::size_t>(k)] : -1);
            cf[k] = static_cast<std::int8_t>(firmus[static_cast<std::size_t>(k)]);
        }
        // Seeds immediately before the shuffle, so two states made with the same seed start from
        // the same random order. Without that, the whole and the sliced search could not be
        // compared.
        const auto make = [&](std::uint32_t seed) {
            std::unique_ptr<Cantus> state = r.species ? std::make_unique<Species1>(preset, cf, r.length, r.mode)
                                                      : std::make_unique<Cantus>(preset, r.length, r.mode);
            System::srand(seed);
            state->shuffle();
            return state;
        };
        const bool limited = r.atLimit;
        for (const std::uint32_t seed : limited ? std::vector<std::uint32_t>{5} : seeds) {
            const std::unique_ptr<Cantus> whole = make(seed);
            // The reference run: one uninterrupted search from position 0 on the state's own
            // notes.
            const int expected = whole->search(whole->notes, 0);
            EXPECT_EQ(limited, whole->limitReached()) << r.what;
            // Slices of the least size, odd ones, and ones larger than most whole searches.
            for (const std::int64_t slice : limited ? std::vector<std::int64_t>{100'000} : std::vector<std::int64_t>{2, 3, 97, 5000}) {
                const std::unique_ptr<Cantus> sliced = make(seed);
                int result = Cantus::kUnfinished;
                // The loop's last clause stores the running node total after each slice, so the
                // difference in the body is the cost of one slice. With slices of 97, the total is
                // at most 97 after the first call and at most 194 after the second.
                for (std::int64_t before = 0; result == Cantus::kUnfinished; before = sliced->nodesVisited()) {
                    result = sliced->searchFor(slice);
                    ASSERT_LE(sliced->nodesVisited() - before, slice) << r.what << " seed " << seed;
                }
                const std::string where = std::string(r.what) + " seed " + std::to_string(seed) + " slice " + std::to_string(slice);
                EXPECT_EQ(expected, result) << where;
                // Equal totals show that pausing neither repeats nor skips a node, which equal
                // notes alone would not reveal.
                EXPECT_EQ(whole->nodesVisited(), sliced->nodesVisited()) << where;
                EXPECT_EQ(whole->limitReached(), sliced->limitReached()) << where;
                EXPECT_TRUE(std::equal(std::begin(whole->notes), std::end(whole->notes), std::begin(sliced->notes))) << where;
                EXPECT_TRUE(std::equal(std::begin(whole->labels), std::end(whole->labels), std::begin(sliced->labels))) << where;
                EXPECT_EQ(result, sliced->searchFor(1000)) << where << ": a finished search keeps its result";
            }
        }
    }
}

}  // namespace
}  // namespace cell_code_test
