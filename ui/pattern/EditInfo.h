// The pattern editor's shared edit state: the grid font and its cell metrics, the cursor, the
// scroll origin and its smooth scroll, the zoom, the display flags, the column layout of each of
// the 64 channels, the selection, the note-entry template and the links to the undo history and
// the engine. The two grids of the pattern editor point to one, so switching the layout keeps
// cursor, selection, zoom and flags. Everything here runs on the user-interface thread; cells
// reached through it follow the song's lock rules of whoever edits them.
#pragma once

#include "engine/cells/Cell.h"
#include "engine/cells/Position.h"
#include "engine/draw/Anim.h"
#include "engine/model/Clipboard.h"
#include "engine/model/ModuleUndo.h"
#include "engine/model/Selection.h"
#include "ui/toolkit/Control.h"
#include "ui/toolkit/TextEdit.h"
#include "ui/toolkit/VSTDrawContext.h"

#include <cstdint>
#include <vector>

namespace TQ {

class Engine;
class Pattern;

inline constexpr int kGridChannels = 64;
inline constexpr int kGridRows = 256;

/// Column kinds of a channel's layout, in the order a layout lists them.
namespace ColumnKind {
inline constexpr int kPitch = 1;
inline constexpr int kNumber = 2;  // a three-digit number; no layout builder makes one
inline constexpr int kInstrument = 3;
inline constexpr int kVolume = 4;  // volume or panning, by the volume column mode
inline constexpr int kEffect = 5;
inline constexpr int kMarker = 6;  // the character before the note that flags sub-rows and formulas
/// The digits of a kind's field (0 for the marker and unknown kinds).
int digits(int kind);
}  // namespace ColumnKind

/// The column layout of one channel: which fields it shows, in which order, and where each field
/// character sits on screen, for two display variants.
class TrackColumns {
public:
    static constexpr int kSlots = 5;
    static constexpr int kChars = 10;
    static constexpr int kLineWidth = 14;
    static constexpr int kLines = 5;
    static constexpr int kCaptionSize = 24;

    struct Place {
        std::uint8_t x = 0;
        std::uint8_t line = 0;
    };
    struct Character {
        std::uint8_t slot = 0;   // index into kinds
        std::uint8_t digit = 0;  // index within its field
        Place place[2];          // per display variant
    };

    /// Empties kinds, tables, counts and both captions.
    void clear();
    /// The vertical layout of a 0-terminated list of kinds (at most five are used).
    void setKinds(const int* kinds);
    /// The horizontal layout: each kind on its own line, four characters across.
    void setKindsHorizontal(const int* kinds);
    /// Whether field character `c` belongs to a field of `kind` and is that field's last digit.
    bool isLastDigit(int c, int kind) const;
    /// The kind of field character `c`'s field; 0 outside the layout.
    int kindOf(int c) const;

    std::uint8_t kinds[kSlots + 1] = {};  // display order, 0-terminated
    Character chars[kChars] = {};
    /// Per variant, per line and x: the field character shown there.
    std::uint8_t shown[2][kLines][kLineWidth] = {};
    /// Per line and x of variant 0: the kind shown there (0 for padding).
    std::uint8_t kindAt[kLines][kLineWidth] = {};
    /// Per field character: which positions of line 0 and which slots hold its kind (the whole
    /// field is highlighted around the cursor).
    bool sameKindAt[kChars][kLineWidth] = {};
    bool sameKindSlot[kChars][kSlots] = {};
    std::uint8_t charCount = 0;
    std::uint8_t width = 0;  // characters across
    std::uint8_t lines = 0;  // text lines
    /// The empty-cell captions of the kinds, joined (code page 1252), per variant.
    char caption[2][kCaptionSize] = {};

private:
    void buildSlots(const int* kinds, bool vertical);
    /// Walks a kind's template along one line from screen position `a`: each field character gets
    /// its slot, digit and place, each position the character it shows and (variant 0) its kind.
    void walkTemplate(const char* t, int variant, int slot, int line, int& l, int& a);
};

/// A scroll origin: the first visible index on each axis and the part of it scrolled off.
struct EditOrigin {
    std::int32_t firstX = 0;
    std::int32_t firstY = 0;  // may be -1 in the vertical layout
    float fracX = 0;
    float fracY = 0;
    Anim<float> curveX;
    Anim<float> curveY;
};

/// A smooth-scroll position: characters across (x) and text lines down (y), animated per axis.
struct EditScroll {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float fracX = 0;
    float fracY = 0;
    Anim<float> curveX;
    Anim<float> curveY;
};

/// The grid's cell metrics in pixels, from the font.
struct GridMetrics {
    std::int32_t channelWidth = 0;  // 14 characters and the gap: the default channel layout
    std::int32_t fontSize = 0;
    std::int32_t gap = 0;  // extra pixels after each channel
    std::int32_t charWidth = 0;
    std::int32_t rowHeight = 0;
    std::int32_t margin = 0;
};

/// Where a drawn line of the grid sits along the row axis (rebuilt by every text render).
struct LineOffset {
    std::int16_t row = 0;
    std::int16_t subRow = 0;
    std::int32_t offset = 0;
};

/// The style part of the edit state: what the pattern editor saves and restores whole. Copying
/// one copies every field.
struct EditInfoState {
    EditInfoState();

    VSTFont font;
    Anim<float> zoom;                  // the grid's font size in points
    std::uint8_t instrumentCodes = 1;  // the instrument column shows labels, never numbers
    EditOrigin origin;
    std::int32_t visibleX = 1;
    std::int32_t visibleY = 1;
    Position cursor;
    std::uint8_t centredCursor = 0;
    std::int32_t editStep = 1;    // rows the cursor advances after an entry
    std::uint8_t subRowZoom = 0;  // every row shown as its ticks
    std::uint8_t cursorShown = 1;
    std::uint8_t horizontal = 0;        // the horizontal grid is the active one
    std::uint8_t volumeColumnMode = 0;  // 0 volume, 1 panning
};

/// The shared edit state of the pattern editor's grids (and of the song viewer's pattern pane).
class DUVorudEditInfo : public EditInfoState {
public:
    /// Everything as listed, reset, the entry template cleared and the font set to "Quorvenda" at
    /// the zoom's size; a null style takes the process's default style.
    explicit DUVorudEditInfo(Control::Style* styleRecord = nullptr);
    virtual ~DUVorudEditInfo() = default;
    DUVorudEditInfo(const DUVorudEditInfo&) = delete;
    DUVorudEditInfo& operator=(const DUVorudEditInfo&) = delete;

    /// Run at construction and for every new or loaded song: selection cleared, origin, visible
    /// counts, cursor, volume column mode, pending options, sub-row zoom and the interface's
    /// visibility back to their start.
    void reset();
    /// Assigns the grid font and takes its metrics.
    void setFont(const FontInfo& info);

    /// The pixels one cell spans across the screen (a row of 4 characters in the horizontal
    /// layout, the channel's width in the vertical one); channels from 64 count as 63.
    int indexWidth(int channel) const;
    /// Characters across the screen from index `start` to the cell.
    int columnOffset(const Position& p, int start) const;
    /// Text lines down the screen from index `start` to the cell.
    int rowOffset(const Position& p, int start) const;
    /// The channel under a pixel position along the channel axis, walking from `start` (its x
    /// index in the vertical layout, its y index in the horizontal one; -1: the first visible
    /// one); answers the offset within that channel. Past channel 63: channel 63 and its full
    /// size. `channel` is -1 until a channel matches.
    int trackAtX(std::int16_t& channel, Point point, Point start) const;
    /// The signed pixel distance along x from index `start` (-1: firstX) to the cell.
    int widthBetween(const Position& p, int start) const;
    /// The signed pixel distance down the grid from line `firstLine` (-1: firstY) to the cell.
    int verticalOffset(const Position& p, int firstLine) const;

    /// Moves the interface's visibility to 1 (show) or 0 (hide), over one second or at once.
    void animateInterface(bool show, bool animated);
    /// Binds the selection to the shown pattern, orders its corners, and primes the undo
    /// history's pending snapshot with a copy of it.
    void setPattern(Pattern* pattern);

    /// The code editors' font and character cell: the grid's.
    TextEditFont& textFont();
    /// A field of the entry template: mask 2 the note (-1 when empty), 4 the instrument, 8 the
    /// volume, 16 the panning, 32 the depth, 64 the effect value (0 unless both digits are
    /// hexadecimal); 0 for any other mask. (PatternRender.cpp)
    int scratchField(int mask) const;

    Anim<float> interfaceVisibility;
    TrackColumns columns[kGridChannels];
    /// Per column kind (1 pitch, 3 instrument, 4 volume, 5 effect): whether note entry writes it.
    std::uint8_t columnMarks[6] = {};
    /// The last entered values that note entry writes with a pitch.
    DUVorudRow entryTemplate;
    Pattern* pendingOptions = nullptr;  // borrowed
    EditScroll scroll;
    std::vector<LineOffset> lineOffsets;
    GridMetrics metrics;
    FontInfo fontInfo;  // the preferences' font last applied
    Selection selection;
    Clipboard clipboard;
    Undo* undo = nullptr;             // borrowed; null: no checkpoints
    Control::Style* style = nullptr;  // borrowed
    Engine* engine = nullptr;         // borrowed

private:
    TextEditFont textFont_;
};

/// Whether the animation still runs: keys ahead and its clock not past them.
bool animationRunning(const Anim<float>& a);

}  // namespace TQ
