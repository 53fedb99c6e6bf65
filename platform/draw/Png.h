// PNG images to and from Cairo image surfaces (ARGB32, premultiplied), with libpng.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;

namespace TQ::Draw {

/// Sides above this are refused when reading: no image of the system is larger.
inline constexpr int kMaxPngSide = 16384;

/// Decodes a PNG held in memory (palette transparency included) into a new ARGB32 surface;
/// null for anything that is not a complete, readable PNG within kMaxPngSide.
cairo_surface_t* decodePng(const std::uint8_t* data, std::size_t size);

/// Writes the top-left width x height pixels of an ARGB32 surface as a PNG file (RGBA, straight
/// alpha). False when the file cannot be written.
bool writePng(cairo_surface_t* surface, int width, int height, const char* path);

}  // namespace TQ::Draw
