/*
 * Turns PNG bytes into Cairo image surfaces and surfaces back into PNG files. Decoding runs libpng
 * over a bounded memory cursor, asks it to bring the colour layouts to four bytes per pixel, and
 * lets it write straight into the new surface's own pixel memory. A second pass over the same
 * memory then premultiplies the pixels and packs them as Cairo expects. Any libpng error during
 * decoding jumps back to one cleanup block, which frees what exists so far and answers null.
 * Writing copies the wanted corner into a surface of that exact size and leaves the encoding to
 * Cairo.
 */
#include "platform/draw/Png.h"

#include <cairo.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace TQ::Draw {

namespace {

// A read cursor over bytes it does not own; `at` never passes `size`, which keeps the subtraction
// in the bounds check from wrapping.
struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

// Stands in for libpng's file reading. Comparing with the remaining bytes avoids the overflow that
// `at + count` could have: with size 100 and at 96, a request for 8 exceeds the 4 left and ends in
// png_error, which does not return.
void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (count > r->size - r->at) png_error(png, "truncated");
    std::memcpy(out, r->data + r->at, count);
    r->at += count;
}

// libpng reports through longjmp; warnings are not interesting here.
void ignoreWarning(png_structp, png_const_charp) {}

}  // namespace

cairo_surface_t* decodePng(const std::uint8_t* data, std::size_t size) {
    // The size test has to come before the signature test, which reads eight bytes.
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{data, size, 0};
    // Set after setjmp and read after a longjmp: volatile, or the error path may see a stale value.
    cairo_surface_t* volatile surface = nullptr;
    std::vector<png_bytep> rows;
    // A failed info struct short-circuits the setjmp. Otherwise setjmp first answers 0 and
    // decoding goes on; a later png_error lands here with a non-zero value, so the block has to
    // cope with a surface that was or was not yet made.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (surface) cairo_surface_destroy(surface);
        return nullptr;
    }
    // The limits must be in place before png_read_info, which checks the header's sides against
    // them.
    png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    const int colourType = png_get_color_type(png, info);
    // From here to the filler, the transforms bring the input to 8-bit R, G, B, A. They are chosen
    // from the file's own header, so they must be requested before png_read_update_info.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_strip_16(png);
    // Gives pictures without alpha an opaque fourth byte; those that already have an alpha channel
    // by now keep it.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the requested transforms to `info`, so that the row size tested below is the size of
    // the output and not of the file's rows.
    png_read_update_info(png, info);
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    // The rows are written into memory laid out for four bytes per pixel, so another row size
    // would misplace or overrun them. A width of 10 must give 40 bytes.
    if (width <= 0 || height <= 0 || png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4)
        png_error(png, "unexpected layout");
    // Cairo reports failure through the surface's status rather than a null pointer. Storing the
    // surface before testing it lets the error path destroy it in either case.
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) png_error(png, "no surface");
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Each row pointer aims into the surface itself. Rows are stepped by Cairo's stride, which may
    // be larger than width * 4.
    rows.resize(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so data cut off after the last pixel row still fails and yields
    // null.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // RGBA bytes in place become premultiplied native-endian ARGB words.
    for (int y = 0; y < height; ++y) {
        unsigned char* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += 4) {
            // All four bytes are read before the word overwrites them in the same place.
            const unsigned a = p[3];
            // Scales a channel by alpha with rounding: 200 at alpha 128 gives (25600 + 127) / 255
            // = 100. Alpha 255 leaves the channel unchanged and alpha 0 clears it.
            auto pre = [a](unsigned c) { return (c * a + 127) / 255; };
            // For example, RGBA 200, 100, 0, 128 becomes 0x80643200. Building a whole word and
            // copying it gives the native byte order Cairo wants on any machine.
            const std::uint32_t word = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
            std::memcpy(p, &word, 4);
        }
    }
    // Tells Cairo that the pixels were changed behind its back.
    cairo_surface_mark_dirty(surface);
    return surface;
}

bool writePng(cairo_surface_t* surface, int width, int height, const char* path) {
    // The format test also turns away surfaces that are not image surfaces, for which Cairo
    // answers an invalid format.
    if (!surface || width <= 0 || height <= 0 || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return false;
    // A larger area would be padded with transparent pixels instead of failing.
    if (width > cairo_image_surface_get_width(surface) || height > cairo_image_surface_get_height(surface))
        return false;
    cairo_surface_flush(surface);
    // Cairo's PNG writer saves a whole surface, hence the copy of exactly the wanted size.
    cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(part);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // If `part` could not be created, its error status comes out here too, so this one test covers
    // both cases.
    const bool ok = cairo_surface_write_to_png(part, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(part);
    return ok;
}

}  // namespace TQ::Draw
