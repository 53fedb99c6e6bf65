// The fifteen glyph-sheet fonts the editor builds once: 8-pixel fonts 0 to 7, 6-pixel fonts 8 to
// 14; font k + 8 is the small partner of font k for k = 0 to 4.
#pragma once

#include "ui/toolkit/D2DBitmap.h"

#include <array>
#include <cstdint>

namespace TQ {

inline constexpr int kBitmapFontCount = 15;
using BitmapFontTable = std::array<BitmapFont*, kBitmapFontCount>;

struct BitmapFontSheet {
    std::uint16_t resource;
    int glyphWidth;
};
/// The sheets in table order.
inline constexpr BitmapFontSheet kBitmapFontSheets[kBitmapFontCount] = {
    {128, 8}, {105, 8}, {412, 8}, {424, 8}, {111, 8}, {438, 8},  {413, 8}, {414, 8},
    {226, 6}, {225, 6}, {445, 6}, {227, 6}, {228, 6}, {1113, 6}, {411, 6},
};

/// Loads every sheet; a sheet that cannot be loaded leaves its font empty.
void createBitmapFonts(BitmapFontTable& fonts);
/// Deletes every font of the table and leaves it empty.
void releaseBitmapFonts(BitmapFontTable& fonts);

}  // namespace TQ
