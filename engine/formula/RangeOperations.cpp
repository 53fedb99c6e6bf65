/*
 * Carries out the formula built-ins that clear, move, copy, reorder and re-pitch the cells of a
 * range. A built-in makes sure there is a current pattern, decodes its argument, reduces it to a
 * PackedRange and walks that track by track, cutting the rows at the pattern's end. Most edits
 * reach cells through cellAt, while copy and mix handle whole rows with walkCopy. Clear, copy and
 * mix also report the cells they touch to the shared FormulaContext. queuePlayback stands apart:
 * it changes no cells and only queues a command in that context.
 */
#include "engine/formula/RangeOperations.h"

#include "engine/formula/CellAccess.h"
#include "engine/formula/CellLookup.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/ParserError.h"
#include "engine/cells/Cell.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"
#include "platform/Random.h"

#include <algorithm>
#include <string>
#include <utility>

namespace TQ::Formula {

double PackedRange::toValue() const {
    return rangeWithProperty(firstTrack, firstRow, lastTrack, lastRow, pattern, column);
}

void swapFields(DUVorudSubrow& a, DUVorudSubrow& b, int mask) {
    if (mask & CellField::kPitch) std::swap(a.pitch, b.pitch);
    // Fields travel in groups: the instrument takes both code entries along, and the volume takes
    // panning and depth. The formulas belong to no group and stay with their cell.
    if (mask & CellField::kInstrument) {
        std::swap(a.instrument, b.instrument);
        std::swap(a.code[0], b.code[0]);
        std::swap(a.code[1], b.code[1]);
    }
    if (mask & CellField::kVolume) {
        std::swap(a.volume, b.volume);
        std::swap(a.panning, b.panning);
        std::swap(a.depth, b.depth);
    }
    if (mask & CellField::kCommand) std::swap(a.effect.command, b.effect.command);
    if (mask & CellField::kValue) {
        std::swap(a.effect.high, b.effect.high);
        std::swap(a.effect.low, b.effect.low);
        std::swap(a.effect.terminator, b.effect.terminator);
    }
}

namespace {

constexpr int kNoteFields = CellField::kAll;

// Built-ins call this before decoding a range, even where they ignore the result, so that a
// formula without a current pattern fails with a message naming the built-in.
Pattern& currentPatternOr(const char* name) {
    Pattern* pattern = FormulaContext::current().pattern;
    if (!pattern) throw mu::ParserError(std::string("Internal Error ('") + name + "').");
    return *pattern;
}

PackedRange packed(const DecodedAddress& d) {
    return {d.first.track & 0x3F, d.first.row & 0xFF, d.last.track & 0x3F, d.last.row & 0xFF, d.pattern->index, 0};
}

/// The last row a walk of `range` may reach in `pattern`: its last row, or the pattern's last.
int boundedLastRow(const PackedRange& range, const Pattern& pattern) {
    return std::min(range.lastRow, pattern.rowCount() - 1);
}

// Addresses sub-row 0 only, so the built-ins that edit through it leave further sub-rows where
// they are.
DUVorudSubrow& cellAt(Pattern& pattern, int track, int row) {
    return cellForWrite(CellAddress{0, track, 0, row, pattern.index}, pattern, false);
}

/// Emptied note fields; the effect's index byte is reset, formulas stay.
void emptyCell(DUVorudRow& cell, bool deleteSubrows) {
    cell.resetFields(CellField::kAll);
    if (deleteSubrows) cell.deleteSubrows();
}

// The walk of one track of a range, rows first to last within the pattern.
template <class F>
void forEachCell(const PackedRange& range, Pattern& pattern, F&& f) {
    const int lastRow = boundedLastRow(range, pattern);
    for (int t = range.firstTrack; t <= range.lastTrack && t < kTracksPerPattern; ++t)
        for (int r = range.firstRow; r <= lastRow; ++r) f(t, r);
}

/// The source pattern of a copy: the song's pattern of that number (the current one when its
/// number matches); null when there is none (its cells read as empty).
Pattern* sourcePattern(int number) { return addressedPattern(CellAddress{0, 0, 0, 0, number}); }

const DUVorudRow& sourceCell(const Pattern* pattern, int track, int row, const PackedRange& source) {
    // Rows past the source's end read as empty and do not wrap around: with source rows 0 to 3 and
    // destination rows 0 to 7, rows 4 to 7 are given the default row.
    if (!pattern || row > source.lastRow || row > 255 || row >= pattern->rowCount()) return defaultRow();
    const DUVorudRow* cell = pattern->trackAt(track).findCell(row);
    return cell ? *cell : defaultRow();
}

bool sameCells(const PackedRange& source, const PackedRange& destination) {
    return source.firstTrack == destination.firstTrack && source.firstRow == destination.firstRow &&
           source.lastTrack == destination.lastTrack && source.lastRow == destination.lastRow;
}

template <class Apply>
double walkCopy(const PackedRange& source, const PackedRange& destination, int mask, bool emptySurplus, Apply apply) {
    if (source == destination) return destination.toValue();
    Pattern& target = currentPatternOr("copy");
    const Pattern* from = sourcePattern(source.pattern);
    // A range copied onto itself is already what it would become; walking it would delete the
    // sub-rows before reading them.
    if (from == &target && sameCells(source, destination)) return destination.toValue();

    FormulaContext& context = FormulaContext::current();
    // Recording is off while the cells are walked, since copyOrMix reports the two ranges as a
    // whole. An early return added inside the walk would have to switch it on again.
    context.accessRecording = false;
    const int lastRow = std::min(destination.lastRow, target.rowCount() - 1);
    for (int dt = destination.firstTrack, st = source.firstTrack; dt <= destination.lastTrack && dt < kTracksPerPattern;
         ++dt, ++st) {
        Track* track = target.track(dt);
        for (int dr = destination.firstRow, sr = source.firstRow; dr <= lastRow; ++dr, ++sr) {
            DUVorudRow* cell = track->row(dr);
            if (!cell) continue;
            // When the destination is wider than the source, a full copy empties the surplus
            // tracks. mix, or a copy limited to some fields, leaves them alone: the break ends the
            // rows and the test after the loop ends the tracks.
            if (st <= source.lastTrack) apply(*cell, sourceCell(from, st, sr, source), mask);
            else if (emptySurplus && mask == CellField::kAll) emptyCell(*cell, true);
            else break;
        }
        if (st > source.lastTrack && !(emptySurplus && mask == CellField::kAll)) break;
    }
    context.accessRecording = true;
    return destination.toValue();
}

double clearBuiltIn(double range) {
    currentPatternOr("clear");
    const DecodedAddress d = decodeAddressOr(range, "Invalid range.");
    if (d.last.track < d.first.track) return range;
    Pattern& pattern = *d.pattern;
    FormulaContext& context = FormulaContext::current();
    forEachCell(packed(d), pattern, [&](int t, int r) {
        DUVorudRow* cell = pattern.track(t)->row(r);
        if (!cell) return;
        emptyCell(*cell, true);
        // An access code is built from track and row without a pattern, so only cells of the
        // current pattern can be recorded.
        if (&pattern == context.pattern) context.recordAccess(context.position.cellCode(0xFF), accessCode(t, r, 0, 0));
    });
    return range;
}

// move and swap: the destination starts at the current cell and has the source's extent.
template <class Apply>
double moveOrSwap(double from, const char* name, Apply apply) {
    Pattern& target = currentPatternOr(name);
    const DecodedAddress d = decodeAddressOr(from, "Invalid range.");
    const FormulaContext& context = FormulaContext::current();
    const int hereTrack = context.position.track % 64;
    const int hereRow = context.position.row & 0xFF;
    const PackedRange source = packed(d);
    // The extent is carried over: a source on tracks 2 to 4 with the current cell on track 10
    // covers 10 to 12. This value may reach past the pattern, but the loops below stop at its
    // edge, and source cells without a place there stay as they are.
    const PackedRange destination{hereTrack, hereRow, (hereTrack + source.lastTrack - source.firstTrack) & 0xFF,
                                  (hereRow + source.lastRow - source.firstRow) & 0xFF, 0, 0};
    // A move onto itself would copy each cell to itself and then reset it, leaving the range
    // empty.
    if (d.pattern == &target && source.firstTrack == hereTrack && source.firstRow == hereRow) return from;

    const int sourceLastRow = boundedLastRow(source, *d.pattern);
    for (int st = source.firstTrack, dt = hereTrack; st <= source.lastTrack && dt < kTracksPerPattern; ++st, ++dt)
        for (int sr = source.firstRow, dr = hereRow; sr <= sourceLastRow && dr < target.rowCount(); ++sr, ++dr)
            apply(cellAt(*d.pattern, st, sr), cellAt(target, dt, dr));
    return destination.toValue();
}

double moveBuiltIn(double from) {
    return moveOrSwap(from, "move", [](DUVorudSubrow& source, DUVorudSubrow& destination) {
        destination.assignFields(source, kNoteFields);
        source.resetFields(CellField::kAll);
    });
}

double swapBuiltIn(double with) {
    return moveOrSwap(with, "swap", [](DUVorudSubrow& source, DUVorudSubrow& destination) {
        swapFields(source, destination, kNoteFields);
    });
}

// copy and mix: argument rules shared, with the built-in's name in the messages.
double copyOrMix(const double* args, int count, bool mix) {
    const char* name = mix ? "mix" : "copy";
    currentPatternOr(name);
    int mask = CellField::kAll;
    // A property as the last argument selects the fields and is taken off the count, so the tests
    // below count only ranges. A lone argument is never taken as a selector.
    if (count >= 2 && isProperty(args[count - 1])) {
        mask = fieldMaskOf(args[count - 1]);
        --count;
    }
    FormulaContext& context = FormulaContext::current();
    PackedRange source;
    PackedRange destination;
    bool record = true;
    if (count == 1) {
        const DecodedAddress d = decodeAddressOr(args[0], "Invalid range.");
        source = packed(d);
        const int hereTrack = context.position.track % 64;
        const int hereRow = context.position.row & 0xFF;
        destination = {hereTrack, hereRow, (hereTrack + source.lastTrack - source.firstTrack) & 0xFF,
                       (hereRow + source.lastRow - source.firstRow) & 0xFF, 0, 0};
        record = mix || d.pattern == context.pattern;
    } else if (count == 2) {
        const DecodedAddress d = decodeAddressOr(args[0], "Invalid copy source.");
        source = packed(d);
        const double to = args[1];
        // A range or label brings its own size, and walkCopy settles any difference from the
        // source. A single address is only the top left corner: source rows 4 to 7 copied to row
        // 16 fill rows 16 to 19.
        if ((isRange(to) && !isRamp(to)) || isLabelRef(to)) {
            destination = packed(decodeAddressOr(to, "Invalid copy destination."));
        } else if (isAddress(to)) {
            const CellAddress a = CellAddress::fromValue(to);
            destination = {a.track & 0x3F, a.row & 0xFF, (source.lastTrack - source.firstTrack + a.track) & 0x3F,
                           (source.lastRow - source.firstRow + a.row) & 0xFF, a.pattern, 0};
        } else {
            throw mu::ParserError(std::string("Invalid arguments for ") + name + ".");
        }
    } else {
        throw mu::ParserError(std::string("Wrong number of arguments for ") + name + ".");
    }
    if (record)
        context.recordAccess(accessCode(destination.firstTrack, destination.firstRow, 0, 0),
                             accessCode(destination.lastTrack, destination.lastRow, 0, 0),
                             accessCode(source.firstTrack, source.firstRow, 0, 0),
                             accessCode(source.lastTrack, source.lastRow, 0, 0));
    return mix ? mixRange(source, destination, mask) : copyRange(source, destination, mask);
}

double copyBuiltIn(const double* args, int count) { return copyOrMix(args, count, false); }
double mixBuiltIn(const double* args, int count) { return copyOrMix(args, count, true); }

// The built-ins of one range argument that reorder rows in place.
template <class Apply>
double reorder(double range, const char* name, Apply apply) {
    currentPatternOr(name);
    const DecodedAddress d = decodeAddressOr(range, "Invalid range.");
    apply(packed(d), *d.pattern);
    return range;
}

double shuffleBuiltIn(double range) { return reorder(range, "shuffle", shuffleRows); }
double reverseBuiltIn(double range) {
    return reorder(range, "reverse", [](const PackedRange& r, Pattern& p) { reverseRows(r, p, kNoteFields); });
}
double flipBuiltIn(double range) { return reorder(range, "flip", flipNotes); }
double retroBuiltIn(double range) {
    return reorder(range, "retro", [](const PackedRange& r, Pattern& p) {
        // Flipping first puts each note on the last row of its span, which the reversal then turns
        // into the first. With A on row 0 and B on row 2 of four rows, the flip gives rows 1 and
        // 3, and the reversal puts B on row 0 and A on row 2.
        flipNotes(r, p);
        reverseRows(r, p, kNoteFields);
    });
}

int rotationMask(double selector) {
    const int code = static_cast<int>(payloadOf(selector) & 0xFF);
    // Indexed by property codes 0 to 8. Codes 3 to 5 share one mask, and code 6 joins the bits of
    // 7 and 8 (0x08 | 0x10 = 0x18). Higher codes select all fields.
    static constexpr int kMasks[9] = {kNoteFields, 0x01, 0x02, 0x04, 0x04, 0x04, 0x18, 0x08, 0x10};
    return code < 9 ? kMasks[code] : kNoteFields;
}

double rotateBuiltIn(const double* args, int count) {
    int mask = kNoteFields;
    if (count == 3 && isProperty(args[2])) mask = rotationMask(args[2]);
    else if (count != 2) throw mu::ParserError("Invalid arguments for rotation (expecting 2).");
    rotateRows(args[0], args[1], mask);
    return args[0];
}

bool isNote(std::uint16_t pitch) { return !(pitch & 0x8000) && (pitch & 0x7F) < 120; }

// The notes of a range argument, read without creating cells, in walk order.
template <class F>
void forEachNote(double pitches, F&& f) {
    DecodedAddress d;
    d.pattern = FormulaContext::current().pattern;
    // An argument that cannot be decoded yields no notes and no error. constrain then has no
    // allowed class and empties the notes it meets.
    if (!DUVorudParser::decodeAddress(pitches, d.first, d.last, d.pattern) || !d.pattern) return;
    const PackedRange r = packed(d);
    const int lastRow = boundedLastRow(r, *d.pattern);
    for (int t = r.firstTrack; t <= r.lastTrack && t < kTracksPerPattern; ++t)
        for (int row = r.firstRow; row <= lastRow; ++row) {
            const DUVorudSubrow& cell = cellForRead(CellAddress{0, t, 0, row, d.pattern->index}, *d.pattern, false);
            if (isNote(cell.pitch)) f(cell.pitch & 0x7F);
        }
}

double constrainBuiltIn(const double* args, int count) {
    if (count < 2 || count > 3) throw mu::ParserError("Constrain requires 2 or 3 arguments.");
    currentPatternOr("constrain");
    const DecodedAddress d = decodeAddressOr(args[0], "Invalid range.");
    bool allowed[12] = {};
    if (isChord(args[1])) {
        const Chord chord = Chord::fromValue(args[1]);
        // A chord without a root is taken as built on C.
        const int root = chord.root < 0 ? 0 : chord.root;
        // Bit 31 of the mask is the root and the bits below it are the semitones above the root.
        // With root 7 and bit 27 set, i is 4 and class (7 + 4) % 12 = 11 is allowed.
        for (int i = 0; i < 12; ++i)
            if (chord.mask & (0x80000000u >> i)) allowed[(root + i) % 12] = true;
    } else {
        forEachNote(args[1], [&](int note) { allowed[note % 12] = true; });
    }
    if (d.last.track < d.first.track) return args[0];
    Pattern& pattern = *d.pattern;
    forEachCell(packed(d), pattern, [&](int t, int r) {
        DUVorudSubrow& cell = cellAt(pattern, t, r);
        if (!isNote(cell.pitch)) return;
        const int m = cell.pitch & 0x7F;
        if (allowed[m % 12]) {
            cell.pitch = static_cast<std::uint16_t>(m);
            return;
        }
        // Each round goes one semitone further, upward before downward, so a tie goes up: with
        // classes 0 and 4 allowed, note 62 becomes 64, not 60. Ten steps each way reach the other
        // eleven classes, because eleven up is the same class as one down.
        for (int step = 1; step <= 10; ++step)
            for (const int candidate : {m + step, m - step}) {
                // A note stays a note: past B-9 lie the codes of ditto, cut and off.
                if (candidate > 119) continue;
                if (candidate < 0) {
                    cell.pitch = Pitch::kEmpty;
                    return;
                }
                if (allowed[candidate % 12]) {
                    cell.pitch = static_cast<std::uint16_t>(candidate);
                    return;
                }
            }
        cell.pitch = Pitch::kEmpty;
    });
    return args[0];
}

double fixBuiltIn(double range, double pitches) {
    currentPatternOr("fix");
    const DecodedAddress d = decodeAddressOr(range, "Invalid range.");
    Chord chord{0, 0};
    if (isChord(pitches)) {
        chord = Chord::fromValue(pitches);
    } else {
        bool haveRoot = false;
        forEachNote(pitches, [&](int note) {
            // The first note in walk order becomes the root, and later ones count only when they
            // are not below it: 60, 64 and 67 set the bits for 0, 4 and 7, while a following 55 is
            // ignored.
            if (!haveRoot) {
                haveRoot = true;
                chord = {0x80000000u, note};
            } else if (note - chord.root >= 0 && note - chord.root <= 119) {
                chord.mask |= 0x80000000u >> ((note - chord.root) % 12);
            }
        });
    }
    if (d.last.track < d.first.track) return range;
    Pattern& pattern = *d.pattern;
    forEachCell(packed(d), pattern, [&](int t, int r) {
        DUVorudSubrow& cell = cellAt(pattern, t, r);
        if (!isNote(cell.pitch)) return;
        const int q = nearestChordNote(chord, cell.pitch & 0x7F, true);
        // A negative answer leaves the pitch as it was, unlike constrain, which empties a note it
        // cannot place.
        if (q >= 0) cell.pitch = static_cast<std::uint16_t>(q % 128);
    });
    return range;
}

}  // namespace

double copyRange(const PackedRange& source, const PackedRange& destination, int mask) {
    return walkCopy(source, destination, mask, true,
                    [](DUVorudRow& to, const DUVorudRow& from, int m) { to.overwriteFrom(from, m); });
}

double mixRange(const PackedRange& source, const PackedRange& destination, int mask) {
    return walkCopy(source, destination, mask, false,
                    [](DUVorudRow& to, const DUVorudRow& from, int m) { to.mergeFrom(from, m); });
}

void reverseRows(const PackedRange& range, Pattern& pattern, int mask) {
    // The mirror axis lies in the middle of the rows that exist, not of the range as written, when
    // the range reaches past the pattern. The two indices close in from both ends, so an odd
    // height leaves its middle row alone.
    const int lastRow = boundedLastRow(range, pattern);
    for (int t = range.firstTrack; t <= range.lastTrack && t < kTracksPerPattern; ++t)
        for (int k = range.firstRow, l = lastRow; k < l; ++k, --l)
            swapFields(cellAt(pattern, t, l), cellAt(pattern, t, k), mask);
}

void flipNotes(const PackedRange& range, Pattern& pattern) {
    const int lastRow = boundedLastRow(range, pattern);
    for (int t = range.firstTrack; t <= range.lastTrack && t < kTracksPerPattern; ++t) {
        for (int r = range.firstRow; r < lastRow; ++r) {
            if (cellAt(pattern, t, r).pitch & 0x8000) continue;
            // Looks for the next cell with a pitch and moves the note to the row before it, or to
            // the last row when none follows. The outer loop meets the moved note again, but by
            // then its target is its own row, so it does not move twice.
            int n = r + 1;
            while (n <= lastRow && (cellAt(pattern, t, n).pitch & 0x8000)) ++n;
            const int target = n <= lastRow ? n - 1 : lastRow;
            if (target != r) swapFields(cellAt(pattern, t, r), cellAt(pattern, t, target), kNoteFields);
        }
    }
}

void shuffleRows(const PackedRange& range, Pattern& pattern) {
    const int lastRow = boundedLastRow(range, pattern);
    for (int t = range.firstTrack; t <= range.lastTrack && t < kTracksPerPattern; ++t)
        for (int b = range.firstRow; b < lastRow; ++b) {
            // Draws from the rows not yet settled: with b = 2 and lastRow = 5 the remainder is 0
            // to 3, so j is 2 to 5. Drawing from the whole range each time would favour some
            // orders over others. This relies on System::rand() not being negative. Each track
            // gets its own order.
            const int j = b + System::rand() % (lastRow - b + 1);
            if (j != b) swapFields(cellAt(pattern, t, b), cellAt(pattern, t, j), kNoteFields);
        }
}

double rotateRows(double range, double offset, int mask) {
    currentPatternOr("rotate");
    const DecodedAddress d = decodeAddressOr(range, "Invalid range for rotation.");
    PackedRange r = packed(d);
    // The cut must come before the height is taken: reverseRows stops at the pattern's end, so a
    // height that counted rows beyond it would split the range in the wrong place.
    r.lastRow = boundedLastRow(r, *d.pattern);
    const int height = r.lastRow - r.firstRow + 1;
    // A range whose last row lies above its first has no rows to turn.
    if (height <= 0) throw mu::ParserError("Invalid range for rotation.");
    // The remainder keeps the sign of the offset, so a negative one is brought into 0 to height -
    // 1: with height 5, an offset of -1 becomes 4, and 7 becomes 2.
    int e = toInt(offset) % height;
    if (e < 0) e += height;
    if (e == 0) return range;
    // Three reversals turn the rows down by e without a buffer. For A B C D E and e = 2 the first
    // gives E D C B A, the second D E C B A and the third D E A B C. The partial ranges can carry
    // pattern number 0 because reverseRows works on the pattern passed beside them.
    reverseRows(r, *d.pattern, mask);
    reverseRows({r.firstTrack, r.firstRow, r.lastTrack, r.firstRow + e - 1, 0, 0}, *d.pattern, mask);
    reverseRows({r.firstTrack, r.firstRow + e, r.lastTrack, r.lastRow, 0, 0}, *d.pattern, mask);
    return range;
}

double queuePlayback(double range, int loop) {
    DecodedAddress d;
    FormulaContext& context = FormulaContext::current();
    d.pattern = context.pattern;
    // Decoding comes before the push, so a range that fails raises without leaving an unfilled
    // command in the queue.
    if (!DUVorudParser::decodeAddress(range, d.first, d.last, d.pattern))
        throw mu::ParserError("Invalid range for playback.");
    FormulaContext::PlaybackCommand& command = context.pushPlaybackCommand();
    command.firstTrack = static_cast<std::uint8_t>(std::clamp(d.first.track, 0, 63));
    command.firstRow = static_cast<std::uint8_t>(d.first.row);
    command.lastTrack = static_cast<std::uint8_t>(std::clamp(d.last.track, 0, 63));
    command.lastRow = static_cast<std::uint8_t>(d.last.row);
    command.pattern = static_cast<std::uint8_t>(d.pattern ? d.pattern->index : 0);
    command.command = static_cast<std::uint8_t>(2 * loop + 1);
    return range;
}

// copy, mix, rotate and constrain receive an argument array with its count and check the number
// themselves; the others take a fixed number of arguments.
void registerRangeVocabulary(DUVorudParser& p) {
    p.defineFun("clear", clearBuiltIn, false);
    p.defineFun("move", moveBuiltIn, false);
    p.defineFun("copy", copyBuiltIn, false);
    p.defineFun("mix", mixBuiltIn, false);
    p.defineFun("swap", swapBuiltIn, false);
    p.defineFun("shuffle", shuffleBuiltIn, false);
    p.defineFun("reverse", reverseBuiltIn, false);
    p.defineFun("retro", retroBuiltIn, false);
    p.defineFun("flip", flipBuiltIn, false);
    p.defineFun("rotate", rotateBuiltIn, false);
    p.defineFun("constrain", constrainBuiltIn, false);
    p.defineFun("fix", fixBuiltIn, false);
}

}  // namespace TQ::Formula
