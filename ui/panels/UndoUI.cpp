/*
 * Owns the undo history and shows it as a scrolling popup list with one selected entry. The
 * constructor registers the history with the global services and the engine, and the destructor
 * withdraws it. Keys move the selection, restoreSelected takes the song to the selected entry, and
 * undoCommand serves undo, redo, checkpoint and showing the list. After a move through the history
 * the selection is shifted by the amount the move reports and clamped, so both ways keep it inside
 * the list.
 */
#include "ui/panels/UndoUI.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/support/MessageSink.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>
#include <cstdio>

namespace TQ {

namespace {

// The popup's size at 96 dpi, and the lines it lists before scrolling.
constexpr int kWidth = 360;
constexpr int kShownLines = 20;

}  // namespace

DUVorudUndoUI::DUVorudUndoUI(DUVorudEditor* owner, Module* model, Engine* player)
    : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner, DUVorudClass::kUndoHistory, nullptr),
      history(model),
      song_(model),
      engine_(player) {
    fitSize();
    if (Global* services = Global::instance()) services->undo = &history;
    if (engine_) engine_->setUndoHistory(&history);
    reset();
}

DUVorudUndoUI::~DUVorudUndoUI() {
    // Cleared only while it still points at this history: another one registered since must stay.
    if (Global* services = Global::instance(); services && services->undo == &history) services->undo = nullptr;
    if (engine_) engine_->dropUndoHistory(&history);
}

void DUVorudUndoUI::reset() {
    setVisible(false);
    selectedEntry = 0;
    history.clear();
    // With a song, the emptied history at once gets a checkpoint of pattern 0 as the state to
    // return to.
    if (song_) history.checkpoint(song_->patterns[0].get(), "Original version.");
}

void DUVorudUndoUI::fitSize() {
    const Style* s = getStyle();
    rect.right = rect.left + scaleToDpi(kWidth);
    // Title, borders and 20 lines of text. The list starts one border and the title below the top,
    // so what remains holds the full 20 lines as long as a border is thinner than a line.
    rect.bottom = rect.top + titleHeight() + 3 * s->border + kShownLines * s->fontSize;
}

void DUVorudUndoUI::popupAtCursor() {
    fitSize();  // the grid's title metrics may have changed since
    Point at{0, 0};
    PatternEditorSeam* pattern = editor ? editor->patternEditor : nullptr;
    if (const DUVorudEditInfo* e = pattern ? pattern->editInfo() : nullptr) {
        // Beside the cursor cell, by the grid's cell metrics from its first visible cell (the
        // origin's axes are the screen's: rows across in the horizontal layout).
        if (e->horizontal) {
            const int row = e->cursor.row - e->origin.firstX;
            const int channel = e->cursor.track - std::max(0, e->origin.firstY);
            // Each row is 4 characters wide in this layout; the + 1 puts the popup after the
            // cursor's row instead of over it.
            at = {(row + 1) * 4 * e->metrics.charWidth, channel * e->metrics.rowHeight};
        } else {
            const int channel = e->cursor.track - std::max(0, e->origin.firstX);
            const int row = e->cursor.row - e->origin.firstY;
            // Cursor at track 3, row 10 with the view starting at channel 1, row 4: the popup goes
            // 3 channel widths across and 7 row heights down, at the cell's lower right corner.
            at = {(channel + 1) * e->metrics.channelWidth, (row + 1) * e->metrics.rowHeight};
        }
    }
    if (editor && editor->mainFrame)
        if (IFrame* frame = editor->mainFrame->getClientFrame()) {
            const Rect window = frame->getWindowRect();
            if (window.width() > 0 && window.height() > 0) {
                // The inner max keeps the upper bound from falling below 0, which std::clamp does
                // not allow. A popup 360 wide in a window of 300 ends up at 0.
                at.x = std::clamp(at.x, 0, std::max(0, window.width() - rect.width()));
                at.y = std::clamp(at.y, 0, std::max(0, window.height() - rect.height()));
            }
        }
    // Still needed without a window size: a cursor scrolled out of view gives negative positions.
    at.x = std::max(at.x, 0);
    at.y = std::max(at.y, 0);
    popupAt(at, editor);
    // The history may have changed length since the list was last open.
    clampSelection();
}

void DUVorudUndoUI::draw(IDrawContext* ctx) {
    if (!ctx) return;
    const int w = rect.width();
    const int h = rect.height();
    // The frame is kept as a bitmap and drawn anew only when the size differs; the lines below are
    // painted each time.
    if (!background || background->getWidth() != w || background->getHeight() != h) {
        D2DDrawContext frame(w, h, 0, 5);
        Rect all{0, 0, w, h};
        drawPanelFrame(&frame, all, "Undo");
        frame.toBitmap(background);
    }
    background->drawAt(ctx, rect, {0, 0});

    const Style* s = getStyle();
    const int margin = s->border;
    const int lineHeight = s->fontSize;
    ctx->setFontByName("Arial", s->fontSize * 14 / 16, FontStyle::kBold);
    Rect line{rect.left + 2 * margin, rect.top + margin + titleHeight(), rect.right - margin, 0};
    line.bottom = line.top + lineHeight;
    Rect measured{};
    ctx->measureText("0000", measured, 0);
    const int timeWidth = measured.width();

    const int n = history.count();
    // At least 1, so the scroll position stays meaningful in a tiny box. With 50 entries, 20
    // fitting and entry 30 selected, the list starts at 11 and the selection is its last line;
    // entry 5 leaves it at 0.
    const int fits = std::max(1, (rect.bottom - margin - line.top) / lineHeight);
    // The list scrolls so that the selection stays in view.
    const int first = std::clamp(selectedEntry - fits + 1, 0, std::max(0, n - fits));
    for (int i = first; i < n && line.bottom <= rect.bottom; ++i) {
        const auto& entry = *history.entries[i];
        char time[16];
        std::snprintf(time, sizeof time, " %02d:%02d", entry.time.hours, entry.time.minutes);
        if (i == selectedEntry) {
            ctx->setFillColour(themeColours[10]);
            ctx->fillRect(line);
        }
        ctx->setFontColour(themeColours[0]);
        ctx->drawText(time, line, false, TextFlags::kCentreVertically);
        Rect textBox = line;
        textBox.left += timeWidth;
        // Redo moves to cursor - 1, so the entries before the cursor are the ones it can still
        // step to; they get their own colour.
        ctx->setFontColour(i < history.cursor ? themeColours[10] : themeColours[11]);
        ctx->drawText(entry.text, textBox, false, TextFlags::kCentreVertically);
        line.top += lineHeight;
        line.bottom += lineHeight;
    }
}

// Consumes each key, releases and unknown ones included. Enter only hides the popup and answers 1;
// the history is not moved here.
Control::Value DUVorudUndoUI::onKey(const KeyCode& key) {
    if (key.released) return Value::integer(0);
    const int n = history.count();
    switch (key.virtualKey) {
        case VirtualKey::kEscape:
            setVisible(false);
            return Value::integer(0);
        case VirtualKey::kReturn:
        case VirtualKey::kEnter:
            setVisible(false);
            return Value::integer(1);
        case VirtualKey::kHome:
            selectedEntry = 0;
            break;
        case VirtualKey::kEnd:
            // This is -1 for an empty list; clampSelection below brings it back to 0, as it does
            // for steps past either end.
            selectedEntry = n - 1;
            break;
        case VirtualKey::kUp:
            --selectedEntry;
            break;
        case VirtualKey::kDown:
            ++selectedEntry;
            break;
        case VirtualKey::kPageUp:
            selectedEntry -= 10;
            break;
        case VirtualKey::kPageDown:
            selectedEntry += 10;
            break;
        default:
            break;
    }
    clampSelection();
    return Value::integer(0);
}

// An empty history also gives 0, so the result is a valid index only when there are entries.
void DUVorudUndoUI::clampSelection() { selectedEntry = std::clamp(selectedEntry, 0, std::max(0, history.count() - 1)); }

void DUVorudUndoUI::follow(const UndoMove& move) {
    selectedEntry += move.shift;
    clampSelection();
}

void DUVorudUndoUI::rebuildPlaylists() {
    if (engine_) engine_->refreshPlaylists(1 | 4, -1, false);
}

bool DUVorudUndoUI::restoreSelected() {
    if (!song_) return false;
    UndoMove move;
    {
        // The lock covers just the move and is released before the playlists are rebuilt. On a
        // time-out neither the song nor the selection changes.
        MutexLock lock(*song_, 1000);
        if (!lock.taken()) return false;
        move = history.moveTo(selectedEntry);
    }
    follow(move);
    rebuildPlaylists();
    return move.moved;
}

bool DUVorudUndoUI::undoCommand(int id) {
    switch (id) {
        case kUndo:
        case kRedo: {
            // At cursor 0 there is nothing to redo; the command still counts as handled.
            if (id == kRedo && history.cursor <= 0) return true;
            // Undo passes -1 where redo passes the index of an entry: at cursor 3, redo asks for
            // entry 2.
            const UndoMove move = history.moveTo(id == kUndo ? -1 : history.cursor - 1);
            follow(move);
            // Playlists are rebuilt only when the pattern's row count changed, whereas
            // restoreSelected does it after each move.
            if (move.rowCountChanged) rebuildPlaylists();
            return true;
        }
        case kUndoCheckpoint: {
            // Without a pattern editor the checkpoint is taken of pattern 0.
            const int shown = editor && editor->patternEditor ? editor->patternEditor->editedPattern() : 0;
            if (song_ && shown >= 0 && shown < kMaxPatterns)
                history.checkpoint(song_->patterns[static_cast<std::size_t>(shown)].get(), "User Checkpoint");
            postMessage("Added undo checkpoint.", 0, 0.0f);
            return true;
        }
        case kCommandHistory:
            popupAtCursor();
            return true;
        default:
            return false;
    }
}

}  // namespace TQ
