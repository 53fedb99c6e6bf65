// The pattern grid's frame work beside plain Cairo and Pango in the same run: renderText and
// paintText of a full 64-channel, 64-row pattern, unchanged (the comparison pass alone) and all
// dirty (every character painted again). The peer draws the same glyph runs, with their
// background boxes, straight through Cairo and Pango; the "ratio" counter is ours over the peer.
#include "bench/BesidePeer.h"
#include "engine/model/Module.h"
#include "platform/TextConversion.h"
#include "platform/draw/Fonts.h"
#include "tests/support/RecordingDrawContext.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 64;

// A run the grid paints: its text, place, colours.
struct Run {
    std::string utf8;
    int x = 0;
    int y = 0;
    int width = 0;
    TQ::RGBA colour = 0;
    TQ::RGBA background = 0;
};

class RunRecorder : public test_support::RecordingDrawContext {
public:
    void drawTextAt(const char* text, int x, int y, int length) override {
        runs.push_back({TQ::System::windows1252ToUtf8(std::string_view(text, static_cast<std::size_t>(length))), x, y,
                        length * 12, getFontColour(), getFillColour()});
    }
    std::vector<Run> runs;
};

// A song whose pattern 0 fills every cell of 64 channels with a note, an instrument, a volume and
// an effect, and the grid bound to it showing all of it.
struct Setup {
    Setup() {
        TQ::setColourScheme(false);
        TQ::Pattern& p = *song.patterns[0];
        p.setRowCount(kRows);
        for (int c = 0; c < 64; ++c)
            for (int r = 0; r < kRows; ++r) {
                TQ::DUVorudRow& cell = *p.track(c)->row(r);
                cell.pitch = static_cast<std::uint16_t>(36 + (c + r) % 48);
                cell.instrument = static_cast<std::int16_t>(1 + c % 9);
                cell.volume = static_cast<std::int16_t>((r * 7) % 65);
                cell.effect.command = "ACDGH."[r % 6];
            }
        grid.attach(&p, &song, nullptr, {0, 0, 11000, 1200});
        grid.updateColumns();
        edit.visibleX = 64;
        edit.visibleY = kRows;
        grid.useActivityOverride = true;
        grid.updateOverview(true);
        body = std::make_unique<TQ::D2DDrawContext>(64 * 14 * 12 + 12, kRows * 16, TQ::themeColours[0], 5);
    }
    void frame() {
        grid.renderText();
        TQ::Point extent;
        grid.paintText(extent, body.get());
        body->endDraw();
    }
    TQ::Module song;
    TQ::DUVorudEditInfo edit;
    TQ::DUVorudPatternUI_Y grid{edit};
    std::unique_ptr<TQ::D2DDrawContext> body;
};

// The runs a full repaint draws, replayed through plain Cairo and Pango.
struct Peer {
    explicit Peer(Setup& s) {
        RunRecorder recorder;
        s.grid.clearTextGrid(false);
        s.grid.renderText();
        TQ::Point extent;
        s.grid.paintText(extent, &recorder);
        runs = std::move(recorder.runs);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.body->getWidth(), s.body->getHeight());
        cr = cairo_create(surface);
        context = TQ::Draw::newTextContext();
        font = TQ::Draw::newFontDescription("Quorvenda", 16, 0);
        layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
    }
    ~Peer() {
        g_object_unref(layout);
        pango_font_description_free(font);
        g_object_unref(context);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    static void source(cairo_t* cr, TQ::RGBA c) {
        cairo_set_source_rgba(cr, (c >> 24) / 255.0, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                              (c & 0xFF) / 255.0);
    }
    void draw() {
        pango_cairo_update_context(cr, context);
        for (const Run& r : runs) {
            source(cr, r.background);
            cairo_rectangle(cr, r.x, r.y, r.width, 16);
            cairo_fill(cr);
            source(cr, r.colour);
            pango_layout_set_text(layout, r.utf8.c_str(), static_cast<int>(r.utf8.size()));
            cairo_move_to(cr, r.x, r.y);
            pango_cairo_show_layout(cr, layout);
        }
        cairo_surface_flush(surface);
    }
    std::vector<Run> runs;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    PangoContext* context = nullptr;
    PangoFontDescription* font = nullptr;
    PangoLayout* layout = nullptr;
};

void BM_GridFrameUnchanged(benchmark::State& state) {
    Setup s;
    Peer peer(s);
    s.frame();
    auto ours = [&] { s.frame(); };
    auto peerDraws = [&] { peer.draw(); };
    bench::ratioBesidePeer(state, ours, 20, peerDraws, 5);
    state.counters["runs"] = static_cast<double>(peer.runs.size());
}
BENCHMARK(BM_GridFrameUnchanged)->Unit(benchmark::kMillisecond);

void BM_GridFrameAllDirty(benchmark::State& state) {
    Setup s;
    Peer peer(s);
    auto ours = [&] {
        s.grid.clearTextGrid(false);
        s.frame();
    };
    auto peerDraws = [&] { peer.draw(); };
    bench::ratioBesidePeer(state, ours, 5, peerDraws, 5);
    state.counters["runs"] = static_cast<double>(peer.runs.size());
}
BENCHMARK(BM_GridFrameAllDirty)->Unit(benchmark::kMillisecond);

}  // namespace
