/*
 * Puts a self-drawing top-level window on the screen and keeps it painted. The constructor takes a
 * share of the display connection and registers the window; events then arrive in handleEvent,
 * which tracks whether the window is mapped, repaints it and hands the event on to the subclass.
 * Without a display the handle stays 0, and showing, painting and destruction return early. The
 * two functions at the end work out where such a window goes.
 */
#include "platform/x11/OwnWindow.h"

#include "platform/TextConversion.h"
#include "platform/x11/Text.h"
#include "platform/x11/WorkArea.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <algorithm>

namespace TQ::X11 {

OwnWindow::OwnWindow(Box bounds, bool overrideRedirect, Window owner, const std::string& title) {
    display_ = Connection::acquire();
    if (!display_) return;
    // X refuses a window with a side of 0, so an empty box still gets one pixel.
    width_ = std::max(1, bounds.width());
    height_ = std::max(1, bounds.height());
    XSetWindowAttributes a{};
    a.override_redirect = overrideRedirect ? True : False;
    // With no background the server doesn't clear exposed parts first, so they don't flash before
    // the repaint.
    a.background_pixmap = None;
    a.save_under = overrideRedirect ? True : False;
    // StructureNotifyMask brings the MapNotify and UnmapNotify that mapped_ depends on.
    a.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                   ButtonReleaseMask | PointerMotionMask | LeaveWindowMask | FocusChangeMask;
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), bounds.left, bounds.top, static_cast<unsigned>(width_),
                      static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixmap | CWSaveUnder | CWEventMask, &a);
    Connection::registerWindow(window_, this);
    XStoreName(display_, window_, title.c_str());
    const std::string utf8 = System::windows1252ToUtf8(title);
    XChangeProperty(display_, window_, Connection::atom("_NET_WM_NAME"), Connection::atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
    if (!overrideRedirect) {
        // The window manager then sends a close request as a ClientMessage, which reaches onEvent,
        // instead of cutting the connection.
        Atom protocols[] = {Connection::atom("WM_DELETE_WINDOW")};
        XSetWMProtocols(display_, window_, protocols, 1);
        const Atom type = Connection::atom("_NET_WM_WINDOW_TYPE_DIALOG");
        XChangeProperty(display_, window_, Connection::atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&type), 1);
        const Atom modal = Connection::atom("_NET_WM_STATE_MODAL");
        XChangeProperty(display_, window_, Connection::atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&modal), 1);
        if (owner) {
            ErrorTrap trap(display_);
            XSetTransientForHint(display_, window_, owner);
        }
        XSizeHints size{};
        size.flags = USPosition | PPosition | PMinSize | PMaxSize;
        size.x = bounds.left;
        size.y = bounds.top;
        // Equal minimum and maximum fix the size; width_, height_ and the Cairo surface are never
        // adjusted later.
        size.min_width = size.max_width = width_;
        size.min_height = size.max_height = height_;
        XSetWMNormalHints(display_, window_, &size);
    }
    surface_ =
        cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, DefaultScreen(display_)), width_, height_);
}

OwnWindow::~OwnWindow() {
    if (!window_) return;
    // Unregistered before anything is torn down, and the connection is given back last because the
    // calls between still use it.
    Connection::unregisterWindow(window_);
    cairo_surface_destroy(surface_);
    XDestroyWindow(display_, window_);
    XFlush(display_);
    Connection::release();
}

void OwnWindow::show() {
    if (!window_) return;
    XMapRaised(display_, window_);
    XFlush(display_);
}

void OwnWindow::repaint() {
    if (!window_ || !mapped_) return;
    // Drawn off the screen first, then shown in one piece.
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
    cairo_t* cr = cairo_create(picture);
    draw(cr);
    cairo_destroy(cr);
    showPicture(surface_, picture);
    cairo_surface_destroy(picture);
    XFlush(display_);
}

void OwnWindow::handleEvent(XEvent& e) {
    switch (e.type) {
        case MapNotify:
            mapped_ = true;
            repaint();
            break;
        case UnmapNotify:
            mapped_ = false;
            break;
        case Expose:
            // The count tells how many Expose events still follow; one repaint at the last covers
            // them all.
            if (e.xexpose.count == 0) repaint();
            break;
        default:
            break;
    }
    // Called after mapped_ is updated, so a subclass sees the current viewable() on MapNotify.
    onEvent(e);
}

Box keptOnScreen(Box b) {
    Display* d = Connection::display();
    return d ? fitInside(b, workArea(d)) : b;
}

Box centredOver(Window owner, int width, int height) {
    Display* d = Connection::display();
    if (!d) return {0, 0, width, height};
    Box area = workArea(d);
    if (owner) {
        ErrorTrap trap(d);
        XWindowAttributes a{};
        int x = 0, y = 0;
        Window child = 0;
        // The attributes give a position relative to the owner's parent, hence the translation to
        // root coordinates. If either call fails, the work area stays the reference.
        if (XGetWindowAttributes(d, owner, &a) &&
            XTranslateCoordinates(d, owner, DefaultRootWindow(d), 0, 0, &x, &y, &child))
            area = {x, y, x + a.width, y + a.height};
        trap.sync();
    }
    // An owner at x 100, 800 wide, puts a 520 wide box at 100 + 280 / 2 = 240.
    const int left = area.left + (area.width() - width) / 2, top = area.top + (area.height() - height) / 2;
    return keptOnScreen({left, top, left + width, top + height});
}

}  // namespace TQ::X11
