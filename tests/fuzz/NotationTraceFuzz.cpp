// Reads arbitrary bytes as a notation engine trace and replays what parses on a small Cairo
// picture: a trace is read whole or refused, and replaying any trace that reads stays in bounds.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/score/NotationReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string_view trace(reinterpret_cast<const char*>(data), size);
    std::vector<TQ::Score::TraceOp> ops;
    if (!TQ::Score::parseTrace(trace, ops)) return 0;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 48);
    cairo_t* cr = cairo_create(surface);
    TQ::Score::replayTrace(cr, trace, TQ::Score::PageFormat{400, 300}, 64, 48, TQ::Score::Ink{0, 255});
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
