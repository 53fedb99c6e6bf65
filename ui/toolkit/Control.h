// The widget model: every control and panel of the editor is a Control, which is a View. A View
// holds what layout needs (kind, rectangle in the parent's coordinates, background image, parent,
// visible and dirty flags); a Control adds what a widget shows and reports, its input entry
// points and a cached rendering of its face.
//
// Everything here runs on the user-interface thread only: the mouse capture, the default style,
// the character cell metrics and the scratch string of setText are process-wide and unguarded.
#pragma once

#include "platform/keys/KeyCode.h"
#include "engine/draw/IDrawContext.h"

#include <array>
#include <cstdint>
#include <string>

namespace TQ {

class D2DDrawContext;
class VSTBitmap;

/// The kind code every view carries; code tests it where it must tell widgets apart.
struct DUVorudClass {
    enum Kind : std::int32_t {
        kScrollbar = 1,
        kTextBox = 2,
        kSlider = 3,
        kButton = 4,
        kButtonGroup = 6,
        kPatternEditor = 7,
        kToolbar = 17,
        kDialogPage = 20,
        kUndoHistory = 21,
        kKeyboardShortcuts = 22,
        kTreeView = 23,
        kInformationBar = 25,
        kListBox = 26,
        kFileBox = 28,
        kCodeEditorPopup = 31,
        kListing = 32,
        kChannelStrip = 36,
        kChannelStrips = 37,
        kScope = 40,
        kSongViewer = 41,
        kPatternToolbar = 46,
        kPanel = 52,
    };
    std::int32_t kind = 0;
};

/// Mouse flags handed to views.
namespace MouseFlags {
inline constexpr int kLeft = 0x1, kMiddle = 0x2, kRight = 0x4, kShift = 0x8, kControl = 0x10, kAlt = 0x20,
                     kCommand = 0x40, kDoubleClick = 0x80, kPress = 0x100, kRelease = 0x200;
}

/// Virtual keys of KeyCode the widgets react to.
namespace VirtualKey {
inline constexpr int kBackspace = 1, kTab = 2, kReturn = 4, kEscape = 6, kSpace = 7, kEnd = 9, kHome = 10, kLeft = 11,
                     kUp = 12, kRight = 13, kDown = 14, kPageUp = 15, kPageDown = 16, kEnter = 19, kDelete = 22;
}

/// The widgets' fixed table of 48 default colours, entries 1 to 48 (index 0 unused).
extern const std::array<RGBA, 49> widgetColours;

/// Red, green and blue times 0.43 (single precision, clamped, truncated), alpha kept: the
/// darker shade of fills, pressed faces and title bars.
RGBA darkerShade(RGBA colour);

class View {
public:
    View() = default;
    explicit View(int kindCode) { kind.kind = kindCode; }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    virtual ~View();

    virtual void draw(IDrawContext* context) = 0;
    virtual bool isDirty() { return dirty; }
    virtual void setDirty(bool flag) { dirty = flag; }
    virtual void setVisible(bool flag) { visible = flag; }
    virtual bool isVisible() { return visible; }
    /// A view that answers true is repainted periodically.
    virtual bool isAnimating() { return false; }
    virtual const Rect& getRect() const { return rect; }
    virtual Rect& getRect() { return rect; }
    /// True only when the width or height changed.
    virtual bool setRect(const Rect& r);
    /// The rectangle in the coordinates of the outermost view.
    virtual Rect getFrameRect();
    virtual void setParent(View* view) { parent = view; }
    virtual View* getParent() { return parent; }
    /// Adds this view's and every ancestor's origin to the point.
    virtual void localToFrame(Point& p);

    int getKind() const { return kind.kind; }
    IBitmapPtr& getBackground() { return background; }

protected:
    DUVorudClass kind;
    Rect rect{0, 0, 1, 1};
    IBitmapPtr background;
    View* parent = nullptr;
    bool visible = true;
    bool dirty = true;
};

class Control : public View {
public:
    /// The metrics record; shared, so changing it changes every control built with it.
    struct Style {
        int unit = 12;
        int fontSize = 15;
        int border = 3;
        int captionHeight = 2;
    };

    /// What input handlers answer and draw receives: an alternative and a payload.
    class Value {
    public:
        static constexpr std::uint32_t kInteger = 1;
        static constexpr std::uint32_t kColour = 3;
        static constexpr std::uint32_t kNode = 6;
        static constexpr std::uint32_t kText = 7;
        static constexpr std::uint32_t kNotHandled = 9;

        Value() = default;
        static Value integer(int v, std::uint32_t alternative = kInteger) {
            Value r;
            r.alternative = alternative;
            r.number = v;
            return r;
        }
        static Value text(const char* t) {
            Value r;
            r.alternative = kText;
            r.pointer = t;
            return r;
        }
        /// Points at a tree view's selected-node pointer.
        static Value node(const void* selectedField) {
            Value r;
            r.alternative = kNode;
            r.pointer = selectedField;
            return r;
        }
        static Value notHandled() { return Value(); }

        std::uint32_t which() const { return alternative; }
        bool isInteger() const { return alternative <= 3; }
        bool handled() const { return alternative != kNotHandled; }
        /// The integer of alternatives 0 to 3; any other read is a programming error (0).
        int asInt() const;
        /// The text of alternative 7, null for an integer alternative holding 0; any other read
        /// is a programming error (null).
        const char* asText() const;
        /// The selected-node field of alternative 6; null (and a programming error) otherwise.
        const void* asNode() const;

    private:
        std::uint32_t alternative = kNotHandled;
        std::int64_t number = 0;
        const void* pointer = nullptr;
    };

    Control(int kindCode, Style* styleRecord);
    ~Control() override;

    // View.
    void draw(IDrawContext*) override {}

    virtual Value onKey(const KeyCode& key) = 0;
    /// The point is in the parent's coordinates; flags are MouseFlags.
    virtual Value onMouse(Point point, int flags) = 0;
    /// Both edges inclusive; the int is not used.
    virtual bool hitTest(const Point& p, int);
    /// A positive distance scrolls up. Not handled by default.
    virtual Value onWheel(Point point, float distance);
    virtual void onFocus() {}
    virtual void onBlur() {}
    virtual bool isActive() { return active; }
    virtual void setActive(bool flag) { active = flag; }
    virtual bool isEnabled() { return enabled; }
    virtual void setEnabled(bool flag);
    virtual void enable() { setEnabled(true); }
    virtual void disable() { setEnabled(false); }
    /// A control that answers true keeps Up and Down inside a dialog.
    virtual bool wantsArrowKeys() { return false; }
    virtual D2DDrawContext* drawContext() { return context; }
    /// Drops the cached context, the face and the background image; marks the control dirty.
    virtual void invalidateCache();
    virtual void draw(IDrawContext* target, const Value& shown, bool isFocused) = 0;
    /// Fills the control's rectangle with entry 0 of the UI colour table.
    virtual void erase(IDrawContext* context);
    virtual void drawCaption(IDrawContext* context);
    virtual void setFramed(bool flag) { framed = flag; }
    virtual void setValue(int v);
    virtual RGBA getColour() { return colour; }
    virtual void setColours(RGBA main, RGBA fill) {
        colour = main;
        fillColour = fill;
    }
    /// Main colour c, fill its darker shade.
    virtual void setColour(RGBA c);
    virtual void setAccentColour(RGBA c) { accentColour = c; }
    virtual void setShape(const Corner& corner);
    virtual void setCornerRadius(IDrawContext* context, int radius);
    /// Stores the text without its trailing spaces; marks dirty only when it changed.
    virtual void setText(const char* newText);
    virtual void setCaptionLayout(int mode, int size);
    virtual void setCaption(const char* newCaption, int mode, RGBA newColour, int size);
    /// A height of 1 or less becomes one text line (the caller's rectangle too); true when the
    /// size changed, which drops the face.
    virtual bool setBounds(Rect& r);

    /// Updates `active` from the event and takes the process-wide capture when it becomes active.
    void trackMouse(const Point& point, int flags);

    int getValue() const { return value; }
    const std::string& getText() const { return text; }
    Style* getStyle() const { return style; }
    int border() const { return style->border; }
    int captionHeight() const { return style->captionHeight; }
    const std::string& getCaption() const { return caption; }
    int getCaptionMode() const { return captionMode; }
    int getCaptionSize() const { return captionSize; }
    RGBA getFillColour() const { return fillColour; }
    RGBA getAccentColour() const { return accentColour; }
    const Corner& getShape() const { return shape; }
    /// Writes the corner flags without dropping the face (button blocks).
    void setCornerFlags(int flags) { shape.flags = flags; }
    bool isFramed() const { return framed; }
    void setSmall(bool flag) { small = flag; }
    IBitmapPtr& getFace() { return face; }
    IBitmapPtr& getImage() { return image; }

    /// Whether the panel base: panels never take the mouse capture.
    virtual bool isPanel() const { return false; }

    // Process-wide widget state.
    /// The default style from the process dpi (recomputed when the dpi changes):
    /// unit = 12 and fontSize = 15 scaled, border = unit / 4, captionHeight = border - 1 scaled.
    static Style* defaultStyle();
    static Control* mouseCapture();
    /// The frame's release on a mouse-up: when a control holds the capture and the flags are 0
    /// or hold kRelease, it loses `active`, is marked dirty and the capture ends.
    static void releaseCapture(int flags);
    /// Forgets the capture without touching the control (a control being destroyed).
    static void clearCapture(Control* control);
    static RGBA defaultBackground();
    static int cellWidth();
    static int cellHeight();
    /// The pattern editor's layout sets these from its grid font.
    static void setCellMetrics(int width, int height);

protected:
    /// The cached context of the control's size, made again when missing or of another size.
    D2DDrawContext* ensureContext();

    int value = 0;
    std::string text;
    std::uint64_t reservedField = 0;
    Style* style = nullptr;
    bool focused = false;
    bool drawnFocus = false;
    bool framed = true;
    bool small = false;
    bool enabled = true;
    bool active = false;
    std::string caption;
    int captionMode = 0;
    int captionSize = 0;
    RGBA captionColour = 0xFFFFFFFF;
    D2DDrawContext* context = nullptr;
    IBitmapPtr face;
    IBitmapPtr image;
    RGBA colour = 0x000000FF;
    RGBA fillColour = 0x000000FF;
    RGBA accentColour = 0x000000FF;
    Corner shape{0, CornerBits::kAll, 0};
};

/// True when the context exists and has the rectangle's width and height.
bool cachedContextFits(D2DDrawContext* const& context, const Rect& rect);

}  // namespace TQ
