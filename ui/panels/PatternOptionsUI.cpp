// The pattern options dialog: construction, filling, layout, keys and mouse, and Apply.
#include "ui/panels/PatternOptionsUI.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "engine/support/Undo.h"
#include "platform/Dpi.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/toolkit/Buttons.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>

namespace TQ {

namespace {

// One slider of the dialog. The constructor adds the rows in table order and does not pass field
// on, so the table has to keep the order of the field numbers that children.find uses. start is
// the value held until loadFrom sets the pattern's own.
struct SliderRow {
    int field;
    const char* caption;
    int minimum, maximum, defaultValue, step, digits, start;
};

// The tempo's default is 1, not 0: Delete must never leave a tempo that divides playback by 0.
constexpr SliderRow kSliderRows[] = {
    {DUVorudPatternOptionsUI::kMinorHighlight, "Minor Row Highlight", 0, 64, 0, 4, 2, 4},
    {DUVorudPatternOptionsUI::kMajorHighlight, "Major Row Highlight", 0, 128, 0, 4, 3, 16},
    {DUVorudPatternOptionsUI::kAnacrusis, "Anacrusis / Pickup", 0, 128, 0, 4, 3, 16},
    {DUVorudPatternOptionsUI::kLength, "Pattern Length", 1, 256, 0, 8, 3, 64},
    {DUVorudPatternOptionsUI::kTempo, "Default Tempo", 1, 255, 1, 8, 3, 120},
    {DUVorudPatternOptionsUI::kReverbType, "Default Reverb Type", 0, 6, 0, 1, 2, 0},
    {DUVorudPatternOptionsUI::kReverbAmount, "Default Reverb Amount", 0, 255, 0, 8, 3, 0},
    {DUVorudPatternOptionsUI::kLevel, "Global Level (dB)", 0, 128, 0, 4, 3, 96},
    {DUVorudPatternOptionsUI::kTheme, "UI Theme", 0, 1, 0, 1, 2, 0},
};

constexpr int kVirtualReturnControl = 8;  // modifier bit of Control in mouse flags and keys

}  // namespace

// Adds the children in field order: label, sliders, shortcuts button, Apply, then the code box.
// Inserting one elsewhere would shift the numbers by which the other methods find them. The dialog
// stays hidden until loadFrom.
DUVorudPatternOptionsUI::DUVorudPatternOptionsUI(DUVorudEditor* owner, Engine* songEngine, DUVorudEditInfo* edit)
    : Dialog(owner, {0, 0, 1, 1}, "Pattern Options"), engine_(songEngine), edit_(edit) {
    const RGBA labelColour = themeColours[11];
    auto* label = new DUVorudTextBox({0, 0, 1, 1}, 32, "001", false);
    label->setCaption("Pattern Label", 1, labelColour, 0);
    children.addOwned(label);
    for (const SliderRow& row : kSliderRows) {
        auto* s = new Slider(nullptr);
        s->minimum = row.minimum;
        s->maximum = row.maximum;
        s->defaultValue = row.defaultValue;
        s->step = row.step;
        s->digits = row.digits;
        s->setValue(row.start);
        s->setText(row.digits == 2 ? "--" : "---");
        s->setCaption(row.caption, 1, labelColour, 0);
        s->setColour(themeColours[5]);
        children.addOwned(s);
    }
    auto* configure = new Button({0, 0, 1, 1}, "Configure...", themeColours[8], themeColours[8], nullptr);
    configure->setCaption("Keyboard Shortcuts", 1, labelColour, 0);
    children.addOwned(configure);
    children.addOwned(new Button({0, 0, 1, 1}, "Apply", themeColours[8], themeColours[8], nullptr));
    children.addOwned(new DUVorudTextBox({0, 0, 1, 1}, DUVorudTextBox::kMultiLine, "", false));
    children.setAccentColourAll(themeColours[6]);
    visible = false;
}

// The children were created with new and handed over as owned, so they are freed here; the edited
// pattern is only borrowed and is just forgotten.
DUVorudPatternOptionsUI::~DUVorudPatternOptionsUI() {
    editedPattern = nullptr;
    children.deleteOwned();
}

// The range check is what makes the cast valid, since the fields from kMinorHighlight to kTheme
// are the sliders. Callers in this dialog pass those constants and use the result without a null
// check.
DUVorudSlider* DUVorudPatternOptionsUI::slider(int field) {
    if (field < kMinorHighlight || field > kTheme) return nullptr;
    return static_cast<DUVorudSlider*>(children.find(field));
}

// Null without an editor, so callers test the result before use.
DUVorudUI* DUVorudPatternOptionsUI::shortcuts() { return editor ? editor->shortcutsPanel() : nullptr; }

bool DUVorudPatternOptionsUI::isAnimating() {
    DUVorudUI* panel = shortcutsShown_ ? shortcuts() : nullptr;
    return panel && panel->isAnimating();
}

// Stacks label, sliders and buttons in one column, then puts the code box to their right. Child
// rectangles are relative to the dialog, which is why mouse positions are converted before hit
// tests.
void DUVorudPatternOptionsUI::layout(const Rect& area) {
    const int u = getStyle()->unit;
    const int h = 2 * getStyle()->border + cellHeight();
    const int captionWidth = scaleToDpi(170);
    const int width = scaleToDpi(200);
    const int left = 7 * getStyle()->border + captionWidth;
    int y = titleHeight() + u;
    for (int f = kLabel; f <= kApply; ++f) {
        Control* c = children.find(f);
        // Apply gets half the width, and the two buttons a fixed height scaled to the display
        // instead of the text cell's height.
        Rect r{left, y, left + (f == kApply ? width / 2 : width), y + (f >= kShortcuts ? scaleToDpi(24) : h)};
        c->setRect(r);
        y = r.bottom + u / 2;
    }
    const Rect minor = children.find(kMinorHighlight)->getRect();
    const Rect configure = children.find(kShortcuts)->getRect();
    // The dialog takes the area's width but never less than a code box of 200 scaled units needs.
    // With minor.right at 400, a unit of 4 and no scaling, the minimum is 660 and the box runs
    // from 428 to 628.
    const int dialogWidth = std::max(area.width(), minor.right + 7 * u + scaleToDpi(200) + 8 * u);
    children.find(kInitCode)->setRect({minor.right + 7 * u, minor.top + u, dialogWidth - 8 * u, configure.bottom - u});
    const Rect apply = children.find(kApply)->getRect();
    // Only the area's corner and width count; the height comes from the Apply button's bottom.
    rect = {area.left, area.top, area.left + dialogWidth, area.top + apply.bottom + 5 * u};
    // The cached drawing belongs to the old rectangle. Clearing the pointer after the delete keeps
    // later code from using freed memory.
    delete context;
    context = nullptr;
    background = IBitmapPtr();
    setDirty(true);
}

// Without a pattern or a module it returns before changing anything, so the dialog is not shown.
// The pattern is borrowed and must outlive its use here.
void DUVorudPatternOptionsUI::loadFrom(Pattern* pattern, const Rect& area) {
    Module* m = engine_ ? engine_->module : nullptr;
    if (!pattern || !m) return;
    editedPattern = pattern;
    children.find(kLabel)->setText(pattern->name(false).c_str());
    // Song values are clamped to the sliders' ranges, so a tempo of 300 shows as 255. The tempo is
    // cut to a whole number first: 125.9 shows as 125.
    auto set = [this](int f, int v) { slider(f)->setValue(v); };
    set(kMinorHighlight, pattern->minorStep);
    set(kMajorHighlight, pattern->majorStep);
    set(kAnacrusis, pattern->anacrusis);
    set(kLength, pattern->rowCount());
    set(kTempo, std::clamp(static_cast<int>(m->tempo), 1, 255));
    set(kReverbType, std::clamp(m->reverbType, 0, 6));
    set(kReverbAmount, std::clamp(m->reverbAmount, 0, 255));
    set(kLevel, std::clamp(m->level, 0, 128));
    set(kTheme, editor ? editor->theme : 0);
    // Member 0 of the pattern's code is the initialisation code; a pattern without it gives an
    // empty box.
    const FormulaList::Node* code = pattern->code.find(0);
    children.find(kInitCode)->setText(code ? code->text.c_str() : "");
    shortcutsShown_ = false;
    if (DUVorudUI* panel = shortcuts()) panel->setVisible(false);
    styleValue = kLabel;
    layout(area);
    visible = true;
}

// Works in two parts: label and highlights are written at once, the rest only under the song's
// lock. False means that the locked part was not written, or that there was no module or pattern.
// The key and mouse handlers close the dialog whatever the result.
bool DUVorudPatternOptionsUI::apply() {
    Module* m = engine_ ? engine_->module : nullptr;
    Pattern* p = editedPattern;
    if (!m || !p) return false;
    // Label and highlights: playback does not read them.
    char number[8];
    std::snprintf(number, sizeof number, "%03d", p->index);
    const std::string& typed = children.find(kLabel)->getText();
    // A label that is just the pattern's own number is stored as empty: for pattern 7, typing 007
    // clears the label, while 008 is kept as a label.
    p->label = typed == number ? std::string() : typed;
    p->minorStep = slider(kMinorHighlight)->getValue();
    p->majorStep = slider(kMajorHighlight)->getValue();
    p->anacrusis = slider(kAnacrusis)->getValue();
    bool written = false;
    {
        // Waits no longer than kLockMs, because this runs on the user-interface thread. The
        // enclosing block ends the lock's life before the playback state is refreshed.
        std::optional<MutexLock> lock(std::in_place, *m, kLockMs);
        if (lock->taken()) {
            // A tempo below 1 would divide playback's timing by 0, whatever the slider held.
            m->tempo = static_cast<double>(std::max(1, slider(kTempo)->getValue()));
            m->reverbType = slider(kReverbType)->getValue();
            m->reverbAmount = slider(kReverbAmount)->getValue();
            m->level = slider(kLevel)->getValue();
            // The outputs follow the song's output type, as after a load.
            engine_->applyOutputType();
            p->code.set(0, children.find(kInitCode)->getText());
            const int rows = slider(kLength)->getValue();
            // A length of 0 stands for 256 rows. The slider's default is 0 although its minimum is
            // 1, so the value can occur.
            p->setRowCount(rows == 0 ? 256 : rows);
            if (edit_) edit_->pendingOptions = p;
            written = true;
        } else if (Global* g = Global::instance()) {
            g->message("ERROR: The song is busy: the pattern's length, code and the song's settings were not changed.",
                       1, 1.0f);
        }
    }
    // The playlists take their own lock before the song's: rebuilt after it was let go.
    if (written && editor) editor->refreshPlaybackState(3, -1);
    // The theme belongs to the editor, not to the song, so it is followed even when the lock
    // failed.
    followTheme();
    // Taken after the changes, and also when the song was busy, since label and highlights were
    // written in either case.
    if (edit_ && edit_->undo) edit_->undo->checkpoint(m->pattern(p->index), "Pattern Options");
    return written;
}

// Called after keys, clicks and wheel turns that reach a control, so a new theme shows before
// Apply. Escape does not bring the former one back. The comparison avoids setting the same theme
// again.
void DUVorudPatternOptionsUI::followTheme() {
    if (editor && slider(kTheme)->getValue() != editor->theme) editor->setTheme(slider(kTheme)->getValue());
}

Control::Value DUVorudPatternOptionsUI::onKey(const KeyCode& key) {
    if (key.released) return Value::integer(0);
    DUVorudUI* panel = shortcuts();
    // While the shortcuts panel is shown and active it takes the keys, Escape included, so that
    // Escape does not close the dialog beneath it.
    if (shortcutsShown_ && panel && panel->isActive()) {
        panel->onKey(key);
        setDirty(true);
        return Value::integer(0);
    }
    // The panel may have closed itself since the last key; the flag is brought in line here and
    // the key then goes to the dialog.
    shortcutsShown_ = false;
    if (key.virtualKey == VirtualKey::kEscape) {
        visible = false;
        // With no pattern set, a later apply returns false without writing.
        editedPattern = nullptr;
        return Value::integer(0);
    }
    const bool enter = key.virtualKey == VirtualKey::kReturn || key.virtualKey == VirtualKey::kEnter;
    const int field = focusedIndex();
    Control* current = control(field);
    // Enter in an active slider goes on to the slider instead of applying the dialog.
    const bool busy = current && current->isActive() && current->getKind() == DUVorudClass::kSlider;
    if (enter && field == kShortcuts) {
        if (panel) {
            panel->setRect(rect);
            panel->setVisible(true);
            shortcutsShown_ = true;
        }
        setDirty(true);
        return Value::integer(0);
    }
    const bool withControl = (key.modifiers & KeyModifier::kControl) != 0;
    // In the code box plain Enter stays with the text, and Ctrl+Enter applies. The result 1 tells
    // the caller that the dialog applied and closed; Escape returns 0.
    if (enter && !busy && (field != kInitCode || withControl)) {
        apply();
        visible = false;
        return Value::integer(1);
    }
    // Up and Down count as leaving a field only when the control does not use the arrows itself;
    // Tab always does.
    const bool moves =
        key.virtualKey == VirtualKey::kTab || key.virtualKey == VirtualKey::kUp || key.virtualKey == VirtualKey::kDown;
    // Digits typed into a slider count once the focus moves on.
    if (moves && current && (!current->wantsArrowKeys() || key.virtualKey == VirtualKey::kTab)) current->onBlur();
    Dialog::onKey(key);
    followTheme();
    setDirty(true);
    (void)kVirtualReturnControl;
    return Value::integer(0);
}

Control::Value DUVorudPatternOptionsUI::onMouse(Point p, int flags) {
    DUVorudUI* panel = shortcuts();
    if (shortcutsShown_ && panel && panel->isActive()) return panel->onMouse(p, flags);
    // Events without the left button are dropped unless a control has captured the mouse, so the
    // end of a drag still gets through.
    if (!(flags & MouseFlags::kLeft) && !Control::mouseCapture()) return Value::notHandled();
    const Point local{p.x - rect.left, p.y - rect.top};
    int hit = -1;
    // The loop does not stop at the first match, so of overlapping children the last one is hit.
    for (auto& [id, child] : children)
        if (child && child->hitTest(local, -1)) hit = id;
    if (hit < 0) return Value::notHandled();
    styleValue = hit;
    // Both buttons react to the press alone; otherwise the moves or the release that follow would
    // trigger them again.
    if ((flags & MouseFlags::kPress) && hit == kShortcuts) {
        if (panel) {
            panel->setRect(rect);
            panel->setVisible(true);
            shortcutsShown_ = true;
        }
        return Value::integer(0);
    }
    if ((flags & MouseFlags::kPress) && hit == kApply) {
        apply();
        visible = false;
        return Value::integer(1);
    }
    children.find(hit)->onMouse(local, flags);
    followTheme();
    setDirty(true);
    return Value::integer(0);
}

// Turns the control under the pointer without moving the focus, unlike a click.
Control::Value DUVorudPatternOptionsUI::onWheel(Point p, float distance) {
    DUVorudUI* panel = shortcuts();
    if (shortcutsShown_ && panel && panel->isActive()) return panel->onWheel(p, distance);
    const Point local{p.x - rect.left, p.y - rect.top};
    for (auto& [id, child] : children) {
        if (!child || !child->hitTest(local, -1)) continue;
        child->onWheel(local, distance);
        followTheme();
        setDirty(true);
        return Value::integer(0);
    }
    return Value::notHandled();
}

// The order matters: the dialog first, then the heading over it, and the shortcuts panel last
// because it is given the dialog's own rectangle and has to cover it.
void DUVorudPatternOptionsUI::draw(IDrawContext* ctx) {
    if (!visible) return;
    Dialog::draw(ctx);
    if (ctx) {
        const Rect code = children.find(kInitCode)->getRect();
        ctx->setFontByName("Arial", getStyle()->fontSize, FontStyle::kBold);
        ctx->setFontColour(themeColours[11]);
        // The heading ends just below the label field's top edge. With that edge at 30, a border
        // of 2 and a font size of 12, it spans 18 to 32 below the dialog's top.
        const int top = rect.top + children.find(kLabel)->getRect().top + getStyle()->border;
        ctx->drawText("Initialisation Code (runs at start of pattern playback)",
                      {rect.left + code.left, top - getStyle()->fontSize - getStyle()->border, rect.right, top}, false,
                      TextFlags::kCentreVertically);
    }
    if (shortcutsShown_)
        if (DUVorudUI* panel = shortcuts()) panel->draw(ctx);
}

}  // namespace TQ
