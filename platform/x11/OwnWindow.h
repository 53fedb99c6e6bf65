// A window of this layer that draws itself (menus, message boxes, the path entry): made on the
// open display, painted through a Cairo group on every exposure, destroyed with the object.
#pragma once

#include "platform/x11/Connection.h"
#include "platform/x11/Frame.h"

#include <cairo.h>

#include <string>

namespace TQ::X11 {

class OwnWindow : public EventTarget {
public:
    /// An override-redirect window (menus) or a dialog window transient for `owner`.
    OwnWindow(Box bounds, bool overrideRedirect, Window owner, const std::string& title);
    ~OwnWindow() override;
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;

    bool valid() const { return window_ != 0; }
    Window handle() const { return window_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool viewable() const { return mapped_; }

    void show();
    void repaint();

    void handleEvent(XEvent& event) override;

protected:
    virtual void draw(cairo_t* cr) = 0;
    virtual void onEvent(XEvent& /*event*/) {}

    Display* display_ = nullptr;

private:
    Window window_ = 0;
    cairo_surface_t* surface_ = nullptr;
    int width_ = 0, height_ = 0;
    bool mapped_ = false;
};

/// Centres a box of the size over the window (none: the work area), kept in the work area.
Box centredOver(Window owner, int width, int height);
/// Keeps a box in the screen's work area (WorkArea.h): sized down to fit, then moved inside.
Box keptOnScreen(Box box);

}  // namespace TQ::X11
