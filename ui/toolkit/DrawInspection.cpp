/*
 * Finds the cairo surface behind a drawing context and reads one pixel or writes a PNG from it.
 */
#include "ui/toolkit/DrawInspection.h"

#include "platform/draw/Png.h"
#include "ui/toolkit/CairoSupport.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <cairo.h>

namespace TQ::Inspection {

namespace {
cairo_surface_t* imageOf(IDrawContext* context) {
    if (!context) return nullptr;
    if (auto* d2d = dynamic_cast<D2DDrawContext*>(context)) {
        d2d->endDraw();
        return d2d->getSurface();
    }
    // Any other kind of context must hand out a cairo_t as its HDC, since the pointer is used as
    // one here.
    auto* cr = static_cast<cairo_t*>(context->getHDC());
    return cr ? cairo_get_target(cr) : nullptr;
}
}  // namespace

RGBA readPixel(IDrawContext* context, int x, int y) {
    if (!context || x >= context->getWidth() || y >= context->getHeight()) return 0;
    return CairoSupport::readPixel(imageOf(context), x, y);
}

bool savePng(IDrawContext* context, const char* path) {
    cairo_surface_t* image = imageOf(context);
    // A null context gives a null image, so the && stops before the context is used.
    return image && Draw::writePng(image, context->getWidth(), context->getHeight(), path);
}

}  // namespace TQ::Inspection
