/*
 * Keeps a panel's children in an id-ordered map, gives panels their shared frame, layout and
 * access to the editor, and builds dialog pages on top. Access to the editor tests its pointer
 * first, so a panel without one falls back to defaults. A dialog works in its own coordinates:
 * draw composes frame, captions and children in a cached context and copies it to the target, and
 * mouse and wheel points are shifted by the panel's origin before a child sees them. styleValue
 * doubles as the id of the dialog's focused child, which links drawing, keys and clicks.
 */
#include "ui/toolkit/Panel.h"

#include "platform/MulDiv.h"
#include "platform/ProgrammingError.h"
#include "platform/ThemeColours.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>

namespace TQ {

//==================================================================================================
// The child map.

void Controls::drawAll(IDrawContext* ctx) {
    // The lowest id is drawn last and so lies on top where children overlap, matching findAt,
    // which tries the lowest id first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        Control* child = it->second;
        if (child && child->isVisible()) child->draw(ctx, Control::Value::integer(child->getValue()), false);
    }
}

void Controls::invalidateAll() {
    for (auto& [id, child] : children) {
        if (!child) continue;
        child->invalidateCache();
        child->setDirty(true);
    }
}

// The count serves as the id, which is free as long as the ids run from 0 without gaps. With
// children 0 and 2 the next id is 2 again, and the old child stays.
std::pair<Controls::Map::iterator, bool> Controls::add(Control* child) { return addWithId(size(), child); }

std::pair<Controls::Map::iterator, bool> Controls::addWithId(int id, Control* child) {
    // An empty map takes its ownership from this call, even after deleteOwned has emptied it. A
    // map of owned children refuses a borrowed one, because deleteOwned would delete it too.
    if (children.empty()) owned = false;
    if (!QV_EXPECT(!owned, "!owned")) return {children.end(), false};
    return children.emplace(id, child);
}

std::pair<Controls::Map::iterator, bool> Controls::addOwned(Control* child) {
    if (children.empty()) owned = true;
    // A refused child isn't stored, so deleteOwned doesn't reach it and it stays with the caller.
    if (!QV_EXPECT(owned, "owned")) return {children.end(), false};
    return children.emplace(size(), child);
}

Control* Controls::find(int id) const {
    const auto it = children.find(id);
    return it == children.end() ? nullptr : it->second;
}

// With preferActive the point isn't tested against an active child, so a control in use keeps its
// events when the mouse leaves it.
int Controls::findAt(Point p, bool preferActive) {
    if (preferActive) {
        for (auto& [id, child] : children)
            if (child && child->isActive()) return id;
    }
    for (auto& [id, child] : children)
        if (child && child->hitTest(p, -1)) return id;
    return -1;
}

bool Controls::anyActive() {
    return std::any_of(children.begin(), children.end(),
                       [](auto& entry) { return entry.second && entry.second->isActive(); });
}

// The map's own destructor frees no child; the panel's destructor calls this. Borrowed children
// are left alone and stay in the map.
void Controls::deleteOwned() {
    if (!owned) return;
    for (auto& [id, child] : children) delete child;
    children.clear();
}

// Both end ids must hold a child, or nothing changes. The flags are cleared before the ends get
// theirs, so when firstId equals lastId the single child gets all four corners.
void Controls::markGroup(int firstId, int lastId) {
    Control* first = find(firstId);
    Control* last = find(lastId);
    if (!first || !last) return;
    for (auto it = children.find(firstId); it != children.end() && it->first <= lastId; ++it)
        if (it->second) it->second->setCornerFlags(0);
    first->setCornerFlags(first->getShape().flags | CornerBits::kTopLeft | CornerBits::kTopRight);
    last->setCornerFlags(last->getShape().flags | CornerBits::kBottomRight | CornerBits::kBottomLeft);
}

void Controls::setAccentColourAll(RGBA colour) {
    for (auto& [id, child] : children)
        if (child) child->setAccentColour(colour);
}

void Controls::setBackgroundAll(RGBA colour) {
    for (auto& [id, child] : children) {
        if (!child) continue;
        const Corner& s = child->getShape();
        // Radius and corner flags are carried over, so a block shaped by markGroup keeps its
        // outline.
        child->setShape({s.radius, s.flags, colour});
    }
}

//==================================================================================================
// The panel base.

DUVorudUI::DUVorudUI(const Rect& r, IBitmapPtr picture, DUVorudEditor* owner, int k, Style* s)
    : Control(k, s), editor(owner), homeRect(r) {
    rect = r;
    background = picture;
    visible = false;
    dirty = false;
}

DUVorudUI::DUVorudUI(DUVorudEditor* owner, Style* s) : DUVorudUI({0, 0, 1, 1}, IBitmapPtr(), owner, 52, s) {}

DUVorudUI::~DUVorudUI() { children.deleteOwned(); }

void DUVorudUI::invalidateCache() {
    Control::invalidateCache();
    // The children have cached faces of their own, which would otherwise outlive the panel's.
    children.invalidateAll();
}

int DUVorudUI::messageBox(const char* message, const char* title, int type) {
    if (editor && editor->mainFrame) return editor->mainFrame->messageBox(message, title, type);
    return VSTMainFrame().messageBox(message, title, type);
}

void DUVorudUI::showHelp(const char* topic, int mode) {
    if (editor && editor->mainFrame) editor->mainFrame->showHelp(topic, mode);
}

// Only the low byte is kept, so 257 becomes 1. In a dialog this moves the focus.
void DUVorudUI::setStyle(int v) {
    styleValue = v & 0xFF;
    setDirty(true);
}

void DUVorudUI::setBaseOctave(int octave) {
    if (!editor) return;
    editor->baseOctave = std::clamp(octave, 0, 9);
    if (PatternEditorSeam* pattern = editor->patternEditor) {
        pattern->setBaseOctave(editor->baseOctave);
        pattern->markDirty(true, -1);
    }
}

int DUVorudUI::cursorRow() { return editor && editor->patternEditor ? editor->patternEditor->cursorRow() : 0; }

int DUVorudUI::editorStateValue() {
    return editor && editor->patternEditor ? editor->patternEditor->editorStateValue() : 0;
}

int DUVorudUI::cursorChannel() { return editor && editor->patternEditor ? editor->patternEditor->cursorChannel() : 0; }

// Answers whether there is an editor, not whether the number exists. An override that refuses
// numbers makes selectPreviousInstrument and selectNextInstrument step over them.
bool DUVorudUI::selectInstrument(int number) {
    if (!editor) return false;
    editor->selectInstrument(number, false);
    return true;
}

void DUVorudUI::setCurrentSample(int number) {
    if (editor && number >= 1 && number <= 2000) editor->currentSample = number;
}

int DUVorudUI::titleHeight() {
    if (editor && editor->patternEditor)
        return editor->patternEditor->titleCellHeight() + 3 * editor->patternEditor->titleGap();
    // With no pattern editor a default-made seam supplies the gap, so the title bar still gets a
    // height.
    PatternEditorSeam none;
    return Control::cellHeight() + 3 * none.titleGap();
}

void DUVorudUI::drawPanelFrame(IDrawContext* ctx, Rect& r, const char* title) {
    if (!ctx) return;
    const int b = getStyle()->border;
    const int t = titleHeight();
    ctx->setFillColour(themeColours[9]);
    ctx->fillRect(r);
    ctx->setFillColour(themeColours[8]);
    ctx->fillRoundRect({r.left + b, r.top + t, r.right - b, r.bottom - b},
                       {2, CornerBits::kBottomRight | CornerBits::kBottomLeft, themeColours[9]});
    // A zero height makes drawTitle take titleHeight() for the bar. The caller's rectangle changes
    // with it, so Dialog::draw passes one of its own.
    r.bottom = r.top;
    drawTitle(ctx, r, title);
}

// Of r only the right edge and the height count. The bar starts one border from the context's
// origin, so the context has to be the panel's own.
void DUVorudUI::drawTitle(IDrawContext* ctx, const Rect& r, const char* title) {
    if (!ctx) return;
    const int b = getStyle()->border;
    const RGBA base = themeColours[7];
    int h = r.bottom - r.top;
    if (h == 0) h = titleHeight();
    ctx->fillGradientRoundRect({b, b, r.right - b, h - b}, {base, darkerShade(base), 0, 0},
                               {2, CornerBits::kTopLeft | CornerBits::kTopRight, themeColours[9]});
    if (!title) return;
    ctx->setFontByName("Arial", getStyle()->fontSize, FontStyle::kBold);
    ctx->setFontColour(0xFFFFFFFF);
    ctx->drawText(title, {3 * b, b - getStyle()->captionHeight, r.right - b, h - b}, false,
                  TextFlags::kCentreVertically);
}

void DUVorudUI::popupAt(Point p, DUVorudEditor* owner) {
    Rect r{p.x, p.y, p.x + rect.width(), p.y + rect.height()};
    setBounds(r);
    setVisible(true);
    editor = owner;
    styleValue = 0;
}

void DUVorudUI::stackChildren() {
    static int previous = 0;
    const Style* s = getStyle();
    const int u = s->unit;
    const int fs = s->fontSize;
    const int b = s->border;
    if (previous == 0) previous = fs;
    const int x = 18 * u;
    int y = fs + 8 * b;
    int lastBottom = y;
    bool any = false;
    for (auto& [id, child] : children) {
        if (!child) continue;
        const Rect c = child->getRect();
        // Sizes follow the font: after a change from 16 to 20 a width of 100 becomes 125. On the
        // first call previous equals fs and the sizes stay. The scaled size is stored in the
        // child, so previous has to move on to fs, or the next call would scale it again.
        const int w = MulDiv(c.width(), fs, previous);
        const int h = MulDiv(c.height(), fs, previous);
        Rect placed{x, y, x + w, y + h};
        child->setBounds(placed);
        lastBottom = y + placed.height();
        y += placed.height() + 2 * b;
        any = true;
    }
    previous = fs;
    IFrame* client = editor && editor->mainFrame ? editor->mainFrame->getClientFrame() : nullptr;
    rect.right = client ? client->getWindowRect().width() : 0;
    // y already includes the gap below the last child, so the height is taken from lastBottom.
    // With a font size of 16, a border of 1 and one child 20 high, that is 24 + 20 - 5 = 39.
    rect.bottom = rect.top + (any ? lastBottom : y) - 5 * b;
    // Both caches were made for the old size; with them gone, Dialog::draw builds them again.
    delete context;
    context = nullptr;
    background.reset();
    setDirty(true);
}

void DUVorudUI::redraw() {
    if (!editor) return;
    // The toolbar panel has a frame of its own, so the main frame isn't laid out again for it. For
    // other panels nothing happens while a video is being exported.
    if (editor->toolbarPanel == this && editor->toolbarFrame) {
        editor->toolbarFrame->redraw();
        return;
    }
    if (editor->mainFrame && !editor->isExportingVideo()) editor->mainFrame->relayout();
}

void* DUVorudUI::hostWindow() {
    IFrame* frame = editor ? editor->toolbarFrame : nullptr;
    return frame ? frame->getHWND() : nullptr;
}

bool DUVorudUI::selectPreviousInstrument() {
    // Steps down until selectInstrument accepts a number, with 0 the last one tried.
    for (int n = currentInstrument() - 1; n >= 0; --n)
        if (selectInstrument(n)) return true;
    return false;
}

bool DUVorudUI::selectNextInstrument() {
    // Looks no further than 262. The current number is read once, before the first try.
    for (int n = currentInstrument() + 1; n <= 262; ++n)
        if (selectInstrument(n)) return true;
    return false;
}

int DUVorudUI::currentInstrument() { return editor ? editor->currentInstrument : 0; }
int DUVorudUI::baseOctave() { return editor ? editor->baseOctave : 0; }

//==================================================================================================
// Dialog pages.

Dialog::Dialog(DUVorudEditor* owner, const Rect& r, const char* titleText)
    : DUVorudUI(r, IBitmapPtr(), owner, DUVorudClass::kDialogPage, nullptr), title(titleText ? titleText : "") {}

// Works with two caches: background holds the empty frame, context the finished page. A dirty page
// is put together again from the background, which also wipes old captions; a clean one is just
// copied.
void Dialog::draw(IDrawContext* ctx) {
    const int w = rect.width();
    const int h = rect.height();
    if (!cachedContextFits(context, rect) || !background) {
        delete context;
        context = new D2DDrawContext(w, h, 0, 5);
        D2DDrawContext frame(w, h, 0, 5);
        Rect all{0, 0, w, h};
        drawPanelFrame(&frame, all, title.c_str());
        frame.toBitmap(background);
        // The new context is empty, so the children have to be drawn into it even if none has
        // changed.
        setDirty(true);
    }
    if (isDirty()) {
        setDirty(false);
        const int b = getStyle()->border;
        background->drawAt(context, {0, 0, w, h}, {0, 0});
        for (auto& [id, child] : children) {
            if (!child) continue;
            context->setFontByName("Arial", getStyle()->fontSize, FontStyle::kBold);
            context->setFontColour(0xFFFFFFFF);
            const Rect& r = child->getRect();
            context->drawText(child->getCaption().c_str(),
                              {7 * b, r.top - getStyle()->captionHeight, r.right, r.bottom}, false,
                              TextFlags::kCentreVertically);
            const Value v = child->getKind() == DUVorudClass::kTextBox ? Value::text(child->getText().c_str())
                                                                       : Value::integer(child->getValue());
            child->draw(context, v, id == styleValue);
        }
    }
    if (ctx) context->drawToAt(ctx, rect, {0, 0});
}

Control::Value Dialog::onKey(const KeyCode& key) {
    const int n = children.size();
    Control* current = focusedChild();
    // A focused child that uses the arrow keys itself keeps Up and Down; Tab still leaves it.
    const bool arrowsFree = !current || !current->wantsArrowKeys();
    const bool shift = (key.modifiers & KeyModifier::kShift) != 0;
    const bool back =
        (key.virtualKey == VirtualKey::kTab && shift) || (key.virtualKey == VirtualKey::kUp && arrowsFree);
    // Shift+Tab counts as forward too, so back has to be tested first below. The wrap treats
    // styleValue as 0 .. n - 1, so the ids have to be consecutive: with 3 children, back from 0
    // gives (0 + 3 - 1) % 3 = 2.
    const bool forward = key.virtualKey == VirtualKey::kTab || (key.virtualKey == VirtualKey::kDown && arrowsFree);
    if (back || forward) {
        // An empty dialog has nothing to move the focus to.
        if (n > 0) styleValue = back ? (styleValue + n - 1) % n : (styleValue + 1) % n;
        return Value::notHandled();
    }
    if (!current) return Value::notHandled();
    const Value answer = current->onKey(key);
    // The page image contains the child's face, so a child changed by the key makes the page be
    // drawn again.
    setDirty(current->isDirty());
    return answer;
}

Control* Dialog::eventTarget(const Point& local, int& hitId) {
    hitId = -1;
    Control* current = focusedChild();
    // An active child keeps the event wherever the point is. hitId stays -1, which tells onMouse
    // to leave the focus alone.
    if (current && current->isActive()) return current;
    for (auto& [id, child] : children) {
        if (!child || !child->hitTest(local, -1)) continue;
        hitId = id;
        return child;
    }
    return nullptr;
}

Control::Value Dialog::onMouse(Point p, int flags) {
    const Point local{p.x - rect.left, p.y - rect.top};
    int hitId = -1;
    Control* target = eventTarget(local, hitId);
    if (!target) return Value::notHandled();
    // The focus moves before the child gets the click. Other buttons and motion without a button
    // leave it where it is.
    if (hitId >= 0 && (flags & MouseFlags::kLeft)) styleValue = hitId;
    return target->onMouse(local, flags);
}

Control::Value Dialog::onWheel(Point p, float distance) {
    const Point local{p.x - rect.left, p.y - rect.top};
    int hitId = -1;
    Control* target = eventTarget(local, hitId);
    if (!target) return Value::notHandled();
    // The wheel over a child has the page drawn again but doesn't move the focus.
    if (hitId >= 0) setDirty(true);
    return target->onWheel(local, distance);
}

}  // namespace TQ
