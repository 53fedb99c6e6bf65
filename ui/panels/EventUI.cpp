/*
 * Lays out, draws and routes the mouse for a popup that stacks three code boxes over the pattern
 * grid. layout places the boxes from the grid's metrics and the length of their text, and drawLive
 * then reads those rectangles to put a label and a hint beside each box. So layout has to run
 * before drawing or hit testing, and again when the text or the metrics change.
 */
#include "ui/panels/EventUI.h"

#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>

namespace TQ {
namespace {

constexpr RGBA kPanelColour = 0x404650FF;
// Indexed by box number together with kHints, so both must keep the order of the handlers and
// cover each box.
constexpr const char* kLabels[DUVorudEventUI::kHandlers] = {"Note On ", "Note Off", "MIDI CC "};
constexpr const char* kHints[DUVorudEventUI::kHandlers] = {"p = pitch\nv = velocity", "p = pitch\nv = velocity",
                                                           "cc = control\nv = value"};
constexpr int kBoxGap = 10;

}  // namespace

DUVorudEventUI::DUVorudEventUI(DUVorudEditor* owner) : SongCodePopup(owner, kHandlers, 10, "MIDI Events", 12) {}

void DUVorudEventUI::layout(DUVorudEditInfo& edit) {
    if (!grid) return;
    const GridMetrics& m = edit.metrics;
    const Control::Style* s = getStyle();
    const int u = s->unit, f = s->fontSize, a = m.charWidth * 5 / 6;
    const Point insets = grid->gridInsets(0, false);
    const int left = grid->bounds().left + insets.x + 5 * u;
    const int top = grid->bounds().top + insets.y + 2 * u;
    const int width = 4 * m.channelWidth - 2 * m.charWidth;
    int y = top + m.rowHeight + 4 * u + a;
    for (DUVorudCodeEdit& b : boxes) {
        // A box grows with its text between 3 lines and its own visibleLines, which therefore must
        // be at least 3. A count of 8 gives 7 lines, a count of 2 gives 3.
        const int lines = std::clamp(TextLines::textSize(b.getText(), true).lines - 1, 3, b.visibleLines);
        const int h = lines * m.rowHeight + 2 * u;
        b.setRect({left + a + 7 * f + u, y, left + width - (a + u), y + h});
        y += h + kBoxGap;
    }
    const Rect r{left, top, left + width, y + f + 6 * m.margin};
    // face is dropped only when the outer rectangle differs, so repeated layouts at the same size
    // keep it.
    if (r != rect) {
        rect = r;
        face.reset();
    }
}

void DUVorudEventUI::drawLive(IDrawContext* target) {
    const GridMetrics& m = grid->edit.metrics;
    for (int i = 0; i < boxCount(); ++i) {
        DUVorudCodeEdit& b = boxes[static_cast<std::size_t>(i)];
        const Rect& r = b.getRect();
        b.draw(target, Value::text(nullptr), i == focusedBox());
        target->setFillColour(kPanelColour);
        target->fillCorners(r, {m.margin, CornerBits::kAll, kPanelColour});
        target->setFontByName("Arial", m.rowHeight, FontStyle::kBold);
        target->setFontColour(0xFFFFFFFF);
        // The label fills one row to the left of the box. The minimum of three lines leaves at
        // least two rows below it for the two lines of the hint.
        const Rect label{rect.left + 2 * m.margin, r.top, r.left - m.margin, r.top + m.rowHeight};
        target->drawText(kLabels[i], label, false, 0);
        target->setFontByName("Arial", getStyle()->fontSize * 14 / 16, 0);
        target->setFontColour(0x808080FF);
        target->drawWrappedText(kHints[i], label.left, label.bottom, label.right, r.bottom, -1);
    }
}

Control::Value DUVorudEventUI::onMouse(Point point, int flags) {
    DUVorudCodeEdit& current = *activeEdit();
    // An active edit gets the mouse first, wherever the point is, so a drag that leaves its box
    // still reaches it.
    if (current.isActive()) {
        current.onMouse(point, flags);
        setDirty(true);
        return Value::integer(0);
    }
    if ((flags & MouseFlags::kLeft) && !pickMode) {
        for (int i = 0; i < boxCount(); ++i) {
            DUVorudCodeEdit& b = boxes[static_cast<std::size_t>(i)];
            if (!b.hitTest(point, 0)) continue;
            // The box's number is set before the box handles the click.
            DUVorudUI::setStyle(i);
            b.onMouse(point, flags);
            setDirty(true);
            break;
        }
    }
    // Also the result after a box took the click; callers can't tell from it whether one was hit.
    return Value::notHandled();
}

bool editEvents(DUVorudEventUI& popup, DUVorudPatternUI& grid) {
    popup.open(&grid);
    return true;
}

}  // namespace TQ
