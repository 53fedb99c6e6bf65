// The drawing contexts beside plain Cairo and Pango doing the same work in the same run: copying
// a cached 200 x 20 control face, and one line of the probe text. Each benchmark reports its
// time per operation and the ratio to the plain library ("ratio" counter).
#include "bench/BesidePeer.h"
#include "platform/draw/Fonts.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>


namespace {

constexpr const char* kProbe = "C#5 01 64 S7F";

void BM_DrawToAtFace(benchmark::State& state) {
    TQ::D2DDrawContext face(200, 20, 0x334455FF);
    TQ::D2DDrawContext target(400, 100, 0xFFFFFFFF);
    face.endDraw();
    auto ours = [&] {
        face.drawToAt(&target, {50, 40, 250, 60}, {0, 0});
        target.endDraw();
    };
    cairo_surface_t* plainFace = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 20);
    cairo_surface_t* plainTarget = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 100);
    cairo_t* cr = cairo_create(plainTarget);
    {
        // The same opaque face and white target as ours.
        cairo_t* paint = cairo_create(plainFace);
        cairo_set_source_rgb(paint, 0x33 / 255.0, 0x44 / 255.0, 0x55 / 255.0);
        cairo_paint(paint);
        cairo_destroy(paint);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    auto plain = [&] {
        cairo_set_source_surface(cr, plainFace, 50, 40);
        cairo_rectangle(cr, 50, 40, 200, 20);
        cairo_fill(cr);
        cairo_surface_flush(plainTarget);
    };
    bench::ratioBesidePeer(state, ours, 2000, plain, 2000);
    cairo_destroy(cr);
    cairo_surface_destroy(plainTarget);
    cairo_surface_destroy(plainFace);
}
BENCHMARK(BM_DrawToAtFace);

void BM_DrawTextProbe(benchmark::State& state) {
    TQ::D2DDrawContext target(800, 40, 0xFFFFFFFF);
    target.setFontByName("Arial", 12, 1);
    target.setFontColour(0x000000FF);
    auto ours = [&] { target.drawText(kProbe, {0, 0, 800, 12}, false, 0); };
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 40);
    cairo_t* cr = cairo_create(surface);
    PangoContext* context = TQ::Draw::newTextContext();
    PangoFontDescription* font = TQ::Draw::newFontDescription("Arial", 12, 1);
    auto plain = [&] {
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, kProbe, -1);
        pango_cairo_update_context(cr, context);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    };
    bench::ratioBesidePeer(state, ours, 500, plain, 500);
    pango_font_description_free(font);
    g_object_unref(context);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_DrawTextProbe);

}  // namespace
