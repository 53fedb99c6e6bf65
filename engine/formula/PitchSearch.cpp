/*
 * Gives the formula language its functions for rewriting notes in a range of cells, picking out
 * part of a range and finding a cell by a property, along with two arithmetic operators and a
 * pitch mapping for arpeggios. A range arrives as a double, is decoded into track and row bounds
 * with a pattern, and is walked down one track after another, with its ends clipped to the
 * pattern. Functions that change pitches read a cell first and ask for its writable form only if
 * it holds a note. Results go back as doubles too: the range itself, a new range, a cell address
 * or none. The arpeggio mapping stands apart and works on queues and an array that its caller
 * owns.
 */
#include "engine/formula/PitchSearch.h"

#include "engine/formula/CellAccess.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/ParserError.h"
#include "engine/formula/Properties.h"
#include "engine/formula/RangeOperations.h"
#include "engine/cells/Cell.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"
#include "platform/Random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace TQ::Formula {

namespace {

// The last track and row a walk of the range may reach: tracks stop below 64, rows below the
// row count of the pattern walked.
int lastTrackOf(const DecodedAddress& d) { return std::min(d.last.track, kTracksPerPattern - 1); }
int lastRowOf(const DecodedAddress& d) { return std::min(d.last.row, d.pattern->rowCount() - 1); }

// Bit 15 set means no note, and so do low seven bits of 120 to 127. Bits 7 to 14 are ignored:
// 0x013C counts as note 60.
bool isNote(std::uint16_t pitch) { return (pitch & 0x8000) == 0 && (pitch & 0x7F) < 120; }
int noteOf(std::uint16_t pitch) { return pitch & 0x7F; }

CellAddress cellAt(int track, int row, const Pattern& pattern) { return {0, track, 0, row, pattern.index}; }

DUVorudSubrow& writable(int track, int row, Pattern& pattern) {
    return cellForWrite(cellAt(track, row, pattern), pattern, false);
}

// Reads without creating anything; recorded as an access when the pattern is being evaluated.
const DUVorudSubrow& readable(int track, int row, const Pattern& pattern) {
    return cellForRead(cellAt(track, row, pattern), pattern, false);
}

// Patterns are compared by address: a cell of a pattern other than the one being evaluated is read
// without an access being recorded here.
double readProperty(int track, int row, Pattern& pattern, int code) {
    FormulaContext& context = FormulaContext::current();
    if (&pattern == context.pattern)
        context.recordAccess(context.position.cellCode(0xFF), accessCode(track, row, 0, 0));
    return readCellProperty(cellAt(track, row, pattern), &pattern, code);
}

// Meaningful only for a selector that isProperty accepts, which sort, the searches and the
// extremes check before they call this.
int propertyCodeOf(double selector) { return static_cast<int>(payloadOf(selector) & 0xFF); }

double addressOf(int track, int row, const Pattern& pattern) { return cellAt(track, row, pattern).toValue(); }

// Switches access recording back on however the call ends.
struct RecordingOnAtEnd {
    // Sets the flag to true outright instead of restoring an earlier value, so a scope nested
    // inside another that has recording off would end that silence early.
    ~RecordingOnAtEnd() { FormulaContext::current().accessRecording = true; }
};

//--------------------------------------------------------------------------------------------------

double alterBuiltIn(double range, double pitches) {
    const DecodedAddress target = decodeAddressOr(range, "Invalid range.");

    // Bit 31 stands for the root and each lower bit for one semitone more. Root 60 with notes 64
    // and 67 gives 0x80000000, 0x08000000 and 0x01000000, together 0x89000000.
    std::uint32_t mask = 0;
    int root = 0;
    if (isChord(pitches)) {
        const Chord chord = Chord::fromValue(pitches);
        mask = chord.mask;
        root = chord.root;
    } else {
        DecodedAddress source;
        source.pattern = FormulaContext::current().pattern;
        // A value that is neither a chord nor an address raises nothing: the mask stays 0 and the
        // range is returned unchanged below.
        if (DUVorudParser::decodeAddress(pitches, source.first, source.last, source.pattern) && source.pattern) {
            bool found = false;
            for (int t = source.first.track; t <= lastTrackOf(source); ++t)
                for (int r = source.first.row; r <= lastRowOf(source); ++r) {
                    const DUVorudSubrow& c = readable(t, r, *source.pattern);
                    if (!isNote(c.pitch)) continue;
                    const int n = noteOf(c.pitch);
                    // The root is the first note met in walking order, not the lowest. Later notes
                    // below it, or more than 31 semitones above it, add no interval.
                    if (!found) {
                        found = true;
                        root = n;
                        mask = 0x80000000u;
                    } else if (n - root >= 0 && n - root <= 31) {
                        mask |= 0x80000000u >> (n - root);
                    }
                }
        }
    }
    if (root < 0 || mask == 0) return range;  // no root, or no interval to move onto

    // Octaves of the chord's intervals above its highest one, as far as the mask reaches.
    int highest = 0;
    for (int i = 0; i < 32; ++i)
        if (mask & (0x80000000u >> i)) highest = i;
    std::uint32_t extended = mask;
    for (int i = 0; i < 32; ++i) {
        if (!(mask & (0x80000000u >> i))) continue;
        // Octaves within the chord's own span are left out: intervals 0, 4 and 14 gain 16, 24, 26
        // and 28, but not 12. The limit of 31 also keeps the shift within the width of the mask.
        for (const int octave : {i + 12, i + 24})
            if (octave > highest && octave <= 31) extended |= 0x80000000u >> octave;
    }

    for (int t = target.first.track; t <= lastTrackOf(target); ++t)
        for (int r = target.first.row; r <= lastRowOf(target); ++r) {
            // Only notes move: read first, so that no empty cell is made.
            if (!isNote(readable(t, r, *target.pattern).pitch)) continue;
            DUVorudSubrow& c = writable(t, r, *target.pattern);
            const int m = noteOf(c.pitch);
            int best = -1;
            for (int j = 0; j < 32; ++j) {
                if (!(extended & (0x80000000u >> j))) continue;
                const int candidate = root + j;
                // A candidate past the notes would be written as a special code: not a note.
                if (candidate > 119) break;
                // The nearest candidate wins, and a tie is settled by a random bit: with
                // candidates 60 and 64, note 62 may go either way. A note below all candidates
                // takes the lowest of them, since later ones are only farther away.
                if (best < 0 || std::abs(candidate - m) < std::abs(best - m) ||
                    (std::abs(candidate - m) == std::abs(best - m) && (System::rand() & 1)))
                    best = candidate;
            }
            // best is still -1 if even the lowest candidate lies past 119, and the note then keeps
            // its pitch.
            if (best >= 0) c.pitch = static_cast<std::uint16_t>(best);
        }
    return range;
}

// Moves the first note found onto the target and shifts the others by the same distance. With
// target 60 and a first note of 57 the offset is 3, so 64 becomes 67, while 118 would become 121
// and is left where it is.
double transposeBuiltIn(const double* a, int n) {
    if (n < 2) throw mu::ParserError("Insufficient arguments for transpose.");
    if (n > 3) throw mu::ParserError("Too many arguments for transpose.");
    FormulaContext& context = FormulaContext::current();
    if (!context.pattern) throw mu::ParserError("Internal Error ('transpose').");
    const DecodedAddress d = decodeAddressOr(a[0], "Invalid range.");
    if (isTyped(a[1]) || !std::isfinite(a[1])) return a[0];
    const int target = truncateToInt(a[1]);

    {
        // The walk touches every cell of the range, so recording is off for this block and a
        // single access for the whole area is recorded afterwards. The block must close before
        // that call, because the flag comes back on only there.
        context.accessRecording = false;
        RecordingOnAtEnd restore;
        bool found = false;
        // Wide enough for a target at either end of the int range.
        std::int64_t offset = 0;
        for (int t = d.first.track; t <= lastTrackOf(d); ++t)
            for (int r = d.first.row; r <= lastRowOf(d); ++r) {
                if (!isNote(readable(t, r, *d.pattern).pitch)) continue;
                DUVorudSubrow& c = writable(t, r, *d.pattern);
                const int note = noteOf(c.pitch);
                if (!found) {
                    found = true;
                    offset = std::int64_t{target} - note;
                }
                const std::int64_t moved = note + offset;
                if (moved >= 0 && moved <= 119) c.pitch = static_cast<std::uint16_t>(moved);
            }
    }
    // One access for the whole range, read into the area of its size at the current cell.
    const FormulaContext::CellPosition& here = context.position;
    // Differences, not counts, since both ends are inclusive: tracks 2 to 4 give 2, and from
    // current track 5 the area runs to track 7.
    const int width = std::abs(d.last.track - d.first.track);
    const int height = std::abs(d.last.row - d.first.row);
    context.recordAccess(accessCode(here.track, here.row, here.subRow, 0xFF),
                         accessCode(here.track + width, here.row + height, here.subRow, 0xFF),
                         accessCode(d.first.track, d.first.row, 0, 0), accessCode(d.last.track, d.last.row, 0, 0));
    return a[0];
}

// Mirrors notes about a given pivot or, without one, about the middle of each track's own notes.
// Three or more arguments leave the cells alone and return the range, though a bad range still
// raises first.
double invertBuiltIn(const double* a, int n) {
    if (n < 1) throw mu::ParserError("Insufficient arguments for inversion (expecting 1 or 2).");
    const DecodedAddress d = decodeAddressOr(a[0], "Invalid range for inversion.");
    if (n >= 3) return a[0];
    const PackedRange whole{d.first.track & 0x3F, d.first.row & 0xFF, d.last.track & 0x3F, d.last.row & 0xFF,
                            d.pattern->index, 0};
    if (n == 2) {
        if (!isNumeric(a[1])) throw mu::ParserError("Invert centre/pivot not a number.");
        invertPitches(whole, *d.pattern, resolveValue(a[1]));
        return a[0];
    }
    // Each track about the middle of its own lowest and highest note.
    for (int t = d.first.track; t <= lastTrackOf(d); ++t) {
        // Both start outside the notes 0 to 119, so the first note replaces them both, and highest
        // stays at -1 only if the track has no note.
        int lowest = 120;
        int highest = -1;
        for (int r = d.first.row; r <= lastRowOf(d); ++r) {
            const std::uint16_t p = readable(t, r, *d.pattern).pitch;
            if (!isNote(p)) continue;
            lowest = std::min(lowest, noteOf(p));
            highest = std::max(highest, noteOf(p));
        }
        if (highest < 0) continue;
        PackedRange track = whole;
        track.firstTrack = track.lastTrack = t;
        // The division keeps halves, so the outer notes swap exactly: 60 and 67 give pivot 63.5,
        // and 127 - 60 is 67.
        invertPitches(track, *d.pattern, (lowest + highest) / 2.0);
    }
    return a[0];
}

//--------------------------------------------------------------------------------------------------

// The note fields of one cell, as sort moves them.
struct NoteFields {
    std::uint16_t pitch;
    std::int16_t volume;
    std::int16_t instrument;
    char code[2];
    std::int16_t panning;
    std::uint16_t depth;
    char command;
    char high;
    char low;
    char extra;
};

// The sort key of a property: empty fields are -1 and come first.
int sortKey(const NoteFields& f, int property) {
    // Going through unsigned char makes bytes from 128 up sort after ASCII instead of coming out
    // negative.
    const auto ch = [](char c) { return static_cast<int>(static_cast<unsigned char>(c)); };
    switch (property) {
        case Property::kPitch: return (f.pitch & 0x8000) ? -1 : f.pitch & 0x7F;
        case Property::kInstr: return f.instrument;
        case Property::kVolume: return f.volume;
        case Property::kPan: return f.panning;
        // The signed cast turns a stored 0xFFFF into -1, which puts it before real depths.
        case Property::kDepth: return static_cast<std::int16_t>(f.depth);
        // Packed with the command highest, so effects compare by command, then high, then low
        // character: '1', '2', '3' gives 0x313233.
        case Property::kEffect: return ch(f.command) << 16 | ch(f.high) << 8 | ch(f.low);
        case Property::kType: return ch(f.command);
        case Property::kParam: return ch(f.high) << 8 | ch(f.low);
        default: return 0;
    }
}

// Sorts the rows of one track by a property, moving all note fields of a row together, and returns
// none. The rows are copied out, sorted and written back, so no row is overwritten before it is
// read. The sort is not stable: rows with equal keys may change their order.
double sortBuiltIn(double range, double selector) {
    FormulaContext& context = FormulaContext::current();
    if (!context.pattern) throw mu::ParserError("Internal Error ('sort').");
    // The selector's sign bit asks for descending order. It does not disturb the property code,
    // which is taken from the lowest payload byte.
    const bool descending = (bitsOf(selector) & kSignBit) != 0;
    if (!isProperty(selector)) throw mu::ParserError("Property name not recognised.");
    DecodedAddress d = decodeAddressOr(range, "Invalid range.");
    const int property = propertyCodeOf(selector);
    if (property < Property::kPitch || property > Property::kParam) throw mu::ParserError("Property not supported.");

    // Only the first track, always in the pattern being evaluated.
    Pattern& pattern = *context.pattern;
    // Must precede lastRowOf, which clips to the row count of d.pattern.
    d.pattern = &pattern;
    const int track = d.first.track;
    if (track < 0 || track >= kTracksPerPattern) return noneValue();
    const int first = d.first.row;
    // Capped at the size of the record array; rows beyond the first 256 stay as they are.
    const int count = std::min(lastRowOf(d) - first + 1, 256);
    if (count <= 0) return noneValue();

    std::array<NoteFields, 256> records;
    for (int i = 0; i < count; ++i) {
        const DUVorudSubrow& c = readable(track, first + i, pattern);
        records[i] = {c.pitch,   c.volume, c.instrument,       {c.code[0], c.code[1]}, c.panning, c.depth,
                      c.effect.command, c.effect.high, c.effect.low, c.effect.terminator};
    }
    std::sort(records.begin(), records.begin() + count,
              [property](const NoteFields& x, const NoteFields& y) { return sortKey(x, property) < sortKey(y, property); });
    for (int i = 0; i < count; ++i) {
        // Descending order reads the ascending result from its end: with four rows, the first
        // takes record 3. Empty fields therefore come last.
        const NoteFields& f = records[descending ? count - 1 - i : i];
        DUVorudSubrow& c = writable(track, first + i, pattern);
        c.pitch = f.pitch;
        c.volume = f.volume;
        c.instrument = f.instrument;
        c.code[0] = f.code[0];
        c.code[1] = f.code[1];
        c.panning = f.panning;
        c.depth = f.depth;
        c.effect.command = f.command;
        c.effect.high = f.high;
        c.effect.low = f.low;
        c.effect.terminator = f.extra;
    }
    return noneValue();
}

//--------------------------------------------------------------------------------------------------

double groupBuiltIn(double index, double range) {
    RecordingOnAtEnd restore;
    const DecodedAddress d = decodeAddressOr(range, "Invalid range.");
    if (!isNumeric(index)) throw mu::ParserError("Invalid group index.");
    const double wanted = resolveValue(index);

    // A row counts as empty only if it is empty in all tracks of the range, so one filled cell
    // keeps a group together.
    auto rowEmpty = [&](int row) {
        for (int t = d.first.track; t <= lastTrackOf(d); ++t)
            if (!readable(t, row, *d.pattern).isEmpty(true)) return false;
        return true;
    };
    int start = d.first.row;
    int count = 0;
    for (int i = d.first.row; i <= d.last.row && i < d.pattern->rowCount(); ++i) {
        const bool empty = rowEmpty(i);
        // A group ends at an empty row or at the last row of the range. With rows 0 and 1 filled,
        // 2 empty and 3 and 4 filled, row 2 closes group 1 as rows 0 to 1, and row 4 closes group
        // 2 as rows 3 to 4.
        if (!empty && i != d.last.row) continue;
        const int end = empty ? i - 1 : i;
        // After several empty rows in a row, end lies before start, so the gap adds no group.
        if (end >= start) ++count;
        if (count == wanted) {
            // Reached only for index 0, when the range begins with an empty row; a higher index
            // matches just as its group is counted. A fractional index equals no count and ends as
            // not found.
            if (end < start) throw mu::ParserError("Invalid group.");
            return rangeWithProperty(d.first.track & 0x3F, start, d.last.track & 0x3F, end, 0, 0);
        }
        start = i + 1;
    }
    throw mu::ParserError("Group not found.");
}

double columnBuiltIn(const double* a, int n) {
    if (!FormulaContext::current().pattern) throw mu::ParserError("Internal Error ('column').");
    if (n < 1) throw mu::ParserError("Insufficient arguments for column(range, [column], [member]).");
    const DecodedAddress d = decodeAddressOr(a[0], "Invalid range.");
    // Drawn before the arguments are looked at, so a call uses up a random number even if it names
    // its column.
    const int r = System::rand();
    const int width = d.last.track - d.first.track;
    // Spreads the draw over 0 to width: width 3 and a draw of 8000 give 0.73, so column 1.
    // Rounding leaves the first and last column half the share of those between.
    double column = roundToEven(width * static_cast<double>(r) / 32767.0);
    if (n >= 2) {
        column = resolveValue(a[1]);
        if (!std::isfinite(column)) throw mu::ParserError("Invalid column.");
        // Columns count from 0 within the range, and the bounds are tested before the fraction is
        // cut off: for width 2, 1.9 means column 1 but 2.5 is refused.
        if (column < 0 || column > width) throw mu::ParserError("Column out of range.");
    }
    double member = 0;
    if (n >= 3) {
        member = resolveValue(a[2]);
        if (!std::isfinite(member) || member < 0 || member >= 9) throw mu::ParserError("Invalid member.");
    }
    const int track = d.first.track + static_cast<int>(column);
    return rangeWithProperty(track, d.first.row, track, d.last.row, 0, static_cast<int>(member));
}

//--------------------------------------------------------------------------------------------------

enum class Search { Equal, Above, Below };

// One walk serves three searches: the first equal value, the smallest value above the target, or
// the greatest below it. Among 60, 64 and 67 a target of 62 gives 64 above and 60 below.
// Comparisons are strict, so the target itself does not count and ties keep the first cell met. No
// match returns none.
template <Search kind>
double searchBuiltIn(double range, double selector, double value) {
    if (!FormulaContext::current().pattern) {
        throw mu::ParserError(kind == Search::Equal   ? "Internal Error ('find')."
                              : kind == Search::Above ? "Internal Error ('above')."
                                                      : "Internal Error ('below').");
    }
    if (!isProperty(selector)) throw mu::ParserError("Property name not recognised.");
    const DecodedAddress d = decodeAddressOr(range, "Invalid range.");
    const int code = propertyCodeOf(selector);
    const double target = resolveValue(value);

    double best = 0;
    int bestTrack = -1;
    int bestRow = 0;
    for (int t = d.first.track; t <= lastTrackOf(d); ++t)
        for (int r = d.first.row; r <= lastRowOf(d); ++r) {
            // The property is read before the typed test, so cells that cannot match still go
            // through access recording. An equal match returns at once and leaves the later cells
            // unread.
            const double v = readProperty(t, r, *d.pattern, code);
            // none, specials and other typed values never compare.
            if (isTyped(v) || isTyped(target)) continue;
            if constexpr (kind == Search::Equal) {
                if (v == target) return addressOf(t, r, *d.pattern);
            } else if constexpr (kind == Search::Above) {
                if (target < v && (bestTrack < 0 || v < best)) best = v, bestTrack = t, bestRow = r;
            } else {
                if (v < target && (bestTrack < 0 || v > best)) best = v, bestTrack = t, bestRow = r;
            }
        }
    return bestTrack < 0 ? noneValue() : addressOf(bestTrack, bestRow, *d.pattern);
}

// Returns the address of the cell with the greatest or smallest property, not the value; equal
// values keep the first cell met.
template <bool kHighest>
double extremeBuiltIn(double selector, double range) {
    const DecodedAddress d = decodeAddressOr(range, "Invalid range.");
    if (!isProperty(selector)) throw mu::ParserError("Property name not recognised.");
    const int code = propertyCodeOf(selector);
    double best = noneValue();
    int bestTrack = 0;
    int bestRow = 0;
    for (int t = d.first.track; t <= lastTrackOf(d); ++t)
        for (int r = d.first.row; r <= lastRowOf(d); ++r) {
            const double v = readProperty(t, r, *d.pattern, code);
            // While best is none, whatever comes next replaces it, so leading empty cells do not
            // block the first real value. If all values are none, the result is the last cell
            // walked.
            if (isNone(best) || (kHighest ? best < v : best > v)) best = v, bestTrack = t, bestRow = r;
        }
    return addressOf(bestTrack, bestRow, *d.pattern);
}

}  // namespace

// Mirrors each note to 2 * pivot - note: about 60, note 64 becomes 56. The range is clipped here
// because invert passes its ends unclipped.
void invertPitches(const PackedRange& range, Pattern& pattern, double pivot) {
    const int lastTrack = std::min(range.lastTrack, kTracksPerPattern - 1);
    const int lastRow = std::min(range.lastRow, pattern.rowCount() - 1);
    for (int t = range.firstTrack; t <= lastTrack; ++t)
        for (int r = range.firstRow; r <= lastRow; ++r) {
            if (!isNote(readable(t, r, pattern).pitch)) continue;
            DUVorudSubrow& c = writable(t, r, pattern);
            c.pitch = pitchFromNumber(2 * pivot - noteOf(c.pitch));
        }
}

bool PitchQueue::push(int pitch) {
    // A full queue drops the pitch and reports false instead of overwriting an earlier one.
    if (count >= kCapacity) return false;
    pitches[count++] = pitch;
    return true;
}

// Only the read position moves; the pitches and the count stay, which lets mapArpPitches look at
// targets again after they were popped.
int PitchQueue::pop() { return read < count ? pitches[read++] : kNoPitch; }

// Fills the map from template pitch to played pitch. The first pitch takes the first target and
// the rest, sorted upwards, take the following targets in queue order; once those run out, an
// octave already mapped or the nearest target stands in. Entries not yet mapped must hold kNoPitch
// on entry, since the octave search takes any other value for a mapping.
void mapArpPitches(int (&map)[120], PitchQueue& templatePitches, PitchQueue& targets, int first) {
    constexpr int kNoPitch = PitchQueue::kNoPitch;
    const auto clampNote = [](int p) { return std::clamp(p, 0, 119); };
    if (first == -1) first = templatePitches.pop();
    // A first pitch that is no note has no entry to map.
    if (first < 0 || first > 119) return;
    map[first] = targets.pop();
    if (templatePitches.exhausted()) return;
    // Sorts only the part not yet read, so a first pitch popped above keeps its place.
    std::sort(templatePitches.pitches + templatePitches.read, templatePitches.pitches + templatePitches.count);

    while (!templatePitches.exhausted()) {
        const int l = templatePitches.pop();
        // Skipped before a target is popped, so a pitch that is no note uses none up.
        if (l < 0 || l > 119) continue;
        const int target = targets.pop();
        if (target != kNoPitch) {
            map[l] = target;
            continue;
        }
        bool mapped = false;
        // Nearer octaves are tried first, and the lower before the higher. With 60 mapped to 65,
        // pitch 72 becomes 77.
        for (int k = 1; k <= 9 && !mapped; ++k) {
            if (l - 12 * k >= 0 && map[l - 12 * k] != kNoPitch) {
                map[l] = clampNote(map[l - 12 * k] + 12 * k);
                mapped = true;
            } else if (l + 12 * k <= 119 && map[l + 12 * k] != kNoPitch) {
                map[l] = clampNote(map[l + 12 * k] - 12 * k);
                mapped = true;
            }
        }
        if (mapped || targets.count == 0) continue;
        // Carries the distance from the first template pitch over to the first target: first 60,
        // target 62 and pitch 64 give 66.
        const int p = clampNote(targets.pitches[0] + (l - first));
        int nearest = targets.pitches[0];
        // Pitch classes are compared without wrapping, so 11 and 0 count as 11 apart. For 66,
        // class 6, targets 62 and 65 differ by 4 and 1, and 65 is chosen.
        for (int i = 1; i < targets.count; ++i)
            if (std::abs(targets.pitches[i] % 12 - p % 12) < std::abs(nearest % 12 - p % 12)) nearest = targets.pitches[i];
        // Takes the class from the chosen target and the octave from p: 5 + 12 * 5 gives 65.
        map[l] = clampNote(nearest % 12 + 12 * (p / 12));
    }
}

// The result has the sign of the left operand, so -1 mod 12 is -1, and a right operand of 0 gives
// NaN.
double modOperator(double x, double y) { return std::fmod(resolveValue(x), resolveValue(y)); }

// Reflects values at the right operand instead of wrapping them: fold 4 leaves 3 as it is, turns 5
// into 3 and 9 into 1, with a period of 8.
double foldOperator(double x, double y) {
    const double a = resolveValue(x);
    const double b = resolveValue(y);
    const double r = std::fmod(a, 2 * b);
    return b < r ? 2 * b - r : r;
}

// transpose, invert and column take an argument array with its count and check that count
// themselves; the other functions have a fixed number of parameters. mod and fold share one
// precedence and group from the left, so a chain of them is worked out in written order.
void registerPitchSearchVocabulary(DUVorudParser& p) {
    p.defineFun("alter", alterBuiltIn, false);
    p.defineFun("transpose", transposeBuiltIn, false);
    p.defineFun("invert", invertBuiltIn, false);
    p.defineFun("sort", sortBuiltIn, false);
    p.defineFun("group", groupBuiltIn, false);
    p.defineFun("column", columnBuiltIn, false);
    p.defineFun("find", searchBuiltIn<Search::Equal>, false);
    p.defineFun("above", searchBuiltIn<Search::Above>, false);
    p.defineFun("below", searchBuiltIn<Search::Below>, false);
    p.defineFun("highest", extremeBuiltIn<true>, false);
    p.defineFun("lowest", extremeBuiltIn<false>, false);
    p.defineOprt("mod", modOperator, 6, mu::Associativity::Left, false);
    p.defineOprt("fold", foldOperator, 6, mu::Associativity::Left, false);
}

}  // namespace TQ::Formula
