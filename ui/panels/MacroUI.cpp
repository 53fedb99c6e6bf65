/*
 * Fills, lays out, paints and drives the popup code editors of a song. Texts go from the module
 * into a set of boxes, keys and mouse edit the focused one, and they go back to the module at the
 * end. Focus is the low byte of styleValue, which key handling, layout and painting all read.
 * Painting has two layers: a cached face with the frame and idle labels, and live parts drawn over
 * it. The base class relies on layout, drawOwnFace and drawLive, which the macro popup supplies
 * along with its mouse handling.
 */
#include "ui/panels/MacroUI.h"

#include "engine/model/Module.h"
#include "engine/support/MessageSink.h"
#include "platform/Mutex.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/WidgetServices.h"

#include <algorithm>

namespace TQ {
namespace {

constexpr RGBA kPanelColour = 0x404650FF;
constexpr RGBA kTitleTop = 0x758CA9FF, kTitleBottom = 0x313E4FFF;
constexpr RGBA kTabBackdrop = 0x333840FF;
constexpr RGBA kGrey = 0x808080FF;
// Must equal the number commandForKey returns for the context help command, or onKey would pass
// that key on to the box.
constexpr int kHelpContextCommand = 16;

}  // namespace

// The boxes get a 1 by 1 placeholder rectangle here, because their real place depends on grid
// metrics that are known only once open has bound a grid.
SongCodePopup::SongCodePopup(DUVorudEditor* owner, int boxCount, int first, const char* titleText, int maxLines)
    : DUVorudUI_Code({0, 0, 640, 480}, owner),
      boxes(static_cast<std::size_t>(boxCount)),
      firstMember(first),
      popupTitle(titleText) {
    for (DUVorudCodeEdit& b : boxes) {
        b.setup({0, 0, 1, 1}, DUVorudTextBox::kMultiLine, "", false);
        b.setColour(0x20202000);
        // Serves as the upper bound of the clamp in DUVorudMacroUI::layout, whose lower bound is
        // 10, so a smaller value would break std::clamp's precondition.
        b.visibleLines = maxLines;
    }
    const int size = getStyle()->fontSize;
    for (const auto& [k, label] :
         {std::pair{"Esc ", "Close   "}, std::pair{"Tab ", "Next   "}, std::pair{"Shift-Tab ", "Previous   "},
          std::pair{"Ctrl-H ", "Help / Code Reference"}}) {
        legend.push_back(makeTextRun(k, 0xFFFFFFFF, true, size));
        legend.push_back(makeTextRun(label, kGrey, false, size));
    }
}

SongCodePopup::~SongCodePopup() = default;

// The low byte of styleValue can exceed the box count, so it is clamped: with ten boxes, a style
// of 0x10C gives 12 and selects box 9.
DUVorudCodeEdit* SongCodePopup::activeEdit() {
    return &boxes[static_cast<std::size_t>(std::clamp(focusedBox(), 0, boxCount() - 1))];
}

int SongCodePopup::spacing() const { return grid ? grid->edit.metrics.charWidth * 5 / 6 : 0; }

void SongCodePopup::bindCell(DUVorudPatternUI* g) { open(g); }

// A null grid leaves the popup as it was.
void SongCodePopup::open(DUVorudPatternUI* g) {
    if (!g) return;
    setVisible(true);
    grid = g;
    styleValue = 0;
    // Qualified on purpose: the virtual bindCell of this class calls open, so an unqualified call
    // here would recurse without end.
    DUVorudUI_Code::bindCell(g);
    const Module* shownSong = grid->module;
    for (int i = 0; i < boxCount(); ++i) {
        // A member the module does not hold, or a grid without a module, gives an empty box rather
        // than text left from the previous opening.
        const FormulaList::Node* node = shownSong ? shownSong->code.find(firstMember + i) : nullptr;
        DUVorudCodeEdit& b = boxes[static_cast<std::size_t>(i)];
        b.setText(node ? node->text.c_str() : "");
        b.setCaret(0);
        b.resetCompletion();
        // The box keeps a pointer to the grid's font, so the grid has to stay alive while the
        // boxes can still be drawn.
        b.font = &grid->edit.textFont();
        b.margin = grid->edit.metrics.margin;
        b.setDirty(true);
    }
    // Comes after the texts are loaded, since the popup's height follows the line count of the
    // focused text.
    layout(grid->edit);
    // Layout drops the face only when the rectangle changes, so a new opening at the same place
    // needs this to pick up other fonts or metrics.
    face.reset();
    setDirty(true);
}

// Hides the popup before storing, so it is gone even when there is no module or the lock fails.
void SongCodePopup::close() {
    setVisible(false);
    DUVorudUI_Code::close();
    Module* shownSong = grid ? grid->module : nullptr;
    if (!shownSong) return;
    MutexLock lock(*shownSong, kWaitForever);
    if (!lock.taken()) {
        // The texts live only in the boxes: say so rather than lose them unseen.
        postMessage(std::string("ERROR: ") + popupTitle + ": the song could not be locked; the edits were not stored.",
                    1, 1.0f);
        return;
    }
    // Stores the text of every box, edited or not, under consecutive members: with firstMember 10,
    // boxes 0 to 2 go to members 10 to 12.
    for (int i = 0; i < boxCount(); ++i)
        shownSong->code.set(firstMember + i, boxes[static_cast<std::size_t>(i)].getText());
    setDirty(true);
}

// The base class gets the key first, then context help, then Tab and Escape; what remains goes to
// the focused box. Each path returns 0, key releases included.
Control::Value SongCodePopup::onKey(const KeyCode& key) {
    if (key.released) return Value::integer(0);
    if (DUVorudUI_Code::onKey(key).asInt() == 1) {
        setDirty(true);
        return Value::integer(0);
    }
    if (keyCommands().commandForKey("", key) == kHelpContextCommand) return Value::integer(0);  // help shown
    if (key.virtualKey == VirtualKey::kTab) {
        // Going back adds boxCount - 1 instead of subtracting 1, which keeps the sum from going
        // negative. With ten boxes, Shift+Tab on box 0 gives (0 + 9) % 10 = 9, and Tab on box 9
        // gives 0.
        const int step = (key.modifiers & KeyModifier::kShift) ? boxCount() - 1 : 1;
        DUVorudUI::setStyle((focusedBox() + step) % boxCount());
        // The newly focused text may have another line count, so the popup is sized again.
        if (grid) layout(grid->edit);
    } else if (key.virtualKey == VirtualKey::kEscape) {
        close();
    } else {
        activeEdit()->onKey(key);
        if (grid) layout(grid->edit);
    }
    setDirty(true);
    return Value::integer(0);
}

void SongCodePopup::draw(IDrawContext* target) {
    if (!target || !grid || !isVisible()) return;
    layout(grid->edit);
    const GridMetrics& m = grid->edit.metrics;
    const int w = std::max(1, rect.width()), h = std::max(1, rect.height());
    // The face is rendered once and copied on later draws; open and layout reset it when its
    // content may no longer match.
    if (!face || faceSize.width() != w || faceSize.height() != h) {
        face = std::make_unique<D2DDrawContext>(target, w, h, 0x000000FF, 5);
        faceSize = {0, 0, w, h};
        IDrawContext* c = face.get();
        c->setFillColour(0x000000FF);
        c->fillRect({0, 0, w, h});
        c->setFillColour(0xFFFFFFFF);
        c->fillRoundRect({m.margin, m.margin, m.channelWidth + 3 * m.margin, m.rowHeight + 3 * m.margin},
                         {m.margin, CornerBits::kAll, 0});
        c->fillGradientRect({m.channelWidth + 4 * m.margin, m.margin, w - m.margin, m.rowHeight + 3 * m.margin},
                            {kTitleTop, kTitleBottom, 0, 90.0f});
        c->setFillColour(kPanelColour);
        c->fillRoundRect({m.margin, m.rowHeight + 4 * m.margin, w - m.margin, h - m.margin}, {12, CornerBits::kAll, 0});
        drawOwnFace(c, h);
        drawTextRuns(c, legend, {0, h - getStyle()->fontSize - 3 * m.margin, w, h - m.margin}, TextRunFlags::kCentre);
    }
    target->copyFrom(face.get(), {0, 0, w, h}, {rect.left, rect.top});
    // The title is drawn live so that the recorded drawing shows it and it follows the font.
    target->setFont(grid->edit.textFont().font);
    target->setFontColour(0x000000FF);
    // This rectangle shares its right and bottom edges with the white box painted on the face, so
    // the two must be changed together.
    target->drawText(popupTitle,
                     {rect.left + 2 * m.margin, rect.top + m.margin, rect.left + m.channelWidth + 3 * m.margin,
                      rect.top + m.rowHeight + 3 * m.margin},
                     false, 0);
    drawLive(target);
    setDirty(false);
}

void SongCodePopup::drawCompletion(IDrawContext* target) {
    if (!isVisible() || !target) return;
    activeEdit()->drawCompletion(target, {0, 0});
}

// ---- Effect macros

DUVorudMacroUI::DUVorudMacroUI(DUVorudEditor* owner) : SongCodePopup(owner, kMacros, 0, "Effect Macros", 31) {}

// Box rectangles are in the same coordinates as rect, hence the subtraction. Layout must have run
// first. With a row height of 20, a margin of 4 and a spacing of 10, the column runs from 46 to
// 246.
Rect DUVorudMacroUI::tabColumn() const {
    if (!grid) return {};
    const GridMetrics& m = grid->edit.metrics;
    const int a = spacing();
    const int top = m.rowHeight + 4 * m.margin + a;
    return {a, top, boxes[0].getRect().left - rect.left, top + kMacros * m.rowHeight};
}

// Gives all boxes the same rectangle, as only the focused one is drawn. The popup grows with the
// focused text.
void DUVorudMacroUI::layout(DUVorudEditInfo& edit) {
    if (!grid) return;
    const GridMetrics& m = edit.metrics;
    const Control::Style* s = getStyle();
    const int u = s->unit, f = s->fontSize, a = m.charWidth * 5 / 6;
    const Point insets = grid->gridInsets(0, false);
    const int left = grid->bounds().left + insets.x + 5 * u;
    const int top = grid->bounds().top + insets.y + 2 * u;
    const int width = 4 * m.channelWidth - 2 * m.charWidth;
    const DUVorudCodeEdit& current = *activeEdit();
    // Ten rows at least, which is also the height of the ten tabs, and visibleLines at most. A
    // count of 40 gives 39 and is cut to 31; an empty text still gets 10.
    const int lines = std::clamp(TextLines::textSize(current.getText(), true).lines - 1, 10, current.visibleLines);
    // The offset of 4 * f + u beyond the spacing is the room left for the tab column.
    const Rect box{left + a + 4 * f + u, top + m.rowHeight + 4 * u + a, left + width - (a + u),
                   top + m.rowHeight + 4 * u + a + lines * m.rowHeight + 3 * u};
    for (DUVorudCodeEdit& b : boxes) b.setRect(box);
    const Rect r{left, top, left + width, box.bottom + f + 6 * m.margin};
    // Layout runs on every draw, so without this comparison the face would be rebuilt each time.
    if (r != rect) {
        rect = r;
        face.reset();
    }
}

// Draws in face coordinates, where the popup's corner is 0, 0; drawLive has to add rect.left and
// rect.top for the same places.
void DUVorudMacroUI::drawOwnFace(IDrawContext* c, int h) {
    const GridMetrics& m = grid->edit.metrics;
    const Rect column = tabColumn();
    c->setFillColour(kTabBackdrop);
    c->fillRoundRect({column.left, column.top, column.right, std::min(h - m.margin, column.bottom + m.margin)},
                     {m.margin, CornerBits::kTopLeft | CornerBits::kBottomLeft, 0});
    c->setFillColour(kGrey);
    c->fillRect({column.right - m.margin, column.top, column.right, column.bottom});
    c->setFont(grid->edit.textFont().font);
    c->setFontColour(0x000000FF);
    for (int i = 0; i < kMacros; ++i) {
        // One character holds the number, which works for the labels 0xy to 9xy and so for no more
        // than ten macros.
        const char label[4] = {static_cast<char>('0' + i), 'x', 'y', 0};
        const int y = column.top + m.margin + i * m.rowHeight;
        c->drawText(label, {column.left + m.margin, y, column.right, y + m.rowHeight}, false, 0);
    }
}

// Paints the focused tab over its idle label on the face, so moving the focus needs no new face.
// The row position must follow the same formula as in drawOwnFace.
void DUVorudMacroUI::drawLive(IDrawContext* target) {
    const GridMetrics& m = grid->edit.metrics;
    DUVorudCodeEdit& b = *activeEdit();
    b.draw(target, Value::text(nullptr), true);
    target->setFillColour(kPanelColour);
    // Has to follow the box's own drawing, which would otherwise cover the corners again.
    target->fillCorners(b.getRect(), {m.margin, CornerBits::kAll, kPanelColour});
    const Rect column = tabColumn();
    const int y = rect.top + column.top + m.margin + focusedBox() * m.rowHeight;
    target->setFillColour(kGrey);
    target->fillRoundRect({rect.left + column.left, y, rect.left + column.right, y + m.rowHeight},
                          {m.margin, CornerBits::kAll, 0});
    const char label[4] = {static_cast<char>('0' + focusedBox()), 'x', 'y', 0};
    target->setFontByName("Quorvenda", m.rowHeight, 0);
    target->setFontColour(0xFFFFFFFF);
    target->drawText(label, {rect.left + column.left + m.margin, y, rect.left + column.right, y + m.rowHeight}, false,
                     0);
}

Control::Value DUVorudMacroUI::onMouse(Point point, int flags) {
    DUVorudCodeEdit& current = *activeEdit();
    // An active box gets the mouse wherever the pointer is, so a drag that leaves it still reaches
    // it.
    if (current.isActive()) {
        current.onMouse(point, flags);
        setDirty(true);
        return Value::integer(0);
    }
    if (!(flags & MouseFlags::kLeft) || pickMode || !grid) return Value::notHandled();
    if (current.hitTest(point, 0)) {
        current.onMouse(point, flags);
        setDirty(true);
        return Value::integer(0);
    }
    const Point local{point.x - rect.left, point.y - rect.top};
    const Rect column = tabColumn();
    // Keeps the division below from dividing by 0 when the metrics hold no row height.
    const int rowHeight = std::max(1, grid->edit.metrics.rowHeight);
    if (local.x >= column.left && local.x < column.right && local.y >= column.top && local.y < column.bottom) {
        // With the column's top at 46 and rows of 20, a click at 97 gives 51 / 20 = 2, the third
        // macro.
        DUVorudUI::setStyle(std::clamp((local.y - column.top) / rowHeight, 0, kMacros - 1));
        layout(grid->edit);
        setDirty(true);
        return Value::integer(0);
    }
    return Value::notHandled();
}

// Scrolls the focused box only while the pointer is over it; elsewhere the wheel is left to
// others.
Control::Value DUVorudMacroUI::onWheel(Point point, float distance) {
    DUVorudCodeEdit& current = *activeEdit();
    if (!current.hitTest(point, 0)) return Value::notHandled();
    current.onWheel(point, distance);
    setDirty(true);
    return Value::integer(1);
}

bool editMacros(DUVorudMacroUI& popup, DUVorudPatternUI& grid) {
    popup.open(&grid);
    return true;
}

}  // namespace TQ
