/*
 * Finds the usable part of the screen and fits boxes into it. workArea() reads the current desktop
 * and the list of work areas from the root window and passes them with the screen size to
 * workAreaFrom(), which makes the choice without a display. Boxes hold edges, not sizes, so a
 * width has to be added to the left edge to give the right one.
 */
#include "platform/x11/WorkArea.h"

#include "platform/x11/Connection.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <vector>

namespace TQ::X11 {

namespace {

// The entries of a CARDINAL property of the root window (empty when it is missing).
std::vector<long> rootCardinals(Display* d, const char* name, long most) {
    std::vector<long> values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, most, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const long*>(data);  // 32-bit items arrive as longs
        values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
}

}  // namespace

Box workAreaFrom(std::span<const long> entries, long desktop, int screenWidth, int screenHeight) {
    const Box screen{0, 0, std::max(screenWidth, 0), std::max(screenHeight, 0)};
    const auto entry = [&](std::size_t index) -> Box {
        // Each desktop takes four numbers, so desktop 1 starts at index 4; an incomplete group
        // counts as none. On a screen of 1920 by 1080 the entry 0, 30, 1920, 1050 becomes the
        // edges 0, 30, 1920, 1080.
        const std::size_t at = index * 4;
        if (at + 4 > entries.size()) return {};
        const long x = entries[at], y = entries[at + 1], w = entries[at + 2], h = entries[at + 3];
        // Clipped to the screen: a manager's stale entry (a screen since made smaller) never
        // places a window off it.
        const Box b{static_cast<int>(std::clamp<long>(x, 0, screen.right)),
                    static_cast<int>(std::clamp<long>(y, 0, screen.bottom)),
                    static_cast<int>(std::clamp<long>(x + w, 0, screen.right)),
                    static_cast<int>(std::clamp<long>(y + h, 0, screen.bottom))};
        return b.width() > 0 && b.height() > 0 ? b : Box{};
    };
    // A negative desktop is caught before the cast, which would turn it into a huge index.
    Box area = desktop >= 0 ? entry(static_cast<std::size_t>(desktop)) : Box{};
    if (area.width() <= 0) area = entry(0);
    return area.width() > 0 ? area : screen;
}

Box workArea(Display* display) {
    if (!display) return {};
    const int screen = DefaultScreen(display);
    const std::vector<long> current = rootCardinals(display, "_NET_CURRENT_DESKTOP", 1);
    // A desktop count beyond this is no manager's: the property is read no further.
    const std::vector<long> entries = rootCardinals(display, "_NET_WORKAREA", 4 * 64);
    // Without a published current desktop the first one is assumed.
    return workAreaFrom(entries, current.empty() ? 0 : current.front(), DisplayWidth(display, screen),
                        DisplayHeight(display, screen));
}

Box workArea() { return workArea(Connection::display()); }

Box fitInside(Box b, const Box& area) {
    if (area.width() <= 0 || area.height() <= 0) return b;
    const int w = std::min(std::max(b.width(), 0), area.width());
    const int h = std::min(std::max(b.height(), 0), area.height());
    // The width has been cut to the area's, so the upper bound is not below the lower one, as
    // std::clamp requires. A box from 1800 to 2100 in an area from 0 to 1920 keeps its width of
    // 300 and moves to 1620.
    const int x = std::clamp(b.left, area.left, area.right - w);
    const int y = std::clamp(b.top, area.top, area.bottom - h);
    return {x, y, x + w, y + h};
}

Box fitFromCorner(Box b, const Box& area, int leastWidth, int leastHeight) {
    const bool cornerInside = b.left >= area.left && b.left < area.right && b.top >= area.top && b.top < area.bottom;
    if (cornerInside) {
        // Each side is judged on its own. With the area's edge at 1920, a box from 1700 to 2100
        // and a least width of 200 is cut to 220; with a least width of 300 it stays 400 wide and
        // fitInside() moves it to 1520.
        if (b.right > area.right && area.right - b.left >= leastWidth) b.right = area.right;
        if (b.bottom > area.bottom && area.bottom - b.top >= leastHeight) b.bottom = area.bottom;
    }
    return fitInside(b, area);
}

}  // namespace TQ::X11
