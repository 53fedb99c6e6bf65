// Built-ins that edit whole ranges of cells in place: clear, move, copy, mix, swap, shuffle,
// reverse, retro, flip, rotate, constrain and fix, and the playback request of play and loop.
// They work on the song's cells directly; none goes through the action queue. Every walk stops
// at the row count of the pattern it walks: cells at or past it never exist.
#pragma once

#include <cstdint>

namespace TQ {
class DUVorudSubrow;
class Pattern;
}

namespace TQ::Formula {

class DUVorudParser;

/// Six bytes: first track, first row, last track, last row, pattern number, column code.
struct PackedRange {
    int firstTrack = 0;
    int firstRow = 0;
    int lastTrack = 0;
    int lastRow = 0;
    int pattern = 0;
    int column = 0;

    double toValue() const;
    bool operator==(const PackedRange&) const = default;
};

/// Exchanges the flagged field groups of two cells (1 pitch, 2 instrument with its code,
/// 4 volume, panning and depth, 8 effect command, 0x10 effect value with its byte).
void swapFields(DUVorudSubrow& a, DUVorudSubrow& b, int mask);

/// Copies / merges the source cells (the song's pattern numbered source.pattern) into the
/// destination cells of the current pattern; answers the destination range.
double copyRange(const PackedRange& source, const PackedRange& destination, int mask);
double mixRange(const PackedRange& source, const PackedRange& destination, int mask);
void reverseRows(const PackedRange& range, Pattern& pattern, int mask);
void flipNotes(const PackedRange& range, Pattern& pattern);
void shuffleRows(const PackedRange& range, Pattern& pattern);
double rotateRows(double range, double offset, int mask);

/// Queues a request to play (loop 0) or loop (loop 1) the range; answers the range.
double queuePlayback(double range, int loop);

/// Registers the range built-ins.
void registerRangeVocabulary(DUVorudParser& parser);

}  // namespace TQ::Formula
