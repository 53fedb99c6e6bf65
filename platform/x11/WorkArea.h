// The part of the screen our top-level windows may take: the current desktop's work area as the
// window manager publishes it (_NET_WORKAREA: the screen less its panels and docks), else the
// whole root window. Every window of ours is sized and placed inside it, so that none opens with
// a part under a panel or off the screen.
#pragma once

#include "platform/x11/Frame.h"

#include <X11/Xlib.h>

#include <span>

namespace TQ::X11 {

/// The work area among the _NET_WORKAREA entries (x, y, width, height per desktop) for `desktop`
/// on a screen of the size: the desktop's entry clipped to the screen, the first entry when the
/// desktop has none, the whole screen when no entry leaves a usable box.
Box workAreaFrom(std::span<const long> entries, long desktop, int screenWidth, int screenHeight);

/// The work area of `display`'s default screen, read from the root window now. Empty without a
/// display.
Box workArea(Display* display);
/// The same on the layer's open connection (empty while none is open).
Box workArea();

/// The box made to lie inside `area`: first sized down to fit (a side longer than the area's
/// becomes the area's), then moved by the least amount that brings it inside. An empty area
/// leaves the box as it is.
Box fitInside(Box box, const Box& area);

/// As fitInside, but a box whose top-left corner lies in the area keeps its corner and is cut
/// to the area's right and bottom edges while that leaves it at least `leastWidth` by
/// `leastHeight` (a window placed beside another keeps its place); else as fitInside.
Box fitFromCorner(Box box, const Box& area, int leastWidth, int leastHeight);

}  // namespace TQ::X11
