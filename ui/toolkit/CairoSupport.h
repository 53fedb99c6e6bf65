// Small Cairo helpers both drawing-context kinds share.
#pragma once

#include "engine/draw/IDrawContext.h"

#include <cairo.h>

#include <cstddef>

namespace TQ::CairoSupport {

/// Makes the colour (0xRRGGBBAA, straight alpha) the source.
inline void setSource(cairo_t* cr, RGBA c) {
    cairo_set_source_rgba(cr, ((c >> 24) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0);
}

/// Each edge limited to 0..width or 0..height.
inline Rect clipTo(const Rect& r, int width, int height) {
    auto limit = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    return {limit(r.left, width), limit(r.top, height), limit(r.right, width), limit(r.bottom, height)};
}

/// Copies w x h pixels of `from` starting at (sx, sy) to (dx, dy) of the target of `to`, with the
/// operator and a constant opacity; a copy within one surface goes through a temporary image.
void blit(cairo_surface_t* from, int sx, int sy, cairo_t* to, int dx, int dy, int w, int h,
          cairo_operator_t op = CAIRO_OPERATOR_SOURCE, double alpha = 1.0);
/// Copies the source rectangle of `from` scaled into the destination rectangle of `to`.
void stretch(cairo_surface_t* from, const Rect& source, cairo_t* to, const Rect& destination,
             cairo_operator_t op = CAIRO_OPERATOR_SOURCE, double alpha = 1.0, bool smooth = true);

/// Calls line(k, start, length) for each line of the first `length` bytes of the text, cut at
/// line feeds (an empty text is one empty line).
template <typename F>
void forEachLine(const char* text, std::size_t length, F&& line) {
    std::size_t start = 0;
    int k = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != '\n') continue;
        line(k++, start, i - start);
        start = i + 1;
    }
}

/// Sets the alpha byte of every pixel of the area (clipped to the surface) to opaque.
void makeOpaque(cairo_surface_t* surface, const Rect& area);

/// The path of the ellipse inside the rectangle (the current path is replaced).
void ellipsePath(cairo_t* cr, const Rect& r);

/// The path of an arc of the ellipse centred in the box with radii rx and ry, from startDegrees
/// to endDegrees: 0 at the top, growing counter-clockwise on the screen.
void arcPath(cairo_t* cr, const Rect& box, double rx, double ry, float startDegrees, float endDegrees);

/// One pixel of an ARGB32 surface as 0xRRGGBBAA with straight alpha; 0 outside the surface.
RGBA readPixel(cairo_surface_t* surface, int x, int y);

}  // namespace TQ::CairoSupport
