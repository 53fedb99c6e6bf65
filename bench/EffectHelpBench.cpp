// The information bar's effect view with a whole-byte parameter (Oxx, a graph of 256 steps, the
// bar wide enough to show them all) beside plain Cairo and Pango drawing the same two strings in
// the same fonts and the same 256 cells over a cleared strip, in the same run. The view is drawn
// whenever the cursor moves, so it should cost about what the plain drawing does. The "ratio"
// counter is ours over the plain drawing's time; the absolute numbers depend on the machine.
#include "bench/BesidePeer.h"
#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "platform/draw/Fonts.h"
#include "ui/panels/EffectHelp.h"
#include "ui/panels/InfoUI.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

namespace {

constexpr int kWidth = 3200, kHeight = 30;
constexpr int kSteps = 256;

// The bar over a song whose cursor cell holds O80, drawn once.
struct Bar {
    Bar() : engine(TQ::Engine::LiveLink::none, TQ::Engine::Instruments::onDemand) {
        TQ::Pattern& p = *engine.module->patterns[0];
        p.clear();
        p.track(0)->row(0)->effect.command = 'O';
        p.track(0)->row(0)->effect.setValue(0x80);
        grid.attach(&p, engine.module, nullptr, {0, 0, 0, 0});
        grid.updateColumns();
        for (int c = 0; c < edit.columns[0].charCount; ++c)
            if (edit.columns[0].kindOf(c) == TQ::ColumnKind::kEffect) {
                edit.cursor = {0, static_cast<std::int16_t>(c), 0, 0};
                break;
            }
        bar.bind(&engine, [this] { return &grid; });
        bar.setRect({0, 0, kWidth, kHeight});
        bar.show(true, false);
        draw();
    }
    void draw() {
        target.beginDraw();
        bar.draw(&target);
        target.endDraw();
    }
    TQ::Engine engine;
    TQ::DUVorudEditInfo edit{nullptr};
    TQ::DUVorudPatternUI_Y grid{edit};
    TQ::DUVorudInfoUI bar{&edit, nullptr};
    TQ::D2DDrawContext target{kWidth, kHeight, 0x000000FF};
};

// Plain Cairo and Pango: the button's and the help line's strings in bold Arial at the bar's font
// size, then the 256 cells of the graph, over a cleared strip.
class PlainEffectView {
public:
    PlainEffectView(int fontSize, int cell, std::string button, std::string help)
        : cell_(cell), button_(std::move(button)), help_(std::move(help)) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cr_ = cairo_create(surface_);
        context_ = TQ::Draw::newTextContext();
        font_ = TQ::Draw::newFontDescription("Arial", fontSize, 1);
        layout_ = pango_layout_new(context_);
        pango_layout_set_font_description(layout_, font_);
    }
    ~PlainEffectView() {
        g_object_unref(layout_);
        pango_font_description_free(font_);
        g_object_unref(context_);
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    void draw() {
        cairo_set_source_rgb(cr_, 0.1, 0.1, 0.1);
        cairo_paint(cr_);
        pango_cairo_update_context(cr_, context_);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        for (const auto& [text, x] : {std::pair{&button_, 6}, std::pair{&help_, 80}}) {
            pango_layout_set_text(layout_, text->c_str(), -1);
            cairo_move_to(cr_, x, 4);
            pango_cairo_show_layout(cr_, layout_);
        }
        const int left = kWidth - kSteps * cell_ - 6, mid = kHeight / 2;
        for (int i = 0; i < kSteps; ++i) {
            if (i <= 128) cairo_set_source_rgb(cr_, 1, 1, 1);
            else cairo_set_source_rgb(cr_, 0.2, 0.2, 0.2);
            cairo_rectangle(cr_, left + i * cell_, mid - cell_, cell_ - 1, 2 * cell_);
            cairo_fill(cr_);
        }
        cairo_surface_flush(surface_);
    }

private:
    int cell_;
    std::string button_, help_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
    PangoContext* context_;
    PangoFontDescription* font_;
    PangoLayout* layout_;
};

void BM_EffectViewWholeByteGraph(benchmark::State& state) {
    Bar b;
    const TQ::EffectHelpRow* row = TQ::effectHelp('O', 0x80, true, 0);
    if (!row || row->steps() != kSteps) {
        state.SkipWithError("the Oxx row has no graph of 256 steps");
        return;
    }
    const int cell = b.bar.gaugeAreas[0].width() / kSteps;
    if (cell <= 0) {
        state.SkipWithError("the bar drew no graph");
        return;
    }
    PlainEffectView plain(b.bar.getStyle()->fontSize, cell, ".effect = O80", row->title + "   " + row->first);
    auto ours = [&] { b.draw(); };
    auto peer = [&] { plain.draw(); };
    bench::ratioBesidePeer(state, ours, 200, peer, 200);
    state.counters["steps"] = kSteps;
}
BENCHMARK(BM_EffectViewWholeByteGraph)->Unit(benchmark::kMicrosecond);

}  // namespace
