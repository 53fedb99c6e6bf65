// Draws the list boxes' pictures that the library embeds: the icon strip (nine 8 x 8 icons side
// by side) and the background of the incremental search field. Pixel shapes on exact pixel
// boundaries, so the output is the same from run to run.
//
//   widgetart icons OUT.png     72 x 8
//   widgetart search OUT.png    297 x 16
//   widgetart browse OUT.png    12 x 8 (the path field's Browse button)
//   widgetart panel OUT.png     64 x 64 (the pattern editor panel's background tile)
//   widgetart slider OUT.png    140 x 45 (the skin of the grid's inline value control)
//   widgetart toolbar OUT.png   24 x 96 (the compact toolbar's column beside meters and thumbnail)
//   widgetart score OUT.png     320 x 180 (the full score's background in concert mode)

#include <cairo.h>

#include <cstdio>
#include <cstring>

namespace {

struct Rgb {
    double r, g, b;
};

Rgb rgb(unsigned v) { return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0}; }

// Fills whole pixels: (x, y) is the top-left pixel of a w x h block.
void block(cairo_t* cr, int x, int y, int w, int h, unsigned colour) {
    const Rgb c = rgb(colour);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// A page with a folded corner, in the cell starting at x.
void page(cairo_t* cr, int x, unsigned paper, unsigned edge) {
    block(cr, x + 1, 0, 5, 8, edge);
    block(cr, x + 2, 1, 3, 6, paper);
    block(cr, x + 6, 2, 1, 6, edge);
    block(cr, x + 5, 1, 1, 1, edge);
    block(cr, x + 5, 2, 1, 5, paper);
}

// An eighth note in the cell starting at x.
void note(cairo_t* cr, int x, int dy, unsigned ink) {
    block(cr, x + 4, 1 + dy, 1, 4, ink);
    block(cr, x + 5, 1 + dy, 1, 1, ink);
    block(cr, x + 2, 4 + dy, 3, 2, ink);
}

void drawIcons(cairo_t* cr) {
    // 0 other: a plain grey page.
    page(cr, 0, 0xC0C0C0, 0x707070);
    // 1 folder.
    block(cr, 8 + 0, 1, 3, 1, 0xC89B2C);
    block(cr, 8 + 0, 2, 8, 5, 0xC89B2C);
    block(cr, 8 + 1, 3, 6, 3, 0xF0C850);
    // 2 song archive: a module inside a box.
    block(cr, 16 + 0, 0, 8, 8, 0x5070A0);
    block(cr, 16 + 1, 1, 6, 6, 0xA8C8F0);
    note(cr, 16, 0, 0x102040);
    // 3 sample: a waveform.
    const int wave[8] = {4, 2, 1, 3, 6, 5, 2, 4};
    for (int i = 0; i < 8; ++i) {
        const int y = wave[i];
        block(cr, 24 + i, y < 4 ? y : 4, 1, (y < 4 ? 4 - y : y - 4) + 1, 0x60D060);
    }
    // 4 zip archive: a box with its zipper.
    block(cr, 32 + 0, 1, 8, 7, 0x8A5A2A);
    block(cr, 32 + 1, 2, 6, 5, 0xC08040);
    for (int y = 1; y < 8; y += 2) block(cr, 32 + 3, y, 2, 1, 0xE8E0C0);
    // 5 module: a page with a note.
    page(cr, 40, 0xD8E8F8, 0x5070A0);
    note(cr, 40, 1, 0x203050);
    // 6 instrument: keys.
    block(cr, 48 + 0, 1, 8, 6, 0x505050);
    for (int k = 0; k < 4; ++k) block(cr, 48 + 2 * k, 2, 1, 4, 0xF0F0F0);
    for (int k = 0; k < 3; ++k) block(cr, 48 + 2 * k + 1, 2, 1, 2, 0x101010);
    // 7 SoundFont: keys under a red bank.
    block(cr, 56 + 0, 0, 8, 3, 0xC03030);
    block(cr, 56 + 0, 3, 8, 5, 0x505050);
    for (int k = 0; k < 4; ++k) block(cr, 56 + 2 * k, 4, 1, 3, 0xF0F0F0);
    // 8 spare: a small grey mark.
    block(cr, 64 + 3, 3, 2, 2, 0x909090);
}

void drawSearchField(cairo_t* cr) {
    block(cr, 0, 0, 297, 16, 0x606870);
    block(cr, 1, 1, 295, 14, 0x2A3038);
    // The magnifier.
    block(cr, 6, 3, 4, 1, 0xE0E0E0);
    block(cr, 6, 8, 4, 1, 0xE0E0E0);
    block(cr, 5, 4, 1, 4, 0xE0E0E0);
    block(cr, 10, 4, 1, 4, 0xE0E0E0);
    block(cr, 10, 9, 2, 1, 0xE0E0E0);
    block(cr, 11, 10, 2, 1, 0xE0E0E0);
    block(cr, 12, 11, 2, 1, 0xE0E0E0);
    // The text well the entry is drawn into (from x 41).
    block(cr, 38, 2, 257, 12, 0x000000);
}

// Three dots on a raised key: the path field's Browse button.
void drawBrowseButton(cairo_t* cr) {
    block(cr, 0, 0, 12, 8, 0x8090A0);
    block(cr, 1, 1, 10, 6, 0x405060);
    for (int x = 2; x < 11; x += 3) block(cr, x, 5, 2, 1, 0xE0E0E0);
}

// The pattern editor panel's background: a tile of the dark theme's ground with a faint raised
// edge at its top and left, so tiled it reads as a quiet grid behind the cells.
void drawPanelBackground(cairo_t* cr) {
    block(cr, 0, 0, 64, 64, 0x101010);
    block(cr, 0, 0, 64, 1, 0x1C1C1E);
    block(cr, 0, 1, 1, 63, 0x1C1C1E);
    block(cr, 63, 1, 1, 63, 0x0C0C0C);
    block(cr, 1, 63, 62, 1, 0x0C0C0C);
}

// The inline value control's skin: a framed plate with a recessed groove the slider's track
// and value are drawn over.
void drawSliderSkin(cairo_t* cr) {
    block(cr, 0, 0, 140, 45, 0x404145);
    block(cr, 1, 1, 138, 43, 0x606168);
    block(cr, 2, 2, 136, 41, 0x34302C);
    block(cr, 2, 2, 136, 1, 0x58403C);  // the lit top edge
    block(cr, 8, 18, 124, 9, 0x101010);
    block(cr, 9, 19, 122, 7, 0x202020);
    block(cr, 9, 26, 122, 1, 0x404145);
}

// The compact toolbar's column: a dark plate with a row of channel blocks stepping down it, the
// pattern a thumbnail shows, in the dark theme's row colours.
void drawToolbarColumn(cairo_t* cr) {
    block(cr, 0, 0, 24, 96, 0x202020);
    block(cr, 0, 0, 24, 1, 0x404145);
    block(cr, 0, 0, 1, 96, 0x404145);
    block(cr, 23, 1, 1, 95, 0x101010);
    block(cr, 1, 95, 22, 1, 0x101010);
    static const unsigned kBlocks[] = {0x58403C, 0x34302C, 0x606168, 0x224488, 0x4084C0, 0x336699};
    for (int i = 0; i < 10; ++i) {
        const int y = 4 + 9 * i;
        block(cr, 4 + (i % 3) * 5, y, 6, 6, kBlocks[i % 6]);
        block(cr, 5 + (i % 3) * 5, y + 1, 4, 1, 0x8BBCDC);  // a lit edge
    }
}

// The full score's background: a dark stage that brightens in steps toward its middle band, so
// white notation stands out; the pane stretches it over its size.
void drawScoreBackground(cairo_t* cr) {
    block(cr, 0, 0, 320, 180, 0x08080C);
    for (int step = 1; step <= 6; ++step)
        block(cr, 0, 20 + 10 * step, 320, 140 - 20 * step, 0x08080Cu + 0x030304u * static_cast<unsigned>(step));
    block(cr, 0, 0, 320, 1, 0x202028);
    block(cr, 0, 179, 320, 1, 0x000000);
}

}  // namespace

int main(int argc, char** argv) {
    struct Kind {
        const char* name;
        int width, height;
        void (*draw)(cairo_t*);
    };
    static const Kind kinds[] = {
        {"icons", 72, 8, drawIcons},
        {"search", 297, 16, drawSearchField},
        {"browse", 12, 8, drawBrowseButton},
        {"panel", 64, 64, drawPanelBackground},
        {"slider", 140, 45, drawSliderSkin},
        {"toolbar", 24, 96, drawToolbarColumn},
        {"score", 320, 180, drawScoreBackground},
    };
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
        if (argc == 3 && std::strcmp(argv[1], k.name) == 0) kind = &k;
    if (!kind) {
        std::fprintf(stderr, "usage: widgetart icons|search|browse|panel|slider|toolbar|score OUT.png\n");
        return 2;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kind->width, kind->height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    kind->draw(cr);
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, argv[2]);
    cairo_surface_destroy(surface);
    cairo_debug_reset_static_data();  // the leak checker of the sanitizer build sees no caches
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "widgetart: cannot write %s: %s\n", argv[2], cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
