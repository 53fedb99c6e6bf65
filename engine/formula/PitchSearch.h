// The pitch and search built-ins of the cell code language: re-pitch the notes of a range
// (`alter`, `transpose`, `invert`), reorder a track by a property (`sort`), cut a range into parts
// (`group`, `column`), search a range (`find`, `above`, `below`, `highest`, `lowest`) and fold
// numbers (`fold`, `mod`). They edit or read the song's cells directly. Every walk stays below
// the row count of the pattern it walks: cells at or past it never exist.
#pragma once

namespace TQ {
class Pattern;
}

namespace TQ::Formula {

class DUVorudParser;
struct PackedRange;

/// Every note of the range becomes 2 x pivot - note (cents ignored), read as a pitch number:
/// below 0 empty, below 120 a note with the fraction as cents, 125-127 the special codes,
/// anything else empty.
void invertPitches(const PackedRange& range, Pattern& pattern, double pivot);

/// Up to 120 pitches read in order; 120 marks "no pitch", and popping an empty queue gives it.
struct PitchQueue {
    static constexpr int kCapacity = 120;
    static constexpr int kNoPitch = 120;

    int pitches[kCapacity] = {};
    int count = 0;
    int read = 0;

    /// False, with nothing added, when the queue is full.
    bool push(int pitch);
    int pop();
    bool exhausted() const { return read >= count; }
};

/// The arpeggiator's pitch map (120 entries, 120 = unmapped) from a template and the target
/// pitches: the first template pitch (popped when `first` is -1) takes the first target, each
/// later one in ascending order the next target, else an octave of a mapped pitch, else the
/// target whose pitch class is nearest to where it lies from the first.
void mapArpPitches(int (&map)[120], PitchQueue& templatePitches, PitchQueue& targets, int first);

/// x mod y: the remainder with the sign of x. x fold y: reflected back into 0..y.
double modOperator(double x, double y);
double foldOperator(double x, double y);

/// Registers the built-ins and operators of this file.
void registerPitchSearchVocabulary(DUVorudParser& parser);

}  // namespace TQ::Formula
