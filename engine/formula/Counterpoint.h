// The counterpoint generators of the cell code language: a cantus firmus and a first-species
// line against it. Both search depth first over candidate moves, taken in a random order, test
// melodic rules (and for the first species harmonic rules against the cantus firmus) at every
// step, and write the first melody that passes them all.
#pragma once

#include <cstdint>

namespace TQ {

namespace Formula {
class DUVorudParser;

/// Defines these built-ins in a parser.
void registerCounterpointVocabulary(DUVorudParser& parser);
}  // namespace Formula

/// The search state of a cantus firmus. Each call of a built-in builds one, searches and drops
/// it; nothing is shared, so evaluations on different threads may compose at the same time.
class Cantus {
public:
    static constexpr int kMaxNotes = 16;
    static constexpr int kCandidates = 18;
    /// Nodes a search may visit before it gives up. A 16-note cantus firmus from one given note
    /// takes about ten thousand on average, the hardest of twenty thousand seeded requests 1.6
    /// million; a request that cannot be met would otherwise try every path (up to 18^15) on the
    /// thread that evaluates the code, under the song lock.
    static constexpr std::int64_t kNodeLimit = 4'000'000;

    Cantus(const Cantus&) = delete;
    Cantus& operator=(const Cantus&) = delete;

    /// Sets up a melody of `length` (1 to 16) positions from `preset` (a pitch 0-119, or -1 for a
    /// free position) in `mode` (0 major, 1 minor); pitches chosen for free positions lie
    /// within 16 semitones of the first note and within 0-119.
    Cantus(const std::int8_t* preset, int length, int mode);
    virtual ~Cantus() = default;

    /// Draws new candidate orders for all 16 positions from the process generator (272 numbers).
    void shuffle();

    /// 0 when the melody was completed from position `p` on (notes then holds it), anything
    /// else when there is no completion, or when the node limit was reached (limitReached()).
    virtual int search(std::int8_t* notes, int p);

    bool limitReached() const { return nodes_ > kNodeLimit; }
    /// Nodes visited so far.
    std::int64_t nodesVisited() const { return nodes_; }

    std::int8_t notes[kMaxNotes];
    /// Label k describes the move from note k to k + 1: 'S', 'L', 'B' up by 1-2, 3-5, 6 or more
    /// semitones, lower case downwards; 0 while no move is made.
    char labels[kMaxNotes] = {};
    int length;
    int mode;
    int lowest;
    int highest;
    int leaps = 0;
    int largeLeaps = 0;
    std::int32_t orders[kMaxNotes][kCandidates];

protected:
    /// Counts a visited node; false once the limit is passed.
    bool visit() { return ++nodes_ <= kNodeLimit; }

private:
    bool completeMelodyFails(const std::int8_t* notes) const;
    int tryMove(std::int8_t* notes, int p, int move, char label);

    std::int64_t nodes_ = 0;
};

/// A first-species line against a cantus firmus: the harmonic rules at each position first,
/// then the melodic rules.
class Species1 : public Cantus {
public:
    Species1(const std::int8_t* preset, const std::int8_t* cantusFirmus, int length, int mode);

    int search(std::int8_t* notes, int p) override;

    std::int8_t cantusFirmus[kMaxNotes];
};

}  // namespace TQ
