// The panel base of every editor panel, popup and dialog page, its child map, and the skinned
// dialog page driven by Tab, Up, Down and the mouse with one focused child.
#pragma once

#include "ui/toolkit/Control.h"
#include "ui/toolkit/EditorSeams.h"

#include <map>
#include <string>
#include <utility>

namespace TQ {

/// The children of a panel by integer id. A map owns all its children or borrows all of them;
/// the first child added decides. Walks skip ids that hold no child.
class Controls {
public:
    using Map = std::map<int, Control*>;

    Controls() = default;
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;
    virtual ~Controls() = default;

    /// From the highest id down: each visible child drawn with its value, not focused.
    virtual void drawAll(IDrawContext* ctx);
    virtual Control::Value onKeyHook() { return Control::Value::integer(0); }
    virtual Control::Value onMouseHook() { return Control::Value::integer(0); }
    virtual Control::Value onWheelHook() { return Control::Value::integer(0); }
    /// Drops every child's face and marks it dirty.
    virtual void invalidateAll();

    /// A borrowed child under id = the number of children.
    std::pair<Map::iterator, bool> add(Control* child);
    /// A borrowed child under the id; an id already present keeps its old child.
    std::pair<Map::iterator, bool> addWithId(int id, Control* child);
    /// An owned child under id = the number of children.
    std::pair<Map::iterator, bool> addOwned(Control* child);
    /// The child with that id; an absent id is inserted holding null.
    Control*& operator[](int id) { return children[id]; }
    /// The child or null, inserting nothing.
    Control* find(int id) const;
    /// preferActive: the first active child; otherwise (or when none) the first hit; -1.
    int findAt(Point p, bool preferActive);
    bool anyActive();
    void deleteOwned();
    /// Shapes firstId..lastId as one block: corner flags 0, the first 3 and the last 12 added.
    void markGroup(int firstId, int lastId);
    void setAccentColourAll(RGBA colour);
    void setBackgroundAll(RGBA colour);

    int size() const { return static_cast<int>(children.size()); }
    bool isOwned() const { return owned; }
    Map::iterator begin() { return children.begin(); }
    Map::iterator end() { return children.end(); }

private:
    Map children;
    bool owned = true;
};

class DUVorudUI : public Control {
public:
    DUVorudUI(const Rect& r, IBitmapPtr image, DUVorudEditor* owner, int kindCode, Style* styleRecord);
    DUVorudUI(DUVorudEditor* owner, Style* styleRecord);
    ~DUVorudUI() override;

    bool isPanel() const override { return true; }

    // Control.
    void draw(IDrawContext* ctx) override = 0;
    Value onKey(const KeyCode&) override { return Value::integer(0); }
    Value onMouse(Point, int) override { return Value::integer(0); }
    Value onWheel(Point, float) override { return Value::integer(0); }
    bool isActive() override = 0;
    void invalidateCache() override;
    void draw(IDrawContext*, const Value&, bool) override {}
    void setAccentColour(RGBA c) override { children.setAccentColourAll(c); }

    /// The wheel as the frame gives it: `vertical` positive away from the user, `horizontal`
    /// positive to the right. Panels that scroll across override it; by default only the
    /// vertical turn reaches onWheel.
    virtual Value onScroll(Point p, float vertical, float horizontal) {
        (void)horizontal;
        return onWheel(p, vertical);
    }
    virtual int messageBox(const char* message, const char* title, int type);
    virtual void showHelp(const char* topic, int mode);
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual int style() { return styleValue & 0xFF; }
    virtual void setStyle(int value);
    /// The editor's base octave (clamped to 0..9), passed on to the pattern editor.
    virtual void setBaseOctave(int octave);
    virtual int cursorRow();
    virtual int editorStateValue();
    virtual int cursorChannel();
    virtual bool selectInstrument(int number);
    /// 1..2000 only.
    virtual void setCurrentSample(int number);
    /// The standard panel background and title bar; rect.bottom becomes rect.top.
    virtual void drawPanelFrame(IDrawContext* ctx, Rect& r, const char* title);

    /// Opens the panel as a popup at p with its first child focused.
    void popupAt(Point p, DUVorudEditor* owner);
    /// Lays the children out vertically at the current font size.
    void stackChildren();
    void drawTitle(IDrawContext* ctx, const Rect& r, const char* title);
    /// Asks the editor's windows for a repaint.
    void redraw();
    /// The top-level native window holding the panel: none until windows exist.
    void* hostWindow();
    bool selectPreviousInstrument();
    bool selectNextInstrument();
    int currentInstrument();
    int baseOctave();
    /// The title bar height: the pattern grid's cell height + 3 x its gap.
    int titleHeight();

    Controls& getChildren() { return children; }
    DUVorudEditor* getEditor() { return editor; }

protected:
    int styleValue = 0;
    void* engine = nullptr;  // the engine and the song once the editor exists
    DUVorudEditor* editor = nullptr;
    void* song = nullptr;
    Controls children;
    Rect homeRect;
};

class Dialog : public DUVorudUI {
public:
    Dialog(DUVorudEditor* owner, const Rect& r, const char* titleText);

    using DUVorudUI::draw;
    void draw(IDrawContext* ctx) override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point p, int flags) override;
    Value onWheel(Point p, float distance) override;
    bool isActive() override { return children.anyActive(); }

    int focusedIndex() const { return styleValue; }
    const std::string& getTitle() const { return title; }

private:
    Control* focusedChild() { return children.find(styleValue); }
    /// Where a mouse or wheel event goes: an active focused child (hitId -1), else the first
    /// child hit (its id in hitId); null when none.
    Control* eventTarget(const Point& local, int& hitId);

    std::string title;
};

}  // namespace TQ
