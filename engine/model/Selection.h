// The pattern editor's selection: a rectangle of one pattern from a start corner to an end corner
// (channel, column, row and sub-row each), inclusive at both ends, with the channel table whose
// active flags and groups it follows. The MIDI file export, the row insertion of the MIDI file
// import and the score layouts read it; the pattern editor edits through it.
//
// The edits work in tick resolution: a row of the bound pattern has as many positions as it has
// sub-rows (the speed in force there, 1 to 64, `subRowCounts`). The traversal creates the cells
// and sub-rows it visits and the tidy step frees the empty ones again, so every edit is written
// once for rows and sub-rows alike.
//
// User-interface thread; no lock of its own. Callers hold the song's lock around every edit, as
// playback reads the pattern on the audio thread.
#pragma once

#include "engine/cells/ModelLimits.h"
#include "engine/cells/Position.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace TQ {

class Channel;
class DUVorudRow;
class DUVorudSubrow;
class Module;
class Pattern;
class Playlist;

/// The positions (ticks) each row of a pattern shows and edits, 1 to 64.
using SubRowCounts = std::array<std::uint8_t, kMaxRows>;

/// Field masks of the field-wise edits.
namespace SelectionField {
inline constexpr int kCell = 1;
inline constexpr int kPitch = 2;
inline constexpr int kInstrument = 4;
inline constexpr int kVolume = 8;
inline constexpr int kPan = 16;
inline constexpr int kDepth = 32;
inline constexpr int kEffect = 64;
inline constexpr int kFormulas = 128;  // added to a mask: the fields' formulas (clear only)
}  // namespace SelectionField

/// What applyFormulas runs for a row cell that holds formulas: the code layer evaluates it as the
/// editor does when a cell's code is entered.
class SelectionFormulaRunner {
public:
    virtual ~SelectionFormulaRunner() = default;
    virtual void evaluate(Module& module, Pattern& pattern, DUVorudRow& cell, int channel, int row) = 0;
};

struct Selection {
    static constexpr std::uint8_t kSet = 1;
    static constexpr std::uint8_t kCleared = 255;

    /// No gesture, the mouse setting the selection, the keyboard extending it.
    enum Gesture : std::int32_t { kNoGesture = 0, kMouseGesture = 1, kKeyboardGesture = 2 };

    // The start and end corners; the start may lie after the end until normalise().
    std::int32_t firstTrack = 0;
    std::int32_t firstRow = 0;
    std::int32_t lastTrack = 0;
    std::int32_t lastRow = 0;
    std::int32_t pattern = 0;      // the pattern's number in the song
    std::uint8_t flag = kCleared;  // kSet while the selection is active
    std::int32_t firstColumn = 0;
    std::int32_t firstSubRow = 0;
    std::int32_t lastColumn = 0;
    std::int32_t lastSubRow = 0;
    bool move = false;                  // grabbed: the mouse holds the selection to move or copy it
    const Pattern* source = nullptr;    // the pattern itself, for readers that need its cells
    const Channel* channels = nullptr;  // 64 channel records (the live ones); null = all active

    std::int32_t gesture = kNoGesture;
    Position anchor;           // where the current gesture began
    Pattern* bound = nullptr;  // the pattern the edits change (not owned)
    Module* module = nullptr;  // the song whose channels and instruments the edits consult
    SubRowCounts subRowCounts = filledCounts(1);

    bool active() const { return flag == kSet; }
    void setActive(bool on) { flag = on ? kSet : kCleared; }
    bool grabbed() const { return move; }
    void setGrabbed(bool on) { move = on; }

    /// An active selection of tracks first..last and rows first..last of `pattern`.
    static Selection of(int pattern, int firstTrack, int firstRow, int lastTrack, int lastRow) {
        Selection s;
        s.firstTrack = firstTrack;
        s.firstRow = firstRow;
        s.lastTrack = lastTrack;
        s.lastRow = lastRow;
        s.pattern = pattern;
        s.flag = kSet;
        return s;
    }

    /// The corners as cell positions.
    Position start() const;
    Position end() const;
    void setStart(const Position& p);
    void setEnd(const Position& p);
    /// A copy whose corners both stand at `cursor`, active and with no gesture or drag under way:
    /// what the cell keys and pastes work on when nothing is selected.
    Selection atCursor(const Position& cursor) const;

    /// Binds the song: its channel table (groups, active flags) and instruments.
    void bindModule(Module* song);
    /// Binds the pattern the edits change (null unbinds); does not normalise.
    void bindPattern(Pattern* target);
    /// The sub-row counts of the pattern's playlist (speed bounded to 1..64 per row).
    void setSubRowCounts(const Playlist& patternPlaylist, double songSpeed);
    /// Every row with `ticks` positions (bounded to 1..64).
    void setSubRowCounts(int ticks);
    /// The positions of a row (1 outside 0..255).
    int subRowsInRow(int row) const;
    static SubRowCounts filledCounts(int ticks);

    /// Puts the start corner before the end corner: channels (with their columns) and rows
    /// (with their sub-rows) are ordered apart; nothing else changes. The model's readers use it.
    void orderCorners();
    /// The editor's rule: whole cells, whole channel groups, held inside the bound pattern
    /// (which may make the selection inactive), corners ordered, the end on its row's last
    /// sub-row.
    void normalise();

    /// True when the selection is inactive or none of its channels (within 0-63) has the
    /// active flag set. Without a channel table every channel counts as active.
    bool noActiveChannel() const;
    /// Whether channel `c` is active in the channel table (true without a table; false outside
    /// 0-63).
    bool channelActive(int c) const;
    /// The channel record of `c`, or null (no table, or `c` outside 0-63).
    const Channel* channel(int c) const;

    // Queries.

    /// Active, and the position lies between the corners: (channel, column) and (row, sub-row)
    /// each compared lexicographically, inclusive.
    bool contains(const Position& p) const;
    /// The (row, sub-row) positions from start to end; 0 when inactive.
    int positionCount() const;
    /// Active, bound, and its rows are all the pattern's rows.
    bool coversWholePattern() const;
    /// Where the selection would end with its top-left at `origin`: the channel moved by the
    /// width plus `channelOffset`, column 9, and `origin` advanced by positionCount + extra - 1
    /// positions, stopping at the pattern's last position. Inactive: `origin`.
    Position footprintEnd(const Position& origin, int channelOffset, int extra) const;

    // Traversal over the bound pattern (creates what it visits).

    /// Appends one sub-row per position of channel `c` (false when inactive, unbound or `c` is
    /// not selected).
    bool collectPositions(int c, std::vector<DUVorudSubrow*>& list) const;
    /// Appends the main sub-row of every selected row of channel `c`.
    bool collectRowCells(int c, std::vector<DUVorudSubrow*>& list) const;
    /// Empties `list`; drops the empty further sub-rows of the selected rows of channel `c`, then
    /// every empty row cell of its track.
    void tidyChannel(int c, std::vector<DUVorudSubrow*>& list) const;

    // Edits. Each does nothing on an inactive or unbound selection.

    void clear(int mask, bool orphansOnly = false);
    void offset(int mask, int amount);
    void setValue(int mask, int value, bool subRows);
    void amplify(double factor);
    void interpolateRows(int mask);
    void interpolateSubRows(int mask);
    void doubleLength();
    void halveLength();
    /// Exchanges the selection with the same-sized region at `cursor` of `target` and moves the
    /// selection there; false (logged, nothing changed) when they overlap or it does not fit.
    bool swapWith(Pattern& target, const Position& cursor);
    /// Runs the formulas of every selected row cell that holds any, row by row.
    void applyFormulas(Module& song, SelectionFormulaRunner& runner);
    /// Deletes the bound pattern's annotations whose both corners lie inside.
    void removeAnnotations();

    /// The position `steps` positions after (row, subRow) through the rows' sub-rows, stopping at
    /// the last position of a pattern of `rows` rows.
    Position advance(Position from, int steps, int rows) const;

private:
    void interpolate(int mask, bool subRows);
    int leaderOf(int c) const;
    int lastOfGroup(int c) const;
};

}  // namespace TQ
