// The song viewer's overview pane (OrderView.h).
#include "ui/score/OrderView.h"

#include "engine/cells/ModelLimits.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/toolkit/VSTDrawContext.h"

#include <algorithm>
#include <cstring>

namespace TQ {

namespace {

RGBA entry(int i) { return themeColours[static_cast<std::size_t>(i)]; }

// Whether (r - anacrusis) is a multiple of a step; files hold any anacrusis, so the remainder is
// taken as a mathematician would. A step of 0 marks nothing.
bool onStep(int r, int anacrusis, int step) {
    // This return also keeps the remainder below from dividing by zero.
    if (step == 0) return false;
    // Widened to 64 bits so that a very large or very negative anacrusis cannot overflow the
    // subtraction. The remainder may be negative, but only zero counts: with anacrusis 3 and step
    // 4, row 0 gives -3 (no mark) and row 3 gives 0 (mark).
    const long long d = static_cast<long long>(r) - anacrusis;
    return d % step == 0;
}

RGBA cellColour(const DUVorudRow& cell, RGBA empty) {
    // A note has bit 15 clear and its low seven bits in 0..119; bits 7 to 14 play no part here.
    // Any other cell with content falls through to the grey.
    if (!(cell.pitch & 0x8000) && (cell.pitch & 0x7F) < 120) return OrderView::kNoteColour;
    if (!cell.isEmpty()) return OrderView::kOtherColour;
    return empty;
}

}  // namespace

OrderView::OrderView(Module* songIn, DUVorudEditInfo* editIn, Style* styleRecord)
    : Control(kKind, styleRecord), song(songIn), edit(editIn) {
    // The row grid comes first because buildOverview copies it for empty patterns of the default
    // length.
    buildRowGrid();
    buildOverview();
}

OrderView::~OrderView() = default;

// Rows pattern p takes up in the picture: 0 without a song or pattern, at most kGridRows. The
// drawing, the extents and the mouse all count through here, which keeps their positions in
// agreement.
int OrderView::rowsOf(int p) const {
    const Pattern* shown = song ? song->pattern(p) : nullptr;
    return shown ? std::clamp(shown->rowCount(), 0, kGridRows) : 0;
}

int OrderView::patternTop(int p) const {
    int y = 0;
    // With patterns of 64, 32 and 64 rows, patternTop(2) is 96. A p past the last pattern gives
    // the whole height, a negative one 0.
    for (int i = 0; i < std::min(p, kMaxPatterns); ++i) y += rowsOf(i);
    return y;
}

void OrderView::updateExtents() {
    total = patternTop(kMaxPatterns);
    // select stores its number unchecked, so the bound is applied to a copy here and the selection
    // itself stays as it was.
    const int s = std::clamp(selection, 0, kMaxPatterns - 1);
    selStart = patternTop(s);
    selEnd = selStart + rowsOf(s);
}

int OrderView::select(int n) {
    if (n != selection) {
        selection = n;
        if (n == 0) scroll = 0;
        updateExtents();
        setDirty(true);
    }
    return selection;
}

// The outer max has the last word: a 100-row song in a 300-row pane gives min(y, -200), then 0.
// std::clamp would not do, as its upper bound would lie below its lower one.
void OrderView::setScroll(int y) { scroll = std::max(0, std::min(y, total - rect.height())); }

void OrderView::buildRowGrid() {
    rowGrid.assign(static_cast<std::size_t>(kWidth * kDefaultPatternLength), entry(0));
    for (int y = 0; y < kDefaultPatternLength; ++y) {
        // Row 0 is a multiple of both steps, so it is tested first; the major step comes before
        // the minor one so that a row on both takes the major colour.
        const RGBA c = y == 0                       ? entry(4)
                       : y % kDefaultMajorStep == 0 ? entry(1)
                       : y % kDefaultMinorStep == 0 ? entry(2)
                                                    : entry(0);
        std::fill_n(rowGrid.begin() + static_cast<std::ptrdiff_t>(y) * kWidth, kWidth, c);
    }
}

void OrderView::buildOverview() {
    // The total sizes the pixel buffer below, so it has to be brought up to date before anything
    // is built.
    updateExtents();
    tiles.clear();
    setDirty(true);
    if (!song || total <= 0) return;
    // The pixels of the whole song, then one write per tile.
    std::vector<RGBA> pixels(static_cast<std::size_t>(total) * kWidth, entry(0));
    std::size_t y = 0;
    for (int p = 0; p < kMaxPatterns; ++p) {
        const Pattern* shown = song->pattern(p);
        const int rows = rowsOf(p);
        if (!shown || rows == 0) continue;
        // Patterns lie one after another without gaps, kWidth pixels to a row. y advances by the
        // same row counts patternTop adds up, so a pattern's pixels start at its patternTop.
        RGBA* out = pixels.data() + y * kWidth;
        // The length test matters as much as the emptiness: rowGrid holds exactly the default
        // number of rows, and copying it over a shorter pattern would run past that pattern's
        // share of the buffer.
        if (shown->isEmpty(false) && rows == kDefaultPatternLength) {
            std::memcpy(out, rowGrid.data(), rowGrid.size() * sizeof(RGBA));
        } else {
            const int m = shown->majorStep;
            const int n = shown->minorStep;
            for (int r = 0; r < rows; ++r) {
                const RGBA rowColour = onStep(r, shown->anacrusis, m)   ? entry(1)
                                       : onStep(r, shown->anacrusis, n) ? entry(2)
                                                                        : entry(0);
                // The first row keeps its own colour whatever the anacrusis, which can move the
                // step marks away from row 0.
                const RGBA empty = r == 0 ? entry(4) : rowColour;
                RGBA* line = out + static_cast<std::size_t>(r) * kWidth;
                for (int c = 0; c < kWidth; ++c) line[c] = cellColour(shown->trackAt(c).cellAt(r), empty);
            }
        }
        y += static_cast<std::size_t>(rows);
    }
    // A total of 20,000 rows gives two tiles, of 16,384 and 3,616 rows. All but the last are full,
    // which lets a row's tile be found by division.
    for (int top = 0; top < total; top += kTileRows) {
        const int h = std::min(kTileRows, total - top);
        auto tile = std::make_unique<VSTDrawContext>(kWidth, h, entry(0));
        tile->putPixels({pixels.data() + static_cast<std::size_t>(top) * kWidth, kWidth, h}, {0, 0});
        tiles.push_back(std::move(tile));
    }
}

RGBA OrderView::overviewPixel(int x, int y) const {
    if (x < 0 || x >= kWidth || y < 0 || y >= total) return 0;
    const auto t = static_cast<std::size_t>(y / kTileRows);
    // The total can be recounted by updateExtents without the tiles being rebuilt, so a row inside
    // the total may still have no tile.
    if (t >= tiles.size()) return 0;
    return tiles[t]->getPixel(x, y % kTileRows);
}

Control::Value OrderView::onKey(const KeyCode& key) {
    if (key.released) return Value::notHandled();
    // Paging stops at usedOrders - 1, though a click can reach any pattern that has rows. At
    // either end the key falls through and is answered as not handled.
    if (key.virtualKey == VirtualKey::kPageDown && song && selection + 1 < song->usedOrders) {
        select(selection + 1);
        setDirty(true);
        return Value::integer(0);
    }
    if (key.virtualKey == VirtualKey::kPageUp && selection > 0) {
        select(selection - 1);
        setDirty(true);
        return Value::integer(0);
    }
    setDirty(true);
    return Value::notHandled();
}

Control::Value OrderView::onMouse(Point point, int) {
    const int x = point.x - rect.left;
    const int yy = scroll + point.y - rect.top;
    if (edit) {
        // Keeping the count within 0..kWidth keeps the upper bound of the next clamp from going
        // negative. The click is centred: x 30 with 10 channels shown gives first channel 25, and
        // the largest first channel is then 54.
        const int shownChannels = std::clamp(edit->visibleX, 0, kWidth);
        const int first = std::clamp(x - shownChannels / 2, 0, kWidth - shownChannels);
        if (first != edit->origin.firstX) edit->origin.firstX = first;
    }
    int end = 0;
    for (int p = 0; p < kMaxPatterns; ++p) {
        const int rows = rowsOf(p);
        end += rows;
        // The first pattern ending below the clicked row is the hit. One without rows does not
        // move the end, so a click at or below the picture's top passes over it.
        if (yy >= end) continue;
        if (p != selection) {
            selection = p;
            // yy was taken with the old scroll, so this reset does not alter the row answered
            // below.
            if (p == 0) scroll = 0;
            updateExtents();
            setDirty(true);
        }
        const int visibleRows = edit ? edit->visibleY : 0;
        // The clicked row is centred in the pattern pane: row 40 of the pattern with 20 rows
        // visible answers 30, and a row near the top answers 0.
        return Value::integer(std::max(0, yy - (end - rows) - visibleRows / 2));
    }
    return Value::notHandled();
}

void OrderView::draw(IDrawContext* target, const Value&, bool) {
    setDirty(false);
    if (tiles.empty()) buildOverview();
    if (!target) return;
    // The visible band of the overview, tile by tile.
    const int h = rect.height();
    for (int row = std::max(0, scroll); row < std::min(total, scroll + h);) {
        const int t = row / kTileRows;
        const int inTile = row % kTileRows;
        // Each of the three limits is at least 1 inside the loop, so it always advances. With
        // scroll 16,300 and a 200-row pane over a long song, 84 rows come from tile 0 and 116 from
        // tile 1.
        const int n = std::min({kTileRows - inTile, scroll + h - row, total - row});
        const int w = std::min(kWidth, rect.width());
        const int top = rect.top + row - scroll;
        tiles[static_cast<std::size_t>(t)]->drawToAt(target, {rect.left, top, rect.left + w, top + n}, {0, inTile});
        row += n;
    }
    if (total == 0 || !edit) return;
    // The selected pattern's top in the parent's coordinates; it lies above the pane when scrolled
    // past, hence the max on the outline's top edge.
    const int y1 = rect.top - scroll + selStart;
    const int firstX = edit->origin.firstX;
    const int firstY = std::max(0, edit->origin.firstY);
    const Rect outline{rect.left + firstX, std::max(rect.top, y1 + firstY), rect.left + firstX + edit->visibleX + 1,
                       y1 + std::min(selEnd - selStart, firstY + edit->visibleY + 1)};
    // Nothing is left to outline when the shown part is scrolled off above the pane or starts past
    // the pattern's end.
    if (outline.height() <= 0) return;
    target->setLineWidth(1);
    target->setFrameColour(kOutlineColour);
    target->drawRect(outline);
}

}  // namespace TQ
