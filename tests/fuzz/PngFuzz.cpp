// The PNG reader of the drawing layer on arbitrary bytes: whatever it accepts is a complete image
// of a size within its limit, whose every pixel can be read.
#include "platform/draw/Png.h"

#include <cairo.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    cairo_surface_t* s = TQ::Draw::decodePng(data, size);
    if (!s) return 0;
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    if (w <= 0 || h <= 0 || w > TQ::Draw::kMaxPngSide || h > TQ::Draw::kMaxPngSide) std::abort();
    const unsigned char* p = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Premultiplied: no colour byte exceeds its alpha, on every row's last pixel and the first row.
    for (int y = 0; y < h; ++y) {
        const unsigned char* q = p + static_cast<std::ptrdiff_t>(y) * stride + (w - 1) * 4;
        if (q[0] > q[3] || q[1] > q[3] || q[2] > q[3]) std::abort();
    }
    for (int x = 0; x < w; ++x) {
        const unsigned char* q = p + x * 4;
        if (q[0] > q[3] || q[1] > q[3] || q[2] > q[3]) std::abort();
    }
    cairo_surface_destroy(s);
    return 0;
}
