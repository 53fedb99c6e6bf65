/*
 * Composes melodies by depth-first search with backtracking and offers this as two cell built-ins.
 * A built-in reads the given notes of a range, records its accesses, checks the input and builds a
 * search state inside a block-work job; searchOn advances that state by a node allowance, and
 * writeFound puts the result into the cells or raises an error. The search exists twice, as the
 * recursive search and as the resumable searchFor, and both must make the same tests and moves in
 * the same order. They share the leap counters and labels, which are restored whenever a move
 * fails.
 */
#include "engine/formula/Counterpoint.h"

#include "engine/formula/BlockWork.h"
#include "engine/formula/CellAccess.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/Generators.h"
#include "engine/formula/ParserError.h"
#include "engine/cells/Cell.h"
#include "engine/model/Pattern.h"
#include "platform/Random.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>

namespace TQ {

namespace {

// Candidate moves in semitones, downward first, with the label of each.
constexpr int kIntervals[Cantus::kCandidates] = {-12, -9, -8, -7, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 7, 8, 9, 12};
// Runs parallel to kIntervals and has to agree with labelOf: index 4 is the move -5 and so 'l',
// index 14 is the move 7 and so 'B'.
constexpr char kLabels[Cantus::kCandidates] = {'b', 'b', 'b', 'b', 'l', 'l', 'l', 's', 's',
                                                'S', 'S', 'L', 'L', 'L', 'B', 'B', 'B', 'B'};

// Builds a bit set with one bit per member, so {0, 4, 7} gives 1 + 16 + 128 = 145. Members must
// stay below 31, the range inSet can test.
constexpr int pitchClasses(std::initializer_list<int> classes) {
    int set = 0;
    for (const int c : classes) set |= 1 << c;
    return set;
}
// Members are absolute pitch classes (pitch % 12), so the scale starts at class 0 whatever the
// first note of the melody is.
constexpr int kMajor = pitchClasses({0, 2, 4, 5, 7, 9, 11});
// The direction of a move picks the minor set: classes 9 and 11 can be reached only by an upward
// move, 8 and 10 only by a downward one.
constexpr int kMinorUp = pitchClasses({0, 2, 3, 5, 7, 9, 11});
constexpr int kMinorDown = pitchClasses({0, 2, 3, 5, 7, 8, 10});
// Sizes a move into a preset note may have.
constexpr int kPresetMoves = pitchClasses({1, 2, 3, 4, 5, 7, 8, 9}) | 1 << 12;
// Distances between the line and the cantus firmus, and the imperfect ones among them.
constexpr int kConsonances = pitchClasses({0, 3, 4, 7, 8, 9}) | 1 << 12 | 1 << 15 | 1 << 16;
// Distances are not folded into one octave: 15 and 16 need bits of their own, and 19 belongs to
// neither set.
constexpr int kImperfect = pitchClasses({3, 4, 8, 9}) | 1 << 15 | 1 << 16;

// The bounds keep the shift defined for an int; a distance between two pitches can be far above 31
// and then simply counts as not in the set.
bool inSet(int set, int value) { return value >= 0 && value < 31 && (set >> value) & 1; }

// A move of 5 gives 'L' and one of -7 gives 'b'. A move of 0 would come out as 's', but
// kPresetMoves has no bit 0, so a repeated given note is refused before it gets a label.
char labelOf(int move) {
    const int size = std::abs(move);
    const char label = size <= 2 ? 'S' : size <= 5 ? 'L' : 'B';
    return move > 0 ? label : static_cast<char>(label - 'A' + 'a');
}

}  // namespace

//==================================================================================================

Cantus::Cantus(const std::int8_t* preset, int length_, int mode_) : length(length_), mode(mode_) {
    std::fill(std::begin(notes), std::end(notes), std::int8_t{-1});
    // The clamp protects the array alone; length keeps the value passed in, so callers have to
    // check it against 1 to 16 first, as the built-ins do.
    std::copy(preset, preset + std::clamp(length, 0, kMaxNotes), notes);
    // Chosen notes stay playable notes, whatever the first one is.
    lowest = std::max(0, notes[0] - 16);
    // A first note of 60 gives the range 44 to 76, one of 110 gives 94 to 119.
    highest = std::min(119, notes[0] + 16);
    for (auto& order : orders)
        for (int i = 0; i < kCandidates; ++i) order[i] = i;
}

// Resets each order to 0..17 and then swaps from the end with a random earlier or equal place, 17
// draws per position. Positions beyond a short melody are drawn too, so the generator advances by
// the same amount for any length.
void Cantus::shuffle() {
    for (auto& order : orders) {
        for (int i = 0; i < kCandidates; ++i) order[i] = i;
        for (int m = kCandidates; m >= 2; --m) std::swap(order[m - 1], order[System::rand() % m]);
    }
}

// Tests what can be judged only on the whole line. Starting at 60, a top note of 71 (11 above) or
// 74 (14 % 12 = 2) fails, while 72 passes if the lowest note is 56 or higher.
bool Cantus::completeMelodyFails(const std::int8_t* n) const {
    const auto [low, high] = std::minmax_element(n, n + length);
    if (*high - *low > 16) return true;
    const int above = *high - n[0];
    if (above % 12 == 1 || above % 12 == 2 || above % 12 == 10 || above % 12 == 11) return true;
    // The top note may occur once only, except when it is the starting pitch: a line that returns
    // to its first note would otherwise fail for holding it twice.
    return above > 0 && std::count(n, n + length, *high) > 1;
}

// A move of 5 raises leaps only, a move of 7 raises both counters, because large leaps are also
// leaps.
void Cantus::takeMove(int p, int move, char label) {
    const int size = std::abs(move);
    labels[p] = label;
    leaps += size > 2;
    largeLeaps += size > 5;
}

// Must get the same move that takeMove got, or the counters drift and later branches are judged by
// wrong totals.
void Cantus::undoMove(int p, int move) {
    const int size = std::abs(move);
    leaps -= size > 2;
    largeLeaps -= size > 5;
    labels[p] = 0;
}

// On success the counters and labels stay as they are and describe the finished melody; on failure
// the move is taken back before the caller tries another.
int Cantus::tryMove(std::int8_t* n, int p, int move, char label) {
    takeMove(p, move, label);
    if (search(n, p + 1) == 0) return 0;
    undoMove(p, move);
    return 1;
}

// Judges the line up to p by the move that has just led into p, so it has to run again at each
// position. The counters must already include that move.
bool Cantus::melodicRulesFail(const std::int8_t* n, int p) const {
    if (leaps > 4 || largeLeaps > 2) return true;
    const auto moveInto = [n](int q) { return n[q] - n[q - 1]; };
    if (p >= 2) {
        const int before = moveInto(p - 1);
        const int now = moveInto(p);
        // After a jump of more than 4 semitones the line may not go on in the same direction: 60,
        // 65, 67 fails, 60, 65, 64 passes.
        if ((before > 4 && now > 0) || (before < -4 && now < 0)) return true;
    }
    if (p >= 3 && std::abs(moveInto(p - 2)) > 4 && std::abs(moveInto(p - 1)) > 4 && std::abs(moveInto(p)) > 4) return true;
    // With p = 4 and k = 2, notes 1-2 are compared with notes 3-4, so 62, 64, 62, 64 fails.
    // Stopping k at p / 2 keeps the two stretches apart and the first one from starting before
    // note 1.
    if (p >= 4) {
        // The last k notes repeat the k before them.
        for (int k = 2; k <= p / 2; ++k)
            if (std::memcmp(n + p - 2 * k + 1, n + p - k + 1, static_cast<std::size_t>(k)) == 0) return true;
        // Four moves in one direction fail, that is five notes such as 60, 62, 64, 65, 67. The
        // loop reads back to n[p - 4], which the test p >= 4 allows.
        bool up = true;
        bool down = true;
        for (int q = p - 3; q <= p; ++q) {
            up = up && moveInto(q) > 0;
            down = down && moveInto(q) < 0;
        }
        if (up || down) return true;
        // The move into the last note but one may be 4 semitones at most. Inside p >= 4 this takes
        // effect from a length of 6 on.
        if (p == length - 2 && std::abs(moveInto(p)) > 4) return true;
    }
    return false;
}

bool Cantus::admits(const std::int8_t* n, int p) { return visit() && !melodicRulesFail(n, p); }

// Gives 0 for success. The node is counted before the rules are tested, so a rejected position
// costs as much as an accepted one.
int Cantus::search(std::int8_t* n, int p) {
    if (!visit() || melodicRulesFail(n, p)) return 1;
    // The melody is complete. Short melodies (up to four notes) end here too: nothing is ever
    // placed past the last position.
    if (p >= length - 1) return completeMelodyFails(n) ? 1 : 0;

    if (n[p + 1] >= 0) {
        const int move = n[p + 1] - n[p];
        if (p == length - 2) {
            // A given last note must be reached by -2, -1 or +1, and the line must have at least
            // two leaps by then. The step is never counted as a leap, so only its label needs
            // undoing.
            if (leaps < 2 || (move != -2 && move != -1 && move != 1)) return 1;
            labels[p] = move > 0 ? 'S' : 's';
            if (search(n, p + 1) == 0) return 0;
            labels[p] = 0;
            return 1;
        }
        if (!inSet(kPresetMoves, std::abs(move))) return 1;
        return tryMove(n, p, move, labelOf(move));
    }

    for (const std::int32_t index : orders[p]) {
        const int candidate = n[p] + kIntervals[index];
        if (candidate < lowest || candidate > highest) continue;
        // The scale depends on the direction of this move, not of the line: in minor, 68 (class 8)
        // passes when reached from 70 but fails when reached from 67.
        const int scale = mode == 1 ? (kIntervals[index] > 0 ? kMinorUp : kMinorDown) : kMajor;
        if (!inSet(scale, candidate % 12)) continue;
        n[p + 1] = static_cast<std::int8_t>(candidate);
        if (tryMove(n, p, kIntervals[index], kLabels[index]) == 0) return 0;
        // Once the limit is passed each further visit fails at once, so trying the remaining
        // candidates on every open level would be wasted work.
        if (limitReached()) break;
    }
    // Marks the position free again. A pitch left here would be taken for a given note when an
    // earlier position tries its next candidate.
    n[p + 1] = -1;
    labels[p] = 0;
    return 1;
}

// The candidate loop of search, made resumable: frame.next is advanced before the candidate is
// tested, so a later call goes on behind it. On true the note is placed and the move already
// counted, ready to be undone through frame.move.
bool Cantus::nextCandidate(int p) {
    Frame& frame = frames_[p];
    while (frame.next < kCandidates) {
        const int index = orders[p][frame.next++];
        const int candidate = notes[p] + kIntervals[index];
        if (candidate < lowest || candidate > highest) continue;
        const int scale = mode == 1 ? (kIntervals[index] > 0 ? kMinorUp : kMinorDown) : kMajor;
        if (!inSet(scale, candidate % 12)) continue;
        notes[p + 1] = static_cast<std::int8_t>(candidate);
        frame.move = kIntervals[index];
        takeMove(p, frame.move, kLabels[index]);
        return true;
    }
    return false;
}

// search(notes, 0) with its recursion kept in frames_: each pass of the loop either enters
// position depth_ (one node, as a call of search) or comes back to it with the result of the
// position after it, making the same moves in the same order.
int Cantus::searchFor(std::int64_t budget) {
    // A depth of -1 means not started or finished, and result_ tells which. A finished search can
    // therefore be asked again for its answer without visiting a node.
    if (depth_ < 0) {
        if (result_ != kUnfinished) return result_;
        depth_ = 0;
        entering_ = true;
    }
    const std::int64_t room = std::max(budget, kNodesPerStep);
    // Saturates instead of overflowing when the caller passes a huge allowance.
    const std::int64_t stop = room > std::numeric_limits<std::int64_t>::max() - nodes_ ? std::numeric_limits<std::int64_t>::max()
                                                                                        : nodes_ + room;
    std::int8_t* n = notes;
    for (;;) {
        const int p = depth_;
        Frame& frame = frames_[p];
        bool descend = false;
        if (entering_) {
            // Stops before the node is entered and with entering_ still set, so the next call
            // begins with this very node. Two nodes are reserved because a first-species position
            // counts two.
            if (nodes_ + kNodesPerStep > stop) return kUnfinished;
            entering_ = false;
            if (!admits(n, p)) {
                result_ = 1;
            } else if (p >= length - 1) {
                result_ = completeMelodyFails(n) ? 1 : 0;
            } else if (n[p + 1] >= 0) {
                const int move = n[p + 1] - n[p];
                result_ = 1;
                if (p == length - 2) {
                    if (leaps >= 2 && (move == -2 || move == -1 || move == 1)) {
                        frame.step = Step::GivenLast;
                        labels[p] = move > 0 ? 'S' : 's';
                        descend = true;
                    }
                } else if (inSet(kPresetMoves, std::abs(move))) {
                    frame.step = Step::Given;
                    frame.move = move;
                    takeMove(p, move, labelOf(move));
                    descend = true;
                }
            } else {
                frame.step = Step::Candidates;
                frame.next = 0;
                descend = nextCandidate(p);
                if (!descend) {
                    n[p + 1] = -1;
                    labels[p] = 0;
                    result_ = 1;
                }
            }
        } else if (result_ != 0) {
            // Back from position p + 1, which failed.
            if (frame.step == Step::GivenLast) {
                // The step into a given last note never went through takeMove; calling undoMove
                // here would only be right by chance of its size.
                labels[p] = 0;
            } else {
                undoMove(p, frame.move);
                if (frame.step == Step::Candidates) {
                    descend = !limitReached() && nextCandidate(p);
                    if (!descend) {
                        n[p + 1] = -1;
                        labels[p] = 0;
                    }
                }
            }
        }
        if (descend) {
            ++depth_;
            entering_ = true;
        } else if (depth_ == 0) {
            // Position 0 has nothing before it, so the search is over; result_ keeps the answer
            // for later calls.
            depth_ = -1;
            return result_;
        } else {
            // entering_ is false here, so the next pass handles the return into the earlier
            // position. A result of 0 undoes nothing on the way back.
            --depth_;
        }
    }
}

//==================================================================================================

Species1::Species1(const std::int8_t* preset, const std::int8_t* firmus, int length_, int mode_)
    : Cantus(preset, length_, mode_) {
    // harmonicRulesFail reads one firmus note for each position of the line, so the caller must
    // supply notes for the full length; -1 would be measured as a pitch.
    std::fill(std::begin(cantusFirmus), std::end(cantusFirmus), std::int8_t{-1});
    std::copy(firmus, firmus + std::clamp(length, 0, kMaxNotes), cantusFirmus);
}

bool Species1::harmonicRulesFail(const std::int8_t* n, int p) const {
    const std::int8_t* c = cantusFirmus;
    const int distance = std::abs(n[p] - c[p]);
    const bool edge = p == 0 || p == length - 1;
    // Unison is allowed at the two ends only, and distances 8 and 9 only between them. A line
    // starting on 69 against 60 is refused, one starting on 67 is accepted by this test.
    if (!inSet(kConsonances, distance) || (distance == 0 && !edge) || ((distance == 8 || distance == 9) && edge))
        return true;
    if (p >= 2) {
        const int voice = n[p] - n[p - 1];
        const int firmus = c[p] - c[p - 1];
        if (std::abs(voice) > 4 && std::abs(firmus) > 4) return true;
        if (voice == firmus) {
            const int size = std::abs(voice);
            if (size == 0 || size == 7 || size == 12) return true;
            // Parallel imperfect consonances in a row, ending here.
            int run = 0;
            // Counts back over positions where both voices made the same move and stand at an
            // imperfect distance; a fourth such position in a row fails.
            for (int q = p; q >= 2; --q) {
                if (n[q] - n[q - 1] != c[q] - c[q - 1] || !inSet(kImperfect, std::abs(n[q] - c[q]))) break;
                ++run;
            }
            if (run > 3) return true;
        } else if ((voice > 0 && firmus > 0) || (voice < 0 && firmus < 0)) {
            // Both voices move the same way by different amounts into 7 or 12: firmus 55 to 60
            // with the line going 64 to 67 ends at distance 7 and fails.
            if (distance == 7 || distance == 12) return true;
        }
        const int previousHigh = std::max(n[p - 1], c[p - 1]);
        const int previousLow = std::min(n[p - 1], c[p - 1]);
        // Fails when both voices leave the span they had before: after 60 and 64, the pair 65 and
        // 68 lies wholly above it.
        if (previousHigh < std::min(n[p], c[p]) || previousLow > std::max(n[p], c[p])) return true;
    }
    return false;
}

// The base search counts its own node as well, hence two per position. Its recursion goes through
// the virtual call, so the next position comes back here and is tested for harmony too.
int Species1::search(std::int8_t* n, int p) {
    if (!visit() || harmonicRulesFail(n, p)) return 1;
    return Cantus::search(n, p);
}

// Has to keep the order of search, or the node counts of the two forms would part and the limit
// would strike at different places.
bool Species1::admits(const std::int8_t* n, int p) { return visit() && !harmonicRulesFail(n, p) && Cantus::admits(n, p); }

//==================================================================================================
// The built-ins.

namespace Formula {

namespace {

// Bits 7 to 14 do not matter: 0x003C and 0x013C both count as note 60, while 0x0078 (120) is no
// note.
bool isNote(std::uint16_t pitch) { return (pitch & 0x8000) == 0 && (pitch & 0x7F) < 120; }

CellAddress rowOf(const DecodedAddress& d, int k) { return {0, d.first.track, d.first.subRow, d.first.row + k, d.pattern->index}; }

// The first (at most 16) notes of a range's first column, -1 where there is none, read with
// access recording off. With `create`, each cell is made when missing; otherwise nothing is
// made and missing cells count as empty.
void readColumn(const DecodedAddress& d, bool create, std::int8_t (&out)[Cantus::kMaxNotes]) {
    AccessRecordingOff quiet;
    std::fill(std::begin(out), std::end(out), std::int8_t{-1});
    const int count = std::min(d.last.row - d.first.row + 1, Cantus::kMaxNotes);
    for (int k = 0; k < count; ++k) {
        const std::uint16_t pitch =
            create ? cellForWrite(rowOf(d, k), *d.pattern, false).pitch : cellForRead(rowOf(d, k), *d.pattern, false).pitch;
        if (isNote(pitch)) out[k] = static_cast<std::int8_t>(pitch & 0x7F);
    }
}

// A missing argument or one of another type means major; the constant minor carries payload 1.
int modeOf(const double* a, int n, int index) {
    if (n <= index || tagOf(a[index]) != Tag::kChordQuality) return 0;
    return (payloadOf(a[index]) & 0xFF) == 1 ? 1 : 0;
}

std::uint32_t cornerCode(const DecodedAddress& d, bool last, int kind) {
    const CellAddress& a = last ? d.last : d.first;
    return accessCode(a.track, a.row, a.subRow, kind);
}

// The notes into the destination's cells, pitch only; a cell without an instrument takes the
// one of the destination's first cell.
void writeMelody(const DecodedAddress& d, const std::int8_t* notes, int count) {
    AccessRecordingOff quiet;
    const DUVorudSubrow& first = cellForWrite(rowOf(d, 0), *d.pattern, false);
    const std::int16_t instrument = first.instrument;
    const char code[2] = {first.code[0], first.code[1]};
    for (int k = 0; k < count; ++k) {
        DUVorudSubrow& cell = cellForWrite(rowOf(d, k), *d.pattern, false);
        cell.pitch = static_cast<std::uint16_t>(notes[k]);
        if (cell.instrument == 0) {
            cell.instrument = instrument;
            cell.code[0] = code[0];
            cell.code[1] = code[1];
        }
    }
}

// With less than one step left it returns at once, since searchFor would otherwise take its
// minimum step and overdraw the allowance. From 100 units a slice of 40 nodes leaves 60.
bool searchOn(Formula::BlockWork::Job& job, std::int64_t& units) {
    if (units < Cantus::kNodesPerStep) return false;
    Cantus& state = job.search();
    const std::int64_t before = state.nodesVisited();
    const int result = state.searchFor(units);
    units -= state.nodesVisited() - before;
    return result != Cantus::kUnfinished;
}

// The melody into the destination; raises `notFound` when no melody passes the rules, and its
// own message when the search gave up at its node limit.
template <const char* notFound>
void writeFound(Formula::BlockWork::Job& job) {
    Cantus& state = job.search();
    // The search has ended by now, so a budget of 0 merely fetches the stored result.
    if (state.searchFor(0) == 0) {
        writeMelody(job.target, state.notes, state.length);
        return;
    }
    if (state.limitReached()) throw mu::ParserError("Counterpoint search stopped: too many possibilities to try.");
    throw mu::ParserError(notFound);
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kNoCantus[] = "No Cantus Firmus found matching specified criteria.";
constexpr char kNoSpecies1[] = "No First Species found matching specified criteria.";

// New candidate orders, then the search from the first note, spread over blocks when it takes
// longer than the block has left; the melody is written when it is found.
template <typename State, const char* notFound, typename... Arguments>
void compose(const DecodedAddress& range, Arguments... arguments) {
    Formula::BlockWork& work = FormulaContext::current().blockWork();
    Formula::BlockWork::Job& job = work.start(range, searchOn, writeFound<notFound>);
    // The state is built in place inside the job, as it cannot be copied. Its constructor copies
    // the note arrays, which are locals of the built-in and are gone when the search continues in
    // a later block.
    State& state = [&]() -> State& {
        if constexpr (std::is_same_v<State, Species1>) return job.species1.emplace(arguments...);
        else return job.cantus.emplace(arguments...);
    }();
    state.shuffle();
    work.run(job);
}

double cantusBuiltIn(const double* a, int n) {
    FormulaContext& context = FormulaContext::current();
    if (!context.pattern) throw mu::ParserError("Internal Error ('cantus').");
    const DecodedAddress range = decodeAddressOr(n > 0 ? a[0] : noneValue(), "Invalid range.");
    std::int8_t preset[Cantus::kMaxNotes];
    readColumn(range, true, preset);
    const int length = range.last.row - range.first.row + 1;
    // The column was read with recording off, so the access is reported here by its corners,
    // before the checks that may throw.
    context.recordAccess(cornerCode(range, false, 0xFF), cornerCode(range, true, 0xFF), cornerCode(range, false, 0),
                         cornerCode(range, true, 0));

    if (length < 1) throw mu::ParserError("Invalid range.");
    if (length > Cantus::kMaxNotes) throw mu::ParserError("Maximum length of Cantus Firmus is 16.");
    if (preset[0] < 0) throw mu::ParserError("No initial pitch specified for Cantus Firmus.");
    // An open last note becomes the first one: a line starting on 60 also ends on 60. The rules
    // for a given last note therefore apply to each cantus.
    if (preset[length - 1] < 0) preset[length - 1] = preset[0];
    compose<Cantus, kNoCantus>(range, preset, length, modeOf(a, n, 1));
    return 0;
}

double species1BuiltIn(const double* a, int n) {
    FormulaContext& context = FormulaContext::current();
    if (!context.pattern) throw mu::ParserError("Internal Error ('species1').");
    if (n < 2) throw mu::ParserError("Insufficient arguments for First Species.");
    const DecodedAddress firmusRange = decodeAddressOr(a[1], "Invalid Cantus Firmus.");
    std::int8_t firmus[Cantus::kMaxNotes];
    // The firmus is only read, so its missing cells are not created, unlike those of the
    // destination.
    readColumn(firmusRange, false, firmus);
    const DecodedAddress range = decodeAddressOr(a[0], "Invalid destination range.");
    std::int8_t preset[Cantus::kMaxNotes];
    readColumn(range, true, preset);
    const int length = range.last.row - range.first.row + 1;
    context.recordAccess(cornerCode(range, false, 0xFF), cornerCode(range, true, 0xFF),
                         cornerCode(firmusRange, false, 0), cornerCode(firmusRange, true, 0));

    if (length < 1) throw mu::ParserError("Invalid destination range.");
    if (length > Cantus::kMaxNotes) throw mu::ParserError("Maximum length of Cantus Firmus is 16.");
    if (preset[0] < 0) throw mu::ParserError("No initial pitch specified for First Species.");
    // Positions past the cantus firmus range hold no note either.
    const int firmusLength = std::max(0, firmusRange.last.row - firmusRange.first.row + 1);
    // A destination of 8 rows against a firmus range of 6 fails at k = 6. An open last note of the
    // line, unlike in cantus, is left to the search.
    for (int k = 0; k < length; ++k)
        if (k >= firmusLength || firmus[k] < 0) throw mu::ParserError("Incomplete Cantus Firmus for First Species.");
    compose<Species1, kNoSpecies1>(range, preset, firmus, length, modeOf(a, n, 2));
    return 0;
}

}  // namespace

// The false keeps the calls from being optimised away: they change cells, so they must run each
// time even when their arguments are constant.
void registerCounterpointVocabulary(DUVorudParser& p) {
    p.defineFun("cantus", cantusBuiltIn, false);
    p.defineFun("species1", species1BuiltIn, false);
}

}  // namespace Formula

}  // namespace TQ
