/*
 * Builds the short texts of the toolbar and status bar, renders the 256 row numbers into two
 * cached images and paints the status bar. The text functions keep no state and return copies.
 * prepareVertical and prepareHorizontal both go through ensure, which answers true only when it
 * has just replaced both images, so the numbers are drawn once for a given size and layout.
 * drawStatusBar takes everything it shows from the StatusBar it is given and the shared colour
 * table.
 */
#include "ui/pattern/Readouts.h"

#include "engine/model/Module.h"
#include "platform/ThemeColours.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace TQ::Readouts {

namespace {
constexpr RGBA kBlack = 0x000000FF, kWhite = 0xFFFFFFFF;
constexpr int kGridRows = 256;
}  // namespace

std::string rowText(int row) {
    char text[32];
    std::snprintf(text, sizeof text, "Row %03d", row);
    return text;
}

std::string octaveText(int octave) {
    char text[32];
    std::snprintf(text, sizeof text, "Octave %d", octave);
    return text;
}

std::string instrumentText(const char (&label)[3], const std::string& name) {
    char text[64];
    // The label may fill all three bytes without a terminator: strnlen stops at its end and the
    // precision keeps snprintf from reading past it. "07" and "Bass" give "07: Bass".
    std::snprintf(text, sizeof text, "%.*s: %s", static_cast<int>(strnlen(label, sizeof label)), label, name.c_str());
    return text;
}

std::string instrumentText(const Module& song, int number) {
    // Zero and negative numbers are answered before the subtraction below, so the bank is never
    // asked for a negative index.
    if (number <= 0) return "00: (no instrument)";
    // The chain walks the song's bank, then the library's; past both it gives the shared
    // empty record.
    const Instrument& instrument = song.instruments.at(number - 1);
    return instrumentText(instrument.label, instrument.name);
}

// With no break in the text find_first_of gives npos and substr copies the whole of it; a text
// that starts with a break gives an empty line.
std::string firstLine(const std::string& status) { return status.substr(0, status.find_first_of("\r\n")); }

std::string loadText(double fraction) {
    // The finite test comes first because clamp lets a NaN through. The limits fit the eight-byte
    // buffer: 9999.0 prints as "9999.0%" and -999.0 as "-999.0%", seven characters and the
    // terminator. A load of 0.256 reads "25.6%".
    const double percent = std::isfinite(fraction) ? std::clamp(fraction * 100.0, -999.0, 9999.0) : 0.0;
    char text[8];
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    return text;
}

int rowNumberColourEntry(std::uint32_t rowKind, bool light) {
    if (!light) return 10;
    static constexpr int kEntries[16] = {0, 12, 1, 3, 4, 5, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0};
    // The mask keeps any kind inside the table: kind 18 becomes 2 and reads entry 1.
    return kEntries[rowKind & 15];
}

bool lightTheme() { return themeColours[11] == kBlack; }

// ---- Row-number images

bool RowNumbers::ensure(int width, int height, int layout) {
    width = std::max(1, width);
    height = std::max(1, height);
    // The layout is compared besides the size because images of equal size hold different drawings
    // in the two layouts.
    if (plain_ && layout_ == layout && plain_->getWidth() == width && plain_->getHeight() == height) return false;
    plain_ = std::make_unique<D2DDrawContext>(width, height, kBlack, 5);
    highlighted_ = std::make_unique<D2DDrawContext>(width, height, kBlack, 5);
    layout_ = layout;
    return true;
}

void RowNumbers::prepareVertical(int charWidth, int gap, int rowHeight, const std::uint32_t* rowKinds, bool concert) {
    // Each number gets three character cells: a width of 7 and a gap of 1 make the image 24 wide,
    // and rows of 12 make it 3072 high.
    const int w = 3 * (charWidth + gap), r = std::max(1, rowHeight);
    // The colours follow the row kinds only when the images are made: the numbers are drawn once.
    if (!ensure(w, kGridRows * r, 0)) return;
    const RGBA background = concert ? kBlack : themeColours[9];
    const bool light = lightTheme();
    for (D2DDrawContext* image : {plain_.get(), highlighted_.get()}) {
        if (!image->beginDraw()) continue;
        image->clear(background);
        image->setFontByName("Arial", r, 0);
        for (int i = 0; i < kGridRows; ++i) {
            char text[16];  // room for any int: the compiler checks the bound
            std::snprintf(text, sizeof text, "%.3d", i);
            // The highlighted image is white throughout. The plain one reads a kind for every one
            // of the 256 rows, so a rowKinds that is not null must hold that many; null draws them
            // all as kind 12.
            const RGBA colour =
                image == highlighted_.get()
                    ? kWhite
                    : themeColours[static_cast<std::size_t>(rowNumberColourEntry(rowKinds ? rowKinds[i] : 12, light))];
            image->setFontColour(colour);
            // Row i owns the band from i * r to (i + 1) * r, so with rows of 12 number 5 lies at
            // 60 to 72.
            image->drawText(text, {0, i * r, w, (i + 1) * r}, false, TextFlags::kCentreVertically);
        }
        image->endDraw();
    }
}

void RowNumbers::prepareHorizontal(int cellWidth, int margin, int rowHeight) {
    const int w = std::max(1, cellWidth), h = std::max(1, margin + rowHeight);
    if (!ensure(kGridRows * w, h, 1)) return;
    const bool light = lightTheme();
    for (D2DDrawContext* image : {plain_.get(), highlighted_.get()}) {
        if (!image->beginDraw()) continue;
        image->clear(kBlack);
        image->setFontByName("Arial", std::max(1, rowHeight - 1), 1);
        image->setFontColour(image == highlighted_.get() ? kWhite : themeColours[light ? 7 : 9]);
        for (int i = 0; i < kGridRows; ++i) {
            image->setFillColour(themeColours[8]);
            // The fill starts a margin in from the cell's left edge and leaves a black divider
            // there: with cells of 40 and a margin of 2, cell 3 is filled from 122 to 160.
            image->fillRect({i * w + margin, 0, (i + 1) * w, h});
            char text[16];
            std::snprintf(text, sizeof text, " %03d", i);
            image->drawText(text, {i * w, 0, (i + 1) * w, h}, false, TextFlags::kCentre | TextFlags::kCentreVertically);
        }
        image->endDraw();
    }
}

// ---- Status bar

void drawStatusBar(IDrawContext* ctx, const StatusBar& bar) {
    const int h = bar.barHeight, top = bar.height - h, m = bar.caption, b = bar.border;
    ctx->setFillColour(kBlack);
    ctx->fillRect({0, top, bar.width, bar.height});
    ctx->setFontByName("Arial", bar.fontSize, 1);
    auto box = [&](int left, bool on, const char* text) {
        ctx->setFillColour(on ? themeColours[9] : themeColours[8]);
        // Each box is as wide as the bar is high and starts m below its top, so the black fill
        // stays visible as a line above the boxes and, through the gaps of m, between them.
        ctx->fillRect({left, top + m, left + h, bar.height});
        ctx->setFontColour(on ? kWhite : kBlack);
        ctx->drawText(text, {left, top + m, left + h, bar.height}, false,
                      TextFlags::kCentre | TextFlags::kCentreVertically);
    };
    box(0, bar.infoBarOpen, "?");
    const int second = h + m;
    // The box is lit in view modes 1 and 2; the sign changes only in mode 2.
    box(second, bar.viewMode != 0, bar.viewMode == 2 ? "#" : "$");
    const int rest = second + h + m;
    ctx->setFillColour(themeColours[8]);
    ctx->fillRect({rest, top + m, bar.width, bar.height});
    const std::string line = firstLine(bar.status);
    if (!line.empty()) {
        ctx->setFontColour(kWhite);
        ctx->drawText(line.c_str(), {rest + 2 * b, top + m, bar.width, bar.height}, false,
                      TextFlags::kCentreVertically);
    }
    // The load goes over the same field after the status text, aligned right, so it stays on top
    // where a long status reaches it.
    if (bar.showLoad) {
        ctx->setFontByName("Arial", bar.fontSize, 0);
        ctx->setFontColour(0x202020FF);
        ctx->drawText(loadText(bar.load).c_str(), {rest, top + m, bar.width - 2 * b, bar.height}, false,
                      TextFlags::kRight | TextFlags::kCentreVertically);
    }
}

}  // namespace TQ::Readouts
