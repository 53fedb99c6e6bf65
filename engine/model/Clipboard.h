// The pattern editor's clipboard: a private 256-row pattern holding what was copied at its own
// channels and rows, and the bounds of the copy. It pastes back by whole rows (each row cell with
// its sub-rows) or by tick positions, inserting, overwriting or filling what is empty, and it is
// written to and read from other programs as `selection` text, the editor's exchange format for
// pattern data (8-bit text, as the song document).
//
// User-interface thread; the callers hold the song's lock around every copy and paste. Warnings
// go to the log sink as appended lines.
#pragma once

#include "engine/cells/Position.h"
#include "engine/model/Selection.h"

#include <memory>
#include <string>

namespace TQ {

struct DUVorudEffect;
struct FileBuffer;
class Pattern;

/// How a paste treats what is already at the target.
enum class MixMode : int {
    kOverwrite = 0,   // the source replaces each target cell
    kFillFields = 1,  // the source fills each empty field
    kFillCells = 2,   // the source replaces only cells that are wholly empty
};

class Clipboard {
public:
    /// Empty and inactive; allocates the 256-row buffer.
    Clipboard();
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    /// The bounds of the copy (inactive while the clipboard holds nothing).
    const Selection& bounds() const { return bounds_; }
    const Pattern& buffer() const { return *buffer_; }
    bool active() const { return bounds_.active(); }

    /// Replaces the clipboard with the selection's cells (by rows, or by tick positions with
    /// `subRows`) and the annotations lying inside it. Nothing for a null or unbound selection.
    void copyFrom(const Selection* selection, bool subRows);

    // Pastes at `position` of `pattern`. `targetCounts` are the target rows' tick counts for a
    // paste by ticks (null: the bounds' own). Each answers its end corner: the last target
    // channel written, column 9, and the last target position of the first channel.
    Position overwriteAt(Pattern& pattern, const Position& position, bool subRows,
                         const SubRowCounts* targetCounts = nullptr);
    Position insertAt(Pattern& pattern, const Position& position, bool subRows,
                      const SubRowCounts* targetCounts = nullptr);
    Position mixAt(Pattern& pattern, const Position& position, MixMode mode, bool subRows,
                   const SubRowCounts* targetCounts = nullptr);

    /// Row paste: whole row cells with their sub-rows. `out` is set to `position` first.
    void pasteRows(Position& out, Pattern& pattern, const Position& position, bool insert, MixMode mode);
    /// Tick paste: every position; timing effects that land on a further sub-row lose their
    /// command.
    void pasteSubRows(Position& out, Pattern& pattern, const Position& position, bool insert, MixMode mode,
                      const SubRowCounts* targetCounts = nullptr);
    /// Copies the annotations lying inside the bounds to `target`, moved as the paste at
    /// `position` moved the cells and cut at `endCorner`; one overlapping an annotation of the
    /// target is left out with a warning.
    void copyAnnotations(Pattern& target, const Position& position, const Position& endCorner) const;

    /// Appends the clipboard as `selection` text to `text`; false (nothing appended) when memory
    /// is short. The text grows as needed.
    bool writeXml(std::string& text) const;
    /// Reads `selection` text into the clipboard and pastes it by ticks over `target` at its start
    /// corner; the target then covers what was pasted. False, with the clipboard, the pattern
    /// and the target unchanged, for text without a complete `selection` element or an unbound
    /// target.
    bool readXml(FileBuffer& reader, Selection& target);

    /// In channels from.track..to.track and rows from.row..to.row, every further sub-row whose
    /// effect is a timing effect loses its command (the parameter stays): timing belongs to rows.
    static void stripSubRowTimingEffects(Pattern& pattern, const Position& from, const Position& to);
    /// '@', 'A', 'B', 'C', and 'S' with the high digit 'B'.
    static bool isTimingEffect(char command, char high);
    /// A sub-row's timing effect is taken back to `before`, with a logged warning naming it; true
    /// when it was one.
    static bool takeBackSubRowTimingEffect(DUVorudEffect& effect, const DUVorudEffect& before);

private:
    Selection bounds_;
    std::unique_ptr<Pattern> buffer_;
};

}  // namespace TQ
