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

/// x mod y: the remainder with the sign of x. x fold y: reflected back into 0..y.
double modOperator(double x, double y);
double foldOperator(double x, double y);

/// Registers the built-ins and operators of this file.
void registerPitchSearchVocabulary(DUVorudParser& parser);

}  // namespace TQ::Formula
