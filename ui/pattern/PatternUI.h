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
class PatternEditorSeam;
class IDrawContext;
class Module;
class Channel;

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

    // ---- Rendering, painting and drawing (PatternRender.cpp, PatternPaint.cpp, PatternDraw.cpp)
    //
    // renderText, drawDecorations and drawDependencies read cells, annotations, channel records
    // and the formulas' access pairs: their caller holds the song's lock (formulas write them
    // inside it on the audio thread). Painting reads only the grid's own text.

    /// What the grid reads of the engine's formula state each frame: the accessed-cell list and
    /// the per-cell activity words. Null members read as nothing accessed. The caller holds the
    /// song's lock while the grid reads them (formulas write them inside that lock).
    struct ActivitySource {
        const void* pairs = nullptr;  // FormulaContext::AccessPair[count]
        int count = 0;
        const std::uint32_t* words = nullptr;  // 64 x 256, channel by channel
    };

    /// The plain text of a cell (sub-row `subRow` when not 0), as the selection's text dump
    /// writes it; `kinds` null or the channel's 0-terminated column kinds.
    virtual void cellText(std::string& out, const DUVorudRow& cell, int subRow, const std::uint8_t* kinds) const;
    /// The instrument whose label best matches the typed characters (numbered from 1), or the
    /// typed number when it reads back as itself; 0 without a module.
    static int matchInstrument(const Module* song, const char* typed, int length, int cursor);

    /// Rebuilds the row kinds and colours of an overview when the pattern's highlight steps,
    /// anacrusis, row count, annotations or the muted channels changed (or when forced), then
    /// tints the annotated cells. `channels` are 64 live channel records (null: none muted).
    /// True when rebuilt.
    static bool updateOverview(Overview& block, const Pattern* shown, const Channel* channels, bool force);
    /// The grid's own overview from the live channel records (the shown song's without services).
    bool updateOverview(bool force);

    /// Where the grid finds the accessed cells and activity words: the engine's services, else
    /// the process's. Tests and tools may point it elsewhere.
    ActivitySource activity() const;
    ActivitySource activityOverride;
    bool useActivityOverride = false;

    /// Paints every character of the visible text that differs from the painted copy into the
    /// target (the body image); answers the largest x and y painted.
    virtual Point paintText(Point& extent, IDrawContext* target);
    /// The body: background outside the pattern, channel strips, the painted text, annotations,
    /// the selection and the drag rectangle.
    virtual void drawBody(IDrawContext* target, const Rect& area) = 0;
    virtual void drawDecorations(IDrawContext* target, const Rect& area);
    virtual void drawChannelHeaders(IDrawContext* target, Point origin, int channel);
    virtual void drawColumnMarks(IDrawContext* target, Point origin);
    virtual Point drawCellCursor(Point& result, IDrawContext* target, const Position& cell, RGBA colour);
    virtual void drawCursor(IDrawContext*) {}
    /// The channel's two header images (normal and dimmed); nothing for a channel inside a group.
    virtual void drawChannelName(IDrawContext* target, int channel) = 0;
    /// Characters free for an annotation's label from a cell rightwards across empty columns and
    /// channels, up to the group holding `lastChannel`; `whole` is set when a channel ran empty.
    int freeCharsFrom(int channel, int lastChannel, int row, bool& whole) const;
    /// The same for whole channels, without looking at cells.
    int freeCharsOfChannels(int channel, int lastChannel, bool& whole) const;
    /// The pixels an annotation's label has at a cell (0: it does not fit); a value cell's number
    /// is formatted bounded and cut to its field.
    int labelRoom(const Annotation& a, const Position& at, int textWidth) const;
    /// The same on the line above the cell.
    int labelRoomAbove(const Annotation& a, const Position& at, int textWidth) const;
    /// Draws the cursor row's sub-rows into the gap blitRows leaves for them.
    using RowBandDrawer = std::function<void(IDrawContext* target, int row, const Rect& gap)>;
    /// Copies a strip of one line per row from `from` in the source to `area` of the target; in
    /// sub-row zoom the cursor row opens a gap of its further ticks, which `drawSubRows` (may be
    /// empty) fills. The area's far edge ends where the copy ended.
    virtual void blitRows(IDrawContext* target, IDrawContext* source, Rect& area, const Point& from,
                          const RowBandDrawer& drawSubRows);
    /// The value control over a cell while it is edited.
    void drawInlineControl(IDrawContext* target);
    /// The rectangle where a dragged selection would land.
    void drawSelection(IDrawContext* target, const Rect& area);
    /// The formula links reported since the last frame, drawn over the grid; the target cells'
    /// fields are marked in `activityWords` (64 x 256, may be null).
    void drawDependencies(IDrawContext* target, const Rect& area, const void* pairs, int count, bool playing,
                          std::uint32_t* activityWords);
    bool isCursorVisible() const;
    /// The pixel width (vertical) or height (horizontal) of a channel column, or of its whole
    /// group.
    int spanSize(int channel, bool group) const;
    /// The text line of a row (and sub-row) in the current text; -1 when not laid out.
    int textLineOf(int row, int subRow) const;
    /// The absolute character column where a channel starts in the vertical text.
    int channelStartChar(int channel) const;
    /// The absolute text line where a channel's band starts in the horizontal text.
    int channelStartLine(int channel) const;
    /// Cells painted by the last paintText (for the repaint tests).
    int paintedCells = 0;
    /// The header band and row-number gutter {left, top} the drawing leaves around the cells.
    Point paintInsets() const;
    /// The body, channel headers and column marks of the rendered text over a frame the grid was
    /// laid out in, the cells right of its gutter and below its headers. The caller holds the
    /// song's lock. The panel and the picture tool draw through this one path.
    void drawGrid(IDrawContext* target, const Rect& frame);
    /// The character under the cursor at a cell (its sub-row's plain text on a sub-row).
    std::string cursorText(const Position& cell) const;
    /// The formula links shown: {source, first target, last target} cell codes -> intensity.
    using DependencyKey = std::array<std::uint32_t, 3>;
    std::map<DependencyKey, int> dependencyLinks;

    // ---- Grid commands: the "PatternEditor.Pattern" context (PatternGridCommands.cpp)
    //
    // A command runs whole under the song's lock, waited for without limit (it is recursive on
    // this thread); extending the pattern and applying formulas wait at most 1000 ms and skip
    // that step without it. Commands that change the pattern store one undo checkpoint naming
    // them before the change.

    /// The last id passed to doCommand and how many times in a row it came (0 the first time):
    /// several commands act otherwise when repeated. Shared by every grid of the process.
    struct CommandRepeat {
        int id = 0;
        int count = 0;
    };
    static CommandRepeat commandRepeat;
    /// Runs a command of the grid's context with `cursorCell` as the cell under the cursor
    /// (callers without one pass an empty cell). False for id 0 and for ids that are not this
    /// context's commands (RowDelete is; the other cursor, selection and deletion keys go on to
    /// entry and the cursor keys); true otherwise, also when a precondition failed.
    bool doCommand(int id, DUVorudSubrow& cursorCell);
    /// doCommand on the pattern's cell under the cursor: a copy is passed, and when the command
    /// changed it, it is written back (cell made when missing) with the checkpoint
    /// "Miscellaneous Edit(s)" after the change.
    bool commandAtCursor(int id);
    /// The cell context menu at a point of the panel, shown through the editor's main frame; the
    /// chosen item runs as the editor's command, the grid's, or the panel's.
    void contextMenu(PatternEditorSeam& panel, Point where);
    /// Called, when set, after Copy has encoded the selection's MIDI file and released the
    /// song's lock, before the file is written (tests hold the write there).
    static std::function<void()> midiWriteHook;

private:
    // EditAnnotation at the cursor: false when the key is the effect '@' for entry.
    bool editAnnotation(const Position& cursor);
    // Tracks of the shown pattern alone moved one channel on or back from channel `c`, with the
    // annotations that cover them.
    void insertChannelInPattern(int c);
    void deleteChannelInPattern(int c);

protected:
    /// A cell's values as last written into the text, to find what changed.
    struct DrawnCell {
        std::uint16_t pitch = 0xFFFF;
        std::int16_t instrument = 0;
        std::int16_t volume = -1;
        std::int16_t panning = -1;
        std::uint16_t depth = 0xFFFF;
        char command = 0;
        char high = 0;
        char low = 0;
        std::uint8_t subRows = 0xFF;  // the marker state; 0xFF: never drawn
        std::uint32_t formulaBits = 0;
    };
    DrawnCell& drawn(int channel, int row) { return drawnCells_[static_cast<std::size_t>(channel * kGridRows + row)]; }
    std::uint32_t& dirtyWord(int channel, int row) {
        return dirty_[static_cast<std::size_t>(channel * kDirtyRows + row)];
    }
    /// The accessed-cell highlight bits of a cell, as the last buildHighlights folded them.
    std::uint32_t highlightBits(int channel, int row) const;
    void ensureTexts(int width, int height);
    /// Both layouts' render: the visible channels' rows compared, flagged columns rewritten.
    void renderChannels(bool across);
    /// The accessed-cell list folded into a highlight word per cell, once per frame.
    void buildHighlights(const ActivitySource& source);

    /// The text lines the body image holds.
    int bodyLines() const;
    void copyBody(IDrawContext* target, const Rect& area, Point origin, Point end);
    int paintedFirst_ = -1;  // the first channel (line) the body image was painted from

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
    std::vector<DrawnCell> drawnCells_ = std::vector<DrawnCell>(kGridChannels * kGridRows);
    std::vector<std::uint32_t> highlights_ = std::vector<std::uint32_t>(kGridChannels * kGridRows);
    int lastZoomRow_ = -1;
    int lastZoomCount_ = 0;
    std::array<std::uint32_t, kGridChannels * kDirtyRows> dirty_{};

protected:
    // The channel records updateColumns writes: the engine's song, else the shown one.
    Module* editedSong() const;

    // ---- Key entry (PatternEntry.cpp)
public:
    /// The grid's key handler for every key no "PatternEditor" command took: the open value
    /// control or annotation text first, then the Alt value keys, notes in the pitch column
    /// ("PatternEditor.Pattern.NoteEntry"), the "PatternEditor.Pattern" commands, Delete and
    /// Backspace, the cursor keys and the digits and letters of the field under the cursor.
    /// Holds the song's lock (waiting without limit) for the whole key; after any key but those
    /// of the value control and the annotation text it tidies the cursor row's sub-rows and
    /// records "Miscellaneous Edit(s)" when the key changed something. No pitch above 119 is
    /// ever stored. Releases are ignored. True when some stage took the key.
    bool noteEntry(const KeyCode& key);
    /// The cell under the cursor, its sub-row when the cursor is on one (created when `create`);
    /// null outside the pattern. Callers writing through it hold the song's lock.
    DUVorudSubrow* cursorCell(bool create);

private:
    struct EntryKey;  // what the stages of one key share
    bool inlineControlKey(const KeyCode& key);
    void annotationKey(const KeyCode& key);
    bool altValueKey(EntryKey& k);
    bool noteColumnKey(EntryKey& k);
    void enterPitch(EntryKey& k, int pitch);
    void auditionEntry(const EntryKey& k, const DUVorudSubrow& cell);
    bool deleteKey(EntryKey& k);
    bool valueKey(EntryKey& k);
    void entryTail(EntryKey& k);
    // Where the stages write: the cell the channel's group leader holds at the cursor's row and
    // sub-row (the cursor cell itself when the channel leads its group). Null outside the pattern.
    DUVorudSubrow* linkedCell(bool create);
    int leaderOf(int channel) const;
};

/// The vertical grid: rows run down the screen, channels across.
class DUVorudPatternUI_Y : public DUVorudPatternUI {
public:
    using DUVorudPatternUI::DUVorudPatternUI;
    // ---- Rendering and drawing (PatternRender.cpp, PatternDraw.cpp)
    void renderText() override;
    void drawBody(IDrawContext* target, const Rect& area) override;
    void drawCursor(IDrawContext* target) override;
    void drawChannelName(IDrawContext* target, int channel) override;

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
    // ---- Rendering and drawing (PatternRender.cpp, PatternDraw.cpp)
    void renderText() override;
    void drawBody(IDrawContext* target, const Rect& area) override;
    void drawChannelName(IDrawContext* target, int channel) override;

    // ---- Navigation and mouse
    bool onWheel(float x, float dy, float dx) override;
    void moveCursor(int columnStep, int rowStep, bool subRows) override;
    void ensureCursorVisible(bool followChannel) override;
    void layoutIn(const Rect& area, Point insets, bool withScrollBar) override;
    bool isLayoutCurrent() const override;
};

// ---- Rendering: the cell formatters (PatternRender.cpp)

/// Where a formatter writes: a line and a character of the current text.
struct TextCursor {
    Text* text = nullptr;
    int line = 0;
    int x = 0;
};

/// What a formatter knows of the cell it writes.
struct CellState {
    const DUVorudEditInfo* edit = nullptr;
    const Module* module = nullptr;
    std::uint32_t formulaBits = 0;
    std::uint32_t activity = 0;
    std::uint32_t unionBits = 0;
    bool muted = false;
    bool groupFirst = true;
    int fixedInstrument = 0;
    RGBA channelColour = 0xFFFFFFFF;
};

/// A cell formatter of one layout: background, cell text, highlight.
class CellFormatter {
public:
    virtual ~CellFormatter() = default;
    virtual void fillBackground(const TextCursor& at, RGBA colour, const CellState& state,
                                const TrackColumns& layout) = 0;
    /// Writes the columns whose dirty bits are set; `sub` marks a sub-row line.
    virtual void drawCell(const TextCursor& at, const DUVorudSubrow& shown, const DUVorudSubrow& source,
                          const CellState& state, const TrackColumns& layout, std::uint32_t dirty, bool sub) = 0;
    virtual void highlight(std::uint32_t bits, const TextCursor& at, const TrackColumns& layout) = 0;
};

class Cell_Y final : public CellFormatter {
public:
    void fillBackground(const TextCursor& at, RGBA colour, const CellState& state, const TrackColumns& layout) override;
    void drawCell(const TextCursor& at, const DUVorudSubrow& shown, const DUVorudSubrow& source, const CellState& state,
                  const TrackColumns& layout, std::uint32_t dirty, bool sub) override;
    void highlight(std::uint32_t bits, const TextCursor& at, const TrackColumns& layout) override;
};

class Cell_X final : public CellFormatter {
public:
    void fillBackground(const TextCursor& at, RGBA colour, const CellState& state, const TrackColumns& layout) override;
    void drawCell(const TextCursor& at, const DUVorudSubrow& shown, const DUVorudSubrow& source, const CellState& state,
                  const TrackColumns& layout, std::uint32_t dirty, bool sub) override;
    void highlight(std::uint32_t bits, const TextCursor& at, const TrackColumns& layout) override;
};

/// A colour with red, green and blue times `k` (rounded down, at most 255), alpha kept.
RGBA scaleColour(RGBA colour, double k);
/// The formula bits of a cell's bound members, by the volume column mode.
std::uint32_t formulaBitsOf(const DUVorudSubrow& cell, int volumeColumnMode);
/// The column bits an access code lights.
std::uint32_t accessBits(int code);

// ---- Grid commands (PatternGridCommands.cpp)

/// The selection field mask of the field under the cursor: pitch 2, instrument 4, the volume
/// column 8 or 16 by its mode, effect 64; 0 elsewhere.
int cursorFieldMask(const DUVorudEditInfo& edit);
/// The help page of an effect command with its parameter (EffectHelpPage.cpp).
std::string effectHelpPage(char command, int parameter);
/// A pitch moved by `step` semitones as the selection moves pitches: empty, ditto, cut and off
/// stay; notes stay within 0..119.
std::uint16_t transposedPitch(std::uint16_t pitch, int step);

}  // namespace TQ
