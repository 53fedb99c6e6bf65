// One line of user-interface text (code page 1252) for the windows of this layer that draw
// themselves: menus, message boxes, the path entry.
#pragma once

#include <cairo.h>

#include <string>

namespace TQ::X11 {

class TextLine {
public:
    /// The text in the product's interface font at a size in pixels (scaled to the dpi by the caller).
    TextLine(const std::string& text, int size, bool bold = false);
    ~TextLine();
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;

    double width() const { return width_; }
    double height() const { return height_; }
    /// Draws the line with its top at (x, top) in the current source colour.
    void draw(cairo_t* cr, double x, double top) const;

private:
    void* context_ = nullptr;
    void* layout_ = nullptr;
    double width_ = 0, height_ = 0, ascent_ = 0;
};

/// Shows a finished picture in a window's surface, replacing what was there.
void showPicture(cairo_surface_t* window, cairo_surface_t* picture);

/// Sets the source to a 0xRRGGBBAA colour.
void setColour(cairo_t* cr, unsigned rgba);

}  // namespace TQ::X11
