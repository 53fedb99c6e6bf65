// Frame windows: an X window (a child of a host's window, or a top-level window of ours) painted
// from a Cairo back buffer, with an overlay layer blended in at every paint, and its input turned
// into key codes and mouse flags for the frame's client.
//
// The layer is no X window of its own (a server without a compositor shows no transparency):
// its overlays draw into one ARGB picture that the paint lays over the body.
#pragma once

#include "platform/Mutex.h"
#include "platform/keys/KeyCode.h"
#include "platform/x11/Connection.h"

#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TQ::X11 {

/// Window sizes are capped here wherever a frame is sized from a window.
inline constexpr int kMaxFrameWidth = 4096;
inline constexpr int kMaxFrameHeight = 2160;

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Box&) const = default;
};

/// Something drawn on a frame's layer. Its owner holds `overlayLock` while it changes what the
/// overlay shows; the layer only tries the lock and leaves a busy overlay out of that picture.
class Overlay {
public:
    explicit Overlay(const char* label = "IOverlay") : overlayLock(label) {}
    virtual ~Overlay() = default;
    virtual void drawOverlay(cairo_t* cr, const Box& area) = 0;
    Mutex overlayLock;
};

/// The overlays of a frame and their ARGB picture.
class Layer {
public:
    Layer();
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    /// Appends (null is ignored) / removes the first entry equal to the overlay, under the
    /// "Overlays" lock.
    void add(Overlay* overlay);
    void remove(Overlay* overlay);
    std::size_t size();
    /// Limits the overlays to a box of the frame (none: the whole frame).
    void setArea(std::optional<Box> area);

    /// 0 idle, 1 one last empty picture due, 2 overlays present.
    int drawingState() const { return state_; }
    /// Draws the overlays into the picture for a frame of the size and, when there is a picture
    /// to show, lays it over `target`. Answers whether the picture was laid over.
    bool paint(cairo_t* target, int width, int height);

    Mutex listLock{"Overlays"};

private:
    std::vector<Overlay*> overlays_;
    std::optional<Box> area_;
    int state_ = 0;
    cairo_surface_t* picture_ = nullptr;
};

/// What a frame asks of whoever shows something in it. Coordinates are the frame's.
class FrameClient {
public:
    virtual ~FrameClient() = default;
    /// Draws the body into the back buffer (cleared to black first).
    virtual void paint(cairo_t* cr, int width, int height) = 0;
    /// Flags: MouseFlag bits (press, release, double click, buttons, keys).
    virtual void mouse(int /*x*/, int /*y*/, int /*flags*/) {}
    /// Wheel turns: vertical (+1 away from the user), horizontal (+1 to the right).
    virtual void wheel(int /*x*/, int /*y*/, float /*vertical*/, float /*horizontal*/) {}
    virtual void key(const KeyCode& /*key*/) {}
    /// The frame took a new size from its window (already capped).
    virtual void resized(int /*width*/, int /*height*/) {}
    /// The window moved (top-level windows: its position on the screen).
    virtual void moved(int /*x*/, int /*y*/) {}
    virtual void focusChanged(bool /*focused*/) {}
    /// The window manager asked to close the window; answering false hides it instead.
    virtual bool closeRequested() { return false; }
};

class FrameWindow : public EventTarget {
public:
    /// A child window of `parent`, or (parent 0) a top-level window titled `title` opened inside
    /// the screen's work area (WorkArea.h), with the window manager's frame once it is known.
    /// Ask valid(): without a display nothing is made.
    FrameWindow(FrameClient& client, Window parent, Box bounds, const std::string& title);
    ~FrameWindow() override;
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    bool valid() const { return window_ != 0; }
    Window handle() const { return window_; }
    bool topLevel() const { return topLevel_; }
    int width() const { return width_; }
    int height() const { return height_; }

    /// Moves and sizes the window (the size capped); answers whether the size or place changed.
    /// Always asks for a paint.
    bool setBounds(Box bounds);
    /// The window's place on the screen with the frame's size.
    Box screenBounds() const;
    void show(bool visible);
    bool visible() const { return mapped_; }
    void setTitle(const std::string& title);
    void focus();

    /// Top-level windows: the window the window manager keeps this one above.
    void setTransientFor(Window owner);
    /// Top-level windows: maximised, kept above others, or full screen (_NET_WM_STATE).
    enum class WindowState { Maximised, KeptAbove, FullScreen };
    void setState(WindowState state, bool on);
    bool hasState(WindowState state) const;
    /// Top-level windows: the title bar and borders on or off (_MOTIF_WM_HINTS).
    void setDecorated(bool decorated);

    /// A paint at the next pump. paintNow draws and shows the frame at once.
    void invalidate();
    void paintNow();

    /// The layer, made on first use.
    Layer& layer();
    bool hasLayer() const { return layer_ != nullptr; }

    /// The frame's lock ("IOverlay"): a paint holds it while the body and the layer draw.
    Mutex frameLock{"IOverlay"};

    /// Shows a cursor over this window (None: the default arrow).
    void setCursor(Cursor cursor);

    /// Files dragged from other programs (XDND): the first dropped item's path reaches the
    /// handler. Without one the window refuses drops.
    using DropHandler = std::function<void(const std::string& path)>;
    void setDropHandler(DropHandler handler);

    void handleEvent(XEvent& event) override;

private:
    void resizeBuffer(int width, int height);
    void fitFrameInWorkArea();
    void takeSize(int width, int height);
    void mouseEvent(int x, int y, int flags);
    void dragMessage(const XClientMessageEvent& m);
    void dropArrived(const XSelectionEvent& s);
    void finishDrop(bool accepted);

    FrameClient& client_;
    Display* display_ = nullptr;
    Window window_ = 0;
    bool topLevel_ = false;
    bool mapped_ = false;
    int width_ = 0, height_ = 0;
    int x_ = 0, y_ = 0;
    cairo_surface_t* buffer_ = nullptr;
    cairo_surface_t* target_ = nullptr;
    std::unique_ptr<Layer> layer_;
    int lastButtons_ = 0;
    unsigned lastClickButton_ = 0;
    Time lastClickTime_ = 0;
    int lastClickX_ = 0, lastClickY_ = 0;
    bool paintPending_ = false;
    bool frameFitted_ = false;  // the manager's frame has been fitted into the work area
    DropHandler dropHandler_;
    Window dragSource_ = 0;
};

/// What a drop's text/uri-list holds: nothing (no item), an empty text (a first item that is
/// no local file), or the first item's file path with its escapes decoded.
std::optional<std::string> droppedFile(std::string_view uriList);

/// Follows a window of another client (the host's) without taking it over: its size changes,
/// capped like a frame's, reach the callback from the pump.
class WindowWatch {
public:
    WindowWatch(Window window, std::function<void(int width, int height)> resized);
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;
    /// The window's size now (capped); 0 x 0 when it is gone.
    Box size() const;

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    int watcher_ = 0;
};

/// The screen as a box at 0, 0; empty while no display is open.
Box screenBox();

/// Whether a modal dialog that belongs to `window` or one of its ancestors (a host's dialog over
/// the host's window) is shown now: a viewable client of the window manager's list (the root's
/// children when there is none), transient for one of them, in the modal state. X has no disabled
/// windows, so a host's modal state is its dialog's window manager state. False while no display
/// is open.
bool modalDialogShownFor(Window window);

/// The frame a window of ours belongs to (null: none of ours).
FrameWindow* frameOf(Window window);
/// The frame window that last had the pointer in it (drag cursors go there).
FrameWindow* pointerFrame();

}  // namespace TQ::X11
