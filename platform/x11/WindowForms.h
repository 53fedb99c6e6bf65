// How the desktop program's top-level windows look under an X window manager: with or without
// the manager's frame (_MOTIF_WM_HINTS), full screen or maximised (_NET_WM_STATE), a dark title
// bar (_GTK_THEME_VARIANT), and the screen's dots per inch (the "Xft.dpi" resource). Plain Xlib on
// a display the caller gives, so the windows of any toolkit (JUCE's included) can be changed; the
// calls flush but never wait for the window manager, which applies them when it gets to them.
#pragma once

#include <X11/Xlib.h>

#include <string_view>

namespace TQ::X11 {

/// Asks for the window manager's frame (title bar, borders) or for none.
void setDecorated(Display* display, Window window, bool decorated);
/// False only when _MOTIF_WM_HINTS asks for no decorations.
bool isDecorated(Display* display, Window window);

/// Adds or removes _NET_WM_STATE_FULLSCREEN: through the window manager for a mapped window, in
/// the window's own property for one that is not mapped yet.
void setFullScreenState(Display* display, Window window, bool fullScreen);
/// Adds or removes both _NET_WM_STATE_MAXIMIZED_VERT and _HORZ, as setFullScreenState does.
void setMaximisedState(Display* display, Window window, bool maximised);
bool hasFullScreenState(Display* display, Window window);
/// Both maximised states are set.
bool hasMaximisedState(Display* display, Window window);

/// A window manager that follows the EWMH runs (_NET_SUPPORTING_WM_CHECK names a live window of
/// its own). Without one, nobody acts on the state requests above: the caller sizes the window.
bool hasWindowManager(Display* display);

/// Sets _GTK_THEME_VARIANT to "dark" (window managers that honour it draw a dark title bar), or
/// removes it.
void setDarkTitleBar(Display* display, Window window, bool dark);
/// Marks the window's present place as the user's (USPosition and PPosition in WM_NORMAL_HINTS,
/// its other hints kept), for a window about to be mapped: window managers place a window
/// themselves unless the hints say so when they take it. Flushes. False when the window is gone.
bool keepPlaceOnMap(Display* display, Window window);
/// The outer corner of the frame the window manager put around a window it has taken (its
/// _NET_FRAME_EXTENTS before the window's place on the screen); false until the manager has said
/// how wide the frame is.
bool frameCorner(Display* display, Window window, int& x, int& y);
/// The widths of the frame the window manager put around a window it has taken
/// (_NET_FRAME_EXTENTS); false until the manager has said.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};
bool frameExtents(Display* display, Window window, FrameExtents& extents);
/// Asks the window manager to put a window's frame corner at (x, y) (a move request of the
/// window's own: with north-west gravity, the place of the frame's corner). Flushes.
void moveFrameTo(Display* display, Window window, int x, int y);
/// The top-level window `owner` lies in, as the window manager knows it: the outermost ancestor
/// it marked as its client (WM_STATE), else the one just below the root; 0 for no owner. A window
/// is transient for, and kept above, only such a window: an editor's frame is often a child of a
/// host's window, which means nothing to the manager. The caller traps X errors (a window gone).
Window managedTopLevel(Display* display, Window owner);
/// The window manager's UTF-8 name ("_NET_WM_NAME"), which task lists and wmctrl read.
void setUtf8Name(Display* display, Window window, std::string_view name);

/// The dots per inch in an X resource string (the root window's RESOURCE_MANAGER): "Xft.dpi",
/// rounded; 96 when missing or not a number from 1 to 10000.
int dpiFromXResources(std::string_view resources);
/// The server's "Xft.dpi", else 96. Opens and closes a connection of its own when `display` is
/// null (no server: 96).
int readScreenDpi(Display* display = nullptr);

}  // namespace TQ::X11
