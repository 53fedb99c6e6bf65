// The concert controller's page and its button table.
#include "ui/panels/ControllerView.h"

#include "ui/toolkit/Buttons.h"

namespace TQ {

namespace {

constexpr RGBA kGrey = 0x808080FF;
constexpr RGBA kBlack = 0x000000FF;
const RGBA kButtonColour = widgetColours[17];

}  // namespace

const std::array<ControllerButtonInfo, ControllerView::kButtons>& ControllerView::buttons() {
    using A = ControllerAction;
    // A row's place in the table is also its child index: drawing, mouse handling and layout all
    // look buttons up by that number, so captions, cells and actions move together when rows are
    // reordered. The gain counts only for A::gain rows; Mute is simply a gain of 0.
    static const std::array<ControllerButtonInfo, kButtons> table{{
        {"Load", 0, 0, 1, 1, kButtonColour, A::none, 0.0f},
        {"Play", 1, 0, 1, 1, kButtonColour, A::play, 0.0f},
        {"Stop", 2, 0, 1, 1, kButtonColour, A::stop, 0.0f},
        {"Next", 3, 0, 1, 1, kButtonColour, A::none, 0.0f},
        {"Settings", 4, 0, 1, 1, kButtonColour, A::none, 0.0f},
        {"Volume", 0, 1, 1, 1, kGrey, A::none, 0.0f},
        {"Mute", 1, 1, 1, 1, kButtonColour, A::gain, 0.0f},
        {"Quiet", 2, 1, 1, 1, kButtonColour, A::gain, 0.1f},
        {"Normal", 3, 1, 1, 1, kButtonColour, A::gain, 0.5f},
        {"Loud", 4, 1, 1, 1, kButtonColour, A::gain, 1.0f},
        {"Jazz", 0, 2, 1, 1, kButtonColour, A::none, 0.0f},
        {"Dub", 1, 2, 1, 1, kButtonColour, A::none, 0.0f},
        {"Piano", 2, 2, 1, 1, kButtonColour, A::none, 0.0f},
        {"Dance", 3, 2, 1, 1, kButtonColour, A::none, 0.0f},
        {"Synth", 4, 2, 1, 1, kButtonColour, A::none, 0.0f},
    }};
    return table;
}

// The border shifts only the left and top edges, which leaves a gap of that width between
// neighbours. At 500 x 300 with border 4, cells are 100 x 100 and Mute (column 1, row 1) gets 104,
// 104, 200, 200. Division drops the remainder, so a width of 503 leaves 3 unused pixels on the
// right. The index must be 0 to 14, as it is not checked.
Rect ControllerView::buttonRect(int index, int width, int height, int border) {
    const ControllerButtonInfo& b = buttons()[static_cast<std::size_t>(index)];
    const int w = width / kColumns, h = height / kRows;
    return {border + b.column * w, border + b.row * h, w * (b.column + b.columnSpan), h * (b.row + b.rowSpan)};
}

ControllerView::ControllerView(DUVorudEditor* owner, ControllerActions* actions)
    : Dialog(owner, Rect{0, 0, 1, 1}, "Controller"), actions_(actions) {
    // The 1 x 1 rectangles are only provisional; setBounds gives the buttons their real places.
    for (const ControllerButtonInfo& b : buttons())
        children.addOwned(new Button(Rect{0, 0, 1, 1}, b.caption, b.colour, b.colour, getStyle()));
}

void ControllerView::draw(IDrawContext* ctx) {
    ctx->setFillColour(kBlack);
    ctx->fillRect(rect);
    // The volume buttons keep no selection: no button stays lit.
    for (int i = 0; i < kButtons; ++i)
        if (Control* c = children.find(i)) c->setValue(0);
    children.drawAll(ctx);
    setDirty(false);
}

// The base class handles the event first, and the focused child is then taken as the button
// pressed. A press on Quiet gives index 7 and calls setMasterGain(0.1f). With null actions_, a
// press neither acts nor asks for a redraw.
Control::Value ControllerView::onMouse(Point p, int flags) {
    const Value hit = Dialog::onMouse(p, flags);
    // Only the press acts: a held Play would otherwise restart the song at every motion.
    if (hit.handled() && (flags & MouseFlags::kLeft) && (flags & MouseFlags::kPress) && actions_) {
        const int index = focusedIndex();
        if (index >= 0 && index < kButtons) {
            const ControllerButtonInfo& b = buttons()[static_cast<std::size_t>(index)];
            switch (b.action) {
                case ControllerAction::play:
                    actions_->playSong();
                    break;
                case ControllerAction::stop:
                    actions_->stopSong();
                    break;
                case ControllerAction::gain:
                    actions_->setMasterGain(b.gain);
                    break;
                case ControllerAction::none:
                    break;
            }
        }
        // Also requested for buttons without an action, because it is draw() that sets the button
        // values back to 0.
        setDirty(true);
    }
    return Value::notHandled();
}

bool ControllerView::setBounds(Rect& r) {
    // A height of 1 or less means none was chosen: one text cell plus both borders is used and
    // written back to the caller's rectangle. With border 4 and cell height 20 that is 28. This
    // comes before the comparison below so that the final height is what gets compared.
    if (r.height() <= 1) r.bottom = r.top + 2 * border() + cellHeight();
    if (r.width() == rect.width() && r.height() == rect.height()) {
        rect = r;  // a move alone keeps the layout
        return false;
    }
    rect = r;
    invalidateCache();
    const int u = border();
    for (int i = 0; i < kButtons; ++i) {
        Control* c = children.find(i);
        if (!c) continue;
        // Positions depend only on the page's size, not on where it stands, which is why a pure
        // move can return early above.
        Rect b = buttonRect(i, r.width(), r.height(), u);
        c->setBounds(b);
        c->setShape(Corner{-4 * u, CornerBits::kAll, kBlack});
    }
    return true;
}

}  // namespace TQ
