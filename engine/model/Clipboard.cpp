/*
 * Moves pattern cells and labels between a selection, a private buffer pattern and a target
 * pattern, and turns the buffer into text and back. Copying is itself a paste: copyFrom pastes the
 * selection into the buffer at the selection's own corner, and later pastes run the same helpers
 * from the buffer to the target. A helper walks the source channels, collects source and target
 * cells as pointer lists, combines them by mix mode and reports an end corner. Labels follow the
 * cells because they are cut at that corner. Reading text fills a fresh buffer, swaps it in once
 * the text proves complete, then pastes it by ticks.
 */
#include "engine/model/Clipboard.h"

#include "engine/cells/Cell.h"
#include "engine/cells/ModelLimits.h"
#include "engine/cells/Track.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "engine/model/Pattern.h"
#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"
#include "platform/MemoryStream.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace TQ {

namespace {

// A sub-row paste moves at most the positions of a whole pattern.
constexpr int kMaxPositions = kMaxRows * (kMaxSubrow + 1);

void warn(const char* text) { postMessage(std::string("WARNING: ") + text, kLogMessage, 0.0f); }

// Takes 64 bits so that callers can add a channel and an offset without overflow before the range
// is tested.
bool inChannels(std::int64_t c) { return c >= 0 && c < kChannels; }

// No value, no formula: the cell a "fill empty cells" paste may replace.
bool valuesEmpty(const DUVorudSubrow& s) {
    // The qualified call stays with the DUVorudSubrow version even when the object is really a
    // DUVorudRow, whose sub-rows rowEmpty tests separately.
    return !s.DUVorudSubrow::hasPitch() && s.volume == -1 && s.panning == -1 && s.depth == 0xFFFF &&
           s.instrument == 0 && s.effect.command == '.' && s.effect.valueEmpty() && s.formulas.empty();
}

bool rowEmpty(const DUVorudRow& row) { return valuesEmpty(row) && (!row.subrows() || row.subrows()->empty()); }

// What a formula computes is the formula's again: the copied value would only show until the
// formula runs.
void clearComputedValues(DUVorudSubrow& s) {
    // One cell can carry several formulas, so the walk resets the field named by each node's
    // member number and leaves the formulas in place.
    for (const FormulaList::Node* n = s.formulas.head(); n; n = n->next) {
        switch (n->member) {
            // Member 0 stands for the whole cell. The formulas are saved around the clear and put
            // back, and the walk must stop here because the list that n points into has just been
            // replaced.
            case 0: {
                FormulaList kept(s.formulas);
                s.DUVorudSubrow::clear();
                s.formulas = kept;
                return;
            }
            case 1:
                s.pitch = Pitch::kEmpty;
                break;
            case 2:
                s.instrument = 0;
                s.code[0] = s.code[1] = 0;
                break;
            case 3:
                s.volume = -1;
                break;
            case 4:
                s.panning = -1;
                break;
            case 5:
                s.depth = 0xFFFF;
                break;
            // Member 6 resets the effect as a whole, 7 just its command and 8 just its two digits,
            // so a formula for the digits leaves a typed command standing.
            case 6:
                s.effect = DUVorudEffect{};
                break;
            case 7:
                s.effect.command = '.';
                break;
            case 8:
                s.effect.high = '0';
                s.effect.low = '0';
                break;
            default:
                break;
        }
    }
}

// The channel clipboard channel `j` lands on in a paste at `at`; -1, with the warning, past the
// pattern's channels.
int pasteChannel(const Selection& from, const Position& at, int j) {
    // The channel keeps its distance from the selection's first one: channels 4..6 pasted at track
    // 10 land on 10..12, so j = 5 gives 11. A result outside the range costs that one channel,
    // since the callers go on with the next.
    const std::int64_t t = static_cast<std::int64_t>(at.track) + j - from.firstTrack;
    if (inChannels(t)) return static_cast<int>(t);
    warn("Pasted data exceeds limits of pattern.");
    return -1;
}

// Moves rows from `from`'s channels to `target` at `at` (see Clipboard::pasteRows).
void pasteRowsFrom(const Selection& from, Position& out, Pattern& target, const Position& at, bool insert,
                   MixMode mode) {
    // Set before the early return, so a paste that does nothing still answers its own start as the
    // end corner.
    out = at;
    if (!from.active() || !from.bound) return;
    std::vector<DUVorudSubrow*> sources;
    std::vector<DUVorudRow*> targets;
    bool first = true;
    for (int j = from.firstTrack; j <= from.lastTrack; ++j) {
        const int t = pasteChannel(from, at, j);
        if (t < 0) continue;
        if (!from.collectRowCells(j, sources)) continue;
        const int n = static_cast<int>(sources.size());
        Track& track = *target.track(t);
        // Inserting n times at the same place opens room for the n source cells before the targets
        // are collected; collected earlier, the pointers would refer to the layout before the
        // insertion.
        if (insert)
            for (int i = 0; i < n; ++i) track.insertRow(at.row, at.subrow);
        track.collectCells(targets, at.row, n);
        for (int i = 0; i < n; ++i) {
            // The target list can be shorter than the source when the paste runs past the end of
            // the track. The surplus source rows are dropped, with a warning for each.
            if (static_cast<std::size_t>(i) >= targets.size()) {
                warn("Pasted data exceeds limits of pattern.");
                continue;
            }
            // The cast relies on collectRowCells delivering row cells, never bare sub-rows.
            const DUVorudRow& source = *static_cast<DUVorudRow*>(sources[static_cast<std::size_t>(i)]);
            DUVorudRow& cell = *targets[static_cast<std::size_t>(i)];
            // Filling fields works on any cell, while kFillCells reaches the assignment just for a
            // row with no values, no formulas and no sub-rows.
            if (mode == MixMode::kFillFields) {
                cell.mergeFrom(source, CellField::kAll);
            } else if (mode == MixMode::kOverwrite || rowEmpty(cell)) {
                cell.assign(source);
                clearComputedValues(cell);
            }
        }
        sources.clear();
        const int lastRow = track.endCollect(targets, at.row);
        // The end row comes from the first channel that was really pasted; later channels move
        // just the track and column of the corner.
        if (first) {
            out.row = static_cast<std::int16_t>(lastRow);
            out.subrow = 0;
            first = false;
        }
        out.track = static_cast<std::int16_t>(t);
        out.column = kLastColumn;
    }
}

// Moves tick positions from `from`'s channels to `target` at `at` (see Clipboard::pasteSubRows).
void pasteSubRowsFrom(const Selection& from, Position& out, Pattern& target, const Position& at, bool insert,
                      MixMode mode, const SubRowCounts& counts) {
    out = at;
    if (!from.active() || !from.bound) return;
    // This scan changes nothing and does not stop the paste. It looks at row cells until it meets
    // one timing effect, so the user gets a single warning however many there are.
    for (int j = std::max(from.firstTrack, 0); j <= std::min(from.lastTrack, kChannels - 1); ++j) {
        const Track& track = from.bound->trackAt(j);
        bool timing = false;
        for (int r = std::max(from.firstRow, 0); r <= std::min(from.lastRow, kMaxRows - 1) && !timing; ++r) {
            const DUVorudRow& cell = track.cellAt(r);
            timing = Clipboard::isTimingEffect(cell.effect.command, cell.effect.high);
        }
        if (timing) {
            warn("Data contains timing effects that cannot be copied in subrow/zoomed mode.");
            break;
        }
    }
    const std::span<const std::uint8_t> targetCounts(counts);
    std::vector<DUVorudSubrow*> sources;
    std::vector<DUVorudSubrow*> targets;
    bool first = true;
    for (int j = from.firstTrack; j <= from.lastTrack; ++j) {
        const int t = pasteChannel(from, at, j);
        if (t < 0) continue;
        if (!from.collectPositions(j, sources)) continue;
        const int n = static_cast<int>(sources.size());
        Track& track = *target.track(t);
        // Insertion by ticks shifts contents along the position list instead of inserting rows,
        // because the paste may begin or end inside a row.
        if (insert) {
            track.collectPositions(targets, at.row, at.subrow, kMaxPositions, targetCounts);
            const int m = static_cast<int>(targets.size());
            // Runs from the back so that a position is read before it is overwritten. With m = 6
            // and n = 2, 5 takes 3, 4 takes 2, 3 takes 1 and 2 takes 0; then 0 and 1 are cleared
            // and the old contents of 4 and 5 are lost. With n >= m nothing moves and all m are
            // cleared.
            for (int i = m - 1; i >= n; --i)
                targets[static_cast<std::size_t>(i)]->assign(*targets[static_cast<std::size_t>(i - n)]);
            for (int i = 0; i < std::min(n, m); ++i) targets[static_cast<std::size_t>(i)]->DUVorudSubrow::clear();
            // A successful collectPositions is paired with a tidy on the same channel; the shift
            // closes its own pair before the targets are collected again for the paste.
            track.tidyPositions(targets, at.row, at.subrow, targetCounts);
        }
        track.collectPositions(targets, at.row, at.subrow, n, targetCounts);
        for (int i = 0; i < n; ++i) {
            if (static_cast<std::size_t>(i) >= targets.size()) {
                warn("Pasted data exceeds limits of pattern.");
                continue;
            }
            const DUVorudSubrow& source = *sources[static_cast<std::size_t>(i)];
            DUVorudSubrow& cell = *targets[static_cast<std::size_t>(i)];
            if (mode == MixMode::kFillFields) {
                // Formula results are not cleared in this mode, unlike after an assignment below,
                // because the target keeps the fields it already had.
                cell.DUVorudSubrow::fillEmptyFrom(source, CellField::kAll);
            } else if (mode == MixMode::kOverwrite || valuesEmpty(cell)) {
                cell.assign(source);
                clearComputedValues(cell);
            }
        }
        // The source channel was collected by positions too, so it needs its own tidy, even though
        // its cells were just read.
        from.tidyChannel(j, sources);
        const Position last = track.tidyPositions(targets, at.row, at.subrow, targetCounts);
        // Here the corner can end on a sub-row, so both row and sub-row are taken from the first
        // pasted channel.
        if (first) {
            out.row = last.row;
            out.subrow = last.subrow;
            first = false;
        }
        out.track = static_cast<std::int16_t>(t);
        out.column = kLastColumn;
    }
    // Runs last because it needs the finished end corner, and because a timing effect from a row
    // cell may have landed on a further sub-row when source and target tick counts differ.
    Clipboard::stripSubRowTimingEffects(target, at, out);
}

// Copies `from`'s annotations into `target` (see Clipboard::copyAnnotations).
void copyAnnotationsFrom(const Selection& from, Pattern& target, const Position& position, const Position& endCorner) {
    if (!from.bound) return;
    // The shift applied to both corners. A selection starting at track 2, row 16 and pasted at
    // track 5, row 0 gives dc = 3 and dr = -16, so a label at track 3, row 20 moves to track 6,
    // row 4.
    const int dc = position.track - from.firstTrack;
    const int dr = position.row - from.firstRow;
    // Collected apart from the target's list for two reasons: labels of the same copy are not
    // tested against each other, and the list being walked stays intact when source and target are
    // the same pattern.
    std::vector<Annotation> added;
    for (const Annotation& a : from.bound->annotations.items) {
        // Both corners must lie inside; a label that sticks out of the selection is not copied in
        // part.
        if (!from.contains(a.start) || !from.contains(a.end)) continue;
        Annotation moved = a;
        moved.start.track = static_cast<std::int16_t>(a.start.track + dc);
        moved.start.row = static_cast<std::int16_t>(a.start.row + dr);
        // A label that would start beyond the pasted area is dropped, while one that merely ends
        // beyond it is shortened to the corner.
        if (moved.start.track > endCorner.track || moved.start.row > endCorner.row) continue;
        moved.end.track = static_cast<std::int16_t>(std::min<int>(endCorner.track, a.end.track + dc));
        moved.end.row = static_cast<std::int16_t>(std::min<int>(endCorner.row, a.end.row + dr));
        if (target.annotations.findOverlapping(moved.start, moved.end)) {
            warn("Can't overwrite existing label.");
            continue;
        }
        added.push_back(moved);
    }
    // Returning here leaves the target's change value alone when no label was added.
    if (added.empty()) return;
    for (Annotation& a : added) target.annotations.items.push_back(std::move(a));
    // Appending breaks the annotation order, so it is restored here; labels that compare equal
    // keep their sequence, existing ones before new ones.
    std::stable_sort(target.annotations.items.begin(), target.annotations.items.end(), Annotation::before);
    target.annotations.set(1);
}

}  // namespace

// The buffer gets its full row count at once, so cells copied from any row of a pattern can sit at
// their own row number.
Clipboard::Clipboard() : buffer_(std::make_unique<Pattern>()) { buffer_->clear(kMaxRows); }

// Defined here, where Pattern is a complete type; the header just declares it, and the unique_ptr
// could not delete it there.
Clipboard::~Clipboard() = default;

bool Clipboard::isTimingEffect(char command, char high) {
    return command == '@' || command == 'A' || command == 'B' || command == 'C' || (command == 'S' && high == 'B');
}

// Restores the whole effect, digits included, whereas stripSubRowTimingEffects blanks just the
// command. The warning reads "Effect SBx" for 'S' and, for example, "Effect Axx" for the others.
bool Clipboard::takeBackSubRowTimingEffect(DUVorudEffect& effect, const DUVorudEffect& before) {
    if (!isTimingEffect(effect.command, effect.high)) return false;
    std::string text = "Effect ";
    text += effect.command;
    text += effect.command == 'S' ? "Bx" : "xx";
    text += " cannot be used in subrow.";
    warn(text.c_str());
    effect = before;
    return true;
}

void Clipboard::stripSubRowTimingEffects(Pattern& pattern, const Position& from, const Position& to) {
    for (int c = std::max<int>(from.track, 0); c <= std::min<int>(to.track, kChannels - 1); ++c) {
        // Looks at the track slot directly and passes over channels that have no track.
        if (!pattern.tracks[static_cast<std::size_t>(c)]) continue;
        Track& track = *pattern.tracks[static_cast<std::size_t>(c)];
        for (int r = std::max<int>(from.row, 0); r <= std::min<int>(to.row, kMaxRows - 1); ++r) {
            DUVorudRow* cell = track.findCell(r);
            if (!cell || !cell->subrows()) continue;
            // A sub-row with index 0 keeps its timing effect; those after it lose the command.
            for (DUVorudSubrow& s : *cell->subrows())
                if (s.index > 0 && isTimingEffect(s.effect.command, s.effect.high)) s.effect.command = '.';
        }
    }
}

void Clipboard::copyFrom(const Selection* selection, bool subRows) {
    if (!selection || !selection->bound) return;
    // Copied before bounds_ changes, so the paste still reads from the original pattern after
    // bounds_ is bound to the buffer, even if the caller passed bounds() itself.
    const Selection source = *selection;
    bounds_ = source;
    bounds_.bindPattern(buffer_.get());
    // Old labels must go first, since the label copy below refuses any that overlap one already in
    // the buffer.
    buffer_->annotations.clear();
    Position out;
    if (subRows)
        pasteSubRowsFrom(source, out, *buffer_, source.start(), false, MixMode::kOverwrite, source.subRowCounts);
    else pasteRowsFrom(source, out, *buffer_, source.start(), false, MixMode::kOverwrite);
    // Needs the end corner that the cell paste has just put in `out`, so it cannot move above it.
    copyAnnotationsFrom(source, *buffer_, source.start(), out);
    buffer_->minorStep = source.bound->minorStep;
    buffer_->majorStep = source.bound->majorStep;
}

// Labels come after the cells because `out` is their cutting corner. The active test is needed
// here, as the label helper checks for a bound pattern but not for an active selection.
void Clipboard::pasteRows(Position& out, Pattern& pattern, const Position& position, bool insert, MixMode mode) {
    pasteRowsFrom(bounds_, out, pattern, position, insert, mode);
    if (bounds_.active()) copyAnnotations(pattern, position, out);
}

void Clipboard::pasteSubRows(Position& out, Pattern& pattern, const Position& position, bool insert, MixMode mode,
                             const SubRowCounts* targetCounts) {
    // The counts decide how target rows divide into positions; falling back on those of the copied
    // selection keeps the source's division.
    pasteSubRowsFrom(bounds_, out, pattern, position, insert, mode,
                     targetCounts ? *targetCounts : bounds_.subRowCounts);
    if (bounds_.active()) copyAnnotations(pattern, position, out);
}

void Clipboard::copyAnnotations(Pattern& target, const Position& position, const Position& endCorner) const {
    copyAnnotationsFrom(bounds_, target, position, endCorner);
}

Position Clipboard::overwriteAt(Pattern& pattern, const Position& position, bool subRows,
                                const SubRowCounts* targetCounts) {
    Position out;
    if (subRows) pasteSubRows(out, pattern, position, false, MixMode::kOverwrite, targetCounts);
    else pasteRows(out, pattern, position, false, MixMode::kOverwrite);
    return out;
}

// Uses kOverwrite because the cells at the insertion point have been freed and there is nothing to
// mix with.
Position Clipboard::insertAt(Pattern& pattern, const Position& position, bool subRows,
                             const SubRowCounts* targetCounts) {
    Position out;
    if (subRows) pasteSubRows(out, pattern, position, true, MixMode::kOverwrite, targetCounts);
    else pasteRows(out, pattern, position, true, MixMode::kOverwrite);
    return out;
}

// With kOverwrite as the mode this equals overwriteAt.
Position Clipboard::mixAt(Pattern& pattern, const Position& position, MixMode mode, bool subRows,
                          const SubRowCounts* targetCounts) {
    Position out;
    if (subRows) pasteSubRows(out, pattern, position, false, mode, targetCounts);
    else pasteRows(out, pattern, position, false, mode);
    return out;
}

//==============================================================================
// Text

bool Clipboard::writeXml(std::string& text) const {
    System::MemoryStream stream;
    std::FILE* file = stream.file();
    // Leaves before the shared indent depth is touched, so there is nothing to restore.
    if (!file) return false;
    // The text nests from its own first tag, whatever another writer left in the shared depth.
    const int outerDepth = xmlIndentDepth.exchange(0);
    const int first = bounds_.firstRow;
    XmlAttribute range[2];
    makeIntAttribute(range[0], "start", first, true);
    // Both end rows count: rows 8..15 give start 8 and length 8.
    makeIntAttribute(range[1], "length", bounds_.lastRow - first + 1, true);
    XmlElement("selection", XmlKind::Open, range, 2).write(file, true, true);
    for (int c = std::max(bounds_.firstTrack, 0); c <= std::min(bounds_.lastTrack, kChannels - 1); ++c) {
        const Track* track = buffer_->tracks[static_cast<std::size_t>(c)].get();
        if (!track || track->isEmpty()) continue;
        // Every track says its length: a reader that assumes the default pattern length would
        // drop the rows past it.
        XmlAttribute head[2];
        // Channels are numbered from the selection's left edge, so channels 4..6 become 0..2 and
        // readXml can place them at any target channel.
        makeIntAttribute(head[0], "index", c - bounds_.firstTrack, true);
        makeIntAttribute(head[1], "length", kMaxRows, true);
        XmlElement("track", XmlKind::Open, head, 2).write(file, true, true);
        for (int r = std::max(first, 0); r <= std::min(bounds_.lastRow, kMaxRows - 1); ++r)
            if (const DUVorudRow* cell = track->findCell(r); cell && !cell->isEmpty()) cell->writeXml(file);
        XmlElement("track", XmlKind::Close).write(file, true, true);
    }
    XmlElement("selection", XmlKind::Close).write(file, true, false);
    // The depth is global state; left at the value of this text, it would shift the indentation of
    // the writer that was interrupted.
    xmlIndentDepth = outerDepth;
    return stream.finish(text);
}

bool Clipboard::readXml(FileBuffer& reader, Selection& target) {
    if (!target.bound) return false;
    XmlElement element;
    bool opened = false;
    // Skips whatever precedes the selection, including a self-closing `selection`, which holds no
    // tracks.
    while (reader.nextElement(element))
        if (element.opens("selection") && !element.isEmpty()) {
            opened = true;
            break;
        }
    if (!opened) return false;

    // Foreign text: the range is held to the buffer's 256 rows before anything uses it.
    Selection bounds = target;
    std::int32_t first = target.firstRow;
    element.readInt("start", first);
    first = std::clamp(first, 0, kMaxRows - 1);
    bounds.firstRow = first;
    std::int32_t length = 0;
    if (element.readInt("length", length)) {
        length = std::clamp(length, 1, kMaxRows);
        // Start 16 with length 32 ends at row 47.
        bounds.lastRow = first + length - 1;
    } else {
        length = std::clamp(target.lastRow - first - 1, 1, kMaxRows);
    }

    // Read into a fresh buffer, so that text that breaks off leaves the clipboard as it was.
    auto buffer = std::make_unique<Pattern>();
    buffer->clear(kMaxRows);
    bool complete = false;
    while (reader.nextElement(element)) {
        if (element.closes("selection")) {
            complete = true;
            break;
        }
        // Unknown elements between tracks are passed over rather than failing the read.
        if (!element.opens("track")) continue;
        Track scratch(0);
        // A track that does not say its length holds the buffer's rows, not a default pattern's.
        scratch.resize(kMaxRows);
        // Failing here is harmless to the clipboard: the new buffer is still local, and neither
        // bounds_ nor the target has been touched.
        if (!scratch.readXml(reader, element)) return false;
        // The track number in the text counts from the target's first channel: index 2 with a
        // target starting at channel 4 goes to channel 6. The sum is made in 64 bits because the
        // index comes from the text.
        const std::int64_t c = static_cast<std::int64_t>(target.firstTrack) + scratch.index;
        if (!inChannels(c)) continue;
        // The bounds begin as the target's and can just grow, so tracks wider than the target
        // selection are still covered.
        bounds.firstTrack = std::min(bounds.firstTrack, static_cast<std::int32_t>(c));
        bounds.lastTrack = std::max(bounds.lastTrack, static_cast<std::int32_t>(c));
        Track& track = *buffer->track(static_cast<int>(c));
        // If the text names the same channel twice, the later track replaces the earlier one
        // instead of mixing with it.
        track.deleteCells();
        track.resize(scratch.rowCount());
        for (int r = 0; r < scratch.rowCount(); ++r)
            if (const DUVorudRow* cell = scratch.findCell(r)) track.row(r, 0)->assign(*cell);
    }
    if (!complete) return false;

    // The point of no return: the text is complete and no later step reports failure. The buffer
    // must be in place before the bounds are bound to it, and the bounds must be ready before the
    // paste, which reads both.
    buffer_ = std::move(buffer);
    bounds.bindPattern(buffer_.get());
    bounds.setActive(true);
    bounds.normalise();
    bounds_ = bounds;
    Position out;
    pasteSubRows(out, *target.bound, target.start(), false, MixMode::kOverwrite, &target.subRowCounts);
    // Carries the pasted width over to the target: bounds of channels 4..6 with a target starting
    // at 10 end at 12. Without active bounds the end goes one before the start.
    target.lastTrack =
        bounds_.active() ? target.firstTrack + (bounds_.lastTrack - bounds_.firstTrack) : target.firstTrack - 1;
    target.lastRow = target.firstRow + length - 1;
    target.normalise();
    return true;
}

}  // namespace TQ
