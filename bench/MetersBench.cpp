// One paint of the toolbar's meter strip (64 channel cells and bars, the master bars, the marker,
// the copy onto the panel) while a pattern plays, beside plain Cairo filling the same boxes and
// rounded bars and copying the same strip, in the same run ("ratio" counter). The strip is
// painted up to 60 times a second.
#include "bench/BesidePeer.h"
#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/sound/ChannelX.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/Meters.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>

namespace {

constexpr int kWidth = 900, kHeight = 34, kCells = 64;

// A rounded rectangle path, as the context fills its bars.
void roundedBox(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void BM_MeterPaintWhilePlaying(benchmark::State& state) {
    TQ::Engine engine(TQ::Engine::LiveLink::none, TQ::Engine::Instruments::onDemand);
    engine.playPattern(0, 0, 0);
    // Levels as a song leaves them in the strips' meters: every channel sounding, some loud.
    const TQ::PlaybackSlot& slot = (*engine.slots())[0];
    for (int c = 0; c < kCells; ++c)
        if (const TQ::ChannelX* strip = slot.voices[static_cast<std::size_t>(c)].processor())
            const_cast<TQ::ChannelX*>(strip)->meters[0] = 0.05f + 0.9f * static_cast<float>(c % 8) / 8.0f;
    TQ::DUVorudEditInfo edit(nullptr);
    edit.engine = &engine;
    edit.visibleX = 16;
    TQ::PatternMeters meters(&edit, &engine);
    TQ::D2DDrawContext panel(kWidth + 100, 200, 0x101010FF);
    auto ours = [&] {
        meters.drawIn(&panel, {50, 0, 50 + kWidth, kHeight});
        panel.endDraw();
    };

    cairo_surface_t* strip = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth + 100, 200);
    cairo_t* cr = cairo_create(strip);
    cairo_t* onto = cairo_create(target);
    const int border = 3, caption = 2, cell = 8, bar = kHeight - 2 * border, reserved = 66;
    auto plain = [&] {
        cairo_set_source_rgb(cr, 0.06, 0.06, 0.06);
        cairo_paint(cr);
        int x = reserved;
        for (int c = 0; c < kCells; ++c, x += cell + border) {
            cairo_set_source_rgb(cr, 0.2, 0.3, 0.4);
            cairo_rectangle(cr, x, border, cell, bar);
            cairo_fill(cr);
            const double f = std::max(0.0, 1.0 + 20.0 * std::log(0.05 + 0.9 * (c % 8) / 8.0) / 96.0);
            const double h = std::floor(bar * f + 0.75);
            cairo_set_source_rgb(cr, 0.3, 0.45, 0.6);
            roundedBox(cr, x, border + bar - h, cell, h, caption);
            cairo_fill(cr);
        }
        cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
        roundedBox(cr, reserved, border, 16 * (cell + border), bar, border);
        cairo_fill(cr);
        for (int j = 0; j < 2; ++j) {
            cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
            roundedBox(cr, border + j * 30, border, 27, bar, caption);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            roundedBox(cr, border + j * 30, border + bar / 2, 27, bar / 2, caption);
            cairo_fill(cr);
        }
        cairo_surface_flush(strip);
        cairo_set_source_surface(onto, strip, 50, 0);
        cairo_rectangle(onto, 50, 0, kWidth, kHeight);
        cairo_fill(onto);
        cairo_surface_flush(target);
    };
    bench::ratioBesidePeer(state, ours, 300, plain, 300);
    engine.stop();
    cairo_destroy(onto);
    cairo_destroy(cr);
    cairo_surface_destroy(target);
    cairo_surface_destroy(strip);
}
BENCHMARK(BM_MeterPaintWhilePlaying);

}  // namespace
