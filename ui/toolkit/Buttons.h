// Push and toggle buttons: the bitmap-strip button, the skinned button of panels and dialogs,
// buttons that open a menu from an embedded drop list, and rows of up to 16 buttons acting as
// one radio control.
#pragma once

#include "ui/toolkit/TreeView.h"

#include <array>
#include <memory>

namespace TQ {

class DUVorudButton : public Control {
public:
    /// A bitmapResource of 0 makes a button of plain fills; a strip twice the button's height
    /// makes a toggle, and so do two different colours without a strip.
    DUVorudButton(const Rect& rect, int bitmapResource, RGBA colour1, RGBA colour2, std::uint8_t initialState,
                  Style* style);

    bool setRect(const Rect& r) override;
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    using Control::draw;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;
    /// The state, 0 or 1; marks nothing dirty.
    void setValue(int v) override { value = v != 0; }

    /// Draws with an explicit pressed state, copying the area under the button from the
    /// background context into a newly made cache.
    virtual void drawWithContext(IDrawContext* ctx, bool pressed, bool focused, IDrawContext* backgroundContext);
    /// Draws with an explicit pressed state over a background bitmap.
    virtual void drawWithBackground(IDrawContext* ctx, bool pressed, bool focused, IBitmapPtr* backgroundImage);

    bool isToggle() const { return toggle; }
    RGBA getColour1() const { return colour1; }
    RGBA getColour2() const { return colour2; }

protected:
    enum class DrawKind { plain, withContext, withBackground };
    void drawBitmapButton(IDrawContext* ctx, bool p, bool isFocused, DrawKind how, IDrawContext* backgroundContext,
                          IBitmapPtr* backgroundImage);
    void drawBackground();
    void renderFace();

    bool pressed = false;
    bool drawnPressed = false;
    bool drawnFocused = false;
    bool toggle = false;
    IBitmapPtr faceStrip;
    RGBA colour1 = 0;
    RGBA colour2 = 0;
    bool outlined = true;
};

class Button : public DUVorudButton {
public:
    /// What an owner may hang on a button; deleted with it.
    struct Attachment {
        virtual ~Attachment() = default;
    };

    /// An icon button: one glyph of the product's icon face.
    Button(char glyph, RGBA colour1, RGBA colour2);
    /// A labelled button in Arial bold.
    Button(const Rect& rect, const char* label, RGBA colour1, RGBA colour2, Style* style);

    using Control::draw;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;
    void drawWithBackground(IDrawContext* ctx, bool isPressed, bool isFocused, IBitmapPtr*) override {
        draw(ctx, Value::integer(isPressed), isFocused);
    }
    void setColours(RGBA a, RGBA b) override;
    void setFont(const FontInfo& info);
    const FontInfo& getFont() const { return font; }

    std::unique_ptr<Attachment> attachment1;
    std::unique_ptr<Attachment> attachment2;

protected:
    /// A button with no bitmap, label or face name (the palette).
    Button(RGBA colour1, RGBA colour2, Style* styleRecord);

    FontInfo font;
};

class ButtonMenu : public Button {
public:
    ButtonMenu(VSTMainFrame* frame, const Rect& rect, const char* label, RGBA colour1, RGBA colour2, Style* style);

    /// The drop list always gets the rectangle; answers true.
    bool setRect(const Rect& r) override;
    /// Return or Enter open the menu.
    Value onKey(const KeyCode& key) override;
    using Control::draw;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;
    /// The value stays the chosen entry (-1 before any choice).
    void setValue(int v) override { Control::setValue(v); }

    /// Opens the menu; -1 when disabled, else the value afterwards.
    int popup(VSTMainFrame* frame, int flags);
    DUVorudDropList& getDropList() { return dropList; }
    bool isOpen() const { return open; }

private:
    bool open = false;
    DUVorudDropList dropList;
};

class HelpMenu : public ButtonMenu {
public:
    using ButtonMenu::ButtonMenu;
};

class DUVorudButtonGroup : public Control {
public:
    static constexpr int kMaxButtons = 16;

    explicit DUVorudButtonGroup(Style* styleRecord = nullptr) : Control(DUVorudClass::kButtonGroup, styleRecord) {}
    ~DUVorudButtonGroup() override;

    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    using Control::draw;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;
    void setValue(int index) override;

    /// Appends a labelled button at rect moved by origin; null when all 16 slots are taken.
    Button* addButton(const Rect& rect, const char* label, RGBA colour1, RGBA colour2, Style* style);
    virtual DUVorudButton* addBitmapButton(const Rect& rect, int bitmapResource, RGBA colour1, RGBA colour2);
    /// Empties the slot (the count stays) and deletes the button.
    virtual void removeButton(int index);

    DUVorudButton* button(int index) const;
    int getCount() const { return count; }
    int getSelected() const { return selected; }
    int getFocusIndex() const { return focusIndex; }
    void setOrigin(Point p) { origin = p; }

protected:
    bool append(DUVorudButton* made);

    int selected = 0;
    int focusIndex = 0;
    Point origin;
    std::int16_t count = 0;
    std::array<DUVorudButton*, kMaxButtons> buttons{};
};

/// A group whose owner deletes removed buttons.
class ButtonGroup : public DUVorudButtonGroup {
public:
    using DUVorudButtonGroup::DUVorudButtonGroup;
    /// Empties the slot and leaves the button alive.
    void removeButton(int index) override;
};

}  // namespace TQ
