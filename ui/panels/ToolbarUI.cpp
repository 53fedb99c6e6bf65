/*
 * Lays out, paints and serves the mouse for a small strip of buttons with a row readout, channel
 * meters and a pattern thumbnail below it. updateReadouts pulls the row and the thumbnail's
 * pattern from the engine and the editor, and marks the toolbar dirty when something changed; the
 * next draw then refreshes the button states and texts. Clicks go out as editor commands or scroll
 * the pattern grid. Child positions are relative to the toolbar's own corner, so they change with
 * its size but not with its place.
 */
#include "ui/panels/ToolbarUI.h"

#include "platform/Mutex.h"

#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/model/Module.h"
#include "ui/pattern/EditInfo.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"

#include <algorithm>
#include <cstdio>

namespace TQ {

namespace {
constexpr int kPress = 0x100;
constexpr int kPlaySong = 6, kStop = 10;  // root commands
// The symbol codes lie above 127, beyond a signed char, so the conversion is spelled out.
char glyph(int code) { return static_cast<char>(code); }
}  // namespace

int DUVorudToolbarUI::defaultEditorWidth() { return scaleToDpi(365); }
int DUVorudToolbarUI::defaultEditorHeight() { return scaleToDpi(334); }

namespace {
constexpr int kColumnPicture = 642;
}  // namespace

DUVorudToolbarUI::DUVorudToolbarUI(DUVorudEditor* owner, Engine* played)
    : DUVorudUI(Rect{0, 0, 1, 1}, IBitmapPtr(), owner, kKind, nullptr),
      editButton({0, 0, 1, 1}, "Edit Pattern", themeColours[17], themeColours[17], nullptr),
      playButton(glyph(188), themeColours[17], themeColours[17]),
      stopButton(glyph(185), themeColours[17], themeColours[17]),
      rowReadout({0, 0, 1, 1}, "Row: 000", themeColours[17], themeColours[17], nullptr),
      meters(played),
      thumb(played),
      engine_(played),
      column_(std::make_unique<D2DBitmap>()) {
    column_->loadResource(kColumnPicture);
    // The buttons are drawn through children; the meters and the thumbnail are not added, and draw
    // handles them itself.
    for (Control* c : std::initializer_list<Control*>{&editButton, &playButton, &stopButton, &rowReadout})
        children.add(c);
    visible = true;
    Rect r{0, 0, defaultEditorWidth(), defaultEditorHeight()};
    // The panel starts as 1 x 1, so this call sees a new size and runs the first layout, which
    // must precede any drawing or hit test.
    setBounds(r);
    updateReadouts();
}

DUVorudToolbarUI::~DUVorudToolbarUI() {
    // These controls are members and die with the toolbar, so their mouse capture is cleared while
    // they still exist.
    for (Control* c : std::initializer_list<Control*>{&editButton, &playButton, &stopButton, &rowReadout, &meters})
        Control::clearCapture(c);
}

bool DUVorudToolbarUI::setRect(const Rect& r) {
    // setBounds may change the height of the rectangle it gets, so it works on a copy of the const
    // argument.
    Rect given = r;
    return setBounds(given);
}

// Answers true only when the size changed and the controls were laid out again. A height of one
// pixel or less is replaced in the caller's rectangle too.
bool DUVorudToolbarUI::setBounds(Rect& r) {
    const int s12 = scaleToDpi(12), s15 = scaleToDpi(15);
    const Style* standard = defaultStyle();
    const int m = standard->unit / 4;
    const int correction = standard->border - scaleToDpi(1);
    // A host strip of one pixel gets two rows of text.
    if (r.height() <= 1) r.bottom = r.top + 2 * (s15 + 6 * m) + correction;
    if (r.left == rect.left && r.top == rect.top && r.right == rect.right && r.bottom == rect.bottom) return false;
    // A pure move: the children's coordinates stay valid and only the position is stored.
    if (r.width() == rect.width() && r.height() == rect.height()) {
        rect = r;
        return false;
    }
    rect = r;
    invalidateCache();
    // Neighbours overlap by m. With s12 = 12, s15 = 15 and m = 1, Play spans 35 to 71, Stop 70 to
    // 106, the readout 105 to 201 and Edit 200 to 364.
    const int u = 3 * s12, h = s15 + 6 * m;
    playButton.setRect({u - m, 0, 2 * u - m, h});
    stopButton.setRect({2 * u - 2 * m, 0, 3 * u - 2 * m, h});
    const int readout = 3 * u - 3 * m;
    rowReadout.setRect({readout, 0, readout + 8 * s12, h});
    editButton.setRect({readout + 8 * s12 - m, 0, std::max(readout + 8 * s12, scaleToDpi(365) - 1), h});
    const int left = playButton.getRect().width();
    meterArea_ = {left, h, left + scaleToDpi(320), 2 * h};
    thumbArea_ = {left, 2 * h + m, left + scaleToDpi(320), 2 * h + m + scaleToDpi(256)};
    thumb.setRect({thumbArea_.left + m, thumbArea_.top + m, thumbArea_.right - m, thumbArea_.bottom - m});
    return true;
}

bool DUVorudToolbarUI::updateReadouts() {
    char row[16] = "000";
    // The slot moves under the song's lock in every block: read under it, tried once (a busy
    // lock keeps the readouts for this update).
    if (engine_ && engine_->slots() && engine_->module) {
        MutexLock lock(*engine_->module, 0);
        // Leaves before the thumbnail is touched as well, so row and marks stay from the same
        // earlier update.
        if (!lock.taken()) return false;
        const PlaybackSlot& slot = (*engine_->slots())[0];
        // Row 7 becomes "007"; the clamp keeps the text at three digits.
        std::snprintf(row, sizeof row, "%.3d", std::clamp(slot.rowIndex, 0, 999));
    }
    // The thumbnail shows the pattern the editor shows, and outlines its window.
    PatternEditorSeam* pattern = editor ? editor->patternEditor : nullptr;
    Module* shownSong = engine_ ? engine_->module : nullptr;
    thumb.pattern = shownSong && pattern ? shownSong->pattern(pattern->editedPattern()) : nullptr;
    thumb.edit = pattern ? pattern->editInfo() : nullptr;
    // Called before the comparison so that the marks are brought up to date even when the row text
    // has changed anyway.
    const bool marksChanged = thumb.update();
    if (!marksChanged && rowText == row) return false;
    rowText = row;
    setDirty(true);
    return true;
}

void DUVorudToolbarUI::draw(IDrawContext* ctx) {
    // Remembered because the flag is cleared just below, while the meters at the end still depend
    // on it.
    const bool wasDirty = dirty;
    if (dirty) {
        setDirty(false);
        editButton.setValue(editor && editor->isMainWindowShown());
        const TransportMode mode = engine_ ? engine_->transport().mode() : TransportMode::stopped;
        playButton.setValue(mode == TransportMode::song || mode == TransportMode::pattern);
        rowReadout.setText(("Row " + rowText).c_str());
    }
    ctx->setFillColour(themeColours[9]);
    ctx->fillRect({0, 0, rect.width(), rect.height()});
    // The column's picture, as wide as the column, its aspect kept.
    if (column_ && column_->getWidth() > 0 && column_->getHeight() > 0 && meterArea_.left > 0) {
        const int w = meterArea_.left;
        // The product is formed in 64 bits before the division. A column 36 wide and a picture of
        // 72 x 400 give a height of 200.
        const int h = static_cast<int>(static_cast<long long>(w) * column_->getHeight() / column_->getWidth());
        column_->draw(ctx, {0, meterArea_.top, w, meterArea_.top + h},
                      {0, 0, column_->getWidth(), column_->getHeight()});
    }
    // The thumbnail's place, framed in the theme's colour (the thumbnail itself is not drawn yet).
    ctx->setFillColour(themeColours[8]);
    ctx->fillRoundRect(thumbArea_, Corner{defaultStyle()->border, CornerBits::kAll, 0});
    children.drawAll(ctx);
    thumb.draw(ctx, Value::integer(0), false);
    if (wasDirty || meters.isAnimating() || meters.isDirty()) meters.drawIn(ctx, meterArea_);
}

Control::Value DUVorudToolbarUI::onMouse(Point p, int flags) {
    if (!flags) return Value::notHandled();
    if (editor && !editor->isOwnHost() && editor->isMainWindowShown() && (flags & kPress))
        editor->setMainWindowShown(true);  // raised to the front
    if ((flags & 1) && thumb.hitTest(p, 0)) {
        const Value cell = thumb.onMouse(p, flags);
        PatternEditorSeam* pattern = editor ? editor->patternEditor : nullptr;
        DUVorudEditInfo* edit = pattern ? pattern->editInfo() : nullptr;
        if (cell.handled() && edit && editor->isMainWindowShown() && thumb.pattern) {
            const int packed = cell.asInt();
            // The row sits in bits 24 to 31 and the channel in bits 8 to 15: 0x10000500 is row 16,
            // channel 5. The mask also removes the sign bits that the shift copies in for rows
            // from 128.
            const int row = (packed >> 24) & 0xFF, channel = (packed >> 8) & 0xFF;
            const int rows = std::max(1, thumb.pattern->rowCount());
            // Half the visible count is subtracted to centre the cell: channel 5 with 8 visible
            // starts at 1. Near the start the clamp stops at 0.
            edit->origin.firstX = std::clamp(channel - edit->visibleX / 2, 0, 63);
            edit->origin.firstY = std::clamp(row - edit->visibleY / 2, 0, rows - 1);
            pattern->markDirty(true, -1);
        }
        // A left click on the thumbnail is consumed even when there was no grid to scroll.
        return Value::integer(0);
    }
    Control* hit = nullptr;
    for (Control* c : std::initializer_list<Control*>{&editButton, &playButton, &stopButton, &rowReadout})
        if (c->isVisible() && c->hitTest(p, 0)) hit = c;
    if (!hit) {
        // The meters take a click and do nothing with it.
        const bool onMeters =
            p.x >= meterArea_.left && p.x <= meterArea_.right && p.y >= meterArea_.top && p.y <= meterArea_.bottom;
        return onMeters ? Value::integer(0) : Value::notHandled();
    }
    // Events over a control that are not a press are consumed without acting.
    if (!(flags & kPress)) return Value::integer(0);
    if (hit == &editButton && editor) editor->setMainWindowShown(!editor->isMainWindowShown());
    else if (hit == &playButton && editor) editor->doCommand(kPlaySong);
    else if (hit == &stopButton && editor) editor->doCommand(kStop);
    // Makes the next draw read the transport and window state again, so the buttons show the
    // result of the command.
    setDirty(true);
    return Value::integer(1);
}

}  // namespace TQ
