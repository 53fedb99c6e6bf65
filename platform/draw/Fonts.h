// Fonts of the drawing layer: one private fontconfig configuration (never the process default a
// host may use) that knows only the fonts we ship or depend on, one Pango font map per thread
// over it, and text laid out with the settings every drawing context shares: no hinting,
// unhinted metrics, grey antialiasing, unrounded glyph positions, 96 dpi, sizes in em pixels.
#pragma once

#include <string>

typedef struct _FcConfig FcConfig;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;
typedef struct _cairo cairo_t;

namespace TQ::Draw {

/// The text of the private configuration (a complete fonts.conf).
std::string fontConfigText();
/// The configuration, built once; a new reference the caller releases with FcConfigDestroy.
FcConfig* acquireFontConfig();
/// The font file fontconfig picks in the private configuration for a pattern ("Arial:bold");
/// empty when nothing matches.
std::string matchFontFile(const char* pattern);
/// The folder the product's own font files are written to (inside the private data folder).
std::string privateFontFolder();

/// A Pango font description for a face, a size in pixels (em size) and style bits (1 bold,
/// 2 italic). The caller frees it with pango_font_description_free.
PangoFontDescription* newFontDescription(const char* face, int size, int style);

/// A Pango context of the calling thread's font map with the shared text settings. Unref it.
PangoContext* newTextContext();

/// Horizontal metrics of one line of text.
struct LineExtent {
    double width = 0;   // logical width, trailing white space included
    double ascent = 0;  // baseline below the line's logical top
    double height = 0;  // logical height
};

/// A one-line layout of UTF-8 text in a context and font (the caller unrefs it).
PangoLayout* newLineLayout(PangoContext* context, const PangoFontDescription* font, const std::string& utf8);
LineExtent measureLine(PangoLayout* layout);
/// Draws the layout's line with its baseline at (x, baseline) in the cairo source.
void showLine(cairo_t* cr, PangoLayout* layout, double x, double baseline);

/// Font-wide ascent and descent (pixels) of a font, as the fixed line height of GDI-like text.
struct FontExtent {
    double ascent = 0;
    double descent = 0;
};
FontExtent fontExtent(PangoContext* context, const PangoFontDescription* font);

}  // namespace TQ::Draw
