// One draw of the pattern view's piano roll while a pattern plays: 64 channels, each with a note
// bar every four rows and a trail over the 64 rows in view, over the cached piano background,
// beside plain Cairo copying the same background and filling the same boxes and band paths, in
// the same run ("ratio" counter). The view draws it at the panel's frame rate.
#include "bench/BesidePeer.h"
#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "platform/MulDiv.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternImage.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

namespace {

constexpr int kWidth = 1920, kHeight = 1200, kChannels = 64, kRows = 64;

void BM_PianoRollWhilePlaying(benchmark::State& state) {
    TQ::Engine engine(TQ::Engine::LiveLink::none, TQ::Engine::Instruments::onDemand);
    TQ::Module& song = *engine.module;
    song.patterns[0]->setRowCount(kRows);
    for (int c = 0; c < kChannels; ++c)
        for (int r = 0; r < kRows; r += 4)
            song.patterns[0]->track(c)->row(r)->pitch = static_cast<std::uint16_t>(24 + c);
    TQ::DUVorudEditInfo edit(nullptr);
    edit.engine = &engine;
    TQ::DUVorudPatternUI_Y grid(edit);
    const TQ::Rect window{0, 0, kWidth, kHeight};
    grid.attach(song.patterns[0].get(), &song, nullptr, window);
    grid.updateColumns();
    grid.relayout(window, false);
    grid.updateOverview(true);
    grid.renderText();
    const TQ::Point inset = grid.paintInsets();
    const TQ::Rect area{inset.x, inset.y, kWidth, kHeight};
    TQ::PatternImage image(&engine);
    image.setMode(2);
    TQ::D2DDrawContext panel(kWidth, kHeight, 0x101010FF);
    image.draw(&panel, grid, area);  // the background tile, keyboard and ring layout, once
    // What playback leaves in the rings: every channel sounding, bent half a semitone every 8 rows.
    TQ::Oscilloscope& scope = image.scope();
    const int size = scope.rowSize;
    for (int c = 0; c < kChannels; ++c) {
        float* ring = scope.rings[static_cast<std::size_t>(c)].samples.get();
        for (int i = 0; i < kRows * size; ++i) {
            ring[i] = 128.0f;
            ring[TQ::Oscilloscope::kPitchOffset + i] = 24.0f + c + (i / size / 8 % 2 == 1 ? 0.5f : 0.0f);
        }
    }
    scope.peak = 1.0f;
    scope.playRow = kRows / 2;
    engine.playPattern(0, 0, 0);
    auto ours = [&] {
        image.draw(&panel, grid, area);
        panel.endDraw();
    };

    // The peer: the same background copy, note boxes and one closed band path per channel with as
    // many points as ours.
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, 16 * size);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(target);
    const double lane = (kWidth - inset.x - 6) / 120.0;
    const int rowsShown = std::min(kRows, edit.visibleY);
    const double half = TQ::MulDiv(scope.shading[128], static_cast<int>(lane + 0.5), 255);
    auto plain = [&] {
        for (int y = inset.y; y < kHeight; y += 16 * size) {
            cairo_set_source_surface(cr, tile, 0, y);
            cairo_rectangle(cr, inset.x, y, kWidth - inset.x, 16 * size);
            cairo_fill(cr);
        }
        for (int c = 0; c < kChannels; ++c) {
            const double x = inset.x + 3 + (24 + c) * lane;
            for (int r = 0; r < rowsShown; r += 4) {
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_rectangle(cr, x, inset.y + r * size, lane, 4 * size);
                cairo_fill(cr);
                cairo_set_source_rgb(cr, 0.2, 0.2, 0.25);
                cairo_rectangle(cr, x + 3, inset.y + r * size + 3, lane - 6, 4 * size - 6);
                cairo_fill(cr);
            }
        }
        // The trail's points as the view makes them: the centre follows the bent pitch.
        for (int c = 0; c < kChannels; ++c) {
            const int n = rowsShown * size;
            auto centre = [&](int i) {
                const double pitch = 24.0 + c + (i / size / 8 % 2 == 1 ? 0.5 : 0.0);
                return inset.x + 3 + static_cast<int>((pitch + 0.5) * lane + 0.5);
            };
            cairo_new_path(cr);
            for (int i = 0; i < n; ++i) cairo_line_to(cr, centre(i) + half, inset.y + i);
            for (int i = n - 1; i >= 0; --i) cairo_line_to(cr, centre(i) - half, inset.y + i);
            cairo_close_path(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, 4);
            cairo_stroke_preserve(cr);
            cairo_set_source_rgb(cr, 0.6, 0.6, 0.7);
            cairo_fill(cr);
        }
        cairo_surface_flush(target);
    };
    bench::ratioBesidePeer(state, ours, 30, plain, 30);
    state.counters["bands"] = image.bandsDrawn;
    engine.stop();
    cairo_destroy(cr);
    cairo_surface_destroy(target);
    cairo_surface_destroy(tile);
}
BENCHMARK(BM_PianoRollWhilePlaying)->Unit(benchmark::kMillisecond);

}  // namespace
