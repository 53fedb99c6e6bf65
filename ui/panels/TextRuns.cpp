/*
 * Builds styled text runs and lays them out as one line in a box. Drawing takes two passes,
 * because the total width and the tallest run must be known before the first run can be placed.
 */
#include "ui/panels/TextRuns.h"

#include <algorithm>
#include <cstring>

namespace TQ {

TextRun makeTextRun(const char* text, RGBA colour, bool bold, int size) {
    TextRun run;
    run.colour = colour;
    std::strncpy(run.font.name, "Arial", FontInfo::kNameSize - 1);
    run.font.size = size;
    run.font.style = bold ? FontStyle::kBold : 0;
    run.text = text ? text : "";
    return run;
}

void drawTextRuns(IDrawContext* target, std::vector<TextRun>& runs, const Rect& box, int flags) {
    if (!target) return;
    int total = 0, height = 0;
    for (TextRun& run : runs) {
        // A width already present wins over the measured one, so runs drawn a second time keep the
        // width of their first draw.
        const int preset = run.rect.right - run.rect.left;
        target->setFontByName(run.font.name, run.font.size, run.font.style);
        Rect measured{0, 0, 0, 0};
        target->measureText(run.text.c_str(), measured, 0);
        run.rect = {run.rect.left, run.rect.top, run.rect.left + measured.width(), run.rect.top + measured.height()};
        if (preset != 0) run.rect.right = run.rect.left + preset;
        total += run.rect.width();
        height = std::max(height, run.rect.height());
    }
    int x = box.left;
    if (flags & TextRunFlags::kCentre) x = (box.left + 1 + box.right) / 2 - total / 2;
    else if (flags & TextRunFlags::kRight) x = box.right - total;
    // y is the line's bottom edge, shared by runs of different heights: box 0 to 20 and height 10
    // give 15, so text from 5 to 15.
    const int y =
        (flags & TextRunFlags::kMiddle) ? (box.top + 1 + box.bottom) / 2 + height - height / 2 : box.top + height;
    for (TextRun& run : runs) {
        target->setFontByName(run.font.name, run.font.size, run.font.style);
        target->setFontColour(run.colour);
        const int w = run.rect.width(), h = run.rect.height();
        run.rect = {x + run.dx, y + run.dy - h, x + run.dx + w, y + run.dy};
        target->drawText(run.text.c_str(), run.rect, false, 0);
        // Advances by the width alone: dx and dy shift one run without moving the next.
        x += w;
    }
}

}  // namespace TQ
