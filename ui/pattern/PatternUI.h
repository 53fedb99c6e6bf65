// The abstract pattern grid: the view that shows one pattern of the song as a grid of text cells,
// keeps the flags of the cells that must be drawn again, and owns the text grids and images it is
// painted from. It is no widget: its owner (the pattern editor panel, the song viewer's pane)
// drives it. Two layouts derive from it, the vertical grid (rows down the screen) and the
// horizontal one (rows across). Every table is made at its full size when the grid is built, so
// drawing allocates nothing per frame. User-interface thread only; the grid takes no lock of its
// own but the song's where it writes channel records.
#pragma once

#include "engine/draw/Anim.h"
#include "engine/formula/GraphicsObjects.h"
#include "engine/model/Pattern.h"
#include "platform/Desktop.h"
#include "platform/ThemeColours.h"
#include "platform/keys/KeyCode.h"
#include "ui/pattern/EditInfo.h"
#include "ui/toolkit/Sliders.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TQ {

class DUVorudEditor;
class DUVorudInfoUI;
class IDrawContext;
class Module;

/// The redraw flags of a grid cell (one word per channel and row).
namespace Dirty {
inline constexpr std::uint32_t kPitch = 0x01;
inline constexpr std::uint32_t kInstrument = 0x02;
inline constexpr std::uint32_t kVolume = 0x04;  // the volume column (volume or panning)
inline constexpr std::uint32_t kEffectCommand = 0x08;
inline constexpr std::uint32_t kEffectValue = 0x10;
inline constexpr std::uint32_t kRow = 0x20;      // the row marker and the channel header
inline constexpr std::uint32_t kFormula = 0x40;  // the formula marker column
inline constexpr std::uint32_t kValues = 0x3f;   // every value column of a cell
}  // namespace Dirty

/// A grid of character cells: characters (blank = space), text colours, attributes (0xFF none)
/// and backgrounds, with a record per line pointing into them.
class Text {
public:
    struct Line {
        char* chars = nullptr;
        RGBA* colours = nullptr;
        std::uint8_t* attributes = nullptr;
        RGBA* backgrounds = nullptr;
        std::int32_t width = 0;
    };

    Text(int width, int height);
    virtual ~Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    /// Spaces, colour 0, no attributes, background = palette entry 0; the line records point at
    /// their rows again. Nothing is reallocated.
    void clear();

    std::vector<char> chars;
    std::vector<RGBA> colours;
    std::vector<std::uint8_t> attributes;
    std::vector<RGBA> backgrounds;
    std::vector<Line> lines;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// ---- Navigation and mouse: geometry answers shared by the grids.

/// A hit along the row axis: the drawn line under the point (row 255 past the drawn lines) and
/// the pixel offset inside it.
struct RowHit {
    LineOffset line;
    int offset = 0;
};

/// What the mouse handler answers: whether it took the event and whether the grid must be drawn
/// again.
struct DragAnswer {
    bool handled = true;
    bool redraw = false;
};

/// The geometry code drawings place themselves by: the grid's real columns, so that a drawing
/// anchored on a cell sits on that cell in either layout.
class GridDrawingView : public Graphics::PatternView {
public:
    explicit GridDrawingView(const DUVorudEditInfo& info) : edit(info) {}
    /// Pixels along the screen's x axis from the first visible channel (row, across) to the
    /// anchor's.
    int widthBetween(const Graphics::Anchor& a) const override;
    /// Pixels down from the first visible row (channel band, across) to the anchor's.
    int heightBetween(const Graphics::Anchor& a) const override;

private:
    const DUVorudEditInfo& edit;
};

class DUVorudPatternUI {
public:
    static constexpr int kChannels = kGridChannels;
    static constexpr int kDirtyRows = kGridRows + 1;  // a spare row takes row 255's next-row writes
    static constexpr int kCellLabels = kGridChannels * kGridRows;

    /// The channel header images: rebuilt before use while stale.
    struct ChannelHeaderImages {
        std::uint8_t stale = 1;
        std::unique_ptr<IDrawContext> normal;
        std::unique_ptr<IDrawContext> dimmed;
    };
    /// The value control drawn over a cell while a value is edited.
    struct InlineEditor {
        std::int32_t value = 100;
        char text[256] = {};
        BitmapPtrType<VSTBitmap> image;
        std::uint8_t shown = 0;
        DUVorudSlider* slider = nullptr;
        std::uint8_t isText = 0;
        Rect rect;
        std::unique_ptr<IDrawContext> cached;
    };
    /// The pattern's overview: a colour per channel and row, a kind per row, and what it was
    /// built from (-1 and no muted channel: the first update rebuilds it).
    struct Overview {
        std::array<RGBA, kGridChannels * kGridRows> colours{};
        std::array<std::uint32_t, kGridRows> rowKinds{};
        std::int32_t rowCount = -1;
        std::int32_t majorStep = -1;
        std::int32_t minorStep = -1;
        std::int32_t anacrusis = -1;
        std::uint64_t muted = 0;
    };
    /// A cell's label in concert mode.
    struct CellLabel {
        std::int32_t kinds = 0;
        std::string text;
        std::int32_t age = 0;
    };

    /// Every member at its start value; unbound (no pattern, module or editor), nothing drawn.
    explicit DUVorudPatternUI(DUVorudEditInfo& edit);
    virtual ~DUVorudPatternUI();
    DUVorudPatternUI(const DUVorudPatternUI&) = delete;
    DUVorudPatternUI& operator=(const DUVorudPatternUI&) = delete;

    /// Whether the edit state's horizontal grid is the active one.
    virtual bool isHorizontal() const { return edit.horizontal == 1; }
    /// Turns the flagged cells of the pattern into text (each layout its own).
    virtual void renderText() = 0;
    /// Channel groups and each channel's column layout for the current layout, then a relayout.
    /// The channel records of the engine's song are written under its lock (1000 ms); without
    /// the lock they stay as they are.
    virtual void updateColumns();
    /// Draws an off-screen source onto the target at the rectangle, from the source's point.
    virtual void blit(IDrawContext* source, IDrawContext* target, const Rect& area, const Point& from);
    /// Brings the cursor into the pattern: row, sub-row (by each row's ticks), field character
    /// and channel, in this order.
    virtual void clampCursor();
    /// Fits the grid to a rectangle with the insets of the moment (layoutIn); `withScrollBar`
    /// reserves the horizontal scroll bar's band below the headers.
    virtual void relayout(const Rect& area, bool withScrollBar);

    /// Binds the grid to a pattern of a song: the pattern, the module whose channel records it
    /// shows (also the selection's channel table), the undo history and the rectangle; every
    /// cell is flagged.
    void attach(Pattern* shown, Module* song, Undo* history, const Rect& area);

    /// ORs `flags` into the dirty table: one word for a row other than -1; for row -1 rows 0 to
    /// the pattern's last, on every channel (channel -1) or on the channel and every channel led
    /// by it. Nothing without a pattern.
    void invalidate(int channel, int row, std::uint32_t flags);
    /// The channel's header images go stale and all its rows take the row flag.
    void invalidateChannel(int channel);
    void invalidateAllTracks();
    /// Optionally drops the body image; clears the painted text so that everything is painted
    /// again, and flags every cell of every channel.
    void clearTextGrid(bool deleteImages);
    /// The flags of one cell (0 outside the table).
    std::uint32_t dirtyAt(int channel, int row) const;

    Rect& bounds() { return rect; }
    /// The ticks of a row of the bound pattern: its speed in the engine's playlist of the pattern
    /// (the song's speed without one), bounded to 1..64.
    int subRowsInRow(int row) const;

    /// Zooms the grid font to `size`: at once (duration 0) or as an animation the next steps
    /// apply. Nothing while no zoom runs and the size is the stored one.
    void zoomTo(int size, float duration, Anim<float>::Easing easing);
    /// Advances the edit state's running animations (interface, the origin's own curves, smooth
    /// scroll into the origin, zoom); true, with every cell flagged, when anything moved.
    bool stepAnimations();

    // ---- Navigation and mouse

    /// The wheel: `dy` the vertical turn (positive away from the user), `dx` the horizontal one
    /// (positive to the right). Alt with the vertical wheel zooms the grid font by 4 within
    /// 6..32. True when the view or cursor moved.
    virtual bool onWheel(float x, float dy, float dx) = 0;
    /// Moves the cursor by field characters and rows (sub-rows with `subRows`), then follows it.
    virtual void moveCursor(int columnStep, int rowStep, bool subRows) = 0;
    /// Clamps the cursor and scrolls so that it shows; `followChannel` also brings its channel
    /// into view.
    virtual void ensureCursorVisible(bool followChannel) = 0;
    /// The left (x) and top (y) insets of the cell area at the interface's present visibility;
    /// flag 1 (2) takes the first channel's (row's) scrolled-off fraction off while playing.
    virtual Point gridInsets(int flags, bool variant) const;
    /// Fits the visible counts and first indexes to the rectangle less the insets; a changed
    /// rectangle is stored and everything is drawn again.
    virtual void layoutIn(const Rect& area, Point insets, bool withScrollBar) = 0;
    /// Whether the stored visible channel count still fits the rectangle from the first visible
    /// channel.
    virtual bool isLayoutCurrent() const = 0;

    /// The row-number gutter (x) and the channel header band (y) at visibility t (0..1).
    Point headerSize(float t, bool variant) const;
    /// The view rectangle less the docked information bar (none is docked yet).
    Rect visibleOrigin() const { return rect; }
    /// The rows the cursor may use before the view scrolls: the visible rows less one (never
    /// below 0).
    int usableRows() const;
    /// Whether the row above row 0 may be shown so that an annotation's label on row 0 stays
    /// visible.
    bool mayShowRowAbove() const;
    /// The drawn line under a pixel offset along the row axis, counting lines from `first` (-1:
    /// the first drawn one). Before anything is drawn, lines are whole rows from the first
    /// visible one.
    RowHit rowAt(int offset, int first) const;
    /// The cell under a point of the cell area (left of the first channel is negative); false
    /// when no channel or row lies there. Rows past the pattern's end give its last row.
    bool cellAt(Point p, Position& out) const;
    /// Scrolls so that the position's channel and row come first (-1 keeps an axis): at once
    /// for duration 0, else animated by `scroll`.
    void scrollTo(const Position& p, float duration, Anim<float>::Easing easing);
    /// Animates one axis (0 x, 1 y) of a scroll record to `target` unless it is there already or
    /// still moving.
    void animateScrollAxis(EditScroll& record, int axis, int target, double duration, Anim<float>::Easing easing);
    void animateScrollAxis(EditOrigin& record, int axis, int target, double duration, Anim<float>::Easing easing);
    /// The grid's own cursor keys (movement, jumps, paging, Tab) with Shift selection. A key the
    /// "PatternEditor.Pattern" commands bind is left to them; false for keys it does not take.
    bool cursorKey(const KeyCode& key);
    /// After a value was entered: one row (sub-row in zoom) down, or one digit on across.
    void advanceAfterEntry();
    /// The geometry code drawings read, brought up to date with the grid.
    const Graphics::PatternView& drawingView();

    /// The mouse in the cell area: click, drag-select, row selection from the gutter, and
    /// moving or copying the selection by dragging it. Flags: 1 left, 4 right, 8 Shift, 0x10
    /// Ctrl, 0x20 Alt, 0x100 press, 0x200 passed through.
    DragAnswer dragSelection(Point p, int flags);
    /// The pointer shape and status line while a block is held, from the buttons held now.
    void showDragHint();
    /// Puts the cursor on the position's channel and column (channel -1 keeps them) and row and
    /// sub-row (row -1 keeps them), then scrolls to it.
    void setCursor(const Position& p);

    /// Whether the editor's set list exists and holds no items (the row above row 0 is shown
    /// only then); unset: no set list.
    std::function<bool()> setListEmpty;
    std::string dragHint;            // the status text last shown for a held block
    std::uint8_t rowPress = 0;       // the press began in the row-number gutter
    std::uint8_t dragMoved = 0;      // the press became a selection or a grab
    std::uint8_t scrollBarBand = 1;  // the last relayout reserved the scroll bar's band

    DUVorudEditInfo& edit;  // shared by both layouts

    std::unique_ptr<IDrawContext> bodyImage;
    std::array<ChannelHeaderImages, kGridChannels> headers;
    std::unique_ptr<Text> currentText;
    std::unique_ptr<Text> paintedText;
    InlineEditor inlineEditor;
    std::int32_t channelCount = kGridChannels;
    Overview overview;
    DUVorudInfoUI* infoBar = nullptr;  // borrowed
    Pattern* pattern = nullptr;        // borrowed; null: nothing drawn, nothing flagged
    Rect rect;
    DUVorudEditor* editor = nullptr;  // borrowed
    std::uint8_t editingAnnotation = 0;
    CursorSet cursors;  // the drag cursors mouse editing shows
    std::int16_t dragChannel = -1;
    Position dragFrom;
    Position dragTo;
    std::array<std::uint8_t, kGridChannels> lastMuted{};
    Pattern lastDrawn;
    Module* module = nullptr;  // borrowed: the song whose channel records the grid shows
    DUVorudSlider slider;
    BitmapPtrType<VSTBitmap> sliderSkin;  // loaded when the inline editor first opens
    std::map<std::uint64_t, float> links;
    std::vector<CellLabel> labels;
    /// The grid font size the preferences keep; the editor's preferences take it back when the
    /// pattern editor panel exists (the engine offers no setter for it yet).
    int preferencesFontSize = 16;

protected:
    // ---- Navigation and mouse
    /// Rows of the bound pattern (at least 1).
    int rowCount() const;
    /// Visible channels fitting `extent` pixels from channel `first` along the channel axis.
    int fitChannels(int first, int extent) const;
    /// Shift selection around a cursor key: starts it before the move, follows after.
    void beginKeySelection();
    void followKeySelection(bool shift);
    /// A channel's extent along the channel axis, in pixels.
    int channelExtent(int channel) const;
    /// The drop of a held block at the cursor.
    void dropSelection(int flags);
    /// Scrolls when a drag reaches the edge of the view; answers whether it did.
    bool autoScroll(const Position& at);
    /// The remembered first channel of each layout (process-wide).
    static std::int32_t rememberedFirst[2];

private:
    GridDrawingView drawing_{edit};
    std::array<std::uint32_t, kGridChannels * kDirtyRows> dirty_{};
    // The channel records updateColumns writes: the engine's song, else the shown one.
    Module* editedSong() const;
};

/// The vertical grid: rows run down the screen, channels across.
class DUVorudPatternUI_Y : public DUVorudPatternUI {
public:
    using DUVorudPatternUI::DUVorudPatternUI;
    /// Turning cells into text comes with the grid's rendering; until then the flags stay set.
    void renderText() override {}

    // ---- Navigation and mouse
    bool onWheel(float x, float dy, float dx) override;
    void moveCursor(int columnStep, int rowStep, bool subRows) override;
    void ensureCursorVisible(bool followChannel) override;
    void layoutIn(const Rect& area, Point insets, bool withScrollBar) override;
    bool isLayoutCurrent() const override;
    /// The channel header's text: "01:name", or "01-03:name" for a group of three.
    virtual std::string channelLabel(int channel) const;
};

/// The horizontal grid: rows run across the screen, channels down.
class DUVorudPatternUI_X : public DUVorudPatternUI {
public:
    using DUVorudPatternUI::DUVorudPatternUI;
    /// Turning cells into text comes with the grid's rendering; until then the flags stay set.
    void renderText() override {}

    // ---- Navigation and mouse
    bool onWheel(float x, float dy, float dx) override;
    void moveCursor(int columnStep, int rowStep, bool subRows) override;
    void ensureCursorVisible(bool followChannel) override;
    void layoutIn(const Rect& area, Point insets, bool withScrollBar) override;
    bool isLayoutCurrent() const override;
};

}  // namespace TQ
