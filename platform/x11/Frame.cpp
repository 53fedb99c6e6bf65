/*
 * Shows a client's pictures in X windows and turns X events into calls on that client. A
 * FrameWindow takes a share of the connection and registers its window, after which the pump
 * passes events to handleEvent: exposures lead to paintNow, size changes to takeSize, keys and
 * mouse to the client. Painting goes to an image buffer first, then the Layer's overlays go on
 * top, then the finished picture goes to the window. A file drop is an exchange of messages that
 * ends in dropArrived. The rest watches windows of other programs, finds frames by window and
 * looks for modal dialogs.
 */
#include "platform/x11/Frame.h"

#include "platform/TextConversion.h"
#include "platform/x11/Input.h"
#include "platform/x11/Text.h"
#include "platform/x11/WindowForms.h"
#include "platform/x11/WorkArea.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace TQ::X11 {

namespace {

// Two presses of one button count as a double click within this time and distance.
constexpr Time kDoubleClickMs = 500;
// The distance counts per axis and includes the limit: a second press 4 pixels right and 4 down
// still pairs, one 5 pixels to the right does not.
constexpr int kDoubleClickPixels = 4;

// The map is made on first use, so it exists whatever the order in which statics are set up. The
// constructor enters a frame once its window exists and the destructor takes it out, so frameOf
// finds no dead frame.
std::unordered_map<Window, FrameWindow*>& frames() {
    static std::unordered_map<Window, FrameWindow*> map;
    return map;
}
// The frame last entered or pressed in. Leaving a window does not clear it, only the end of that
// frame does, so it can name a frame the pointer is no longer over.
FrameWindow* gPointerFrame = nullptr;

// X refuses a window with a zero side, so the lower bound is 1; the upper one also limits the
// memory of the image buffers. A width of 0 or -5 becomes 1.
int capWidth(int w) { return std::clamp(w, 1, kMaxFrameWidth); }
int capHeight(int h) { return std::clamp(h, 1, kMaxFrameHeight); }

// Gives the one atom that stands for a state. Maximised has two, so setState and hasState put
// their own atoms in its place and must not use the None from here.
Atom stateAtom(FrameWindow::WindowState s) {
    switch (s) {
        case FrameWindow::WindowState::Maximised:
            return None;  // two atoms, see below
        case FrameWindow::WindowState::KeptAbove:
            return Connection::atom("_NET_WM_STATE_ABOVE");
        case FrameWindow::WindowState::FullScreen:
            return Connection::atom("_NET_WM_STATE_FULLSCREEN");
    }
    return None;
}

}  // namespace

// ---- Layer

Layer::Layer() = default;

// Only the picture belongs to the layer; the overlays are borrowed and are left alone.
Layer::~Layer() {
    if (picture_) cairo_surface_destroy(picture_);
}

// The layer keeps the bare pointer, so the overlay must be removed before it is destroyed. One
// added twice is listed and drawn twice, and needs two removals.
void Layer::add(Overlay* overlay) {
    if (!overlay) return;
    MutexLock hold(listLock, kWaitForever);
    overlays_.push_back(overlay);
}

// paint holds the same lock for its whole pass, so once this returns, a paint on another thread
// has finished with the overlay. An overlay that is not listed is ignored.
void Layer::remove(Overlay* overlay) {
    MutexLock hold(listLock, kWaitForever);
    auto it = std::find(overlays_.begin(), overlays_.end(), overlay);
    if (it != overlays_.end()) overlays_.erase(it);
}

std::size_t Layer::size() {
    MutexLock hold(listLock, kWaitForever);
    return overlays_.size();
}

// An empty area means the whole picture, whose size is filled in at paint time.
void Layer::setArea(std::optional<Box> area) {
    MutexLock hold(listLock, kWaitForever);
    area_ = area;
}

// Answers whether a picture was put on the target. state_ is 2 while overlays exist and then
// counts down: after the last one is removed, the next call sets 1 and still paints an empty
// picture, and the one after sets 0 and answers false.
bool Layer::paint(cairo_t* target, int width, int height) {
    MutexLock hold(listLock, kWaitForever);
    if (!overlays_.empty()) {
        state_ = 2;
    } else if (state_ == 2) {
        state_ = 1;  // one more picture clears what the last overlays left
    } else {
        state_ = 0;
        return false;
    }
    // The picture is kept between paints and made anew only when the size differs.
    if (!picture_ || cairo_image_surface_get_width(picture_) != width ||
        cairo_image_surface_get_height(picture_) != height) {
        if (picture_) cairo_surface_destroy(picture_);
        picture_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    cairo_t* cr = cairo_create(picture_);
    // The picture still holds the previous overlays. Clearing makes every pixel transparent, so
    // that only this pass shows over the client's painting.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    const Box area = area_.value_or(Box{0, 0, width, height});
    for (Overlay* overlay : overlays_) {
        if (!overlay) continue;
        // Never wait for an overlay: a busy one is left out of this picture only.
        if (!overlay->overlayLock.lock(0)) continue;
        // Save and restore confine the clip, and whatever the overlay changes in the drawing
        // state, to this one overlay.
        cairo_save(cr);
        cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
        cairo_clip(cr);
        overlay->drawOverlay(cr, area);
        cairo_restore(cr);
        overlay->overlayLock.unlock();
    }
    cairo_destroy(cr);
    cairo_surface_flush(picture_);
    cairo_set_source_surface(target, picture_, 0, 0);
    cairo_paint(target);
    return true;
}

// ---- FrameWindow

FrameWindow::FrameWindow(FrameClient& client, Window parent, Box bounds, const std::string& title) : client_(client) {
    // Without a display window_ stays zero. Methods such as show and setBounds then return at
    // once, and the destructor has nothing to give back.
    display_ = Connection::acquire();
    if (!display_) return;
    // No parent means a window under the window manager's care. Only such a window gets the
    // manager's hints and states and is fitted into the work area; a child window skips all of
    // that.
    topLevel_ = parent == 0;
    const Window root = DefaultRootWindow(display_);
    // A window of our own opens whole on the screen, clear of the panels.
    if (topLevel_) bounds = fitInside(bounds, workArea(display_));
    width_ = capWidth(bounds.width());
    height_ = capHeight(bounds.height());
    x_ = bounds.left;
    y_ = bounds.top;
    XSetWindowAttributes a{};
    a.background_pixmap = None;  // the paint covers every pixel: no flashing background
    // On a resize the server keeps the old picture at the top left corner instead of discarding
    // it, until the next paint arrives.
    a.bit_gravity = NorthWestGravity;
    a.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                   ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask |
                   (topLevel_ ? PropertyChangeMask : 0);  // the window manager's frame extents
    {
        ErrorTrap trap(display_);  // a parent that is gone already makes no window
        window_ = XCreateWindow(display_, topLevel_ ? root : parent, x_, y_, static_cast<unsigned>(width_),
                                static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixmap | CWBitGravity | CWEventMask, &a);
        // XCreateWindow hands out an id before the server has seen the request, so a failure shows
        // only after the sync. The id must then be dropped, as it names no window.
        if (trap.sync()) window_ = 0;
    }
    if (!window_) {
        // The destructor returns early without a window, so this acquire has to be released here.
        Connection::release();
        display_ = nullptr;
        return;
    }
    Connection::registerWindow(window_, this);
    frames()[window_] = this;
    setTitle(title);
    if (topLevel_) {
        // With this protocol set, the window manager sends a message when the user closes the
        // window, which handleEvent answers. Without it the manager may cut the whole connection.
        Atom protocols[] = {Connection::atom("WM_DELETE_WINDOW")};
        XSetWMProtocols(display_, window_, protocols, 1);
        XClassHint hint{const_cast<char*>("quorvenda"), const_cast<char*>("Quorvenda")};
        XSetClassHint(display_, window_, &hint);
        XSizeHints size{};
        // Static gravity: the place given is the window's own, not that of the manager's frame.
        size.flags = USPosition | USSize | PPosition | PSize | PMaxSize | PWinGravity;
        size.win_gravity = StaticGravity;
        size.x = x_;
        size.y = y_;
        size.width = width_;
        size.height = height_;
        size.max_width = kMaxFrameWidth;
        size.max_height = kMaxFrameHeight;
        XSetWMNormalHints(display_, window_, &size);
        // Xlib takes 32-bit property items as an array of long, even where a long has 64 bits, so
        // the value must be a long and not an int.
        const long pid = static_cast<long>(getpid());
        XChangeProperty(display_, window_, Connection::atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    resizeBuffer(width_, height_);
    // A cairo surface does not notice that its window was resized; it keeps the size given here
    // until takeSize passes on a new one.
    target_ =
        cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, DefaultScreen(display_)), width_, height_);
}

// The order matters: first the frame is unregistered so that no event reaches it, then the
// surfaces go while window and display still exist, then the window. The release comes last
// because it may close the display.
FrameWindow::~FrameWindow() {
    if (!window_) return;
    if (gPointerFrame == this) gPointerFrame = nullptr;
    frames().erase(window_);
    Connection::unregisterWindow(window_);
    if (target_) cairo_surface_destroy(target_);
    if (buffer_) cairo_surface_destroy(buffer_);
    {
        ErrorTrap trap(display_);  // the host may have destroyed its window, and ours with it
        XDestroyWindow(display_, window_);
        trap.sync();
    }
    window_ = 0;
    Connection::release();
}

// The buffer has no alpha channel, as the frame's picture is opaque. Its old content is lost, so a
// paint must follow.
void FrameWindow::resizeBuffer(int width, int height) {
    if (buffer_) cairo_surface_destroy(buffer_);
    buffer_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
}

// Takes a new size both from setBounds and from ConfigureNotify. After setBounds the server's
// event repeats the same size and ends at the comparison, so the client hears of one change once.
void FrameWindow::takeSize(int width, int height) {
    width = capWidth(width);
    height = capHeight(height);
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    resizeBuffer(width_, height_);
    if (target_) cairo_xlib_surface_set_size(target_, width_, height_);
    client_.resized(width_, height_);
    invalidate();
}

// Answers whether place or size changed, but asks for a paint in either case. The new place is
// stored at once, so a later ConfigureNotify reports a move only if the window ended up elsewhere.
bool FrameWindow::setBounds(Box bounds) {
    if (!window_) return false;
    const int w = capWidth(bounds.width()), h = capHeight(bounds.height());
    const bool sized = w != width_ || h != height_;
    const bool placed = bounds.left != x_ || bounds.top != y_;
    if (sized || placed) {
        x_ = bounds.left;
        y_ = bounds.top;
        XMoveResizeWindow(display_, window_, x_, y_, static_cast<unsigned>(w), static_cast<unsigned>(h));
        // takeSize compares with width_ and height_, so these must still hold the old size here;
        // setting them earlier would leave the buffer at the wrong size.
        if (sized) takeSize(w, h);
    }
    invalidate();
    return sized || placed;
}

// Called on mapping, on configuring and on a change of the frame extents, since these can come in
// any order. As long as the extents cannot be read, frameFitted_ stays false and the next such
// event tries again.
void FrameWindow::fitFrameInWorkArea() {
    if (!topLevel_ || frameFitted_ || !mapped_) return;
    FrameExtents e;
    if (!frameExtents(display_, window_, e)) return;
    // Once, when the manager has framed the window: its frame's title bar and borders lie
    // outside the place we gave, and must stay on the screen too. Later moves are the user's.
    frameFitted_ = true;
    const Box at = screenBounds();
    // The frame is fitted as a whole and its borders are taken off again afterwards. With the
    // window's top at 0 and a title bar of 30, the outer top is -30; if that is moved to 0, the
    // window's own top becomes 30.
    const Box outer{at.left - e.left, at.top - e.top, at.right + e.right, at.bottom + e.bottom};
    const Box fitted = fitInside(outer, workArea(display_));
    if (fitted == outer) return;
    setBounds({fitted.left + e.left, fitted.top + e.top, fitted.right - e.right, fitted.bottom - e.bottom});
}

// Asks the server, because a window manager may have put the window inside a frame, and then its
// coordinates are relative to that frame and not to the screen. The size comes from the stored
// values.
Box FrameWindow::screenBounds() const {
    if (!window_) return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, x + width_, y + height_};
}

void FrameWindow::show(bool visible) {
    if (!window_ || visible == mapped_) return;
    // Set before the server confirms, so that a second call does nothing and setState already
    // picks the way meant for mapped windows. MapNotify and UnmapNotify correct it later.
    mapped_ = visible;
    if (visible) {
        XMapRaised(display_, window_);
    } else if (topLevel_) {
        // Withdrawing also tells the window manager through the root window, so it lets go of the
        // window even when that is minimised and thus already unmapped.
        XWithdrawWindow(display_, window_, DefaultScreen(display_));
    } else {
        XUnmapWindow(display_, window_);
    }
    XFlush(display_);
}

// The title is in code page 1252. The old name property gets its bytes unchanged, the newer one
// gets UTF-8: the byte E9 is stored there as C3 A9.
void FrameWindow::setTitle(const std::string& title) {
    if (!window_) return;
    XStoreName(display_, window_, title.c_str());
    const std::string utf8 = System::windows1252ToUtf8(title);
    XChangeProperty(display_, window_, Connection::atom("_NET_WM_NAME"), Connection::atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
}

void FrameWindow::focus() {
    if (!window_ || !mapped_) return;
    XWindowAttributes a{};
    // Giving the focus to a window that is not viewable is an X error, and mapped_ says nothing
    // about hidden ancestors. The window can still vanish after this check, hence the trap.
    if (!XGetWindowAttributes(display_, window_, &a) || a.map_state != IsViewable) return;
    ErrorTrap trap(display_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
}

void FrameWindow::setTransientFor(Window owner) {
    if (!window_ || !topLevel_) return;
    if (owner) {
        // Name the owner's top-level window: a host's child window means nothing to the window
        // manager, and neither does the frame it put around the host's window.
        ErrorTrap trap(display_);
        const Window top = managedTopLevel(display_, owner);
        XSetTransientForHint(display_, window_, top);
    } else {
        XDeleteProperty(display_, window_, XA_WM_TRANSIENT_FOR);
    }
}

// A mapped window's state belongs to the window manager, so the change is requested with a message
// to the root window. An unmapped window's property is edited directly.
void FrameWindow::setState(WindowState s, bool on) {
    if (!window_ || !topLevel_) return;
    Atom first = stateAtom(s), second = None;
    if (s == WindowState::Maximised) {
        first = Connection::atom("_NET_WM_STATE_MAXIMIZED_VERT");
        second = Connection::atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    }
    const Atom netState = Connection::atom("_NET_WM_STATE");
    if (mapped_) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window_;
        e.xclient.message_type = netState;
        e.xclient.format = 32;
        // 1 adds the state and 0 removes it. The two atoms after it let one message change both
        // directions of a maximised window.
        e.xclient.data.l[0] = on ? 1 : 0;
        e.xclient.data.l[1] = static_cast<long>(first);
        e.xclient.data.l[2] = static_cast<long>(second);
        e.xclient.data.l[3] = 1;  // a normal application
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        // Before mapping the window manager reads the property itself.
        std::vector<Atom> states;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window_, netState, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            // The atoms in question are left out of the copy first. Switching on then adds them
            // without duplicates, switching off needs nothing more, and other states survive.
            for (unsigned long i = 0; i < count; ++i)
                if (atoms[i] != first && atoms[i] != second) states.push_back(atoms[i]);
            XFree(data);
        }
        if (on) {
            states.push_back(first);
            if (second) states.push_back(second);
        }
        XChangeProperty(display_, window_, netState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    }
    XFlush(display_);
}

// Reads what the property holds now, so a request of setState that the manager has not carried out
// yet does not show. For Maximised the vertical atom alone decides.
bool FrameWindow::hasState(WindowState s) const {
    if (!window_) return false;
    const Atom wanted = s == WindowState::Maximised ? Connection::atom("_NET_WM_STATE_MAXIMIZED_VERT") : stateAtom(s);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display_, window_, Connection::atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) found |= atoms[i] == wanted;
        XFree(data);
    }
    return found;
}

void FrameWindow::setDecorated(bool decorated) {
    if (!window_ || !topLevel_) return;
    // flags (decorations given), functions, decorations, input mode, status
    const long hints[5] = {2, 0, decorated ? 1 : 0, 0, 0};
    // This property uses its own name as its type as well, so the atom is passed twice.
    const Atom motif = Connection::atom("_MOTIF_WM_HINTS");
    XChangeProperty(display_, window_, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                    5);
    XFlush(display_);
}

// paintPending_ folds repeated calls into one exposure until paintNow clears it. A width and
// height of zero reach to the window's far edges.
void FrameWindow::invalidate() {
    if (!window_ || paintPending_) return;
    paintPending_ = true;
    // An exposure of the whole window: coalesced with the server's own, painted by the pump.
    XClearArea(display_, window_, 0, 0, 0, 0, True);
}

void FrameWindow::paintNow() {
    if (!window_) return;
    // Cleared before the client paints, so that an invalidate made during the painting asks for
    // another picture instead of being lost.
    paintPending_ = false;
    MutexLock hold(frameLock, kWaitForever);
    cairo_t* cr = cairo_create(buffer_);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    // The layer is painted with the same context, so the client's clip and transformation must not
    // carry over to it.
    cairo_save(cr);
    client_.paint(cr, width_, height_);
    cairo_restore(cr);
    if (layer_) layer_->paint(cr, width_, height_);
    cairo_destroy(cr);
    cairo_surface_flush(buffer_);
    // A hidden window still gets its buffer brought up to date; only the copy to the screen is
    // skipped.
    if (!mapped_) return;
    showPicture(target_, buffer_);
    XFlush(display_);
}

// Made on first use, so paintNow skips this step for a frame that never asked for a layer.
Layer& FrameWindow::layer() {
    if (!layer_) layer_ = std::make_unique<Layer>();
    return *layer_;
}

// A zero cursor removes the window's own, and the parent's cursor shows again.
void FrameWindow::setCursor(Cursor cursor) {
    if (!window_) return;
    if (cursor) XDefineCursor(display_, window_, cursor);
    else XUndefineCursor(display_, window_);
    XFlush(display_);
}

// kPress marks the step from no button to some button. Left down gives it; right down while left
// is held does not, as lastButtons_ is no longer zero. A motion with a button held, but no press
// seen before, gets it too.
void FrameWindow::mouseEvent(int x, int y, int flags) {
    const int buttons = flags & (MouseFlag::kLeft | MouseFlag::kMiddle | MouseFlag::kRight);
    if (buttons && !lastButtons_) flags |= MouseFlag::kPress;
    lastButtons_ = buttons;
    client_.mouse(x, y, flags);
}

void FrameWindow::handleEvent(XEvent& e) {
    switch (e.type) {
        case Expose:
            // The count tells how many exposures of the same series still follow. Each paint
            // covers the whole window, so only the last one needs to trigger it.
            if (e.xexpose.count == 0) paintNow();
            break;
        case ConfigureNotify:
            if (e.xconfigure.window != window_) break;
            takeSize(e.xconfigure.width, e.xconfigure.height);
            if (topLevel_) {
                const Box b = screenBounds();
                if (b.left != x_ || b.top != y_) {
                    x_ = b.left;
                    y_ = b.top;
                    client_.moved(x_, y_);
                }
                fitFrameInWorkArea();
            }
            break;
        case PropertyNotify:
            if (e.xproperty.atom == Connection::atom("_NET_FRAME_EXTENTS")) fitFrameInWorkArea();
            break;
        // A frame that holds another program's window (a help view) hears its child's mapping too.
        case MapNotify:
            if (e.xmap.window != window_) break;
            mapped_ = true;
            fitFrameInWorkArea();
            break;
        case UnmapNotify:
            if (e.xunmap.window != window_) break;
            mapped_ = false;
            break;
        case ClientMessage:
            if (e.xclient.message_type == Connection::atom("WM_PROTOCOLS") &&
                static_cast<Atom>(e.xclient.data.l[0]) == Connection::atom("WM_DELETE_WINDOW")) {
                // If closeRequested answers true, the window stays as the client left it.
                if (!client_.closeRequested()) show(false);  // closing a window only hides it
            } else {
                dragMessage(e.xclient);
            }
            break;
        case SelectionNotify:
            if (e.xselection.selection == Connection::atom("XdndSelection")) dropArrived(e.xselection);
            break;
        case FocusIn:
            client_.focusChanged(true);
            break;
        case FocusOut:
            client_.focusChanged(false);
            break;
        case EnterNotify:
            gPointerFrame = this;
            break;
        case KeyPress:
        case KeyRelease: {
            const KeyCode key = translateKey(e.xkey);
            if (key.virtualKey || key.character) client_.key(key);
            break;
        }
        case ButtonPress: {
            gPointerFrame = this;
            const XButtonEvent& b = e.xbutton;
            // X reports wheel steps as buttons: 4 and 5 are up and down, giving 1 and -1
            // vertically; 6 and 7 are left and right, giving -1 and 1 horizontally. They never
            // count as clicks.
            if (b.button >= 4 && b.button <= 7) {
                const float step = b.button == 4 || b.button == 7 ? 1.0f : -1.0f;
                if (b.button <= 5) client_.wheel(b.x, b.y, step, 0);
                else client_.wheel(b.x, b.y, 0, step);
                break;
            }
            // The event's state is the one from just before the press, so the pressed button has
            // to be added.
            int flags = mouseFlags(b.state) | buttonBit(b.button);
            // Presses of one button at 1000 and 1400 ms on the same spot pair up, as 400 is within
            // 500. A third at 1600 finds lastClickButton_ at zero, counts as single and becomes
            // the first of a new pair.
            const bool twice = b.button == lastClickButton_ && b.time - lastClickTime_ <= kDoubleClickMs &&
                               std::abs(b.x - lastClickX_) <= kDoubleClickPixels &&
                               std::abs(b.y - lastClickY_) <= kDoubleClickPixels;
            if (twice) {
                flags |= MouseFlag::kDoubleClick;
                lastClickButton_ = 0;  // a third press starts a new pair
            } else {
                lastClickButton_ = b.button;
                lastClickTime_ = b.time;
                lastClickX_ = b.x;
                lastClickY_ = b.y;
            }
            mouseEvent(b.x, b.y, flags);
            break;
        }
        case MotionNotify: {
            // Only the latest of a run of motions matters; a motion past a press or release stays
            // behind it, or a quick drag would be seen moving before its press.
            XEvent next;
            // Looks only at events Xlib has already read, so it neither blocks nor goes to the
            // server, and the peek has an event to return. The loop ends at the first event of
            // another type or window, which stays queued in its place.
            while (XEventsQueued(display_, QueuedAlready) > 0) {
                XPeekEvent(display_, &next);
                if (next.type != MotionNotify || next.xmotion.window != window_) break;
                XNextEvent(display_, &e);
            }
            mouseEvent(e.xmotion.x, e.xmotion.y, mouseFlags(e.xmotion.state));
            break;
        }
        case ButtonRelease: {
            const XButtonEvent& b = e.xbutton;
            // A wheel step also sends a release, which has no meaning of its own.
            if (b.button >= 4 && b.button <= 7) break;
            lastButtons_ = 0;
            // The state of a release still includes the button that is going up, so it is taken
            // out here.
            client_.mouse(b.x, b.y, (mouseFlags(b.state) & ~buttonBit(b.button)) | MouseFlag::kRelease);
            break;
        }
        default:
            break;
    }
}

// ---- Drops (XDND, version 5)

namespace {

constexpr long kDndVersion = 5;
// A list of dropped items is a few lines; more than this is no drop of ours.
constexpr long kMaxDropBytes = 1 << 20;

// The answer -1 lets droppedFile tell a real escape from a stray percent sign.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A message of the drop protocol to the dragging program, which may be gone by now.
void sendDragMessage(Display* display, Window to, const char* name, const std::array<long, 5>& data) {
    XEvent r{};
    r.xclient.type = ClientMessage;
    r.xclient.display = display;
    r.xclient.window = to;
    r.xclient.message_type = Connection::atom(name);
    r.xclient.format = 32;
    for (int i = 0; i < 5; ++i) r.xclient.data.l[i] = data[static_cast<std::size_t>(i)];
    ErrorTrap trap(display);
    // With an empty event mask the message goes to the program that created the window, whatever
    // events it has selected.
    XSendEvent(display, to, False, NoEventMask, &r);
    trap.sync();
}

}  // namespace

// Looks at the first item of the list only. Answers nothing when there is no item, an empty string
// when the item is not a usable local file address, and otherwise the path; dropArrived treats the
// three cases differently.
std::optional<std::string> droppedFile(std::string_view list) {
    std::string_view item;
    while (!list.empty()) {
        const std::size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        // The list format ends its lines with CR LF; the search took the LF, so the CR is removed
        // here.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;  // comments, as the list format allows
        item = line;
        break;
    }
    if (item.empty()) return std::nullopt;
    constexpr std::string_view scheme = "file://";
    if (item.substr(0, scheme.size()) != scheme) return std::string();
    item.remove_prefix(scheme.size());
    const std::size_t slash = item.find('/');  // past the host name ("localhost" or none)
    if (slash == std::string_view::npos) return std::string();
    item.remove_prefix(slash);
    std::string path;
    for (std::size_t i = 0; i < item.size(); ++i) {
        // An escape needs two hex digits after the sign. "%41" at the very end still qualifies and
        // gives "A", while a name ending in "50%" keeps its percent sign as it is.
        if (item[i] == '%' && i + 2 < item.size() && hexDigit(item[i + 1]) >= 0 && hexDigit(item[i + 2]) >= 0) {
            const char c = static_cast<char>(hexDigit(item[i + 1]) * 16 + hexDigit(item[i + 2]));
            if (c == 0) return std::string();  // no path holds a zero byte
            path += c;
            i += 2;
        } else {
            path += item[i];
        }
    }
    return path;
}

// The handler is stored even without a window. Dragging programs look for the property before they
// send anything, so setting or deleting it switches drops on and off.
void FrameWindow::setDropHandler(DropHandler handler) {
    dropHandler_ = std::move(handler);
    if (!window_) return;
    if (dropHandler_) {
        const long version = kDndVersion;
        XChangeProperty(display_, window_, Connection::atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
    } else {
        XDeleteProperty(display_, window_, Connection::atom("XdndAware"));
    }
    XFlush(display_);
}

// Follows one drag: entering and moving note the source window, leaving forgets it, and dropping
// requests the data. That arrives later as a SelectionNotify, so dragSource_ must last until
// dropArrived has answered.
void FrameWindow::dragMessage(const XClientMessageEvent& m) {
    const Atom type = m.message_type;
    const Window source = static_cast<Window>(m.data.l[0]);
    if (type == Connection::atom("XdndEnter")) {
        dragSource_ = source;
    } else if (type == Connection::atom("XdndPosition")) {
        dragSource_ = source;
        // Accepted (bit 0) only with a handler; a copy, whatever the source proposed.
        const bool accept = static_cast<bool>(dropHandler_);
        const long action = accept ? static_cast<long>(Connection::atom("XdndActionCopy")) : 0;
        // The source waits for a status after a position message, so a refusal is sent as well,
        // with the accept bit and the action at zero.
        sendDragMessage(display_, source, "XdndStatus", {static_cast<long>(window_), accept ? 1 : 0, 0, 0, action});
    } else if (type == Connection::atom("XdndLeave")) {
        dragSource_ = 0;
    } else if (type == Connection::atom("XdndDrop")) {
        dragSource_ = source;
        if (!dropHandler_) {
            // A refused drop must be reported too, or the source would go on waiting for the end
            // of the transfer.
            finishDrop(false);
            return;
        }
        const Time time = static_cast<Time>(m.data.l[2]);
        // The owner of the selection writes the list into the QV_DROP property of this window. The
        // drop's own time is passed on so that the request refers to the selection as it was at
        // that moment.
        XConvertSelection(display_, Connection::atom("XdndSelection"), Connection::atom("text/uri-list"),
                          Connection::atom("QV_DROP"), window_, time ? time : CurrentTime);
        XFlush(display_);
    }
}

// Without a noted source there is no drag to finish. A property of None means that the source
// could not deliver the list; path then stays empty and the drop is reported as refused.
void FrameWindow::dropArrived(const XSelectionEvent& s) {
    if (!dragSource_) return;
    std::optional<std::string> path;
    if (s.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 4-byte units: 1048576 / 4 = 262144 units make 1 MiB. The True deletes
        // the property once it has been read to its end.
        if (XGetWindowProperty(display_, window_, s.property, 0, kMaxDropBytes / 4, True, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 8)
            path = droppedFile(std::string_view(reinterpret_cast<const char*>(data), count));
        if (data) XFree(data);
    }
    // A drop with an item is accepted; only a file reaches the handler.
    finishDrop(path.has_value());
    // The handler runs after the source has its answer, so a file that takes long to open does not
    // keep the other program waiting.
    if (path && !path->empty() && dropHandler_) dropHandler_(*path);
}

// Clearing dragSource_ at the end makes a second call do nothing, so a drop is reported as
// finished once.
void FrameWindow::finishDrop(bool accepted) {
    if (!dragSource_) return;
    const long action = accepted ? static_cast<long>(Connection::atom("XdndActionCopy")) : 0;
    sendDragMessage(display_, dragSource_, "XdndFinished",
                    {static_cast<long>(window_), accepted ? 1 : 0, action, 0, 0});
    dragSource_ = 0;
}

// Reports size changes of a window that is not ours. The watcher keeps a pointer to this object,
// so the object must not move while it exists; the destructor removes the watcher.
WindowWatch::WindowWatch(Window window, std::function<void(int, int)> resized) : window_(window) {
    display_ = Connection::acquire();
    if (!display_) return;
    {
        ErrorTrap trap(display_);
        XSelectInput(display_, window_, StructureNotifyMask);
        // An error means the window is gone. window_ becomes zero but display_ stays set, because
        // the destructor goes by it to release the connection.
        if (trap.sync()) {
            window_ = 0;
            return;
        }
    }
    // Watchers see the events of other windows too, so the window is compared before the size is
    // passed on, within the same limits as a frame's.
    watcher_ = Connection::addWatcher([this, resized = std::move(resized)](XEvent& e) {
        if (e.type == ConfigureNotify && e.xconfigure.window == window_)
            resized(capWidth(e.xconfigure.width), capHeight(e.xconfigure.height));
    });
}

WindowWatch::~WindowWatch() {
    if (!display_) return;
    // Watcher ids start at 1, so zero means that none was added.
    if (watcher_) Connection::removeWatcher(watcher_);
    if (window_) {
        ErrorTrap trap(display_);  // the host may have destroyed its window already
        XSelectInput(display_, window_, NoEventMask);
    }
    Connection::release();
}

// The box starts at 0, 0 whatever the window's place. It is empty when there is no display or the
// window no longer exists.
Box WindowWatch::size() const {
    if (!display_ || !window_) return {};
    ErrorTrap trap(display_);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, window_, &a) || trap.sync()) return {};
    return {0, 0, capWidth(a.width), capHeight(a.height)};
}

// The full default screen, panels included. It opens no display and answers an empty box while
// none is open.
Box screenBox() {
    Display* d = Connection::display();
    return d ? Box{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))} : Box{};
}

// Answers true if a visible dialog in modal state names the window, or a window around it, as its
// owner. All of it is asked from the server at each call, so dialogs of other programs count as
// well.
bool modalDialogShownFor(Window window) {
    Display* d = Connection::display();
    if (!d || !window) return false;
    // The window and its ancestors: a dialog names one of them as its owner.
    std::vector<Window> owners;
    // Climbs from parent to parent and stops below the root, so a dialog that names only the root
    // as its owner does not match.
    for (Window w = window; w;) {
        owners.push_back(w);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        w = parent == root ? 0 : parent;
    }
    // The clients the window manager lists (the root's children without one).
    std::vector<Window> clients;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Window root = DefaultRootWindow(d);
    if (XGetWindowProperty(d, root, Connection::atom("_NET_CLIENT_LIST"), 0, 4096, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands out 32-bit items as unsigned longs, which is also the type of a Window, so
        // the list can be copied directly.
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        clients.assign(ids, ids + count);
    } else {
        Window r = 0, p = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, root, &r, &p, &children, &n) && children) clients.assign(children, children + n);
        if (children) XFree(children);
    }
    if (data) XFree(data);

    const Atom modal = Connection::atom("_NET_WM_STATE_MODAL");
    for (Window client : clients) {
        Window owner = 0;
        if (!XGetTransientForHint(d, client, &owner) || std::find(owners.begin(), owners.end(), owner) == owners.end())
            continue;
        XWindowAttributes attributes{};
        // A dialog that exists but is not on the screen does not count.
        if (!XGetWindowAttributes(d, client, &attributes) || attributes.map_state != IsViewable) continue;
        unsigned char* states = nullptr;
        unsigned long n = 0;
        bool isModal = false;
        if (XGetWindowProperty(d, client, Connection::atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &n,
                               &after, &states) == Success &&
            states && format == 32) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(states);
            isModal = std::find(atoms, atoms + n, modal) != atoms + n;
        }
        if (states) XFree(states);
        if (isModal) return true;
    }
    return false;
}

// Answers null for a window that is not one of our frames.
FrameWindow* frameOf(Window window) {
    auto it = frames().find(window);
    return it == frames().end() ? nullptr : it->second;
}

FrameWindow* pointerFrame() { return gPointerFrame; }

}  // namespace TQ::X11
