/*
 * Lays out one line of text with Pango at construction and paints it with Cairo as often as asked.
 * The measured ascent is kept so that draw() can take the line's top and add the ascent to it.
 * Without a text context the layout stays null, the sizes stay zero and draw() does nothing.
 */
#include "platform/x11/Text.h"

#include "platform/TextConversion.h"
#include "platform/draw/Fonts.h"

#include <pango/pangocairo.h>

namespace TQ::X11 {

TextLine::TextLine(const std::string& text, int size, bool bold) {
    PangoContext* context = Draw::newTextContext();
    if (!context) return;
    PangoFontDescription* font = Draw::newFontDescription("Arial", size, bold ? 1 : 0);
    PangoLayout* layout = Draw::newLineLayout(context, font, System::windows1252ToUtf8(text));
    const Draw::LineExtent e = Draw::measureLine(layout);
    pango_font_description_free(font);
    width_ = e.width;
    height_ = e.height;
    ascent_ = e.ascent;
    context_ = context;
    layout_ = layout;
}

TextLine::~TextLine() {
    if (layout_) g_object_unref(static_cast<PangoLayout*>(layout_));
    if (context_) g_object_unref(static_cast<PangoContext*>(context_));
}

void TextLine::draw(cairo_t* cr, double x, double top) const {
    if (layout_) Draw::showLine(cr, static_cast<PangoLayout*>(layout_), x, top + ascent_);
}

void showPicture(cairo_surface_t* window, cairo_surface_t* picture) {
    cairo_surface_flush(picture);
    cairo_t* out = cairo_create(window);
    // SOURCE replaces the window's pixels, opacity included, instead of blending the picture over
    // the old ones.
    cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(out, picture, 0, 0);
    cairo_paint(out);
    cairo_destroy(out);
    cairo_surface_flush(window);
}

void setColour(cairo_t* cr, unsigned rgba) {
    // 0xFF800040 gives red 1.0, green about 0.5, blue 0.0 and opacity about 0.25.
    cairo_set_source_rgba(cr, ((rgba >> 24) & 255) / 255.0, ((rgba >> 16) & 255) / 255.0, ((rgba >> 8) & 255) / 255.0,
                          (rgba & 255) / 255.0);
}

}  // namespace TQ::X11
