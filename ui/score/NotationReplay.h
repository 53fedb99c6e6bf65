// The notation's drawing: the engine lays a text out and describes page 1 as a trace of drawing
// calls (its abstract device); the trace is replayed on a Cairo context, scaled to the pane as the
// engine's own drawing would be, with music symbols from the engine's font and text through Pango,
// in the process-wide ink (black, or white on the dark full-score background).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/score/NotationEngine.h"

namespace TQ::Score {

/// The ink a render uses, read once per render from the concert display flags.
struct Ink {
    std::uint8_t flag = 0xFF;  // non-zero: black default colours; 0: white
    std::uint8_t grey = 0;     // grey level of every element without a colour of its own
    static Ink current();
};

/// One drawing call of the engine's trace.
struct TraceOp {
    enum class Kind : std::uint8_t {
        Ignore,        // queries and calls without a drawn effect
        NotifySize,    // a: width, b: height
        SetScale,      // a, b
        SetOrigin,     // a, b
        OffsetOrigin,  // a, b
        PenColor,      // colour: SelectPenColor
        PushPenColor,  // colour
        PopPenColor,
        FillColor,      // colour: SelectFillColor
        PushFillColor,  // colour
        PopFillColor,
        FontColor,     // colour: SetFontColor
        PenWidth,      // a: SelectPenWidth
        PushPenWidth,  // a
        PopPenWidth,
        PushPen,  // colour, a: width
        PopPen,
        FontAlign,    // align
        MusicFont,    // text: name, a: size
        TextFont,     // text: name, a: size
        Line,         // points: 2
        Polygon,      // points
        Rectangle,    // points: 2 corners
        Frame,        // points: 2 corners (outline)
        Ellipse,      // a, b: centre; c, d: width and height
        MusicSymbol,  // a, b: point; symbol
        String,       // a, b: point; text
    };
    Kind kind = Kind::Ignore;
    double a = 0, b = 0, c = 0, d = 0;
    std::uint32_t colour = 0;  // 0xAARRGGBB as the trace writes it
    int align = 0;
    int symbol = 0;
    std::string text;
    std::vector<double> points;  // x0, y0, x1, y1, ...
};

/// Reads a trace; false, with the line and the reason, on an operation it does not know or a
/// malformed line (a trace is drawn whole or not at all).
bool parseTrace(std::string_view trace, std::vector<TraceOp>& ops, std::string* error = nullptr);

/// Replays the trace onto cr in a pane of width x height at its origin: the scale is
/// min(width / page width, height / page height). False, drawing nothing, when it cannot be read
/// or the fonts are missing.
bool replayTrace(cairo_t* cr, std::string_view trace, const PageFormat& page, double width, double height,
                 const Ink& ink, std::string* error = nullptr);

/// The text as the engine is given it at render time: an explicit black ("0x000000") becomes
/// "0x000001", so that the trace tells it from the engine's default colour, which takes the ink.
std::string inkedText(std::string_view gmn);

/// What drawing a text gave.
struct NotationResult {
    bool drawn = false;
    bool trapped = false;  // the engine trapped (its message is in error)
    NotationError error;   // parse error (line, column, message), trap or replay failure
};

/// The whole render of one text onto cr in a width x height pane: parse, lay out with the
/// settings, fit the page to the music, trace page 1 and replay it in the ink. A broken text is
/// logged once (line, column and message; a repeat of the last one is not logged again); an
/// engine trap prints "GUIDO ERROR: <message>" on standard output. Nothing is drawn then: the
/// caller's background stays. Waits up to `timeoutMs` for the engine.
NotationResult drawNotation(cairo_t* cr, std::string_view gmn, const LayoutSettings& layout, double width,
                            double height, const Ink& ink, int timeoutMs = 1000);

}  // namespace TQ::Score
