// Mouse editing in the grids: a click puts the cursor, a drag selects cells (whole rows from the
// row-number gutter), and a drag that starts inside the selection picks the block up and drops
// it where the button is released: moved or, with Ctrl, copied; overwriting, inserting (Shift)
// or filling empty fields (Alt). The pointer shape and the status line say what a drop will do.
// User-interface thread; the drop edits the pattern under the song's lock.
#include "ui/pattern/PatternUI.h"

#include "engine/core/Engine.h"
#include "engine/model/Clipboard.h"
#include "engine/model/Module.h"
#include "platform/Mutex.h"
#include "ui/toolkit/WidgetServices.h"

#include <algorithm>
#include <optional>
#include <string>

namespace TQ {

namespace {

// Mouse event flags.
namespace Flag {
constexpr int kLeft = 0x1, kRight = 0x4, kShift = 0x8, kControl = 0x10, kAlt = 0x20, kPress = 0x100,
              kPassedThrough = 0x200;
}
// Buttons and keys held now (getMouseButtons).
namespace Held {
constexpr int kLeft = 1, kShift = 8, kControl = 16, kAlt = 32;
}

}  // namespace

DragAnswer DUVorudPatternUI::dragSelection(Point p, int flags) {
    DragAnswer answer;
    answer.redraw = (flags & Flag::kLeft) != 0;
    if (inlineEditor.shown) {
        // The open value entry takes the mouse; its value is what the selection edits use.
        const Point local{p.x - inlineEditor.rect.left, p.y - inlineEditor.rect.top};
        if (inlineEditor.slider) {
            inlineEditor.slider->onMouse(local, flags);
            inlineEditor.value = inlineEditor.slider->getValue();
        }
        return answer;
    }
    Selection& s = edit.selection;
    Position& cursor = edit.cursor;
    if (flags & Flag::kPress) rowPress = !isHorizontal() && p.x < 0;
    const bool buttons = (flags & (Flag::kLeft | Flag::kRight)) != 0;
    editingAnnotation = 0;

    if (buttons) {
        Position at;
        if (!cellAt(p, at)) return answer;
        if ((s.gesture == Selection::kMouseGesture || s.grabbed()) && at != cursor) autoScroll(at);
        cursor = at;
        if (rowPress && (flags & Flag::kLeft) && s.gesture != Selection::kMouseGesture) {
            if (pattern) {
                s.bindPattern(pattern);
                s.pattern = pattern->index;
            }
            s.anchor = {0, 0, cursor.row, 0};
            s.gesture = Selection::kMouseGesture;
            s.setActive(true);
            s.setStart({0, 0, s.anchor.row, 0});
            s.setEnd({kChannels - 1, 0, cursor.row, 0});
            s.normalise();
            dragMoved = 1;
        }
    }

    if ((flags & (Flag::kLeft | Flag::kPassedThrough)) == Flag::kLeft) {
        const bool hadPress = dragChannel != -1;
        if (s.gesture == Selection::kMouseGesture) {
            s.setActive(true);
            if (rowPress) {
                s.setStart({0, 0, s.anchor.row, 0});
                s.setEnd({kChannels - 1, 0, cursor.row, 0});
            } else {
                s.setStart(s.anchor);
                s.setEnd(cursor);
            }
            s.normalise();
        } else if (s.grabbed()) {
            showDragHint();
        } else if (!hadPress || cursor == dragFrom) {
            if (!s.contains(cursor)) {
                s.setActive(false);
                s.gesture = Selection::kNoGesture;
            }
        } else if (rowPress || !s.contains(dragFrom)) {
            // Moving away from the press starts a selection there.
            if (pattern) {
                s.bindPattern(pattern);
                s.pattern = pattern->index;
            }
            s.setActive(true);
            s.gesture = Selection::kMouseGesture;
            s.anchor = dragFrom;
            s.setStart(dragFrom);
            s.setEnd(dragFrom);
            s.normalise();
            s.setStart(s.anchor);
            s.setEnd(cursor);
            s.normalise();
            dragMoved = 1;
        } else {
            s.setGrabbed(true);
            dragMoved = 1;
            showDragHint();
        }
        // Only the first events of a press follow it; a selection or grab under way keeps the
        // press where it was, so that its release is no click.
        if (!dragMoved || !hadPress) {
            dragChannel = cursor.track;
            dragFrom = cursor;
        }
    } else {
        if (s.gesture == Selection::kMouseGesture) {
            s.gesture = Selection::kNoGesture;
            invalidate(-1, -1, Dirty::kValues);
        }
        if (s.grabbed()) dropSelection(flags);
        if (!(flags & Flag::kLeft) && dragChannel != -1 && !dragMoved && cursor == dragFrom) {
            // A click without moving: the cursor moved there, the selection goes.
            s.setActive(false);
            s.setGrabbed(false);
            s.gesture = Selection::kNoGesture;
            invalidate(-1, -1, Dirty::kValues);
            answer.redraw = true;
        }
        if (!(flags & Flag::kLeft)) {
            dragChannel = -1;
            dragMoved = 0;
            rowPress = 0;
        }
    }
    if (buttons) ensureCursorVisible(true);
    return answer;
}

bool DUVorudPatternUI::autoScroll(const Position& at) {
    const bool across = isHorizontal();
    EditOrigin& o = edit.origin;
    const GridMetrics& m = edit.metrics;
    const int count = std::clamp(channelCount, 1, kChannels);
    ScreenPoint shift;
    bool moved = false;
    // Scrolls one axis by n units when the position reaches its last (first) n visible units;
    // `unit` gives the pixels of the unit at an index.
    auto edge = [&](int index, std::int32_t& first, int visible, int n, int limit, auto unit, int& pixels) {
        if (visible <= 2) return;
        if (index >= first + visible - n && first + n <= limit) {
            for (int i = 0; i < n; ++i) pixels -= unit(first + i);
            first += n;
            moved = true;
        } else if (index < first + n && first > 0) {
            const int step = std::min(n, first);
            first -= step;
            for (int i = 0; i < step; ++i) pixels += unit(first + i);
            moved = true;
        }
    };
    auto channelUnit = [&](int c) { return channelExtent(c); };
    auto rowUnit = [&](int) { return across ? 4 * m.charWidth : m.rowHeight; };
    if (!across) {
        edge(at.track, o.firstX, edit.visibleX, 1, std::max(0, count - edit.visibleX + 1), channelUnit, shift.x);
        edge(at.row, o.firstY, edit.visibleY, 4, std::max(0, rowCount() - edit.visibleY + 1), rowUnit, shift.y);
    } else {
        edge(at.row, o.firstX, edit.visibleX, 2, std::max(0, rowCount() - edit.visibleX + 1), rowUnit, shift.x);
        edge(at.track, o.firstY, edit.visibleY, 1, std::max(0, count - edit.visibleY + 1), channelUnit, shift.y);
    }
    if (!moved) return false;
    // The pointer moves with the cells, so that it stays over the same one.
    const ScreenPoint now = getCursorPos();
    setCursorPos({now.x + shift.x, now.y + shift.y});
    invalidate(-1, -1, Dirty::kValues);
    return true;
}

void DUVorudPatternUI::dropSelection(int flags) {
    Selection& s = edit.selection;
    s.setGrabbed(false);
    dragHint.clear();
    if (!pattern) return;
    const bool copy = (flags & Flag::kControl) != 0;
    const bool insert = (flags & Flag::kShift) != 0;
    const bool mix = (flags & Flag::kAlt) != 0;
    const bool subRows = edit.subRowZoom != 0;
    const Position at = edit.cursor;
    // Where the moved selection ends: its footprint with the top-left corner at the drop.
    const Position footprint = s.footprintEnd(at, 0, 0);
    Module* song = module ? module : (edit.engine ? edit.engine->module : nullptr);
    std::string text = copy ? "Mouse copy" : "Mouse move";
    if (mix && insert) text += " (mix fields).";
    else if (mix) text += " (mix).";
    else if (insert) text += "  (insert).";
    else text += "  (overwrite).";
    // The history keeps the song's patterns: the shown one is recorded when it is one of them.
    // Recorded before the change, as the grid's commands record theirs: an entry holds the state
    // its edit started from, so that one Undo takes the drop back even after a save has recorded
    // the moved block ("Saved version.").
    const ModulePattern* recorded = song && pattern->index >= 0 ? song->pattern(pattern->index) : nullptr;
    if (edit.undo && recorded == pattern) edit.undo->checkpoint(recorded, text);
    {
        // Playback reads the pattern on the audio thread: the clear and the paste are made
        // under the song's lock, as the grid's commands make theirs.
        std::optional<MutexLock> lock;
        if (song) lock.emplace(*song, kWaitForever);
        Clipboard block;
        block.copyFrom(&s, subRows);
        if (!copy) s.clear(1);
        const MixMode mode = mix && !insert ? MixMode::kFillFields : MixMode::kOverwrite;
        Position end;
        if (subRows) block.pasteSubRows(end, *pattern, at, insert, mode, &s.subRowCounts);
        else block.pasteRows(end, *pattern, at, insert, mode);
    }
    if (!copy) {
        s.bindPattern(pattern);
        s.pattern = pattern->index;
        s.setActive(true);
        s.gesture = Selection::kNoGesture;
        s.setStart(at);
        s.setEnd(footprint);
        s.normalise();
    }
    invalidate(-1, -1, Dirty::kValues);
    showDragHint();
}

void DUVorudPatternUI::showDragHint() {
    if (!bodyImage) return;
    const int held = getMouseButtons();
    std::string text;
    if (held & Held::kLeft) {
        const bool copy = (held & Held::kControl) != 0;
        cursors.set(copy ? CursorSet::kCopy : CursorSet::kMove);
        text = copy ? " (mouse)   move, COPY (Ctrl)" : " (mouse)   MOVE, copy (Ctrl)";
        const bool alt = (held & Held::kAlt) != 0;
        const bool shift = (held & Held::kShift) != 0;
        if (alt && shift) text += "  +  overwrite, insert (Shift), mix (Alt), MIX FIELDS (Alt+Shift)";
        else if (alt) text += "  +  overwrite, insert (Shift), MIX (Alt), mix fields (Alt+Shift)";
        else if (shift) text += "  +  overwrite, INSERT (Shift), mix (Alt), mix fields (Alt+Shift)";
        else text += "  +  OVERWRITE, insert (Shift), mix (Alt), mix fields (Alt+Shift)";
    } else {
        cursors.set(0);
    }
    dragHint = text;
    showStatus(text);
}

}  // namespace TQ
