// The song viewer's panel (DUVorudViewerUI.h).
#include "ui/score/DUVorudViewerUI.h"

#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "platform/Desktop.h"
#include "platform/Dpi.h"
#include "platform/MulDiv.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace TQ {

namespace {

// Rows are in the order of the button ids, which index this table and come back from the button
// group on a press.
struct ButtonSpec {
    const char* text;
    int width;  // sixteenths of the font size
};
constexpr ButtonSpec kButtonTable[DUVorudViewerUI::kButtons] = {
    {"Load", 66}, {"Play", 66}, {"Stop", 66}, {"Copy", 66}, {"Select All", 100}};
constexpr RGBA kLoadColour = 0x7B95A8FF;  // the mean of the widget blues 0x495865 and 0xADD3EB
constexpr RGBA kPanelBackground = 0x000000FF;
constexpr int kPaintLockMs = 5;         // a paint that waits longer keeps its picture for the next beat
constexpr int kRefreshLockMs = 1000;    // as the editor's other operations on the song wait
constexpr int kSelectAllCommand = 133;  // the grid's "SelectAll" command
constexpr int kHeaderBand = 8;          // pixels above the cells where a press toggles a channel

// The border is derived from the shared default style's unit, not from the unit set here. The
// caption height also serves as the corner size of the toolbar's rounded field.
Control::Style viewerStyle() {
    Control::Style s;
    const Control::Style* base = Control::defaultStyle();
    s.unit = scaleToDpi(12);
    s.fontSize = scaleToDpi(15);
    s.border = base->unit / 4;
    s.captionHeight = base->border - scaleToDpi(1);
    return s;
}

}  // namespace

// Song and lock may both be null: without a song no pattern is shown, and without a lock the song
// is read directly.
DUVorudViewerUI::DUVorudViewerUI(ViewerActions* actionsIn, DUVorudEditor* owner, Module* shownSong, Mutex* lock)
    : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner, DUVorudClass::kSongViewer, nullptr),
      panelStyle(viewerStyle()),
      actions(actionsIn),
      viewerSong(shownSong),
      songLock(lock),
      group(&panelStyle) {
    Control::style = &panelStyle;
    patternView = std::make_unique<PatternView>(shownSong, owner, &panelStyle);
    patternView->score.songLock = lock;
    // The order view is given the address of the pattern view's edit state, so the pattern view
    // must be built first. Showing pattern 0 also needs it.
    orderView = std::make_unique<OrderView>(shownSong, &patternView->editInfo(), &panelStyle);
    showPattern(0);
    for (int i = 0; i < kButtons; ++i) {
        const RGBA c = i == kLoad ? kLoadColour : themeColours[17];
        group.addButton({0, 0, 1, 1}, kButtonTable[i].text, c, c, &panelStyle);  // Arial, bold
    }
}

DUVorudViewerUI::~DUVorudViewerUI() = default;

// The overview and text grid are discarded only when the pattern really changes; showing the same
// one again just redraws its values. The order view's selection is left alone, so callers that
// want it to follow must set it themselves.
void DUVorudViewerUI::showPattern(int n) {
    current = viewerSong ? viewerSong->pattern(n) : nullptr;
    PatternView& grid = *patternView;
    if (grid.pattern != current) {
        grid.pattern = current;
        grid.overview = {};
        grid.clearTextGrid(false);
    }
    grid.editInfo().setPattern(current);
    grid.invalidate(-1, -1, Dirty::kValues);
    setDirty(true);
}

// Rebuilds what is derived from the song, all under one hold of the lock. If the lock stays busy
// for the whole wait, nothing is touched and the panel stays dirty.
void DUVorudViewerUI::refresh(bool updateFolder) {
    PatternView& grid = *patternView;
    std::optional<MutexLock> lock;
    if (songLock) lock.emplace(*songLock, kRefreshLockMs);
    if (lock && !lock->taken()) {
        setDirty(true);
        return;
    }
    if (grid.updateOverview(false) && grid.pattern) grid.pattern->annotations.set(0);
    grid.invalidateAllTracks();
    orderView->buildOverview();
    if (updateFolder && fileList && actions) fileList->open(actions->songFolder());
    setDirty(true);
}

void DUVorudViewerUI::showFirstPattern() {
    showPattern(0);
    orderView->scroll = 0;
    patternView->editInfo().origin.firstY = 0;
    setDirty(true);
}

// Only the first pattern column of the entry counts. An entry or pattern number out of range
// leaves the display as it was. The order view is selected by pattern number, not by entry number.
void DUVorudViewerUI::showOrderEntry(int n) {
    if (!viewerSong || n < 0 || n >= kOrderEntries) return;
    const int p = viewerSong->orders[static_cast<std::size_t>(n)].pattern[0];
    if (p < 0 || p >= kMaxPatterns) return;
    showPattern(p);
    orderView->select(p);
}

// The cells go to the clipboard of the main pattern editor's edit state, not the viewer's own, so
// they can be used there. A busy lock ends the call without a message.
void DUVorudViewerUI::copySelection() {
    DUVorudEditInfo* target = editor && editor->patternEditor ? editor->patternEditor->editInfo() : nullptr;
    if (!target) return;
    const Selection& s = patternView->editInfo().selection;
    if (s.source) {
        std::optional<MutexLock> lock;
        if (songLock) lock.emplace(*songLock, 1000);
        if (lock && !lock->taken()) return;
        target->clipboard.copyFrom(&s, false);
    }
    if (Global* g = Global::instance()) g->message("Selection copied to clipboard.", 1, 0.0f);
}

Rect DUVorudViewerUI::buttonRect(int index) const {
    const DUVorudButton* b = group.button(index);
    return b ? const_cast<DUVorudButton*>(b)->getRect() : Rect{};
}

// Lays out the buttons, the order view and the grid, all relative to the panel's corner. A
// rectangle less than 2 pixels high is enlarged in the caller's variable too.
bool DUVorudViewerUI::setBounds(Rect& r) {
    if (r.height() < 2) r.bottom = r.top + 2 * panelStyle.border + 16;
    const bool resized = rect.width() != r.width() || rect.height() != r.height();
    rect = r;
    if (resized) invalidateCache();
    const int bar = toolbarHeight();
    int x = 0;
    buttons = {};
    for (int i = 0; i < kButtons; ++i) {
        // Widths grow with the font: at size 24, Load is 66 * 24 / 16 = 99 pixels wide and Select
        // All 150.
        const int w = MulDiv(kButtonTable[i].width, panelStyle.fontSize, 16);
        Rect b{x, 0, x + w, bar};
        if (DUVorudButton* button = group.button(i)) button->getRect() = b;
        buttons = i == 0 ? b : Rect{std::min(buttons.left, b.left), 0, std::max(buttons.right, b.right), bar};
        // Neighbours overlap by one border. With a 3-pixel border and a 66-pixel first button, the
        // second starts at 63.
        x = b.right - panelStyle.border;
    }
    const int w = rect.width();
    const int h = rect.height();
    orderView->getRect() = {panelStyle.border, bar, 2 * panelStyle.border + OrderView::kWidth, h};
    const GridMetrics& m = patternView->editInfo().metrics;
    // The gap above the cells, one row plus two margins, is where paint puts the channel headers;
    // the two calculations must agree.
    patternView->setGridRect({panelStyle.border + OrderView::kWidth, bar + m.rowHeight + 2 * m.margin, w, h});
    orderView->updateExtents();
    // Dropped even when the size is unchanged, so the next draw makes a new picture and refreshes
    // the overviews for the new layout.
    offscreen.reset();
    setDirty(true);
    return true;
}

// Works on a copy because the layout may alter its argument, and compares sizes first because the
// layout overwrites the stored rectangle.
bool DUVorudViewerUI::setRect(const Rect& r) {
    const bool resized = r.width() != rect.width() || r.height() != rect.height();
    Rect bounds = r;
    setBounds(bounds);
    return resized;
}

// Playback keeps the panel dirty so that the play lines move. Otherwise the visible cells are
// checked, plus one more column and row for those partly in view: first channel 2 with 8 visible
// checks 2 to 10.
bool DUVorudViewerUI::isDirty() {
    if (dirty) return true;
    if (actions && actions->playingViewerSong()) return true;
    if (orderView->isDirty()) return true;
    const DUVorudEditInfo& e = patternView->editInfo();
    const int firstX = std::clamp(e.origin.firstX, 0, kChannels - 1);
    const int firstY = std::max(0, e.origin.firstY);
    for (int c = firstX; c < std::min(kChannels, firstX + e.visibleX + 1); ++c)
        for (int r = firstY; r < std::min(kGridRows, firstY + e.visibleY + 1); ++r)
            if (patternView->dirtyAt(c, r)) return true;
    return false;
}

// Redraws the offscreen picture, which draw must have created. False means the lock was busy and
// the old picture is untouched.
bool DUVorudViewerUI::paint() {
    {
        // Only the reads of cells hold the song's lock: blocks wait for it, the drawing needs none.
        std::optional<MutexLock> lock;
        if (songLock) lock.emplace(*songLock, kPaintLockMs);
        if (lock && !lock->taken()) return false;
        patternView->prepare();
        if (orderView->tileCount() == 0) orderView->buildOverview();
    }
    D2DDrawContext* ctx = offscreen.get();
    const int w = rect.width();
    const int h = rect.height();
    ctx->setFillColour(kPanelBackground);
    ctx->fillRect({0, 0, w, h});
    const Rect grid = patternView->gridRect();
    patternView->draw(ctx, grid);
    orderView->draw(ctx, Value::integer(0), false);
    const int bar = toolbarHeight();
    // The toolbar strip is cleared after the grid and order view are drawn, so anything they put
    // there is covered before the buttons go on top.
    ctx->setFillColour(kPanelBackground);
    ctx->fillRect({0, 0, w, bar});
    const bool playing = actions && actions->playingViewerSong();
    group.draw(ctx, Value::integer(playing ? kPlay : kStop), false);
    const int b = panelStyle.border;
    ctx->setFillColour(themeColours[8]);
    ctx->fillRoundRect({buttons.right, b, w - b, panelStyle.fontSize + 5 * b},
                       {panelStyle.captionHeight, CornerBits::kAll, kPanelBackground});
    const GridMetrics& m = patternView->editInfo().metrics;
    patternView->drawChannelHeaders(ctx, {grid.left, grid.top - (m.rowHeight + 2 * m.margin)}, -1);
    return true;
}

// Creates the picture if needed, follows playback, repaints while dirty, then copies to the
// target. The play lines go onto the target afterwards, never into the picture, so moving them
// needs no repaint. A null target only updates the picture.
void DUVorudViewerUI::draw(IDrawContext* target) {
    const int w = std::max(1, rect.width());
    const int h = std::max(1, rect.height());
    if (!offscreen || offscreen->getWidth() != w || offscreen->getHeight() != h) {
        offscreen = std::make_unique<D2DDrawContext>(w, h, kPanelBackground, 5);
        refresh(false);
        setDirty(true);
    }
    int playingPattern = -1;
    int playingRow = 0;
    double songRow = 0;
    const bool playing = actions && actions->playPosition(playingPattern, playingRow, songRow);
    // Switching only on a change matters, since showing a pattern marks the panel dirty and would
    // force a repaint on every frame.
    if (following && playing && playingPattern != orderView->selection && playingPattern >= 0 &&
        playingPattern < kMaxPatterns && (!current || current->index != playingPattern)) {
        showPattern(playingPattern);
    }
    // The flag survives a failed paint, so the next draw tries again while the old picture is
    // still shown.
    if (dirty && paint()) dirty = false;
    if (!target) return;
    offscreen->drawToAt(target, rect, {0, 0});
    if (!playing) return;
    target->setFrameColour(0xFFFFFFFF);
    target->setLineWidth(2);
    const Rect& o = orderView->getRect();
    // The order view has one pixel per song row: song row 130.5 with a scroll of 100 puts the line
    // at 30.
    const int y = static_cast<int>(songRow) - orderView->scroll;
    if (y >= 0 && y < o.height()) {
        target->moveTo({rect.left + o.left, rect.top + o.top + y});
        target->lineTo({rect.left + o.right, rect.top + o.top + y});
    }
    const DUVorudEditInfo& e = patternView->editInfo();
    const Rect grid = patternView->gridRect();
    if (current && current->index == playingPattern && playingRow < e.origin.firstY + e.visibleY) {
        int lineY = -1;
        // Takes the last line at or before the playing row: with lines for rows 0, 4 and 8, row 6
        // is marked on the line of row 4.
        for (const LineOffset& lo : e.lineOffsets)
            if (lo.row <= playingRow) lineY = lo.offset;
        if (lineY >= 0 && grid.top + lineY > toolbarHeight()) {
            target->moveTo({rect.left + grid.left, rect.top + grid.top + lineY});
            target->lineTo({rect.left + grid.right, rect.top + grid.top + lineY});
        }
    }
    target->setLineWidth(1);
}

// Return, Enter and the up and down arrows go to the file list, which answers a path when a song
// is to be loaded; other keys go to the order view. Every path answers not handled, even when the
// key had an effect.
Control::Value DUVorudViewerUI::onKey(const KeyCode& key) {
    const int vk = key.virtualKey;
    if (vk == VirtualKey::kReturn || vk == VirtualKey::kUp || vk == VirtualKey::kDown || vk == VirtualKey::kEnter) {
        const std::string path = fileList ? fileList->onKey(key) : std::string();
        if (!path.empty() && actions) actions->loadListed(path);
        setDirty(true);
        return Value::notHandled();
    }
    if (key.virtualKey == VirtualKey::kPageUp || key.virtualKey == VirtualKey::kPageDown) {
        orderView->onKey(key);
        setDirty(true);
    } else {
        orderView->onKey(key);
        // Draw repaints on the panel's own flag alone, so a change in the order view has to be
        // carried over to it.
        if (orderView->isDirty()) setDirty(true);
    }
    return Value::notHandled();
}

// Toggles bit 0 of the channel's state and leaves bit 1 set either way: 3 becomes 2, and 2 becomes
// 3. The listener is told the state before the toggle, after the lock has been released.
void DUVorudViewerUI::muteChannel(int channel) {
    if (!viewerSong || channel < 0 || channel >= kChannels) return;
    Channel& c = viewerSong->channels[static_cast<std::size_t>(channel)];
    const bool wasActive = c.active & 1;
    {
        std::optional<MutexLock> lock;
        if (songLock) lock.emplace(*songLock, 1000);
        if (lock && !lock->taken()) return;
        c.active = wasActive ? 2 : 3;
    }
    if (actions) actions->channelToggled(channel, wasActive);
    patternView->invalidate(channel, -1, Dirty::kValues);
    patternView->invalidateChannel(channel);
    setDirty(true);
}

// Tries the buttons, the order view, the grid and then the band above the cells, in panel
// coordinates. The answer is not handled in every case.
Control::Value DUVorudViewerUI::onMouse(Point point, int flags) {
    const Point p{point.x - rect.left, point.y - rect.top};
    const Rect grid = patternView->gridRect();
    const Rect& order = orderView->getRect();
    auto inside = [&](const Rect& r) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; };
    if (inside(buttons)) {
        if (!(flags & MouseFlags::kPress)) return Value::notHandled();
        const Value v = group.onMouse(p, flags);
        if (!v.handled()) return Value::notHandled();
        switch (v.asInt()) {
            case kLoad:
                if (actions) actions->openSongDialog();
                break;
            case kPlay: {
                following = true;
                if (!current || !viewerSong) break;
                // Playback starts at the first order entry whose first column holds the shown
                // pattern; a pattern that no entry uses starts nothing.
                for (int o = 0; o < kOrderEntries; ++o)
                    if (viewerSong->orders[static_cast<std::size_t>(o)].pattern[0] == current->index) {
                        if (actions) actions->playOrder(o, 0);
                        break;
                    }
                break;
            }
            case kStop:
                if (actions) actions->stop();
                break;
            case kCopy:
                copySelection();
                break;
            case kSelectAll: {
                DUVorudSubrow scratch;
                std::optional<MutexLock> lock;
                if (songLock) lock.emplace(*songLock, 1000);
                if (!lock || lock->taken()) patternView->doCommand(kSelectAllCommand, scratch);
                break;
            }
            default:
                break;
        }
        setDirty(true);
        return Value::notHandled();
    }
    if (inside(order)) {
        if (flags == 0) return Value::notHandled();
        const Value v = orderView->onMouse(p, flags);
        if (v.handled()) {
            // Without this, draw would switch straight back to the playing pattern. The order
            // view's answer is the row to put at the top of the grid.
            following = false;
            showPattern(orderView->selection);
            patternView->editInfo().origin.firstY = v.asInt();
            setDirty(true);
        }
        return Value::notHandled();
    }
    if (inside(grid)) {
        const Selection& s = patternView->editInfo().selection;
        // Movement without a button matters only while a selection has flag 1 or is being moved.
        if (flags == 0 && s.flag != 1 && !s.move) return Value::notHandled();
        patternView->dragSelection({p.x - grid.left, p.y}, flags);
        setDirty(true);
        return Value::notHandled();
    }
    if ((flags & MouseFlags::kPress) && p.x >= grid.left && p.x < grid.right && p.y >= grid.top - kHeaderBand &&
        p.y < grid.top) {
        // Stays -1 when no track lies under the press, and then nothing is toggled.
        std::int16_t channel = -1;
        patternView->editInfo().trackAtX(channel, {p.x - grid.left, 0}, {-1, 0});
        if (channel >= 0) muteChannel(channel);
    }
    return Value::notHandled();
}

Control::Value DUVorudViewerUI::onScroll(Point point, float vertical, float) {
    const float d = vertical * 10;
    const Point p{point.x - rect.left, point.y - rect.top};
    const Rect& order = orderView->getRect();
    if (p.x >= order.left && p.x < order.right && p.y >= order.top && p.y < order.bottom) {
        // A turn of 0.5 makes d 5 and moves the order view by 2 * 50 = 100 pixels; a positive turn
        // scrolls towards the start.
        if (d != 0) orderView->setScroll(orderView->scroll - 2 * static_cast<int>(std::trunc(10 * d)));
    } else {
        patternView->onWheel(static_cast<float>(p.x), d, 0);
        if (getModifierKeys() & KeyModifier::kAlt) {
            Rect r = rect;
            // The grid's position depends on its row height and margins, so the layout is run
            // again on the same rectangle.
            setBounds(r);
        }
        DUVorudEditInfo& e = patternView->editInfo();
        const int rows = current ? current->rowCount() : 1;
        e.origin.firstX = std::clamp(e.origin.firstX, 0, std::max(0, 63 - e.visibleX));
        // The inner maximum keeps the upper bound from falling below 0, which std::clamp does not
        // allow. With 64 rows and 20 visible, the first row can be at most 43.
        e.origin.firstY = std::clamp(e.origin.firstY, 0, std::max(0, rows - e.visibleY - 1));
    }
    setDirty(true);
    return Value::notHandled();
}

}  // namespace TQ
