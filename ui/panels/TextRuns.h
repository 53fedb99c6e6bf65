// Key legends made of styled text runs: each run carries its own colour, font and text, so a
// legend is measured and drawn with no other state. The code popups and the cell inspector draw
// their key hints with them. User-interface thread.
#pragma once

#include "engine/draw/IDrawContext.h"

#include <string>
#include <vector>

namespace TQ {

struct TextRun {
    RGBA colour = 0xFFFFFFFF;
    FontInfo font;
    std::string text;
    /// Measured by drawTextRuns; a run given a width here (right - left) keeps it.
    Rect rect{0, 0, 0, 0};
    int dx = 0;
    int dy = 0;
};

namespace TextRunFlags {
inline constexpr int kCentre = 1, kRight = 2, kMiddle = 8;
}

/// A run in one of the legend styles: `bold` keys, regular labels, "Arial" at `size` pixels.
TextRun makeTextRun(const char* text, RGBA colour, bool bold, int size);
/// Measures every run, then draws them left to right in `box`: centred (kCentre), right-aligned
/// (kRight) or from the left; on the box's top line, or centred vertically (kMiddle).
void drawTextRuns(IDrawContext* target, std::vector<TextRun>& runs, const Rect& box, int flags);

}  // namespace TQ
