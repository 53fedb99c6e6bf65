/*
 * Copies, scales and inspects pixels of Cairo surfaces and builds elliptical paths. The two copy
 * functions work in device pixels whatever transform the caller has set, and first lift the source
 * area into a temporary image when source and target are one surface. The pixel functions touch
 * the image memory directly, so they flush Cairo's pending drawing first. The path functions draw
 * nothing: they leave a path for the caller to fill or stroke.
 */
#include "ui/toolkit/CairoSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace TQ::CairoSupport {

void blit(cairo_surface_t* from, int sx, int sy, cairo_t* to, int dx, int dy, int w, int h, cairo_operator_t op,
          double alpha) {
    if (!from || !to || w <= 0 || h <= 0) return;
    cairo_surface_t* source = from;
    // An overlapping copy could read pixels it has already overwritten. The temporary holds just
    // the copied area, so its own origin stands for (sx, sy) from here on.
    if (from == cairo_get_target(to)) {
        source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* copy = cairo_create(source);
        cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(copy, from, -sx, -sy);
        cairo_paint(copy);
        cairo_destroy(copy);
        sx = sy = 0;
    }
    cairo_save(to);
    cairo_identity_matrix(to);
    cairo_set_operator(to, op);
    // The offset places the source's origin so that pixel (sx, sy) lands on (dx, dy): with sx 10
    // and dx 50 the origin goes to 40.
    cairo_set_source_surface(to, source, dx - sx, dy - sy);
    cairo_new_path(to);
    cairo_rectangle(to, dx, dy, w, h);
    if (alpha >= 1.0) {
        // A filled rectangle is Cairo's fastest path for an aligned copy.
        cairo_fill(to);
    } else {
        cairo_clip(to);
        cairo_paint_with_alpha(to, alpha);
    }
    cairo_restore(to);
    if (source != from) cairo_surface_destroy(source);
}

void stretch(cairo_surface_t* from, const Rect& s, cairo_t* to, const Rect& d, cairo_operator_t op, double alpha,
             bool smooth) {
    if (!from || !to || s.width() <= 0 || s.height() <= 0 || d.width() <= 0 || d.height() <= 0) return;
    cairo_surface_t* source = from;
    Rect src = s;
    if (from == cairo_get_target(to)) {
        source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width(), s.height());
        cairo_t* copy = cairo_create(source);
        cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(copy, from, -s.left, -s.top);
        cairo_paint(copy);
        cairo_destroy(copy);
        src = {0, 0, s.width(), s.height()};
    }
    cairo_save(to);
    cairo_identity_matrix(to);
    cairo_rectangle(to, d.left, d.top, d.width(), d.height());
    cairo_clip(to);
    // The destination corner becomes the origin and one unit becomes one source pixel: a source 10
    // wide shown 30 wide is scaled by 3.
    cairo_translate(to, d.left, d.top);
    cairo_scale(to, static_cast<double>(d.width()) / src.width(), static_cast<double>(d.height()) / src.height());
    cairo_set_operator(to, op);
    cairo_set_source_surface(to, source, -src.left, -src.top);
    // Filter and extend belong to the pattern cairo_set_source_surface has just made, so they must
    // be set after it. Padding keeps bilinear filtering from blending in transparency at the
    // surface's edge.
    cairo_pattern_t* pattern = cairo_get_source(to);
    cairo_pattern_set_filter(pattern, smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(to, alpha);
    cairo_restore(to);
    if (source != from) cairo_surface_destroy(source);
}

RGBA readPixel(cairo_surface_t* surface, int x, int y) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return 0;
    if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) || y >= cairo_image_surface_get_height(surface))
        return 0;
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) +
                               static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
    std::uint32_t word;
    std::memcpy(&word, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
    const unsigned a = word >> 24;
    if (a == 0) return 0;
    // ARGB32 stores colours multiplied by alpha; adding half of alpha before dividing rounds to
    // nearest. A stored 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128.
    auto channel = [&](int shift) { return (((word >> shift) & 0xFF) * 255 + a / 2) / a; };
    return (channel(16) << 24) | (channel(8) << 16) | (channel(0) << 8) | a;
}

// The premultiplied colour bytes stay as they were, so the area looks as if laid over black:
// 0x80400000 becomes 0xFF400000.
void makeOpaque(cairo_surface_t* surface, const Rect& area) {
    if (!surface) return;
    const Rect a = clipTo(area, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = a.top; y < a.bottom; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = a.left; x < a.right; ++x) row[x] |= 0xFF000000u;
    }
    cairo_surface_mark_dirty(surface);
}

// Restoring the matrix keeps the path but drops the scale, so a later stroke has an even pen
// width.
void ellipsePath(cairo_t* cr, const Rect& r) {
    cairo_save(cr);
    cairo_translate(cr, (r.left + r.right) * 0.5, (r.top + r.bottom) * 0.5);
    cairo_scale(cr, r.width() * 0.5, r.height() * 0.5);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

// A sweep from 0 to 90 runs from Cairo's -90 (top) to -180 (left). An end below the start wraps
// round: 90 to 0 covers the other 270 degrees.
void arcPath(cairo_t* cr, const Rect& box, double rx, double ry, float startDegrees, float endDegrees) {
    // Cairo's angles grow clockwise from the right: the negated angle from the top.
    cairo_save(cr);
    cairo_translate(cr, box.left + box.width() * 0.5, box.top + box.height() * 0.5);
    cairo_scale(cr, rx, ry);
    cairo_new_path(cr);
    cairo_arc_negative(cr, 0, 0, 1, -(startDegrees + 90.0) * M_PI / 180.0, -(endDegrees + 90.0) * M_PI / 180.0);
    cairo_restore(cr);
}

}  // namespace TQ::CairoSupport
