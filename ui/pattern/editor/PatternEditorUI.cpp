// The pattern editor panel: construction, the shown pattern, layout, dirty tracking, panel
// modes, drawing with its own back buffer and overlay, and the routing of keys, mouse and wheel.
#include "ui/pattern/editor/PatternEditorUI.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/model/Module.h"
#include "ui/panels/EventUI.h"
#include "ui/panels/FormulaUI.h"
#include "ui/panels/ListingUI.h"
#include "ui/panels/MacroUI.h"
#include "platform/Desktop.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

constexpr int kVkMenu = 59;
constexpr int kLeftButton = 1, kRightButton = 4, kPress = 0x100;
constexpr int kStopCommand = 10;  // the root command "Stop"

// The back buffers' size for the process: it grows to cover the largest frame seen, never shrinks.
Size& sharedBackBufferSize() {
    static Size size{2560, 1440};
    return size;
}

bool handled(const Control::Value& v) { return v.handled(); }


}  // namespace

Size DUVorudPatternEditorUI::backBufferSize() { return sharedBackBufferSize(); }

DUVorudPatternEditorUI::DUVorudPatternEditorUI(const Rect& area, DUVorudEditor* owner, Engine* e)
    : DUVorudUI(area, IBitmapPtr(), owner, 7, nullptr),
      pianoScore(e ? e->module : nullptr),
      edit(nullptr),
      gridX(edit),
      gridY(edit),
      engine_(e) {
    edit.horizontal = 0;
    edit.engine = e;
    // MIDI notes record their velocities (the volume column marked) until the entry keys can
    // toggle the marks.
    edit.columnMarks[ColumnKind::kVolume] = 1;
    Module* m = song();
    Pattern* first = m ? m->pattern(0) : nullptr;
    Undo* history = nullptr;  // the undo popup's, below
    for (DUVorudPatternUI* g : {static_cast<DUVorudPatternUI*>(&gridX), static_cast<DUVorudPatternUI*>(&gridY)}) {
        g->attach(first, m, history, {0, 0, 0, 0});
        g->editor = owner;
    }
    // The undo popup owns the song's history; both grids record into it.
    undo_ = std::make_unique<DUVorudUndoUI>(owner, m, e);
    undoPopup = undo_.get();
    restoreUndoPick = [this] { return undo_->restoreSelected(); };
    edit.undo = &undo_->history;
    channels_ = std::make_unique<ChannelsUI>(owner, e, &edit, &gridX, &gridY);
    channels = channels_.get();
    options_ = std::make_unique<DUVorudPatternOptionsUI>(owner, e, &edit);
    patternOptions = options_.get();
    info_ = std::make_unique<DUVorudInfoUI>(&edit, owner);
    info_->bind(e, [this] { return &activeGrid(); });
    infoBar = info_.get();
    gridX.infoBar = gridY.infoBar = info_.get();
    formula_ = std::make_unique<DUVorudFormulaUI>(owner);
    macros_ = std::make_unique<DUVorudMacroUI>(owner);
    events_ = std::make_unique<DUVorudEventUI>(owner);
    formulaEditor = formula_.get();
    macroEditor = macros_.get();
    eventEditor = events_.get();
    listing_ = std::make_unique<DUVorudListingUI>(owner);
    listing = listing_.get();
    activeGrid().updateColumns();
    visible = true;
    orderColumn = 0;
    selectPattern(0, true);
    image_ = std::make_unique<PatternImage>(e);
    image_->activeGrid = [this] { return &activeGrid(); };
    image_->levelsWritten = [this] { markDirty(true, -1); };
    toolbar_ = std::make_unique<PatternToolbar>(owner, *this);
    toolbar_->setVisible(true);
    toolbar = toolbar_.get();
    updateLayout(true);
}

DUVorudPatternEditorUI::~DUVorudPatternEditorUI() {
    // The history goes first (it unhooks itself from the process and the engine); the overlay
    // goes before the grids it draws.
    formulaEditor = macroEditor = eventEditor = listing = nullptr;
    listing_.reset();
    formula_.reset();
    macros_.reset();
    events_.reset();
    edit.undo = nullptr;
    undoPopup = nullptr;
    undo_.reset();
    channels = nullptr;
    channels_.reset();
    patternOptions = nullptr;
    options_.reset();
    infoBar = nullptr;
    gridX.infoBar = gridY.infoBar = nullptr;
    info_.reset();
    toolbar = nullptr;
    toolbar_.reset();
    // Its worker reads the grids' pattern through the engine: stopped and joined first.
    image_.reset();
    MutexLock hold(overlayLock, kWaitForever);
    overlay_.reset();
    backBuffer_.reset();
}

Module* DUVorudPatternEditorUI::song() { return engine_ ? engine_->module : nullptr; }

int DUVorudPatternEditorUI::shownPattern() {
    const Pattern* p = activeGrid().pattern;
    return p ? p->index : 0;
}

// ---- The shown pattern

void DUVorudPatternEditorUI::selectPattern(int n, bool force) {
    Module* m = song();
    Pattern* p = m ? m->pattern(n) : nullptr;
    if (!p) return;
    DUVorudPatternUI& grid = activeGrid();
    Pattern* current = grid.pattern;
    if (current == p && !force) return;
    // Playback reads the patterns and code writes them on the audio thread: the left pattern's
    // tracks and cells go only under the song's lock (a busy lock leaves them for another time),
    // and the undo history copies the shown one under it.
    // The lock is let go before the playback maps are rebuilt: their builds take the work
    // playlist's lock first.
    {
        MutexLock lock(*m, kReleaseLockMs);
        if (current && lock.taken()) current->trimEmptyTracks();
        // Both grids show the pattern, so that a layout switch never shows another one.
        for (DUVorudPatternUI* g : {static_cast<DUVorudPatternUI*>(&gridX), static_cast<DUVorudPatternUI*>(&gridY)}) {
            if (g->pattern != p || force) {
                g->pattern = p;
                g->overview = {};
                g->clearTextGrid(false);  // another pattern paints every character anew
            }
        }
        edit.setPattern(p);
    }
    // Another pattern: every channel's waveform and the piano tile's row colours are new.
    if (image_) {
        image_->markStale(-1);
        image_->resetImages();
    }
    int order = editor ? editor->currentOrder : -1;
    if (order < -1 || order >= kOrderEntries ||
        (order != -1 && m->orders[static_cast<std::size_t>(order)].pattern[std::clamp(orderColumn, 0, 63)] != n))
        order = -1;
    setCurrentOrder(order, force);
    grid.invalidate(-1, -1, Dirty::kValues);
    if (listing_) listing_->resetHighlights();
    markDirty(true, -1);
}

void DUVorudPatternEditorUI::setCurrentOrder(int order, bool force) {
    if (order == currentOrder_ && !force) return;
    currentOrder_ = order;
    if (engine_) {
        const TransportMode mode = engine_->transport().mode();
        if (mode != TransportMode::song && mode != TransportMode::pattern) {
            if (editor) editor->refreshPlaybackState(3, -1);
            else engine_->refreshPlaylists(3, -1, false);
        }
    }
    markDirty(true, -1);
}

void DUVorudPatternEditorUI::followPlayback() {
    if (!engine_ || !engine_->slots()) return;
    int playing = -1, row = -1;
    {
        // Block processing moves the slot under the song's lock (callers entering notes hold it).
        MutexLock lock(*engine_->module, 1000);
        if (!lock.taken()) return;
        const PlaybackSlot& slot = (*engine_->slots())[0];
        playing = slot.patternNumber();
        row = slot.rowIndex;
    }
    if (playing < 0 || row < 0) return;
    selectPattern(playing, false);
    shownRow = row;
    setCursor({-1, 0, static_cast<std::int16_t>(row), 0});
}

void DUVorudPatternEditorUI::songChanged() {
    selectPattern(0, true);
    edit.reset();
    refresh(true);
    if (undo_) undo_->reset();
}

bool DUVorudPatternEditorUI::isSongModified() {
    // Edits since the song was opened or saved, as the history records them.
    return undo_ && undo_->isSongModified();
}

// ---- Cursor, scroll and zoom

void DUVorudPatternEditorUI::setCursor(const Position& p) {
    activeGrid().setCursor(p);
    markDirty(true, -1);
}

void DUVorudPatternEditorUI::scrollTo(int channel, int row) {
    if (channel != -1) {
        scrollX = channel;
        (edit.horizontal ? edit.origin.firstY : edit.origin.firstX) = channel;
    }
    if (row != -1) {
        scrollY = row;
        (edit.horizontal ? edit.origin.firstX : edit.origin.firstY) = row;
    }
    activeGrid().invalidate(-1, -1, Dirty::kValues);
    markDirty(true, -1);
}

void DUVorudPatternEditorUI::zoomTo(int z) {
    zoom = z;
    markDirty(true, -1);
}

// ---- Layout

bool DUVorudPatternEditorUI::setRect(const Rect& r) {
    Rect next = r;
    if (next.height() <= 1) next.bottom = next.top + 2 * getStyle()->border + std::max(1, edit.metrics.rowHeight);
    const bool resized = next.width() != rect.width() || next.height() != rect.height();
    if (resized) invalidateCache();
    rect = next;
    updateLayout(true);
    return resized;
}

Rect DUVorudPatternEditorUI::gridArea(bool lessInfoBar) {
    const Style* s = getStyle();
    // Right of the row-number gutter; below the channel headers and above the status bar while
    // the interface shows.
    const Point inset = activeGrid().gridInsets(0, false);
    Rect a{inset.x, 0, rect.width(), rect.height()};
    if (edit.interfaceVisibility.value() == 1.0f) {
        a.top = inset.y;
        a.bottom -= 2 * s->border + s->fontSize;
    }
    if (lessInfoBar && shownChild(infoBar)) a.bottom -= infoBar->getRect().height();
    return a;
}

Rect DUVorudPatternEditorUI::gridFrame() {
    // The grid fits itself with its gutter and headers inside the frame, so it is laid out in the
    // frame above the status bar (and a docked information bar), not in the cell area alone.
    return {0, 0, rect.width(), std::max(0, gridArea(true).bottom)};
}

void DUVorudPatternEditorUI::updateLayout(bool force) {
    const int w = rect.width(), h = rect.height();
    // The grid fits the area left by the status bar and a docked information bar; the toolbar
    // spans the top and the information bar the bottom. The grid always keeps its scroll bar band
    // here (the second argument is that band, not a force).
    activeGrid().relayout(gridFrame(), true);
    // Without force the panel keeps its size (its rect is the frame's): nothing more to place.
    if (!force) return;
    if (toolbar && toolbar == toolbar_.get()) {
        // The toolbar spans the top down to the grid's cells (its switches sit in the header band).
        toolbar->setRect({0, 0, w, std::max(2, std::min(h, activeGrid().gridInsets(0, false).y))});
    } else if (toolbar) {
        Rect bar{0, 0, w, std::min(h, toolbar->getRect().height())};
        toolbar->setRect(bar);
    }
    if (infoBar) {
        // Docked above the status bar, across the window.
        const int bottom = gridArea(false).bottom;
        const int barHeight = info_ && infoBar == info_.get() ? info_->height : infoBar->getRect().height();
        infoBar->setRect({0, std::max(0, bottom - barHeight), w, bottom});
    }
    if (channels) channels->setRect(gridFrame());
    markDirty(true, -1);
}

void DUVorudPatternEditorUI::showInterface(bool show, bool animated) {
    // An annotation on the first row needs its line above the grid.
    if (const Pattern* p = activeGrid().pattern; p && p->annotationOnFirstRow() && edit.origin.firstY == -1)
        edit.origin.firstY = 0;
    activeGrid().relayout(gridFrame(), true);
    edit.animateInterface(show, animated);
    markDirty(true, -1);
}

void DUVorudPatternEditorUI::pushStyle() {
    if (!savedStyle_) savedStyle_ = std::make_unique<EditInfoState>();
    *savedStyle_ = static_cast<const EditInfoState&>(edit);
}

void DUVorudPatternEditorUI::popStyle() {
    if (!savedStyle_) return;
    static_cast<EditInfoState&>(edit) = *savedStyle_;
    savedStyle_.reset();
    refresh(false);
    edit.animateInterface(true, false);
}

void DUVorudPatternEditorUI::refresh(bool resetViews) {
    if (resetViews) activeGrid().clearTextGrid(true);
    // The piano images take the theme's colours: made anew at the next draw.
    if (resetViews && image_) image_->resetImages();
    updateLayout(true);
    activeGrid().updateColumns();
    activeGrid().invalidateAllTracks();
    if (channels) channels->setDirty(true);
    markDirty(true, -1);
}

void DUVorudPatternEditorUI::setLayout(int horizontal) {
    if (horizontal == edit.horizontal) return;
    std::swap(edit.origin.firstX, edit.origin.firstY);
    edit.horizontal = static_cast<std::uint8_t>(horizontal);
    if (horizontal == 1) edit.origin.firstX = std::max(0, edit.origin.firstX);
    DUVorudPatternUI& grid = activeGrid();
    grid.invalidate(-1, -1, Dirty::kValues);
    grid.clearTextGrid(true);
    grid.updateColumns();
}

void DUVorudPatternEditorUI::toggleLayout() {
    setLayout(edit.horizontal == 1 ? 0 : 1);
    refresh(true);  // marks the panel dirty
}

// ---- Dirty tracking

void DUVorudPatternEditorUI::markDirty(bool set, int channel) {
    if (set) {
        if (shownChild(infoBar)) infoBar->setDirty(true);
        // An edit may change the formulas the open listing shows.
        if (listing_ && listing_->isVisible()) listing_->setDirty(true);
        if (channel != -1) activeGrid().invalidate(channel, -1, Dirty::kRow);
        // An edited channel sounds different: its waveform is rendered again.
        if (image_ && channel >= 0) image_->markStale(channel);
    }
    setDirty(set);
}

void DUVorudPatternEditorUI::markDirtyRegion(bool set, const Position& first, const Position& last) {
    if (set) {
        const int c0 = std::clamp<int>(std::min(first.track, last.track), 0, DUVorudPatternUI::kChannels - 1);
        const int c1 = std::clamp<int>(std::max(first.track, last.track), 0, DUVorudPatternUI::kChannels - 1);
        const int r0 = std::clamp<int>(std::min(first.row, last.row), 0, kGridRows - 1);
        const int r1 = std::clamp<int>(std::max(first.row, last.row), 0, kGridRows - 1);
        DUVorudPatternUI& grid = activeGrid();
        for (int c = c0; c <= c1; ++c)
            for (int r = r0; r <= r1; ++r) grid.invalidate(c, r, Dirty::kValues);
    }
    markDirty(set, -1);
}

bool DUVorudPatternEditorUI::isDirty() {
    return dirty || (toolbar && toolbar->isDirty()) || (shownChild(channels) && channels->isDirty()) ||
           (shownChild(infoBar) && infoBar->isDirty());
}

bool DUVorudPatternEditorUI::isAnimating() {
    return animationRunning(edit.interfaceVisibility) || animationRunning(edit.zoom) ||
           animationRunning(edit.scroll.curveX) || animationRunning(edit.scroll.curveY) ||
           animationRunning(edit.origin.curveX) || animationRunning(edit.origin.curveY) ||
           (toolbar && toolbar->isAnimating()) || (shownChild(channels) && channels->isAnimating()) ||
           (shownChild(patternOptions) && patternOptions->isAnimating());
}

bool DUVorudPatternEditorUI::isActive() {
    const DUVorudPatternUI& grid = activeGrid();
    if (grid.inlineEditor.shown || grid.editingAnnotation) return true;
    for (Control* c : {undoPopup, formulaEditor, macroEditor, eventEditor, listing, channels, patternOptions})
        if (active(c)) return true;
    return false;
}

void DUVorudPatternEditorUI::setBaseOctave(int octave) {
    if (octave < 0 || octave > 9 || octave == baseOctave) return;
    baseOctave = octave;
    markDirty(true, -1);
}

// ---- Panel modes

void DUVorudPatternEditorUI::setStyle(int mode) {
    const int old = style();
    if (mode == old) return;
    auto close = [](Control* c) {
        if (!c) return;
        c->setVisible(false);
        c->setActive(false);
    };
    switch (old) {
        case PanelMode::kPatternOptions:
            close(patternOptions);
            break;
        case PanelMode::kUndoPopup:
            close(undoPopup);
            break;
        case PanelMode::kFormulaEditor:
            close(formulaEditor);
            break;
        case PanelMode::kMacroEditor:
            close(macroEditor);
            break;
        case PanelMode::kEventEditor:
            close(eventEditor);
            break;
        case PanelMode::kChannelPanel:
            if (channels) channels->setActive(false);
            break;
        default:
            break;
    }
    DUVorudUI::setStyle(mode);
    markDirty(true, -1);
    auto open = [](Control* c) {
        if (!c) return;
        c->setVisible(true);
        c->setActive(true);
    };
    switch (mode) {
        case PanelMode::kPatternOptions:
            open(patternOptions);
            break;
        case PanelMode::kUndoPopup:
            if (undoPopup) {
                // Next to the grid cursor: one character right of it and one row below its top.
                const Rect g = gridArea(true);
                const int x = g.left + edit.widthBetween(edit.cursor, -1) + edit.metrics.charWidth;
                const int y = g.top + edit.verticalOffset(edit.cursor, -1) + edit.metrics.rowHeight;
                const Rect r = undoPopup->getRect();
                undoPopup->setRect({x, y, x + r.width(), y + r.height()});
                open(undoPopup);
            }
            break;
        case PanelMode::kFormulaEditor:
            open(formulaEditor);
            break;
        case PanelMode::kMacroEditor:
            open(macroEditor);
            break;
        case PanelMode::kEventEditor:
            open(eventEditor);
            break;
        case PanelMode::kChannelPanel:
            if (channels) channels->setVisible(true);
            break;
        default:
            break;
    }
}

// ---- Drawing

void DUVorudPatternEditorUI::draw(IDrawContext* target) {
    const int w = std::max(1, rect.width()), h = std::max(1, rect.height());
    Size& shared = sharedBackBufferSize();
    if (w > shared.width || h > shared.height) {
        // Large frames take the large buffer once; a frame beyond even that is covered whole.
        shared = {std::max({3840, w, shared.width}), std::max({2160, h, shared.height})};
    }
    if (!backBuffer_ || backBuffer_->getWidth() != shared.width || backBuffer_->getHeight() != shared.height) {
        MutexLock hold(overlayLock, kWaitForever);
        backBuffer_ = std::make_unique<D2DDrawContext>(shared.width, shared.height, themeColours[0], 5);
        overlay_ = std::make_unique<D2DDrawContext>(shared.width, shared.height, 0, 5);
        setDirty(true);
    }
    if (isAnimating() && activeGrid().stepAnimations()) setDirty(true);
    if (isDirty()) {
        Module* m = song();
        // Code on the audio thread writes cells while the song plays: the song is read under its
        // lock, waited for briefly; without it the old picture stays and the panel stays dirty.
        MutexLock lock(m ? static_cast<Mutex&>(*m) : overlayLock, m ? kDrawLockMs : 0);
        if (!m || lock.taken()) {
            markDirty(false, -1);
            if (backBuffer_->beginDraw()) {
                drawGridArea(backBuffer_.get());
                backBuffer_->endDraw();
            }
            MutexLock hold(overlayLock, kWaitForever);
            if (overlay_->beginDraw()) {
                overlay_->clear(0);
                drawOverlayLayer(overlay_.get());
                overlay_->endDraw();
            }
            ++redraws;
        } else {
            ++keptFrames;
        }
    } else {
        ++keptFrames;
    }
    if (target) backBuffer_->drawToAt(target, {0, 0, w, h}, {0, 0});
}

D2DDrawContext* DUVorudPatternEditorUI::presentBackBuffer(int width, int height) {
    if (width != rect.width() || height != rect.height()) setRect({0, 0, width, height});
    draw(nullptr);
    return backBuffer_.get();
}

std::string DUVorudPatternEditorUI::songName() {
    Module* m = song();
    // Tracker modules bring a title; a song archive's document carries none, so its file names it.
    if (m && m->title[0]) return std::string(m->title, strnlen(m->title, sizeof m->title));
    if (!engine_) return {};
    const std::string& path = engine_->songPath;
    return path.substr(path.rfind('/') + 1);
}

void DUVorudPatternEditorUI::drawGridArea(IDrawContext* ctx) {
    DUVorudPatternUI& grid = activeGrid();
    // Row backgrounds come from the overview, rebuilt when the pattern or its highlights changed.
    grid.updateOverview(grid.pattern != overviewPattern_);
    overviewPattern_ = grid.pattern;
    grid.renderText();
    const Rect area{0, 0, rect.width(), rect.height()};
    ctx->setFillColour(themeColours[0]);
    ctx->fillRect(area);
    grid.drawGrid(ctx, gridFrame());
    if (viewMode_ != 0 && image_) {
        const Rect frame = gridFrame();
        const Point inset = grid.paintInsets();
        image_->draw(ctx, grid, {frame.left + inset.x, frame.top + inset.y, frame.right, frame.bottom});
    }
    if (pianoScore.header.active()) {
        const Rect frame = gridFrame();
        const Point inset = grid.paintInsets();
        pianoScore.draw(ctx, edit, {frame.left + inset.x, frame.top + inset.y, frame.right, frame.bottom}, engine_,
                        Readouts::lightTheme());
    }
    const bool coveredByPanel = shownChild(channels) || shownChild(patternOptions);
    if (edit.interfaceVisibility.value() != 0.0f && !coveredByPanel) {
        drawRowGutter(ctx);
        if (toolbar_ && toolbar == toolbar_.get()) toolbar_->draw(ctx, toolbarMask());
    }
    Global* services = engine_ ? engine_->services() : nullptr;
    if (!(services && services->concert)) Readouts::drawStatusBar(ctx, statusBar());
}

int DUVorudPatternEditorUI::toolbarMask() {
    Global* services = engine_ ? engine_->services() : nullptr;
    if (services && services->concert) return PatternToolbar::kConcert;
    return engine_ && engine_->transport().mode() >= TransportMode::song ? PatternToolbar::kWhilePlaying
                                                                         : PatternToolbar::kAll;
}

Readouts::StatusBar DUVorudPatternEditorUI::statusBar() {
    const Style* s = getStyle();
    const Style* standard = Control::defaultStyle();
    Readouts::StatusBar bar;
    Rect window{0, 0, rect.width(), rect.height()};
    if (editor && editor->mainFrame && editor->mainFrame->getClientFrame()) {
        const Rect r = editor->mainFrame->getClientFrame()->getWindowRect();
        if (r.width() > 0 && r.height() > 0) window = r;
    }
    bar.width = window.width();
    bar.height = window.height();
    bar.barHeight = 2 * standard->border + standard->fontSize;
    bar.caption = s->captionHeight;
    bar.border = s->border;
    bar.fontSize = s->fontSize;
    bar.infoBarOpen = shownChild(infoBar);
    bar.viewMode = viewMode_;
    // The editor's text, whole: the bar cuts its own copy at the first line break.
    bar.status = editor && !editor->statusText().empty() ? editor->statusText() : statusText;
    if (bar.status.empty()) bar.status = songName();
    bar.showLoad = !engine_ || engine_->transport().mode() != TransportMode::idle;
    bar.load = engine_ ? engine_->audioProfiler().load() : 0.0;
    return bar;
}

void DUVorudPatternEditorUI::drawRowGutter(IDrawContext* ctx) {
    DUVorudPatternUI& grid = activeGrid();
    const GridMetrics& m = edit.metrics;
    if (m.rowHeight <= 0) return;
    const Point inset = grid.gridInsets(3, false);
    const int rows = grid.pattern ? grid.pattern->rowCount() : 0;
    const int B = getStyle()->border;
    Global* services = engine_ ? engine_->services() : nullptr;
    const bool concert = services && services->concert;
    if (edit.horizontal == 1) {
        const int w = 4 * m.charWidth;
        rowNumbers_.prepareHorizontal(w, m.margin, m.rowHeight);
        const int first = std::max(0, edit.origin.firstX), count = edit.visibleX;
        const int top = inset.y - 2 * m.margin - m.rowHeight, left = inset.x;
        ctx->setFillColour(themeColours[8]);
        ctx->fillRect({left, top + m.margin, rect.width(), top + 2 * m.margin + m.rowHeight});
        const int right = std::min(rect.width(), left + w * std::max(0, std::min(rows - first, count + 1)));
        if (right > left)
            rowNumbers_.plain()->drawToAt(ctx, {left, top + m.margin, right, top + 2 * m.margin + m.rowHeight},
                                          {w * first, 0});
        return;
    }
    rowNumbers_.prepareVertical(m.charWidth, m.gap, m.rowHeight, grid.overview.rowKinds.data(), concert);
    const int w = 3 * (m.charWidth + m.gap), x0 = 2 * m.margin;
    const int first = edit.origin.firstY, count = edit.visibleY;
    const int top = inset.y;
    ctx->setFillColour(concert ? 0x000000FF : themeColours[9]);
    ctx->fillRect({0, top, B + x0 + w, std::min(rect.height(), top + m.rowHeight * (count + 1))});
    // Row -1 (the annotation line above the first row) shows no number.
    const int shownFirst = std::max(0, first);
    const int y = top + m.rowHeight * (shownFirst - first);
    const int numbers = std::max(0, std::min(rows - shownFirst, count + 1 - (shownFirst - first)));
    if (numbers > 0)
        rowNumbers_.plain()->drawToAt(ctx, {x0, y, x0 + w, y + m.rowHeight * numbers}, {0, m.rowHeight * shownFirst});
    // The rows playback is on, from the highlighted image.
    if (!engine_ || !engine_->slots() || engine_->transport().mode() < TransportMode::rowAudition) return;
    for (int slot = 0; slot < 64; ++slot) {
        const PlaybackSlot& s = (*engine_->slots())[static_cast<std::size_t>(slot)];
        if (s.state != SlotState::playing) continue;
        if (s.module && s.module != engine_->module) continue;
        if (grid.pattern && s.patternNumber() != grid.pattern->index) continue;
        const int row = s.rowIndex;
        if (row < 0 || row >= rows || row < shownFirst || row > first + count) continue;
        const int ry = top + m.rowHeight * (row - first);
        rowNumbers_.highlighted()->drawToAt(ctx, {x0, ry, x0 + w, ry + m.rowHeight}, {0, m.rowHeight * row});
    }
}

void DUVorudPatternEditorUI::drawPlayLines(IDrawContext* ctx) {
    if (!engine_ || !engine_->slots() || engine_->transport().mode() < TransportMode::rowAudition) return;
    DUVorudPatternUI& grid = activeGrid();
    const GridMetrics& m = edit.metrics;
    const Point inset = grid.gridInsets(3, false);
    const int rows = grid.pattern ? grid.pattern->rowCount() : 0;
    const int lineWidth = std::max(1, 2 * getStyle()->fontSize / 16);
    ctx->setLineWidth(lineWidth);
    for (int slot = 0; slot < 64; ++slot) {
        const PlaybackSlot& s = (*engine_->slots())[static_cast<std::size_t>(slot)];
        if (s.state != SlotState::playing) continue;
        if (s.module && s.module != engine_->module) continue;
        if (grid.pattern && s.patternNumber() != grid.pattern->index) continue;
        const int row = s.rowIndex;
        if (row < 0 || row >= rows) continue;
        // The part of the row played, as ticks of the row's speed (a speed of 0 draws at the top).
        const double speed = std::isfinite(s.speed) && s.speed > 0.0 ? s.speed : 0.0;
        const double part =
            speed > 0.0 && std::isfinite(s.tickPosition) ? std::clamp(s.tickPosition / speed, 0.0, 1.0) : 0.0;
        if (edit.horizontal == 1) {
            const int u = 4 * m.charWidth;
            const int x =
                inset.x + u * (row - std::max(0, edit.origin.firstX)) + lineWidth / 2 + static_cast<int>(u * part);
            if (x < inset.x) continue;
            ctx->setFrameColour(themeColours[11]);
            ctx->moveTo({x, inset.y});
            ctx->lineTo({x, rect.height()});
        } else {
            const int y = inset.y + m.rowHeight * (row - edit.origin.firstY) + static_cast<int>(m.rowHeight * part);
            if (y < inset.y) continue;
            const int firstChannel = std::clamp<int>(s.range.firstChannel, 0, 63);
            const int lastChannel = std::clamp<int>(s.range.lastChannel, firstChannel, 63);
            if (lastChannel < edit.origin.firstX) continue;
            const int left = firstChannel == 0
                                 ? 2 * m.margin
                                 : inset.x + edit.widthBetween({static_cast<std::int16_t>(firstChannel), 0, 0, 0}, -1);
            const int right = std::min(
                rect.width(), inset.x + edit.widthBetween({static_cast<std::int16_t>(lastChannel + 1), 0, 0, 0}, -1));
            ctx->setFrameColour(0xFFFFFFFF);
            ctx->moveTo({left, y});
            ctx->lineTo({right, y});
        }
    }
    ctx->setLineWidth(1);
}

void DUVorudPatternEditorUI::drawOverlayLayer(IDrawContext* ctx) {
    const float shown = edit.interfaceVisibility.value();
    overlayDrawn_ = false;
    DUVorudPatternUI& grid = activeGrid();
    if (shown != 0.0f && edit.cursorShown && !shownChild(channels) && grid.isCursorVisible()) {
        Point at;
        grid.drawCellCursor(at, ctx, edit.cursor, themeColours[11]);
        overlayDrawn_ = true;
    }
    if (shown != 0.0f && toolbar && toolbar != toolbar_.get()) {
        toolbar->draw(ctx);
        overlayDrawn_ = true;
    }
    // The listing lies over the grid area and lists the active grid's pattern.
    listing_->bindGrid(&grid);
    listing_->setRect(gridArea(true));
    if (shown != 0.0f && engine_ && engine_->transport().mode() >= TransportMode::rowAudition) {
        drawPlayLines(ctx);
        overlayDrawn_ = true;
    }
    // The first open popup draws and sets the mode; with none the mode is 0.
    if (!animationRunning(edit.interfaceVisibility) && !animationRunning(edit.zoom)) {
        const std::pair<Control*, int> popups[] = {
            {formulaEditor, PanelMode::kFormulaEditor}, {macroEditor, PanelMode::kMacroEditor},
            {eventEditor, PanelMode::kEventEditor},     {listing, PanelMode::kListing},
            {undoPopup, PanelMode::kUndoPopup},         {patternOptions, PanelMode::kPatternOptions}};
        int mode = PanelMode::kNone;
        for (const auto& [popup, m] : popups) {
            if (!shownChild(popup)) continue;
            popup->draw(ctx);
            overlayDrawn_ = true;
            mode = m;
            break;
        }
        if (style() != PanelMode::kChannelPanel || !shownChild(channels)) styleValue = mode;
    }
    if (shown == 0.0f) return;
    if (shownChild(channels)) {
        channels->draw(ctx);
        styleValue = PanelMode::kChannelPanel;
        overlayDrawn_ = true;
    }
    if (shownChild(infoBar)) {
        infoBar->draw(ctx);
        overlayDrawn_ = true;
    }
}

D2DDrawContext* DUVorudPatternEditorUI::overlayPicture() { return overlayDrawn_ ? overlay_.get() : nullptr; }

void DUVorudPatternEditorUI::drawOverlay(IDrawContext* target) {
    if (!overlay_ || !overlayDrawn_ || !target) return;
    const float alpha = overlayAlpha();
    const Rect area{0, 0, rect.width(), rect.height()};
    if (alpha < 1.0f) overlay_->drawToBlended(target, static_cast<std::uint8_t>(alpha * 255.0f), area, {0, 0});
    else overlay_->drawToAt(target, area, {0, 0});
}

float DUVorudPatternEditorUI::overlayAlpha() {
    const float shown = edit.interfaceVisibility.value();
    return shown > 0.0f && shown < 1.0f ? shown : 1.0f;
}

// ---- Keys

bool DUVorudPatternEditorUI::keyToCommand(KeyCode& k) {
    // Shifted characters in the effect column are the letters themselves: the key is looked up
    // (and goes on to the grid) without its character code and Shift.
    if (cursorFieldMask(edit) == 64 && k.character >= 32 && (k.modifiers & KeyModifier::kShift)) {
        k.character = 0;
        k.modifiers = static_cast<std::uint8_t>(k.modifiers & ~KeyModifier::kShift);
    }
    const int id = editor ? editor->commandForKey(k, "PatternEditor") : 0;
    return id > 0 && doCommand(id);
}

void DUVorudPatternEditorUI::routeToGrid(const KeyCode& key) {
    // The grid's key entry takes what no command took: notes and values, the grid's commands and
    // the cursor keys.
    gridKeys.push_back(key);
    activeGrid().noteEntry(key);
}

Control::Value DUVorudPatternEditorUI::onKey(const KeyCode& key) {
    DUVorudPatternUI& grid = activeGrid();
    if (active(listing)) {
        listing->onKey(key);
        return Value::integer(0);
    }
    if (grid.inlineEditor.shown || grid.editingAnnotation) {
        routeToGrid(key);
    } else if (active(undoPopup)) {
        const Value picked = undoPopup->onKey(key);
        if (picked.handled() && picked.isInteger() && picked.asInt() == 1) {
            // A checkpoint was picked: the restore takes the song's lock itself (a busy lock
            // restores nothing) and rebuilds the playback maps; the shown pattern follows it.
            if (restoreUndoPick && restoreUndoPick()) selectPattern(shownPattern(), true);
        }
    } else if (active(patternOptions)) {
        if (handled(patternOptions->onKey(key))) selectPattern(shownPattern(), true);
    } else if (active(channels) && handled(channels->onKey(key))) {
        grid.invalidate(-1, -1, Dirty::kValues);
        if (!channels->isActive() && editor) editor->focusPatternEditor(false);
    } else if (active(formulaEditor)) {
        const Value answer = formulaEditor->onKey(key);
        if (!handled(answer)) return Value::integer(0);
        finishFormulaKey(key, answer);
    } else if (active(macroEditor) || active(eventEditor)) {
        Control* c = active(macroEditor) ? macroEditor : eventEditor;
        if (!handled(c->onKey(key))) return Value::integer(0);
    } else if (KeyCode k = key; !keyToCommand(k)) {
        if (k.virtualKey == kVkMenu) {
            // The cell menu at the cursor: one character right of it, one row below its top.
            const Point inset = activeGrid().gridInsets(0, false);
            const int x = inset.x + edit.widthBetween(edit.cursor, -1) + edit.metrics.charWidth;
            const int y = inset.y + edit.verticalOffset(edit.cursor, -1) + edit.metrics.rowHeight;
            lastMenu = 2;
            if (editor) editor->cellMenu({x, y}, this);
        } else {
            routeToGrid(k);
        }
    }
    markDirty(true, -1);
    return Value::integer(0);
}

// ---- Mouse and wheel

Control::Value DUVorudPatternEditorUI::onMouse(Point p, int flags) {
    DUVorudPatternUI& grid = activeGrid();
    const Style* s = getStyle();
    const Selection& sel = edit.selection;
    if (grid.inlineEditor.shown || grid.editingAnnotation || sel.gesture == Selection::kMouseGesture || sel.grabbed()) {
        routeMouseToGrid(p, flags, false);
        if ((flags & (kLeftButton | kPress)) == (kLeftButton | kPress)) markDirty(true, -1);
        return Value::integer(0);
    }
    if (toolbar && toolbar->isVisible() && handled(toolbar->onMouse(p, flags))) {
        markDirty(true, -1);
        return Value::integer(0);
    }
    if ((flags & kPress) && p.y > rect.height() - 2 * s->border - s->fontSize) {
        // The status bar: the information bar's switch, then the pattern images' one.
        const int b = s->captionHeight + 2 * s->border + s->fontSize;
        if (p.x <= b) {
            if (infoBar) {
                infoBar->setVisible(!infoBar->isVisible());
                updateLayout(true);
            }
        } else if (p.x <= 2 * b) {
            doCommand(kPatternImages);
        }
        markDirty(true, -1);
        return Value::integer(0);
    }
    if (active(patternOptions)) {
        if (handled(patternOptions->onMouse(p, flags))) selectPattern(shownPattern(), true);
        markDirty(true, -1);
        return Value::integer(0);
    }
    if (active(listing)) {
        listing->onMouse(p, flags);
        return Value::integer(0);
    }
    for (Control* c : {formulaEditor, macroEditor, eventEditor}) {
        if (active(c) || shownChild(c)) {
            c->onMouse(p, flags);
            return Value::integer(0);
        }
    }
    if (active(undoPopup)) return Value::integer(0);
    if ((active(infoBar) || (info_ && infoBar == info_.get() && shownChild(infoBar))) && infoBar->hitTest(p, 0)) {
        // The cell inspector takes clicks in the bar.
        infoBar->onMouse(p, flags);
        activeGrid().invalidate(-1, -1, Dirty::kValues);
        markDirty(true, -1);
        return Value::integer(0);
    }
    if (active(channels)) {
        if (handled(channels->onMouse(p, flags)) && channels->isDirty()) {
            grid.invalidate(-1, -1, Dirty::kValues);
            markDirty(true, -1);
        }
        return Value::integer(0);
    }
    if (editor && editor->focusedView && editor->focusedView != this) return Value::integer(0);
    const Rect a = gridArea(false);
    // The vertical layout's area takes in the row-number gutter: a press there selects rows.
    const int left = edit.horizontal == 1 ? a.left : 0;
    if (p.x >= left && p.x <= a.right && p.y >= a.top && p.y <= a.bottom) {
        const bool busy = sel.gesture == Selection::kMouseGesture || sel.grabbed();
        routeMouseToGrid(p, flags, true);
        if ((flags & kRightButton) && (flags & kPress)) {
            const bool allChannels = sel.active() && sel.lastTrack - sel.firstTrack == 63;
            if (allChannels && p.x < a.left) {
                lastMenu = 1;
                if (editor && editor->mainFrame) {
                    // The row gutter's menu: the commands of whole song rows and the pattern.
                    VSTMenu menu({p.x, p.y, p.x, p.y});
                    static const int ids[] = {kInsertInSong, kDeleteFromSong, kPatternOptions};
                    for (int id : ids) menu.addItem(editor->commandMenuText(id, "PatternEditor").c_str(), 0, id);
                    const int chosen = editor->mainFrame->popupMenu(menu);
                    if (chosen >= 0 && chosen < 3) doCommand(ids[chosen]);
                }
            } else if (!busy && sel.gesture != Selection::kMouseGesture) {
                lastMenu = 2;
                if (editor) editor->cellMenu(p, this);
            }
        }
        markDirty(true, -1);
    }
    return Value::integer(0);
}

void DUVorudPatternEditorUI::routeMouseToGrid(Point p, int flags, bool fromCellArea) {
    // The grid's mouse handling (selecting, moving and copying blocks) takes the point relative
    // to the cells' top-left corner (the gutter left of it negative), as its hit tests count rows
    // and channels from there: from the cell area, and while a selection is set or held; an
    // inline editor's own events come as they are.
    const Selection& sel = edit.selection;
    const bool relative = fromCellArea || sel.gesture == Selection::kMouseGesture || sel.grabbed();
    const Rect cells = gridArea(false);
    const Point at = relative ? Point{p.x - cells.left, p.y - cells.top} : p;
    if (flags) gridMouse.push_back({at, flags});
    activeGrid().dragSelection(at, flags);
}

Control::Value DUVorudPatternEditorUI::onScroll(Point p, float distance, float across) {
    if (active(listing)) {
        listing->onWheel(p, distance);
    } else if (active(formulaEditor) && handled(formulaEditor->onWheel(p, distance))) {
    } else if (active(macroEditor) && handled(macroEditor->onWheel(p, distance))) {
    } else if (shownChild(patternOptions)) {
        patternOptions->onWheel(p, distance);
    } else if (shownChild(channels)) {
        if (handled(channels->onWheel(p, distance)) && channels->isDirty()) {
            activeGrid().invalidate(-1, -1, Dirty::kValues);
            markDirty(true, -1);
        }
        return Value::integer(0);
    } else {
        gridWheels.push_back({distance, across});
        activeGrid().onWheel(static_cast<float>(p.x), distance, across);
    }
    markDirty(true, -1);
    return Value::integer(0);
}

// ---- Commands

void DUVorudPatternEditorUI::toggleLog() {
    // The size and showing before the first use, for the process's life.
    static int savedLogSize = -1;
    static bool savedLogShown = false;
    DUVorudInfoUI* bar = info_ && infoBar == info_.get() ? info_.get() : nullptr;
    if (!bar) return;
    const bool shown = bar->isShownSteady();
    if (savedLogSize < 0) {
        savedLogSize = bar->sizeMode;
        savedLogShown = shown;
    }
    if (shown && bar->sizeMode == 3) {
        if (!savedLogShown) bar->show(false, false);
        bar->setSize(savedLogSize);
    } else if (shown) {
        savedLogShown = true;
        savedLogSize = bar->setSize(3);
    } else {
        bar->show(true, false);
        savedLogShown = false;
        savedLogSize = bar->setSize(3);
    }
    refresh(false);
}

void DUVorudPatternEditorUI::applyPendingOptions() {
    const Pattern* from = edit.pendingOptions;
    Pattern* to = activeGrid().pattern;
    Module* m = song();
    if (!from || !to || !m) return;
    to->minorStep = from->minorStep;
    to->majorStep = from->majorStep;
    to->anacrusis = from->anacrusis;
    bool resized = false;
    {
        MutexLock lock(*m, kReleaseLockMs);
        if (lock.taken()) {
            to->setRowCount(from->rowCount());
            resized = true;
        }
    }
    if (resized) selectPattern(to->index, true);  // rebuilds the playback maps after the lock
    if (edit.undo) edit.undo->checkpoint(m->pattern(to->index), "Apply Pattern Options");
    activeGrid().invalidate(-1, -1, Dirty::kValues);
    markDirty(true, -1);
}

bool DUVorudPatternEditorUI::doCommand(int id) {
    switch (id) {
        case kChannels:
            // The mode is set directly: the popup of the previous mode stays open.
            styleValue = (styleValue & ~0xFF) | PanelMode::kChannelPanel;
            if (channels) channels->setVisible(true);
            markDirty(true, -1);
            return true;
        case kPatternOptions:
            if (options_ && patternOptions == options_.get() && activeGrid().pattern) {
                const Rect g = gridArea(true);
                options_->loadFrom(activeGrid().pattern, {g.left, g.top, g.right, g.bottom});
            }
            setStyle(PanelMode::kPatternOptions);
            return true;
        case kPatternOptionsApply:
            applyPendingOptions();
            return true;
        case kToggleInfoBar:
        case kShowInfoBar:
        case kHideInfoBar:
            if (infoBar) {
                const bool show = id == kShowInfoBar || (id == kToggleInfoBar && !infoBar->isVisible());
                if (info_ && infoBar == info_.get()) info_->show(show, false);
                else infoBar->setVisible(show);
                refresh(false);
            }
            return true;
        case kToggleLog:
            toggleLog();
            return true;
        case kToggleLayout:
            toggleLayout();
            return true;
        case kVerticalMode:
            if (edit.horizontal == 1) toggleLayout();
            return true;
        case kHorizontalMode:
            if (edit.horizontal == 0) toggleLayout();
            return true;
        case kPlayPattern:
            if (editor) editor->playFrom(-1, 0);
            return true;
        case kPlayPatternFromCursor:
            if (engine_ && engine_->transport().mode() == TransportMode::pattern) {
                if (editor) editor->doCommand(kStopCommand);
            } else if (editor) {
                editor->playFrom(-1, -1);
            }
            return true;
        case kInstrumentMenu:
            if (toolbar_) toolbar_->pickInstrument();
            markDirty(true, -1);
            return true;
        case kBaseOctaveMenu:
            if (toolbar_ && editor && editor->mainFrame) {
                PatternToolbar& bar = *toolbar_;
                bar.octaveMenu.setValue(editor->baseOctave);
                bar.octaveMenu.getDropList().selectId(editor->baseOctave);
                // A dismissed menu answers -1, which leaves the octave alone.
                if (bar.octaveMenu.popup(editor->mainFrame, 0) != -1) {
                    TreeNodeT* chosen = bar.octaveMenu.getDropList().getSelected();
                    if (chosen && chosen != bar.octaveMenu.getDropList().getRoot())
                        DUVorudUI::setBaseOctave(chosen->effectiveId());
                }
            }
            markDirty(true, -1);
            return true;
        case kPatternImages: {
            const Position& k = edit.cursor;
            if (k.track >= 0 && k.track < kGridChannels &&
                edit.columns[k.track].kindOf(std::max<int>(0, k.column)) == ColumnKind::kInstrument)
                return false;
            setViewMode((viewMode_ + 1) % 3);
            markDirty(true, -1);
            return true;
        }
        case kShowPattern:
        case kShowWaveforms:
        case kShowPianoRoll: {
            const int mode = id == kShowPattern ? 0 : id == kShowWaveforms ? 1 : 2;
            if (mode == viewMode_) return true;
            setViewMode(mode);
            refresh(true);
            markDirty(true, -1);
            return true;
        }
        case DUVorudUndoUI::kUndo:
        case DUVorudUndoUI::kRedo:
        case DUVorudUndoUI::kUndoCheckpoint:
        case DUVorudUndoUI::kCommandHistory:
            if (!undo_) return false;
            undo_->undoCommand(id);
            // The grid finds the restored values at its next render.
            activeGrid().invalidate(-1, -1, Dirty::kValues);
            markDirty(true, -1);
            return true;
        default:
            if (editorCommand(id)) return true;
            // The grid's own commands ("PatternEditor.Pattern") run on the active grid at the
            // cursor; the commands of other panels answer when those panels exist.
            if (!activeGrid().commandAtCursor(id)) return false;
            markDirty(true, -1);
            return true;
    }
}

// ---- What the toolbar asks of the panel

void DUVorudPatternEditorUI::openCellMenu(Point p) {
    lastMenu = 2;
    if (editor) editor->cellMenu(p, this);
}

bool DUVorudPatternEditorUI::panelShown(int which) {
    if (which == PanelMode::kPatternOptions) return shownChild(patternOptions);
    if (which == PanelMode::kChannelPanel) return shownChild(channels);
    return false;
}

void DUVorudPatternEditorUI::switchPanel(int which) { setStyle(which); }

void DUVorudPatternEditorUI::switchLayout() {
    toggleLayout();
    markDirty(true, -1);
}

void DUVorudPatternEditorUI::switchTheme() {
    setColourScheme(!Readouts::lightTheme());
    rowNumbers_ = {};
    refresh(true);
}

void DUVorudPatternEditorUI::relayoutGrid() {
    activeGrid().invalidate(-1, -1, Dirty::kValues);
    activeGrid().relayout(gridFrame(), true);
    markDirty(true, -1);
}

bool DUVorudPatternEditorUI::setViewMode(int mode) {
    if (mode != viewMode_) {
        // The rings hold the old view's history: the new view starts from nothing.
        if (image_) image_->setMode(mode);
        viewMode_ = mode;
    }
    // The piano roll draws its own cursor.
    edit.cursorShown = mode != 2;
    // While stopped the timer renders what changed; playback writes the rings itself.
    if (image_ && mode != 0 && !image_->isRunning()) image_->start(PatternImage::kRefreshMs);
    else if (image_ && mode == 0) image_->stop();
    return mode != 0;
}

void DUVorudPatternEditorUI::channelMenu(Point p) {
    lastMenu = 3;
    if (!editor || !editor->mainFrame) return;
    DUVorudDropList list(editor->mainFrame, {p.x, p.y, p.x + 1, p.y + 1}, this);
    editor->fillChannelMenu(list);
    if (list.openPopup(editor->mainFrame) == -1) return;
    TreeNodeT* chosen = list.getSelected();
    if (!chosen || chosen == list.getRoot() || chosen->id <= 0) return;
    const int id = chosen->id;
    // Channel Settings opens its panel on the second run (the first puts the cursor's channel in).
    const int runs = id == 39 ? 2 : 1;
    for (int i = 0; i < runs; ++i)
        if (!doCommand(id)) editor->doContextCommand(id, "PatternEditor");
    markDirty(true, -1);
}

}  // namespace TQ
