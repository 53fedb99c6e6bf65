#include "engine/formula/Generators.h"

#include "engine/support/PitchTable.h"
#include "engine/formula/CodeServices.h"
#include "engine/formula/CodeSlot.h"
#include "engine/formula/Assignment.h"
#include "engine/formula/BlockWork.h"
#include "engine/formula/CellAccess.h"
#include "engine/formula/CellLookup.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/Evaluation.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/ParserError.h"
#include "engine/formula/PitchSearch.h"
#include "engine/formula/Properties.h"
#include "engine/formula/SimpleSceneSeam.h"
#include "engine/cells/Cell.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string_view>

namespace TQ::Formula {

namespace {

//==================================================================================================
// Chord names.

constexpr std::uint32_t intervals(std::initializer_list<int> semitones) {
    std::uint32_t mask = 0;
    for (const int s : semitones) mask |= 0x80000000u >> s;
    return mask;
}

struct ChordName {
    std::string_view name;
    std::string_view alias;
    std::uint32_t mask;
};

// The first entry whose name or alias matches wins, so "dim7" finds the added seventh alone.
// Entries 4 to 10 hold only the added notes; the last two are the major and harmonic minor
// scales.
constexpr ChordName kChordNames[] = {
    {"M", "maj", intervals({0, 4, 7})},
    {"m", "min", intervals({0, 3, 7})},
    {"a", "aug", intervals({0, 4, 8})},
    {"o", "dim", intervals({0, 3, 6})},
    {"maj7", "", intervals({11})},
    {"min7", "", intervals({10})},
    {"dim7", "", intervals({9})},
    {"maj9", "", intervals({11, 14})},
    {"min9", "", intervals({10, 13})},
    {"maj11", "", intervals({11, 14, 17})},
    {"min11", "", intervals({10, 13, 17})},
    {"M7", "", intervals({0, 4, 7, 11})},
    {"mM7", "m(maj7)", intervals({0, 3, 7, 11})},
    {"m7", "", intervals({0, 3, 7, 10})},
    {"o7", "dim7", intervals({0, 3, 6, 9})},
    {"d7", "dom7", intervals({0, 4, 7, 10})},
    {"7sus", "7sus4", intervals({0, 5, 7, 10})},
    {"M9", "", intervals({0, 4, 7, 11, 14})},
    {"m9", "", intervals({0, 3, 7, 10, 13})},
    {"d9", "dom9", intervals({0, 4, 7, 10, 13})},
    {"M11", "", intervals({0, 4, 7, 11, 14, 17})},
    {"m11", "", intervals({0, 3, 7, 10, 13, 17})},
    {"d11", "dom11", intervals({0, 4, 7, 10, 13, 17})},
    {"major", "", intervals({0, 2, 4, 5, 7, 9, 11})},
    {"minor", "", intervals({0, 2, 3, 5, 7, 8, 11})},
};
static_assert(std::size(kChordNames) == 25);

std::uint32_t chordMask(const char* text) {
    const std::string_view name = text ? std::string_view(text) : std::string_view();
    for (const ChordName& c : kChordNames)
        if (c.name == name || (!c.alias.empty() && c.alias == name)) return c.mask;
    throw mu::ParserError("Chord not recognised.");
}

//==================================================================================================
// Small helpers.

bool isNote(std::uint16_t pitch) { return (pitch & 0x8000) == 0 && (pitch & 0x7F) < 120; }
int noteOf(std::uint16_t pitch) { return pitch & 0x7F; }

// A note number written by the chord writers: below 0 the empty pitch, else modulo 128.
std::uint16_t chordPitch(int note) { return note < 0 ? Pitch::kEmpty : static_cast<std::uint16_t>(note % 128); }

int lastTrackOf(const DecodedAddress& d) { return std::min(d.last.track, kTracksPerPattern - 1); }
int lastRowOf(const DecodedAddress& d) { return std::min(d.last.row, d.pattern->rowCount() - 1); }

CellAddress cellAt(int track, int row, int subRow, const Pattern& pattern) { return {0, track, subRow, row, pattern.index}; }

FormulaContext& contextWithPattern(const char* internalError) {
    FormulaContext& context = FormulaContext::current();
    if (!context.pattern) throw mu::ParserError(internalError);
    return context;
}

// A uniform draw 0..1 of the process generator, both ends included.
double unitRandom() { return System::rand() / static_cast<double>(System::kRandMax); }

//==================================================================================================
// Writing chords into cells.

// Where the notes of a chord go: from one cell, one track to the right up to the last track,
// then back to the first track one row down, up to the last row. The row limit never passes
// the pattern's last row.
struct ChordDestination {
    Pattern* pattern = nullptr;
    int firstTrack = 0;
    int lastTrack = 0;
    int lastRow = 0;
    int track = 0;
    int row = 0;
    int subRow = 0;
};

// Writes the note root + s for every interval s of the mask, lowest first; only pitches change.
// `first`, when given, is the cell the first note goes into. Notes that find no room raise
// `noRoom`; the ones written before stay.
void placeNotes(ChordDestination d, int root, std::uint32_t mask, const char* noRoom, DUVorudSubrow* first) {
    bool placed = false;
    for (int s = 0; s < 32; ++s) {
        if (!(mask & (0x80000000u >> s))) continue;
        if (placed) {
            if (d.track < d.lastTrack) {
                ++d.track;
            } else {
                if (d.row >= d.lastRow || !d.pattern) throw mu::ParserError(noRoom);
                d.track = d.firstTrack;
                ++d.row;
            }
        }
        DUVorudSubrow& cell = !placed && first ? *first : cellForWrite(cellAt(d.track, d.row, d.subRow, *d.pattern), *d.pattern, false);
        cell.pitch = chordPitch(root + s);
        placed = true;
    }
}

// A chord whose root is 0, or that has none, is built on the note of the cell it starts at.
int rootAt(const Chord& chord, const DUVorudSubrow& start) {
    if (chord.root > 0) return chord.root;
    if (!isNote(start.pitch)) throw mu::ParserError("Invalid root for chord at specified destination.");
    return noteOf(start.pitch);
}

constexpr const char* kNoRoomAtDestination = "Insufficient space for chord at specified destination.";

// The assignment of a chord: from a range's first corner across to its last track and down to
// its last row, or from one cell (the current one when the left side names none) across to
// track 63 within its own row.
double placeChord(double destination, double chordValue) {
    FormulaContext& context = FormulaContext::current();
    const Chord chord = Chord::fromValue(chordValue);
    ChordDestination d;
    if ((isRange(destination) && !isRamp(destination)) || isLabelRef(destination)) {
        DecodedAddress range;
        range.pattern = context.pattern;
        if (!DUVorudParser::decodeAddress(destination, range.first, range.last, range.pattern) || !range.pattern)
            throw mu::ParserError("Invalid address for assignment (see left of '=').");
        d = {range.pattern, range.first.track, range.last.track, range.last.row, range.first.track, range.first.row,
             range.first.subRow};
    } else if (tagOf(destination) == Tag::kAddress) {
        const CellAddress a = CellAddress::fromValue(destination);
        d = {addressedPattern(a), a.track, kTracksPerPattern - 1, a.row, a.track, a.row, a.subRow};
        if (!d.pattern) throw mu::ParserError("Address out of range.");
    } else {
        if (!context.pattern) throw mu::ParserError("Internal Error ('cell').");
        const FormulaContext::CellPosition& here = context.position;
        d = {context.pattern, here.track, kTracksPerPattern - 1, here.row, here.track, here.row, here.subRow};
    }
    d.lastRow = std::min(d.lastRow, d.pattern->rowCount() - 1);
    DUVorudSubrow& start = cellForWrite(cellAt(d.track, d.row, d.subRow, *d.pattern), *d.pattern, false);
    placeNotes(d, rootAt(chord, start), chord.mask, kNoRoomAtDestination, &start);
    return nullValue();
}

// The cell a result is stored into, when it is the cell being evaluated or a row cell of the
// pattern being evaluated.
bool locateCell(const DUVorudSubrow& cell, ChordDestination& d) {
    const FormulaContext& context = FormulaContext::current();
    Pattern* pattern = context.pattern;
    if (!pattern) return false;
    const FormulaContext::CellPosition& here = context.position;
    if (here.track < kTracksPerPattern) {
        const DUVorudRow* row = pattern->trackAt(here.track).findCell(here.row);
        if (row && row->findSubrow(here.subRow) == &cell) {
            d = {pattern, here.track, here.track, pattern->rowCount() - 1, here.track, here.row, here.subRow};
            return true;
        }
    }
    for (int t = 0; t < kTracksPerPattern && cell.index >= 0; ++t)
        if (pattern->trackAt(t).findCell(cell.index) == &cell) {
            d = {pattern, t, t, pattern->rowCount() - 1, t, cell.index, 0};
            return true;
        }
    return false;
}

// A chord stored as a cell's result goes down the cell's track, one note per row. A cell whose
// place is not known has room for one note only.
void writeChordResult(DUVorudSubrow& cell, double chordValue) {
    const Chord chord = Chord::fromValue(chordValue);
    ChordDestination d;
    locateCell(cell, d);
    placeNotes(d, rootAt(chord, cell), chord.mask, kNoRoomAtDestination, &cell);
}

//==================================================================================================
// chord, chord2, jazz.

double chordBuiltIn(const char* name) {
    contextWithPattern("Internal Error ('chord').");
    return Chord{chordMask(name), -1}.toValue();
}

double chord2BuiltIn(double root, const char* name) {
    contextWithPattern("Internal Error ('chord').");
    if (!isNumeric(root)) throw mu::ParserError("Invalid root for chord.");
    const std::uint32_t mask = chordMask(name);
    // Kept as a signed byte, as the chord value stores it.
    const int r = static_cast<std::int8_t>(static_cast<std::uint8_t>(toInt(root) & 0xFF));
    return Chord{mask, r}.toValue();
}

double jazzBuiltIn(const double* a, int n) {
    FormulaContext& context = contextWithPattern("Internal Error ('jazz').");
    if (n < 1) throw mu::ParserError("Insufficient arguments for jazz.");
    if (n > 2) throw mu::ParserError("Too many arguments for jazz.");
    // Notes are written modulo 128, so a root taken modulo 128 writes the same ones, and a huge
    // root cannot overflow when the chord's intervals are added to it.
    const int root = toInt(a[0]);
    const Chord chord = chordFromSeed(root >= 0 ? root % 128 : root, n > 1 ? toInt(a[1]) : 0);
    const FormulaContext::CellPosition& here = context.position;
    Pattern& pattern = *context.pattern;
    const ChordDestination d{&pattern, here.track, here.track, pattern.rowCount() - 1, here.track, here.row, here.subRow};
    placeNotes(d, chord.root, chord.mask, "Insufficient space for chord.", nullptr);
    return nullValue();
}

//==================================================================================================
// arp and arpOld.

constexpr int kNoPitch = PitchQueue::kNoPitch;

// The given pitches of the arpeggiators, after the template.
void collectArpPitches(const double* a, int n, bool old, PitchQueue& given) {
    FormulaContext& context = FormulaContext::current();
    for (int i = 1; i < n; ++i) {
        DecodedAddress source;
        source.pattern = context.pattern;
        // The old form takes every value tagged as a range (a numeric ramp fails to decode); the
        // new one ranges and addresses.
        const bool cells = old ? isRange(a[i]) : isRange(a[i]) || isAddress(a[i]);
        if (cells) {
            if (!DUVorudParser::decodeAddress(a[i], source.first, source.last, source.pattern) || !source.pattern)
                throw mu::ParserError(old ? "Invalid input pitch." : "Invalid pitch(es).");
            for (int t = source.first.track; t <= lastTrackOf(source); ++t)
                for (int r = source.first.row; r <= lastRowOf(source); ++r) {
                    const std::uint16_t p = cellForRead(cellAt(t, r, 0, *source.pattern), *source.pattern, false).pitch;
                    if (p & 0x8000) continue;
                    // The old form takes every code; the new one notes and note-off only.
                    if (!old && !isNote(p) && (p & 0x7F) != Pitch::kOff) continue;
                    given.push(p & 0x7F);
                }
            continue;
        }
        if (!old && !isNumeric(a[i])) throw mu::ParserError("Invalid pitch(es).");
        given.push(toInt(a[i], 0.001) & 0xFF);
    }
}

// The old arpeggiator's map: template pitches in the order met, each taking the next given
// pitch, then an octave of a pitch already mapped, then the given pitch nearest in pitch class.
void mapInOrder(int (&map)[120], PitchQueue& templatePitches, PitchQueue& given) {
    const int first = templatePitches.pitches[0];
    while (!templatePitches.exhausted()) {
        const int l = templatePitches.pop();
        if (const int target = given.pop(); target != kNoPitch) {
            map[l] = target;
            continue;
        }
        for (int k = 1; k <= 9 && map[l] == kNoPitch; ++k) {
            if (l - 12 * k >= 0 && map[l - 12 * k] != kNoPitch) map[l] = std::clamp(map[l - 12 * k] + 12 * k, 0, 119);
            else if (l + 12 * k <= 119 && map[l + 12 * k] != kNoPitch) map[l] = std::clamp(map[l + 12 * k] - 12 * k, 0, 119);
        }
        if (map[l] != kNoPitch || given.count == 0) continue;
        const int p = std::clamp(given.pitches[0] + (l - first), 0, 119);
        int nearest = given.pitches[0];
        for (int i = 1; i < given.count; ++i)
            if (std::abs(given.pitches[i] % 12 - p % 12) < std::abs(nearest % 12 - p % 12)) nearest = given.pitches[i];
        map[l] = std::clamp(nearest % 12 + 12 * (p / 12), 0, 119);
    }
}

double arpeggiate(const double* a, int n, bool old) {
    FormulaContext& context = contextWithPattern("Internal Error ('arp').");
    if (n < 2) throw mu::ParserError("Insufficient arguments for arp.");
    DecodedAddress shape;
    int width = 0;
    int height = 0;
    const FormulaContext::CellPosition here = context.position;
    Pattern& pattern = *context.pattern;
    {
        AccessRecordingOff quiet;
        shape = decodeAddressOr(a[0], "Invalid arp template.");
        PitchQueue given;
        collectArpPitches(a, n, old, given);
        if (given.count == 0) throw mu::ParserError("No pitches provided.");

        // Template notes, row by row and across each row, each once.
        PitchQueue templatePitches;
        bool seen[120] = {};
        for (int r = shape.first.row; r <= lastRowOf(shape); ++r)
            for (int t = shape.first.track; t <= lastTrackOf(shape); ++t) {
                const std::uint16_t p = cellForRead(cellAt(t, r, 0, *shape.pattern), *shape.pattern, false).pitch;
                if (!isNote(p) || seen[noteOf(p)]) continue;
                seen[noteOf(p)] = true;
                templatePitches.push(noteOf(p));
            }
        if (templatePitches.count == 0) throw mu::ParserError("Arpeggio contains no pitches.");

        int map[120];
        std::fill(std::begin(map), std::end(map), kNoPitch);
        if (old) mapInOrder(map, templatePitches, given);
        else mapArpPitches(map, templatePitches, given, -1);

        // The block moves to the current cell. Walking against the direction of the move reads
        // every template cell before the copy can overwrite it, should the two overlap.
        width = shape.last.track - shape.first.track;
        height = shape.last.row - shape.first.row;
        const int dTrack = here.track - shape.first.track;
        const int dRow = here.row - shape.first.row;
        const bool samePattern = shape.pattern == &pattern;
        DUVorudSubrow model;
        const int rows = lastRowOf(shape) - shape.first.row + 1;
        const int tracks = lastTrackOf(shape) - shape.first.track + 1;
        for (int i = 0; i < rows; ++i) {
            const int r = samePattern && dRow > 0 ? lastRowOf(shape) - i : shape.first.row + i;
            for (int j = 0; j < tracks; ++j) {
                const int t = samePattern && dTrack > 0 ? lastTrackOf(shape) - j : shape.first.track + j;
                const int toTrack = t + dTrack;
                const int toRow = r + dRow;
                if (toTrack < 0 || toTrack >= kTracksPerPattern || toRow < 0 || toRow >= pattern.rowCount()) continue;
                // Copied before the destination is made: making a cell may move a track's cells.
                model.assignFields(cellForRead(cellAt(t, r, 0, *shape.pattern), *shape.pattern, false), CellField::kAll);
                const std::uint16_t pitch = model.pitch;
                int mapped = isNote(pitch) ? map[noteOf(pitch)] : kNoPitch;
                if (isNote(pitch) && mapped == kNoPitch && old) mapped = Pitch::kDitto;
                DUVorudSubrow& to = cellForWrite(cellAt(toTrack, toRow, 0, pattern), pattern, false);
                to.assignFields(model, CellField::kInstrument | CellField::kVolume | CellField::kCommand | CellField::kValue);
                // A given pitch outside the cell's codes (above 127, say) leaves the pitch empty.
                to.pitch = mapped == kNoPitch ? pitch : pitchFromNumber(mapped);
            }
        }
    }
    const int lastTrack = std::clamp(here.track + width, 0, kTracksPerPattern - 1);
    const int lastRow = std::clamp(here.row + height, 0, 255);
    context.recordAccess(accessCode(here.track, here.row, 0, 0xFF), accessCode(lastTrack, lastRow, 0, 0xFF),
                         accessCode(shape.first.track, shape.first.row, 0, 0), accessCode(shape.last.track, shape.last.row, 0, 0));
    return rangeWithProperty(here.track, here.row, lastTrack, lastRow, pattern.index, 0);
}

double arpBuiltIn(const double* a, int n) { return arpeggiate(a, n, false); }
double arpOldBuiltIn(const double* a, int n) { return arpeggiate(a, n, true); }

//==================================================================================================
// tuplet.

double tupletBuiltIn(const double* a, int n) {
    if (n < 2) throw mu::ParserError("Insufficient arguments for tuplet(): requires range and notes.");
    if (n > 9) throw mu::ParserError("Too many notes for tuplet(): maximum eight supported.");
    const DecodedAddress span = decodeAddressOr(a[0], "Invalid range.");
    Pattern& pattern = *span.pattern;
    FormulaContext& context = FormulaContext::current();

    std::uint16_t pitches[8];
    int count = 0;
    if (isChord(a[1])) {
        const Chord chord = Chord::fromValue(a[1]);
        for (int s = 0; s < 32 && count < 8; ++s)
            if (chord.mask & (0x80000000u >> s)) pitches[count++] = pitchFromNumber(chord.root + s);
    } else if (isRange(a[1]) && !isRamp(a[1])) {
        DecodedAddress source;
        source.pattern = context.pattern;
        if (DUVorudParser::decodeAddress(a[1], source.first, source.last, source.pattern) && source.pattern)
            for (int t = source.first.track; t <= lastTrackOf(source); ++t)
                for (int r = source.first.row; r <= lastRowOf(source) && count < 8; ++r) {
                    const std::uint16_t p = cellForRead(cellAt(t, r, 0, *source.pattern), *source.pattern, false).pitch;
                    if (!(p & 0x8000)) pitches[count++] = pitchFromNumber(p & 0x7F);
                }
    } else {
        for (int i = 1; i < n; ++i) pitches[count++] = pitchFromNumber(resolveValue(a[i]));
    }

    const CodeSlot* slot = context.playbackSlot;
    if (!slot) throw mu::ParserError("No playback context.");
    // Ticks per row; a stopped slot (speed 0) still has one tick, so the walk below ends.
    const std::int64_t ticks = std::max(1, truncateToInt(slot->speed + 0.1));
    std::int64_t remaining = (span.last.subRow != 0 ? span.last.subRow : ticks) +
                             static_cast<std::int64_t>(span.last.row - span.first.row) * ticks - span.first.subRow;

    // The template is read once: the first note may land on it.
    DUVorudSubrow model;
    model.assignFields(cellForRead(span.first, pattern, false), CellField::kAll);
    std::int64_t row = span.first.row;
    std::int64_t subRow = span.first.subRow;
    for (int i = 0; i < count; ++i) {
        const CellAddress at{0, span.first.track, static_cast<int>(std::clamp<std::int64_t>(subRow, -1, 64)),
                             static_cast<int>(std::clamp<std::int64_t>(row, -1, 256)), pattern.index};
        DUVorudSubrow& cell = cellForWrite(at, pattern, false);
        cell.assignFields(model, CellField::kAll);
        cell.pitch = pitches[i];
        const std::int64_t step = remaining / (count - i);
        subRow += step;
        row += subRow / ticks;
        subRow %= ticks;
        remaining -= step;
    }
    return a[0];
}

//==================================================================================================
// fractal.

double fractalBuiltIn(const double* a, int n) {
    FormulaContext& context = contextWithPattern("Internal Error ('fractal').");
    if (n < 1) throw mu::ParserError("Invalid source.");
    DecodedAddress source;
    source.pattern = context.pattern;
    if (!(isRange(a[0]) || isAddress(a[0])) ||
        !DUVorudParser::decodeAddress(a[0], source.first, source.last, source.pattern) || !source.pattern)
        throw mu::ParserError("Invalid source.");
    const int count = source.last.row - source.first.row + 1;
    if (count >= 65) throw mu::ParserError("Fractal source too long.");
    const int depth = n > 1 ? toInt(a[1]) : 4;
    if (depth < 0) throw mu::ParserError("Invalid fractal depth.");
    const std::int64_t transpose = n > 2 ? toInt(a[2]) : -12;
    if (count < 1) return a[0];

    Pattern& pattern = *source.pattern;
    const int track = source.first.track;
    const int subRow = source.last.subRow;
    // A copy of the source: its own track is overwritten below.
    DUVorudSubrow notes[64];
    for (int i = 0; i < count; ++i) {
        const int row = source.first.row + i;
        if (row < pattern.rowCount()) notes[i].assignFields(cellForRead(cellAt(track, row, subRow, pattern), pattern, false), CellField::kAll);
    }

    // 2^depth x count rows, as far as the pattern goes.
    const std::int64_t rows = std::min<std::int64_t>(depth < 16 ? (std::int64_t{1} << depth) * count : 1 << 24,
                                                     pattern.rowCount() - source.first.row);
    for (int k = 0; k < depth && track + k < kTracksPerPattern; ++k) {
        const std::int64_t every = k < 16 ? std::int64_t{1} << k : std::int64_t{1} << 16;
        for (std::int64_t r = 0; r < rows; ++r) {
            DUVorudSubrow& cell =
                cellForWrite(cellAt(track + k, source.first.row + static_cast<int>(r), subRow, pattern), pattern, false);
            if (r % every != 0) {
                cell.resetFields(CellField::kAll);
                continue;
            }
            const DUVorudSubrow& from = notes[(r / every) % count];
            cell.assignFields(from, CellField::kAll);
            if (!isNote(from.pitch)) continue;
            const std::int64_t note = noteOf(from.pitch) + k * transpose;
            cell.pitch = note < 0 || note >= 120 ? static_cast<std::uint16_t>(Pitch::kOff)
                                                 : static_cast<std::uint16_t>((from.pitch & 0x7F00) | note);
        }
    }
    return a[0];
}

//==================================================================================================
// rnd and dice.

double rndBuiltIn(double lowest, double highest) {
    const double l = resolveValue(lowest);
    const double h = resolveValue(highest);
    return roundToEven(l + unitRandom() * (h - l));
}

// The index chosen by weights: the first whose running share passes a uniform draw.
template <typename Weight>
double chooseByWeight(int count, Weight weight) {
    double total = 0;
    for (int i = 0; i < count; ++i) total += std::max(0.0, weight(i));
    if (!(total > 0)) throw mu::ParserError("Invalid dice weights - cannot total zero.");
    const double r = unitRandom();
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += std::max(0.0, weight(i)) / total;
        if (sum > r) return i;
    }
    return count - 1;
}

double diceBuiltIn(const double* a, int n) {
    FormulaContext& context = FormulaContext::current();
    if (n == 0) return roundToEven(unitRandom() * 5);
    if (n == 1) {
        DecodedAddress d;
        d.pattern = context.pattern;
        if ((isRange(a[0]) && !isRamp(a[0])) || isAddress(a[0])) {
            if (!DUVorudParser::decodeAddress(a[0], d.first, d.last, d.pattern) || !d.pattern)
                throw mu::ParserError("Invalid arguments for dice() - expected sides, range, or weights.");
            // Rows past the pattern's end hold nothing and weigh 0.
            return chooseByWeight(d.last.row - d.first.row + 1, [&](int i) -> double {
                const int row = d.first.row + i;
                if (row >= d.pattern->rowCount() || d.first.track >= kTracksPerPattern) return 0;
                return cellForRead(cellAt(d.first.track, row, 0, *d.pattern), *d.pattern, true).effect.value();
            });
        }
        if (isNumeric(a[0])) return rndBuiltIn(0, roundToEven(resolveValue(a[0])) - 1);
        throw mu::ParserError("Invalid arguments for dice() - expected sides, range, or weights.");
    }
    if (n == 2 && isProperty(a[1])) {
        DecodedAddress d;
        d.pattern = context.pattern;
        if (!DUVorudParser::decodeAddress(a[0], d.first, d.last, d.pattern) || !d.pattern)
            throw mu::ParserError("Invalid range - must contain values.");
        const int code = static_cast<int>(payloadOf(a[1]) & 0xFF);
        return chooseByWeight(d.last.row - d.first.row + 1, [&](int i) -> double {
            const int row = d.first.row + i;
            if (row >= d.pattern->rowCount() || d.first.track >= kTracksPerPattern) return 0;
            const double v = readCellProperty(cellAt(d.first.track, row, 0, *d.pattern), d.pattern, code);
            return isTyped(v) ? 0 : v;
        });
    }
    for (int i = 0; i < n; ++i)
        if (!isNumeric(a[i])) throw mu::ParserError("Invalid dice weights - must be numeric.");
    return chooseByWeight(n, [&](int i) { return resolveValue(a[i]); });
}

//==================================================================================================
// cluster.

double planeDistance(const AI::SceneEntry& a, const AI::SceneEntry& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The five clusters into the destination's first column, pitch from x and volume from y; rows
// past the clusters are emptied.
void writeClusters(Formula::BlockWork::Job& job) {
    const AI::SimpleScene& scene = *job.scene;
    int clusters = 0;
    for (int i = 0; i < AI::Scene::kSlots; ++i)
        if (scene.slot(i).weight > 0) ++clusters;
    const DecodedAddress& target = job.target;
    Pattern& to = *target.pattern;
    for (int r = target.first.row, i = 0; r <= lastRowOf(target); ++r, ++i) {
        DUVorudSubrow& c = cellForWrite(cellAt(target.first.track, r, 0, to), to, false);
        if (i < clusters) {
            c.pitch = static_cast<std::uint16_t>(truncateToInt(scene.slot(i).x * 119 + 0.5));
            c.volume = static_cast<std::int16_t>(truncateToInt(scene.slot(i).y * 64 + 0.5));
        } else {
            c.pitch = Pitch::kEmpty;
            c.volume = -1;
        }
    }
}

bool reduceClusters(Formula::BlockWork::Job& job, std::int64_t& units) { return job.scene->reduceFor(planeDistance, units); }

double clusterBuiltIn(const double* a, int n) {
    if (n < 2) throw mu::ParserError("Insufficient arguments for cluster (requires source and destination range).");
    const DecodedAddress source = decodeAddressOr(a[0], "Invalid source range.");
    const DecodedAddress target = decodeAddressOr(a[1], "Invalid destination range.");
    if (source.first.track >= kTracksPerPattern || target.first.track >= kTracksPerPattern) return a[1];

    Pattern& from = *source.pattern;
    const int points = cellForRead(cellAt(source.first.track, source.first.row, 0, from), from, true).effect.value();
    if (points == 0) return a[1];

    // A full scene may take more than a block has left: the clusters are then written in a
    // later block.
    Formula::BlockWork& work = FormulaContext::current().blockWork();
    Formula::BlockWork::Job& job = work.start(target, reduceClusters, writeClusters);
    AI::SimpleScene& scene = job.scene.emplace();
    int taken = 0;
    for (int r = source.first.row + 1; r <= lastRowOf(source) && taken < points; ++r, ++taken) {
        const DUVorudSubrow& c = cellForRead(cellAt(source.first.track, r, 0, from), from, false);
        scene.add({0, c.effect.value() / 255.0, c.volume < 0 ? 0.0 : c.volume / 64.0, 1.0});
    }
    work.run(job);
    return a[1];
}

//==================================================================================================
// tuning.

// The semitones of the seven natural notes, C first.
constexpr int kNaturals[] = {0, 2, 4, 5, 7, 9, 11};

// The tuning values of a formula: x, p, y and t are the semitone 1 to 11 while it runs, and the
// variables again afterwards.
void ratiosFromFormula(double formula, double (&ratios)[12]) {
    DUVorudParser* parser = formulaParser();
    if (!parser) throw mu::ParserError("Formula parser not available.");
    if (parser->busy()) throw mu::ParserError("Nested calls (run(), f(), etc.) not supported.");
    const std::string text(stringOf(formula));
    ratios[0] = 1.0;
    for (int i = 1; i < 12; ++i) {
        const double semitone[] = {static_cast<double>(i), static_cast<double>(i), static_cast<double>(i),
                                   static_cast<double>(i)};
        const FormulaConstants constants(*parser, "xpyt", semitone);
        const double v = parser->evaluateText(text, false);
        if (!isNumber(v)) throw mu::ParserError("Invalid value generated by tuning formula.");
        ratios[i] = tuningRatio(resolveValue(v));
    }
}

void setPitchNamesFrom(const double* a, int n) {
    if (n != 7 && n != 12) throw mu::ParserError("Pitch names require 7 or 12 entries.");
    std::uint8_t names[12][3];
    for (auto& name : names) name[0] = name[1] = '-', name[2] = 0;
    for (int i = 0; i < n; ++i) {
        if (!isString(a[i])) throw mu::ParserError("Invalid pitch string.");
        const std::string_view text = stringOf(a[i]);
        std::uint8_t* name = names[n == 7 ? kNaturals[i] : i];
        for (int c = 0; c < 2; ++c) name[c] = c < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[c]) : 0;
    }
    CodeServices* services = CodeServices::instance();
    if (!services) throw mu::ParserError("Internal Error ('tuning').");
    PitchTable& pitch = services->codePitch();
    static_assert(sizeof(PitchNameTable) == sizeof(pitch.names));
    setPitchNames(reinterpret_cast<PitchNameTable&>(pitch.names), names, 0);
}

double tuningBuiltIn(const double* a, int n) {
    if (n < 1) throw mu::ParserError("No arguments in tuning specification.");
    if (n > 1 && isString(a[0])) {
        setPitchNamesFrom(a, n);
        return noneValue();
    }
    double ratios[12];
    if (n == 1 && isString(a[0])) {
        ratiosFromFormula(a[0], ratios);
    } else if (n == 7) {
        // The naturals from the arguments after the first; each sharp as the natural below it.
        ratios[0] = 1.0;
        for (int i = 1; i < 7; ++i) ratios[kNaturals[i]] = tuningRatio(resolveValue(a[i]));
        for (const int sharp : {1, 3, 6, 8, 10}) ratios[sharp] = ratios[sharp - 1];
    } else if (n == 12) {
        ratios[0] = 1.0;
        for (int i = 1; i < 12; ++i) ratios[i] = tuningRatio(resolveValue(a[i]));
    } else {
        throw mu::ParserError(
            "Tuning settings requires base frequency (e.g. C-5 in Hertz) plus 6 or 11 further ratios.");
    }
    CodeServices* services = CodeServices::instance();
    if (!services) throw mu::ParserError("Internal Error ('tuning').");
    PitchTable& pitch = services->codePitch();
    std::copy(std::begin(ratios), std::end(ratios), pitch.ratio);
    pitch.build();
    return n == 1 ? nullValue() : noneValue();
}

}  // namespace

AccessRecordingOff::AccessRecordingOff() { FormulaContext::current().accessRecording = false; }
AccessRecordingOff::~AccessRecordingOff() { FormulaContext::current().accessRecording = true; }

void registerGeneratorVocabulary(DUVorudParser& p) {
    // Chords stored as results and chords assigned to cells are written here.
    static std::once_flag once;
    std::call_once(once, [] {
        setChordWriter(writeChordResult);
        setChordPlacement(placeChord);
    });
    p.defineFun("chord", chordBuiltIn, false);
    p.defineFun("chord2", chord2BuiltIn, false);
    p.defineFun("jazz", jazzBuiltIn, false);
    p.defineFun("arp", arpBuiltIn, false);
    // Code reaches names only in lower case (the pre-processor lowers every word), so the old
    // arpeggiator is registered as code can spell it.
    p.defineFun("arpold", arpOldBuiltIn, false);
    p.defineFun("tuplet", tupletBuiltIn, false);
    p.defineFun("fractal", fractalBuiltIn, false);
    p.defineFun("dice", diceBuiltIn, false);
    p.defineFun("rnd", rndBuiltIn, false);
    p.defineFun("cluster", clusterBuiltIn, false);
    p.defineFun("tuning", tuningBuiltIn, false);
}

}  // namespace TQ::Formula
