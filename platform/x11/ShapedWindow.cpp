/*
 * Shows a picture with transparency as a child window cut to the picture's visible pixels. show()
 * splits the picture into plain colours, kept in picture_, and a bounding shape made of pixel
 * runs; later exposures are painted from that copy. If the window can't be made, the connection is
 * given back and show() answers false.
 */
#include "platform/x11/ShapedWindow.h"

#include "platform/x11/Text.h"

#include <X11/extensions/shape.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace TQ::X11 {

ShapedWindow::ShapedWindow(Window parent) {
    Display* d = Connection::acquire();
    if (!d) return;
    int eventBase = 0, errorBase = 0;
    if (!parent || !XShapeQueryExtension(d, &eventBase, &errorBase)) {
        Connection::release();
        return;
    }
    display_ = d;
    XSetWindowAttributes a{};
    a.background_pixmap = None;  // every shown pixel is painted
    a.event_mask = ExposureMask;
    {
        ErrorTrap trap(display_);  // a parent that is gone already makes no window
        // Made one pixel large and unmapped; show() gives it its real place and size.
        window_ = XCreateWindow(display_, parent, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixmap | CWEventMask, &a);
        // XCreateWindow returns an id before the server has answered, so only the sync tells
        // whether the window exists.
        if (trap.sync()) window_ = 0;
    }
    if (!window_) {
        Connection::release();
        display_ = nullptr;
        return;
    }
    // No input region: clicks and the wheel reach the window beneath.
    XShapeCombineRectangles(display_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    Connection::registerWindow(window_, this);
}

ShapedWindow::~ShapedWindow() {
    if (picture_) cairo_surface_destroy(picture_);
    if (!window_) return;
    Connection::unregisterWindow(window_);
    {
        ErrorTrap trap(display_);  // the parent may have gone, and this window with it
        XDestroyWindow(display_, window_);
        // Waits for the server's answer while the trap still stands.
        trap.sync();
    }
    Connection::release();
}

bool ShapedWindow::show(cairo_surface_t* picture, int left, int top) {
    // The loop below reads the pixels as 32-bit words with alpha in the top byte, which only this
    // format provides.
    if (!window_ || !picture || cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(picture) != CAIRO_FORMAT_ARGB32)
        return false;
    cairo_surface_flush(picture);
    const int width = cairo_image_surface_get_width(picture), height = cairo_image_surface_get_height(picture);
    if (width <= 0 || height <= 0) return false;
    if (!picture_ || width != width_ || height != height_) {
        if (picture_) cairo_surface_destroy(picture_);
        picture_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    }
    width_ = width;
    height_ = height;
    cairo_surface_flush(picture_);
    // The colours without their opacity, and the shape: each row's runs of pixels that have any.
    const unsigned char* from = cairo_image_surface_get_data(picture);
    unsigned char* to = cairo_image_surface_get_data(picture_);
    const int fromStride = cairo_image_surface_get_stride(picture), toStride = cairo_image_surface_get_stride(picture_);
    std::vector<XRectangle> runs;
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(from + static_cast<std::ptrdiff_t>(y) * fromStride);
        auto* out = reinterpret_cast<std::uint32_t*>(to + static_cast<std::ptrdiff_t>(y) * toStride);
        int runStart = -1;
        // Goes one step past the row, where the pixel counts as transparent, so a run touching the
        // right edge is closed too. In a row of 4 with pixels 1 to 3 visible, the run closes at x
        // = 4 with width 3.
        for (int x = 0; x <= width; ++x) {
            const std::uint32_t p = x < width ? in[x] : 0;
            const std::uint32_t alpha = p >> 24;
            if (x < width) {
                // Premultiplied: each channel back to its own colour.
                const auto channel = [&](int shift) {
                    // Divides the alpha out with rounding: a channel of 64 at alpha 128 becomes
                    // (16320 + 64) / 128 = 128. Alpha 0 gives 0 and avoids the division; the cap
                    // holds channels larger than their alpha.
                    return alpha ? std::min<std::uint32_t>(255, (((p >> shift) & 0xFF) * 255 + alpha / 2) / alpha) : 0;
                };
                out[x] = channel(16) << 16 | channel(8) << 8 | channel(0);
            }
            if (alpha && runStart < 0) runStart = x;
            if (!alpha && runStart >= 0) {
                runs.push_back({static_cast<short>(runStart), static_cast<short>(y),
                                static_cast<unsigned short>(x - runStart), 1});
                runStart = -1;
            }
        }
    }
    // The pixels were written behind Cairo's back, so it must be told before drawing from them.
    cairo_surface_mark_dirty(picture_);
    ErrorTrap trap(display_);
    XMoveResizeWindow(display_, window_, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // YXBanded promises rectangles sorted by row, then by x, which the loop's order ensures. A
    // fully transparent picture has no runs, so nothing of the window shows.
    XShapeCombineRectangles(display_, window_, ShapeBounding, 0, 0, runs.data(), static_cast<int>(runs.size()),
                            ShapeSet, YXBanded);
    // Above the parent's other children, however they came (a plug is reparented on top).
    XMapRaised(display_, window_);
    // Set here because the event mask asks for exposures only, so no MapNotify arrives; paint()
    // does nothing without it.
    mapped_ = true;
    paint();
    return true;
}

void ShapedWindow::hide() {
    if (!window_ || !mapped_) return;
    ErrorTrap trap(display_);
    XUnmapWindow(display_, window_);
    XFlush(display_);
    mapped_ = false;
}

void ShapedWindow::paint() {
    if (!window_ || !mapped_ || !picture_) return;
    // Made anew for each painting, since show() may have changed the size.
    cairo_surface_t* target =
        cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, DefaultScreen(display_)), width_, height_);
    showPicture(target, picture_);
    cairo_surface_destroy(target);
    XFlush(display_);
}

void ShapedWindow::handleEvent(XEvent& e) {
    if (e.type == Expose && e.xexpose.count == 0) paint();
}

}  // namespace TQ::X11
