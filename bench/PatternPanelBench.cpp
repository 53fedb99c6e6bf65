// The pattern editor panel's frame at 1920 x 1080 beside plain Cairo and Pango drawing the same
// number of glyph runs in the same run: a full repaint (every cell flagged) and an unchanged frame
// (one copy of the back buffer). The runs are the grid's cell lines a frame of that size holds:
// one run per channel and visible row. Each benchmark reports its time per frame and the ratio
// to the plain drawing ("ratio" counter).
#include "bench/BesidePeer.h"
#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "platform/draw/Fonts.h"
#include "ui/pattern/editor/PatternEditorUI.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr const char* kCell = "C#5 01 64 S7F";

// A panel over a song of its own at the frame's size, drawn once.
struct Panel {
    Panel() : engine(&song) {
        panel = std::make_unique<TQ::DUVorudPatternEditorUI>(TQ::Rect{0, 0, kWidth, kHeight}, &editor, &engine);
        panel->setRect({0, 0, kWidth, kHeight});
        panel->draw(&target);
    }
    // The cell lines a frame holds: visible rows times the channels across.
    int glyphRuns() const {
        const TQ::GridMetrics& m = panel->edit.metrics;
        const int rowHeight = m.rowHeight > 0 ? m.rowHeight : 16;
        const int channelWidth = m.channelWidth > 0 ? m.channelWidth : 14 * 9;
        return (kHeight / rowHeight) * std::min(64, kWidth / channelWidth + 1);
    }
    TQ::Module song;
    TQ::Engine engine;
    TQ::DUVorudEditor editor;
    TQ::D2DDrawContext target{kWidth, kHeight, 0x000000FF};
    std::unique_ptr<TQ::DUVorudPatternEditorUI> panel;
};

// Plain Cairo and Pango drawing `runs` cell texts over a cleared frame.
class PlainRuns {
public:
    PlainRuns() {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cr_ = cairo_create(surface_);
        context_ = TQ::Draw::newTextContext();
        font_ = TQ::Draw::newFontDescription("Quorvenda", 12, 0);
        layout_ = pango_layout_new(context_);
        pango_layout_set_font_description(layout_, font_);
    }
    ~PlainRuns() {
        g_object_unref(layout_);
        pango_font_description_free(font_);
        g_object_unref(context_);
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    void draw(int runs) {
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_paint(cr_);
        pango_cairo_update_context(cr_, context_);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        const int across = 14;
        for (int i = 0; i < runs; ++i) {
            pango_layout_set_text(layout_, kCell, -1);
            cairo_move_to(cr_, (i % across) * 130, (i / across) * 16 % kHeight);
            pango_cairo_show_layout(cr_, layout_);
        }
        cairo_surface_flush(surface_);
    }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
    PangoContext* context_;
    PangoFontDescription* font_;
    PangoLayout* layout_;
};

void BM_PanelFullRepaint(benchmark::State& state) {
    Panel p;
    PlainRuns plain;
    const int runs = p.glyphRuns();
    auto ours = [&] {
        p.panel->activeGrid().clearTextGrid(false);
        p.panel->markDirty(true, -1);
        p.panel->draw(&p.target);
    };
    auto peerDraws = [&] { plain.draw(runs); };
    bench::ratioBesidePeer(state, ours, 5, peerDraws, 5);
    state.counters["runs"] = runs;
}
BENCHMARK(BM_PanelFullRepaint)->Unit(benchmark::kMillisecond);

void BM_PanelUnchangedFrame(benchmark::State& state) {
    Panel p;
    PlainRuns plain;
    const int runs = p.glyphRuns();
    auto ours = [&] { p.panel->draw(&p.target); };
    auto peerDraws = [&] { plain.draw(runs); };
    bench::ratioBesidePeer(state, ours, 20, peerDraws, 5);
    state.counters["runs"] = runs;
}
BENCHMARK(BM_PanelUnchangedFrame)->Unit(benchmark::kMillisecond);

}  // namespace
