// The song viewer's overview pane: the whole viewer song as one picture, one pixel per cell (64
// columns for the channels, one pixel row per pattern row, the 200 patterns stacked in order). A
// click picks a pattern and a row inside it; an outline shows the part of the selected pattern
// the pattern pane shows. It never edits the song.
//
// The picture is held in tiles of at most kTileRows pixel rows: 200 patterns of 256 rows are
// 51,200 rows, past the height one Cairo image may have. A paint copies only the visible part.
//
// User-interface thread only. Building the picture reads the song's cells: the caller holds the
// song's lock.
#pragma once

#include "ui/toolkit/Control.h"

#include <memory>
#include <vector>

namespace TQ {

class DUVorudEditInfo;
class Module;
class VSTDrawContext;

class OrderView : public Control {
public:
    static constexpr int kKind = 42;
    static constexpr int kWidth = 64;        // one pixel column per channel
    static constexpr int kTileRows = 16384;  // pixel rows per tile, well below Cairo's limit
    static constexpr RGBA kNoteColour = 0xFFFFFFFF;
    static constexpr RGBA kOtherColour = 0x808080FF;
    static constexpr RGBA kOutlineColour = 0xFFFFFFFF;

    /// Binds to the viewer's song and the pattern pane's edit state (both borrowed, either may
    /// be null), then builds the row-grid image and the overview.
    OrderView(Module* song, DUVorudEditInfo* edit, Style* style);
    ~OrderView() override;

    /// Selects pattern n: scroll 0 for pattern 0, extents again, dirty. Answers the selection.
    int select(int n);
    int currentPattern() const { return selection; }
    /// total, selStart and selEnd from the patterns' row counts.
    void updateExtents();
    /// The picture of the whole song, rebuilt from its cells.
    void buildOverview();
    /// The picture of one untouched pattern (made once).
    void buildRowGrid();

    Value onKey(const KeyCode& key) override;
    /// Answers the row the pattern pane should show first, as an int; none below the last
    /// pattern. The point is in the parent's coordinates.
    Value onMouse(Point point, int flags) override;
    void draw(IDrawContext* target, const Value& shown, bool isFocused) override;
    using Control::draw;

    /// The overview's pixel at (x, y) (0 outside it or before it is built).
    RGBA overviewPixel(int x, int y) const;
    /// How many tiles hold the overview.
    int tileCount() const { return static_cast<int>(tiles.size()); }
    /// Pixel rows before pattern p (p = 200: the whole height).
    int patternTop(int p) const;
    /// The scroll, bounded to 0 .. total - pane height (0 for a song shorter than the pane).
    void setScroll(int y);

    int selection = 0;  // the selected pattern (0..199)
    int scroll = 0;     // overview row shown at the pane's top
    int total = 0;      // the overview's height
    int selStart = 0;   // first and one-past-last overview row of the selected pattern
    int selEnd = 0;

private:
    int rowsOf(int p) const;

    Module* song = nullptr;
    DUVorudEditInfo* edit = nullptr;
    std::vector<std::unique_ptr<VSTDrawContext>> tiles;
    std::vector<RGBA> rowGrid;  // kWidth x the default pattern length
};

}  // namespace TQ
