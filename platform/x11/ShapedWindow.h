// A shaped child window (the X server's SHAPE extension): it shows only the pixels of a picture
// that are not transparent, over whatever lies beneath it in its parent, another program's window
// included (the help browser's view, which the frame's own drawing cannot cover). A server
// without a compositor blends nothing, so a pixel is either there in the picture's colour (its
// opacity dropped) or not there at all. The pointer passes through the whole window to what lies
// beneath it. User-interface thread only.
#pragma once

#include "platform/x11/Connection.h"

#include <cairo.h>

namespace TQ::X11 {

class ShapedWindow : public EventTarget {
public:
    /// Made unmapped in `parent`; ask valid(): without a display or the SHAPE extension nothing
    /// is made.
    explicit ShapedWindow(Window parent);
    ~ShapedWindow() override;
    ShapedWindow(const ShapedWindow&) = delete;
    ShapedWindow& operator=(const ShapedWindow&) = delete;

    bool valid() const { return window_ != 0; }
    Window handle() const { return window_; }
    bool visible() const { return mapped_; }

    /// Shows `picture` (an ARGB32 image) at `left`, `top` of the parent, above the parent's other
    /// children: its pixels with any opacity at all in their own colour, the others not at all.
    /// False when the picture is no ARGB32 image or has no size.
    bool show(cairo_surface_t* picture, int left, int top);
    void hide();

    void handleEvent(XEvent& event) override;

private:
    void paint();

    Display* display_ = nullptr;
    Window window_ = 0;
    bool mapped_ = false;
    int width_ = 1, height_ = 1;
    cairo_surface_t* picture_ = nullptr;  // RGB24: the shown pixels' colours
};

}  // namespace TQ::X11
