/*
 * Fills and empties a table of owned fonts; release before creating again, since creation
 * overwrites the pointers without deleting them.
 */
#include "ui/toolkit/BitmapFonts.h"

namespace TQ {

void createBitmapFonts(BitmapFontTable& fonts) {
    for (int i = 0; i < kBitmapFontCount; ++i)
        fonts[static_cast<std::size_t>(i)] =
            new BitmapFont(kBitmapFontSheets[i].resource, kBitmapFontSheets[i].glyphWidth);
}

void releaseBitmapFonts(BitmapFontTable& fonts) {
    for (BitmapFont*& font : fonts) {
        delete font;
        font = nullptr;
    }
}

}  // namespace TQ
