// The abstract pattern grid: the view that shows one pattern of the song as a grid of text cells,
// keeps the flags of the cells that must be drawn again, and owns the text grids and images it is
// painted from. It is no widget: its owner (the pattern editor panel, the song viewer's pane)
// drives it. Two layouts derive from it, the vertical grid (rows down the screen) and the
// horizontal one (rows across). Every table is made at its full size when the grid is built, so
// drawing allocates nothing per frame. User-interface thread only; the grid takes no lock of its
// own but the song's where it writes channel records.
#pragma once

#include "engine/draw/Anim.h"
#include "engine/model/Pattern.h"
#include "platform/Desktop.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/toolkit/Sliders.h"

#include <array>
#include <cstdint>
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
    /// Fits the grid to a rectangle. Until the layouts' own fitting exists it stores the
    /// rectangle and, when it changed or `force` is set, flags every cell.
    virtual void relayout(const Rect& area, bool force);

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
    /// The view rectangle less the docked information bar (none is docked yet).
    Rect visibleOrigin() const { return rect; }
    /// The ticks of a row of the bound pattern: its speed in the engine's playlist of the pattern
    /// (the song's speed without one), bounded to 1..64.
    int subRowsInRow(int row) const;

    /// Zooms the grid font to `size`: at once (duration 0) or as an animation the next steps
    /// apply. Nothing while no zoom runs and the size is the stored one.
    void zoomTo(int size, float duration, Anim<float>::Easing easing);
    /// Advances the edit state's running animations (interface, the origin's own curves, smooth
    /// scroll into the origin, zoom); true, with every cell flagged, when anything moved.
    bool stepAnimations();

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

private:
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
};

/// The horizontal grid: rows run across the screen, channels down.
class DUVorudPatternUI_X : public DUVorudPatternUI {
public:
    using DUVorudPatternUI::DUVorudPatternUI;
    /// Turning cells into text comes with the grid's rendering; until then the flags stay set.
    void renderText() override {}
};

}  // namespace TQ
