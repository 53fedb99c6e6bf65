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

/// The search state of a cantus firmus. Each call of a built-in builds one in a job of the
/// block work (engine/formula/BlockWork.h), which keeps it until the search ends.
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

    /// What searchFor gives while the search has work left.
    static constexpr int kUnfinished = -1;
    /// Nodes one step of searchFor may visit (a first-species position counts two).
    static constexpr std::int64_t kNodesPerStep = 2;
    /// search(notes, 0) in slices, so that a long search can be spread over audio blocks: each
    /// call visits at most `nodes` more nodes (at least one step's worth) and gives kUnfinished
    /// when it stopped with work left; the next call goes on from there. Once finished it gives
    /// what search(notes, 0) gives, with the same notes, labels and nodes visited.
    int searchFor(std::int64_t nodes);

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
    /// Counts the node of position p and tests the rules there: what search does before it
    /// places the next note.
    virtual bool admits(const std::int8_t* notes, int p);
    /// The melodic rules at position p (true: one fails).
    bool melodicRulesFail(const std::int8_t* notes, int p) const;

private:
    // How searchFor left a position: trying candidates, or moving into a given next note.
    enum class Step : std::int8_t { Candidates, Given, GivenLast };
    struct Frame {
        Step step = Step::Candidates;
        std::int8_t next = 0;  // the next candidate's place in orders
        int move = 0;          // the move made into the next position
    };

    bool completeMelodyFails(const std::int8_t* notes) const;
    int tryMove(std::int8_t* notes, int p, int move, char label);
    void takeMove(int p, int move, char label);
    void undoMove(int p, int move);
    /// Moves into the next untried candidate of position p; false when none is left.
    bool nextCandidate(int p);

    std::int64_t nodes_ = 0;
    Frame frames_[kMaxNotes];
    int depth_ = -1;  // the position searchFor works at; -1 before it starts
    bool entering_ = true;
    int result_ = kUnfinished;
};

/// A first-species line against a cantus firmus: the harmonic rules at each position first,
/// then the melodic rules.
class Species1 : public Cantus {
public:
    Species1(const std::int8_t* preset, const std::int8_t* cantusFirmus, int length, int mode);

    int search(std::int8_t* notes, int p) override;

    std::int8_t cantusFirmus[kMaxNotes];

protected:
    bool admits(const std::int8_t* notes, int p) override;

private:
    bool harmonicRulesFail(const std::int8_t* notes, int p) const;
};

}  // namespace TQ
