/*
 * Reads and writes the properties through which a program and its window manager talk, on the
 * caller's display. Atoms are looked up by name at each use and nothing is kept between calls, so
 * the server holds the only state. For a mapped window a state change is just a request:
 * hasMaximisedState() right after setMaximisedState() may still see the old state.
 */
#include "platform/x11/WindowForms.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace TQ::X11 {

namespace {

// The Motif hints as window managers read them: five longs (flags, functions, decorations,
// input mode, status); flag 2 says the decorations field counts.
constexpr long kMotifHintsDecorations = 2;

// False lets the server create a name it does not know yet, so callers need not check for None.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// A missing property, or one of another type, gives an empty list. The read stops after 64 states.
std::vector<Atom> windowStates(Display* display, Window window) {
    std::vector<Atom> states;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom(display, "_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            // Xlib delivers 32-bit items as longs, also where a long has 64 bits. Atom is an
            // unsigned long, so the buffer can be read as an array of it.
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            states.assign(atoms, atoms + count);
        }
        XFree(data);
    }
    return states;
}

bool hasState(const std::vector<Atom>& states, Atom state) {
    for (Atom a : states)
        if (a == state) return true;
    return false;
}

// A window whose ancestor is unmapped (IsUnviewable) still counts as mapped. Attributes that
// cannot be read count as unmapped.
bool isMapped(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped;
}

// A mapped window's state belongs to the window manager: it is asked (the EWMH client message).
// Before the window is mapped, the manager reads the property when it maps it.
void changeStates(Display* display, Window window, bool add, Atom first, Atom second) {
    if (isMapped(display, window)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(display, "_NET_WM_STATE");
        event.xclient.format = 32;
        // 1 adds and 0 removes. One message carries two states, so both maximised directions
        // change together; a `second` of None names no further state.
        event.xclient.data.l[0] = add ? 1 : 0;
        event.xclient.data.l[1] = static_cast<long>(first);
        event.xclient.data.l[2] = static_cast<long>(second);
        event.xclient.data.l[3] = 1;  // a normal program asks
        // The event goes to the root window with the substructure masks because the window manager
        // listens there; event.xclient.window tells it which window is meant.
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    } else {
        std::vector<Atom> states = windowStates(display, window);
        // Both states are taken out first and put back only when adding, so asking twice leaves no
        // duplicate. The window's other states are kept in their order.
        std::vector<Atom> kept;
        for (Atom a : states)
            if (a != first && a != second) kept.push_back(a);
        if (add) {
            kept.push_back(first);
            if (second != None) kept.push_back(second);
        }
        XChangeProperty(display, window, atom(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kept.data()), static_cast<int>(kept.size()));
    }
    XFlush(display);
}

}  // namespace

void setDecorated(Display* display, Window window, bool decorated) {
    // The flags field holds only the decorations bit, so the zeros for functions, input mode and
    // status are not read as requests. Format 32 data must be passed as longs.
    const long hints[5] = {kMotifHintsDecorations, 0, decorated ? 1 : 0, 0, 0};
    const Atom motif = atom(display, "_MOTIF_WM_HINTS");
    XChangeProperty(display, window, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                    5);
    XFlush(display);
}

bool isDecorated(Display* display, Window window) {
    bool decorated = true;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom(display, "_MOTIF_WM_HINTS"), 0, 5, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        const auto* hints = reinterpret_cast<const long*>(data);
        // The decorations field is the third long, hence at least three items. A shorter property,
        // or one without the flag, leaves the default of true.
        if (format == 32 && count >= 3 && (hints[0] & kMotifHintsDecorations)) decorated = hints[2] != 0;
        XFree(data);
    }
    return decorated;
}

void setFullScreenState(Display* display, Window window, bool fullScreen) {
    changeStates(display, window, fullScreen, atom(display, "_NET_WM_STATE_FULLSCREEN"), None);
}

void setMaximisedState(Display* display, Window window, bool maximised) {
    changeStates(display, window, maximised, atom(display, "_NET_WM_STATE_MAXIMIZED_VERT"),
                 atom(display, "_NET_WM_STATE_MAXIMIZED_HORZ"));
}

bool hasFullScreenState(Display* display, Window window) {
    return hasState(windowStates(display, window), atom(display, "_NET_WM_STATE_FULLSCREEN"));
}

bool hasMaximisedState(Display* display, Window window) {
    // Read once, so that both directions are judged on the same answer.
    const std::vector<Atom> states = windowStates(display, window);
    return hasState(states, atom(display, "_NET_WM_STATE_MAXIMIZED_VERT")) &&
           hasState(states, atom(display, "_NET_WM_STATE_MAXIMIZED_HORZ"));
}

bool hasWindowManager(Display* display) {
    // The root names the manager's check window, which names itself: a manager that died leaves
    // the root's property behind, but not its window.
    auto checkWindow = [display](Window on) -> Window {
        Window found = None;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, on, atom(display, "_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            if (type == XA_WINDOW && format == 32 && count == 1) found = *reinterpret_cast<const Window*>(data);
            XFree(data);
        }
        return found;
    };
    const Window check = checkWindow(DefaultRootWindow(display));
    if (check == None) return false;
    // A check window that no longer exists makes the next request fail: caught, not fatal.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // This read waits for the server's reply, so an error for a dead window arrives while the
    // temporary handler is in place. The result is then None, which differs from `check`.
    const bool live = checkWindow(check) == check;
    // XSync waits until the server has dealt with all requests sent so far, so a late error still
    // meets the temporary handler and not the restored one.
    XSync(display, False);
    XSetErrorHandler(previous);
    return live;
}

void setDarkTitleBar(Display* display, Window window, bool dark) {
    const Atom variant = atom(display, "_GTK_THEME_VARIANT");
    if (dark) {
        static constexpr char kDark[] = "dark";
        // The length of 4 leaves out the string's closing zero, as a property carries its own
        // length.
        XChangeProperty(display, window, variant, atom(display, "UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kDark), 4);
    } else {
        XDeleteProperty(display, window, variant);
    }
    XFlush(display);
}

bool keepPlaceOnMap(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    // The place relative to the root: before the window manager takes it, the window's parent.
    int x = 0, y = 0;
    Window child = None;
    // The window's point (0, 0) lies inside its border. With the outer corner at (100, 50) and a
    // border of 2 this gives (102, 52); taking off the border width below leads back to (100, 50).
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return false;
    XSizeHints hints{};
    long supplied = 0;
    // XSetWMNormalHints replaces the whole property, so the present hints are read first and
    // written back with the place added. When there are none, the flags are cleared and only the
    // place counts.
    if (!XGetWMNormalHints(display, window, &hints, &supplied)) hints.flags = 0;
    hints.flags |= USPosition | PPosition;
    // The window's corner, not its border's: what it was moved to.
    hints.x = x - attributes.border_width;
    hints.y = y - attributes.border_width;
    XSetWMNormalHints(display, window, &hints);
    XFlush(display);
    return true;
}

bool frameExtents(Display* display, Window window, FrameExtents& extents) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool known = false;
    if (XGetWindowProperty(display, window, atom(display, "_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        // All four widths must have arrived. Otherwise `extents` is left as it was and the answer
        // is false, which callers can tell from a frame of zero width.
        known = type == XA_CARDINAL && format == 32 && count == 4;
        if (known) {
            long widths[4] = {};  // left, right, top, bottom
            std::memcpy(widths, data, sizeof widths);
            extents = {static_cast<int>(widths[0]), static_cast<int>(widths[1]), static_cast<int>(widths[2]),
                       static_cast<int>(widths[3])};
        }
        XFree(data);
    }
    return known;
}

bool frameCorner(Display* display, Window window, int& x, int& y) {
    FrameExtents extents;
    Window child = None;
    int left = 0, top = 0;
    if (!frameExtents(display, window, extents) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top, &child))
        return false;
    // The translated point is the corner of the window itself, and the frame lies outside it: a
    // window at (110, 130) with a frame of 10 on the left and 30 on top has its frame corner at
    // (100, 100). On failure x and y are not touched.
    x = left - extents.left;
    y = top - extents.top;
    return true;
}

void moveFrameTo(Display* display, Window window, int x, int y) {
    // A running window manager receives this as a request that it may change or ignore, so the
    // window need not be at its new place on return.
    XMoveWindow(display, window, x, y);
    XFlush(display);
}

void setUtf8Name(Display* display, Window window, std::string_view name) {
    XChangeProperty(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    XFlush(display);
}

// The lines "Xft.dpi: 120" and "Xft.dpi: 143.6" together give 144. A line with a bad value is
// passed over and leaves the value found so far.
int dpiFromXResources(std::string_view resources) {
    // One resource per line, "name:<white space>value"; the last "Xft.dpi" wins, as Xrm's does.
    int dpi = 96;
    std::size_t start = 0;
    while (start < resources.size()) {
        std::size_t stop = resources.find('\n', start);
        if (stop == std::string_view::npos) stop = resources.size();
        std::string_view line = resources.substr(start, stop - start);
        // Moved on before the first `continue`, so that a skipped line is not read again. After
        // the last line it is at least the size, which ends the loop.
        start = stop + 1;
        constexpr std::string_view kKey = "Xft.dpi:";
        // substr() stops at the end of the line, so a line shorter than the key just compares
        // unequal.
        if (line.substr(0, kKey.size()) != kKey) continue;
        std::string_view value = line.substr(kKey.size());
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!value.empty() && blank(value.front())) value.remove_prefix(1);
        while (!value.empty() && blank(value.back())) value.remove_suffix(1);
        double v = 0.0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
        // The whole value must be a number: "96dpi" leaves `end` before the last character and is
        // skipped. The negated range test also turns away NaN, which from_chars accepts, and keeps
        // the rounded value within an int.
        if (error != std::errc() || end != value.data() + value.size() || !(v >= 1.0 && v <= 10000.0)) continue;
        dpi = static_cast<int>(std::lround(v));
    }
    return dpi;
}

int readScreenDpi(Display* display) {
    Display* own = display ? nullptr : XOpenDisplay(nullptr);
    Display* d = display ? display : own;
    if (!d) return 96;
    // Xlib owns this string, so it is not freed here, and it must be parsed before a connection of
    // our own is closed. It holds what the server had when the connection was opened: a display
    // open for long does not show a later change.
    const char* resources = XResourceManagerString(d);
    const int dpi = dpiFromXResources(resources ? resources : "");
    if (own) XCloseDisplay(own);
    return dpi;
}

// Climbs from `owner` towards the root and notes each window that bears WM_STATE. A later find
// replaces an earlier one, so the outermost wins. The manager's own frame around a client is
// passed on the way up, but counts only if it bears the property too.
Window managedTopLevel(Display* display, Window owner) {
    if (!owner) return 0;
    const Atom wmState = atom(display, "WM_STATE");
    Window managed = 0, below = owner;
    for (Window at = owner; at;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // A length of zero fetches no contents: a type other than None is enough to show that the
        // property exists, whatever it holds.
        if (XGetWindowProperty(display, at, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) == Success &&
            type != None)
            managed = at;
        if (data) XFree(data);
        below = at;
        if (!parent || parent == root) break;
        at = parent;
    }
    // `below` is the last window the climb reached, the one just under the root unless a query
    // failed on the way.
    return managed ? managed : below;
}

}  // namespace TQ::X11
