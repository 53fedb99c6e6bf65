// The information bar's effect view with a whole-byte parameter (Oxx: a graph of 256 steps, the
// bar wide enough to show them all) beside plain Cairo and Pango drawing the same strings, each in
// its own font and colour, measured and placed one after another, over a cleared strip, in the
// same run. The strings are those the view draws, read off a recording of one of its draws. The
// view is drawn whenever the cursor moves, so it should cost about what the plain drawing does.
// The "ratio" counter is ours over the plain drawing's time; the absolute numbers depend on the
// machine.
#include "bench/BesidePeer.h"
#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "platform/TextConversion.h"
#include "platform/draw/Fonts.h"
#include "tests/support/RecordingDrawContext.h"
#include "ui/panels/EffectHelp.h"
#include "ui/panels/InfoUI.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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

// One string the view drew: its font, colour and text (UTF-8).
struct Piece {
    std::string face;
    int size = 0, style = 0;
    TQ::RGBA colour = 0;
    std::string text;
};

// The strings of one draw of the view, in order, from a recording of its calls.
std::vector<Piece> piecesOf(TQ::DUVorudInfoUI& bar) {
    test_support::RecordingDrawContext recording;
    bar.drawInspector(recording);
    std::vector<Piece> out;
    Piece now;
    for (const std::string& call : recording.calls) {
        if (call.rfind("setFontByName \"", 0) == 0) {
            const std::size_t close = call.find('"', 15);
            now.face = call.substr(15, close - 15);
            std::sscanf(call.c_str() + close + 1, "%d %d", &now.size, &now.style);
        } else if (call.rfind("setFontColour ", 0) == 0) {
            now.colour = static_cast<TQ::RGBA>(std::stoul(call.substr(14), nullptr, 16));
        } else if (call.rfind("drawText \"", 0) == 0 && call.rfind('"') > 10) {
            now.text = TQ::System::windows1252ToUtf8(call.substr(10, call.rfind('"') - 10));
            out.push_back(now);
        }
    }
    return out;
}

// Plain Cairo and Pango: each string measured and shown after the one before, in its font and
// colour, over a cleared strip.
class PlainEffectView {
public:
    explicit PlainEffectView(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cr_ = cairo_create(surface_);
        context_ = TQ::Draw::newTextContext();
        layout_ = pango_layout_new(context_);
        for (const Piece& p : pieces_) {
            const std::string key = p.face + "/" + std::to_string(p.size) + "/" + std::to_string(p.style);
            if (!fonts_.count(key)) fonts_[key] = TQ::Draw::newFontDescription(p.face.c_str(), p.size, p.style);
            fontOf_.push_back(fonts_[key]);
        }
    }
    ~PlainEffectView() {
        for (auto& [key, font] : fonts_) pango_font_description_free(font);
        g_object_unref(layout_);
        g_object_unref(context_);
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    void draw() {
        cairo_set_source_rgb(cr_, 0.25, 0.25, 0.27);
        cairo_paint(cr_);
        pango_cairo_update_context(cr_, context_);
        double x = 0;
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            const Piece& p = pieces_[i];
            pango_layout_set_font_description(layout_, fontOf_[i]);
            pango_layout_set_text(layout_, p.text.c_str(), -1);
            int w = 0, h = 0;
            pango_layout_get_pixel_size(layout_, &w, &h);
            cairo_set_source_rgb(cr_, ((p.colour >> 24) & 255) / 255.0, ((p.colour >> 16) & 255) / 255.0,
                                 ((p.colour >> 8) & 255) / 255.0);
            cairo_move_to(cr_, x, 4);
            pango_cairo_show_layout(cr_, layout_);
            x += w;
        }
        cairo_surface_flush(surface_);
    }

private:
    std::vector<Piece> pieces_;
    std::map<std::string, PangoFontDescription*> fonts_;
    std::vector<PangoFontDescription*> fontOf_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
    PangoContext* context_;
    PangoLayout* layout_;
};

void BM_EffectViewWholeByteGraph(benchmark::State& state) {
    Bar b;
    const TQ::EffectHelpRow* row = TQ::effectHelp('O', 0x80, true, 0);
    if (!row || row->steps() != kSteps) {
        state.SkipWithError("the Oxx row has no graph of 256 steps");
        return;
    }
    if (b.bar.gaugeAreas[0].width() <= 0 || b.bar.graphStops[kSteps - 1] != b.bar.gaugeAreas[0].width()) {
        state.SkipWithError("the bar drew no graph of 256 steps");
        return;
    }
    std::vector<Piece> pieces = piecesOf(b.bar);
    const std::size_t strings = pieces.size();
    PlainEffectView plain(std::move(pieces));
    auto ours = [&] { b.draw(); };
    auto peer = [&] { plain.draw(); };
    bench::ratioBesidePeer(state, ours, 200, peer, 200);
    state.counters["steps"] = kSteps;
    state.counters["strings"] = static_cast<double>(strings);
}
BENCHMARK(BM_EffectViewWholeByteGraph)->Unit(benchmark::kMicrosecond);

}  // namespace
