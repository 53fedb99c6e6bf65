/*
 * Draws shapes, text, pictures and scenes into an off-screen Cairo image and copies that image to
 * other contexts or bitmaps. Drawing starts with beginDraw, which makes the image on demand and
 * opens a pass; endDraw closes the pass, erases the rectangles queued in pending and flushes. The
 * copying methods therefore end the source's pass before they read its image. The mode selects the
 * kind of image and how copies combine, and 0 means that nothing can be drawn any more. Text needs
 * both the font record, for its line height, and the text format built from it, which is lost
 * whenever the image is released.
 */
#include "ui/toolkit/D2DDrawContext.h"

#include "platform/Dpi.h"
#include "platform/MulDiv.h"
#include "platform/TextConversion.h"
#include "platform/draw/Fonts.h"
#include "ui/toolkit/CairoSupport.h"
#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/D2DFactory.h"
#include "ui/toolkit/Scene.h"
#include "engine/draw/RichText.h"
#include "ui/toolkit/VSTDrawContext.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace TQ {

using CairoSupport::clipTo;
using CairoSupport::setSource;

namespace {

// With a 16-pixel font the baseline lies 14 pixels below the line's top.
constexpr double kBaseline = 0.875;  // of the font size, below each line's top

// Copies at most kNameSize - 1 bytes of the name; a longer one is cut. A null face adds no name.
FontInfo makeFontInfo(const char* face, int size, int style) {
    FontInfo info;
    if (face) {
        const std::size_t n = strnlen(face, FontInfo::kNameSize - 1);
        std::memcpy(info.name, face, n);
    }
    info.size = size;
    info.style = style;
    info.width = 0;
    info.dpi = 96;
    return info;
}

// Compares the whole name array, so the bytes after the terminator must agree too.
bool sameFont(const FontInfo& a, const FontInfo& b) {
    return std::memcmp(a.name, b.name, FontInfo::kNameSize) == 0 && a.size == b.size && a.style == b.style &&
           a.width == b.width && a.dpi == b.dpi;
}

// A text's bytes up to `length` or its terminator, whichever comes first.
std::size_t boundedLength(const char* text, std::size_t length) { return text ? strnlen(text, length) : 0; }

// Adds to the current path and leaves filling to the caller. The two radii are limited separately:
// radius 10 on a 30 x 12 rectangle gives corners 10 wide and 6 high. A zero radius or an empty
// side gives a plain rectangle.
void roundRectPath(cairo_t* cr, const Rect& r, double radius) {
    const double w = r.width();
    const double h = r.height();
    const double rx = std::min(radius, w / 2);
    const double ry = std::min(radius, h / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, r.left, r.top, w, h);
        return;
    }
    // A unit arc under a scale gives an elliptical corner. The restore takes back the matrix but
    // not the path, which Cairo keeps outside its saved state.
    auto corner = [&](double cx, double cy, double from, double to) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, from, to);
        cairo_restore(cr);
    };
    // Without a new sub-path the first arc would be joined by a line to any point already current.
    // The later arcs rely on that joining line: it forms the straight edges, clockwise from the
    // top right.
    cairo_new_sub_path(cr);
    corner(r.right - rx, r.top + ry, -M_PI / 2, 0);
    corner(r.right - rx, r.bottom - ry, 0, M_PI / 2);
    corner(r.left + rx, r.bottom - ry, M_PI / 2, M_PI);
    corner(r.left + rx, r.top + ry, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The caller owns the pattern and must destroy it. A middle colour of 0 means that there is none,
// and start then runs straight into end.
cairo_pattern_t* gradientPattern(const Gradient& g, double x0, double y0, double x1, double y1) {
    cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
    auto stop = [p](double at, RGBA c) {
        cairo_pattern_add_color_stop_rgba(p, at, ((c >> 24) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0,
                                          ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
    };
    stop(0, g.start);
    if (g.middle != 0) stop(0.5, g.middle);
    stop(1, g.end);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    return p;
}

}  // namespace

D2DFont::D2DFont() { font = makeFontInfo("Quorvenda", 12, 0); }

//==================================================================================================
// Construction and the frame protocol.

D2DDrawContext::D2DDrawContext(int w, int h, RGBA background, int requestedMode)
    : DrawContextBase(0, Colours::kWhite, Colours::kWhite) {
    // Only the record is filled in; no text format exists yet, so text draws nothing until one of
    // the font setters has built it.
    ownFont.assign(makeFontInfo("Quorvenda", 12, 0));
    // A side over the limit goes straight to mode 2, because createTarget refuses such a size in
    // mode 5.
    mode = (w > kMaxTextureSide || h > kMaxTextureSide) ? 2 : requestedMode;
    DirectX::Factory::acquire();
    // Must come before the size is stored, because reset sets width and height to 0.
    reset();
    width = w;
    height = h;
    // Alpha 0 makes fillRect erase until a fill colour is set.
    fillColour = 0;
    if (background != 0) clear(background);
}

D2DDrawContext::D2DDrawContext(IDrawContext*, int w, int h, RGBA background, int requestedMode)
    : D2DDrawContext(w, h, background, requestedMode) {}

D2DDrawContext::~D2DDrawContext() {
    endDraw();
    releaseDeviceResources();
    sceneTarget.reset();  // its GL objects go on the device before the factory use does
    DirectX::Factory::release();
}

// Leaves an existing image alone, so create releases it beforehand.
void D2DDrawContext::reset() {
    fillColour = Colours::kBlack;
    frameColour = Colours::kWhite;
    fontColour = Colours::kWhite;
    lineWidth = 1;
    drawing = false;
    width = height = 0;
}

void D2DDrawContext::create(int w, int h, RGBA) {
    // The one factory use taken at construction stays the context's only one.
    releaseDeviceResources();
    reset();
    width = w;
    // The mode is kept and the colour argument is not used; the new image is made by the next
    // beginDraw.
    height = h;
    fillColour = 0;
}

// Size and mode stay, so the context can be drawn on again with a fresh image, but the font must
// be set anew before text appears.
void D2DDrawContext::release() {
    endDraw();
    releaseDeviceResources();
    hasPath = false;
    pathPoints.clear();
}

// An existing image is accepted without comparing its size, which is why a change of size has to
// release it first. On failure no half-built state is left behind.
bool D2DDrawContext::createTarget() {
    if (image) return true;
    int w = width;
    int h = height;
    if (mode == 5) {
        if (w <= 0 || h <= 0 || w > kMaxTextureSide || h > kMaxTextureSide) return false;
    } else if (mode == 2) {
        // The software image: each side rounded down to even, plus 2.
        w = (w / 2) * 2 + 2;
        h = (h / 2) * 2 + 2;
    } else {
        return false;  // modes 1, 3 and 4 have no caller
    }
    image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        image = nullptr;
        return false;
    }
    cr = cairo_create(image);
    textContext = Draw::newTextContext();
    // The image already exists at this point; the common release copes with the members that are
    // still null.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS || !textContext) {
        releaseDeviceResources();
        return false;
    }
    return true;
}

// May be called again inside an open pass, where it changes nothing. If the image cannot be made,
// mode 5 falls back to mode 2 and then to 0; from then on each call fails at once without another
// attempt.
bool D2DDrawContext::beginDraw() {
    if (mode == 0) return false;
    if (!createTarget()) {
        if (mode == 5) {
            mode = 2;
            if (!createTarget()) {
                mode = 0;
                return false;
            }
        } else {
            mode = 0;
            return false;
        }
    }
    // Only the start of a pass resets the matrix, so nested calls leave the current one alone.
    if (!drawing) {
        cairo_identity_matrix(cr);
        drawing = true;
    }
    return drawing;
}

// Answers true when an open pass was closed with its image kept. False means that no pass was open
// or that the image has just been dropped, so callers test it before they read the image.
bool D2DDrawContext::endDraw() {
    if (!drawing || mode == 0) return false;
    if (!image) {
        drawing = false;
        return true;
    }
    // Drops the image with everything drawn on it, and the text format too; the next beginDraw
    // starts with an empty image.
    if (loseDeviceAtEnd) {
        loseDeviceAtEnd = false;
        drawing = false;
        releaseDeviceResources();
        return false;
    }
    // The erasing comes after all other drawing of the pass, so it also removes what was painted
    // over a queued rectangle later in the same pass. The clear operator is needed because
    // painting a transparent colour over pixels would leave them as they are.
    if (!pending.empty()) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        for (const Rect& r : pending) {
            if (r.width() > 0 && r.height() > 0) cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
        }
        cairo_fill(cr);
        cairo_restore(cr);
        pending.clear();
    }
    // Completes Cairo's outstanding drawing so that the pixels can be read directly, as downsample
    // does.
    cairo_surface_flush(image);
    drawing = false;
    return true;
}

// Each pointer is tested and set to null, so this works on a half-built context and may run twice.
// Size, mode and font record survive.
void D2DDrawContext::releaseDeviceResources() {
    if (textFormat) pango_font_description_free(textFormat);
    textFormat = nullptr;
    if (textContext) g_object_unref(textContext);
    textContext = nullptr;
    if (cr) cairo_destroy(cr);
    cr = nullptr;
    if (image) cairo_surface_destroy(image);
    image = nullptr;
    drawing = false;
}

// An unchanged size keeps the picture. A new size discards it together with the text format, and
// the image is made again when drawing next starts.
void D2DDrawContext::resize(int w, int h) {
    if (w == width && h == height) return;
    width = w;
    height = h;
    releaseDeviceResources();
}

void D2DDrawContext::clear(RGBA colour) {
    if (!beginDraw()) return;
    cairo_save(cr);
    // The source operator replaces pixels, alpha included; with normal blending a transparent
    // colour would clear nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setSource(cr, colour);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Asking for the Cairo context opens a pass. The context still owns the pointer, which is valid
// until the image is released.
void* D2DDrawContext::getHDC() { return beginDraw() ? cr : nullptr; }

//==================================================================================================
// Copies.

void D2DDrawContext::copyFrom(IDrawContext* source, const Rect& sourceRect, const Point& destination) {
    if (!source || !beginDraw()) return;
    // Closing the pass carries out queued erasures before the copy arrives; left in the queue,
    // they would later cut holes into it.
    endDraw();
    if (auto* d2d = dynamic_cast<D2DDrawContext*>(source)) {
        d2d->drawToAt(
            this,
            {destination.x, destination.y, destination.x + sourceRect.width(), destination.y + sourceRect.height()},
            {sourceRect.left, sourceRect.top});
        return;
    }
    // The pass was closed above and has to be opened again before cr is used.
    if ((mode != 2 && mode != 5) || !beginDraw()) return;
    auto* foreign = static_cast<cairo_t*>(source->getHDC());
    if (!foreign) return;
    CairoSupport::blit(cairo_get_target(foreign), sourceRect.left, sourceRect.top, cr, destination.x, destination.y,
                       sourceRect.width(), sourceRect.height());
    // Pixels of the other kind end opaque.
    CairoSupport::makeOpaque(
        image, {destination.x, destination.y, destination.x + sourceRect.width(), destination.y + sourceRect.height()});
}

void D2DDrawContext::drawTo(IDrawContext* destination, const Rect& destinationRect, const Rect& sourceRect) {
    if (!destination || !beginDraw()) return;
    auto* other = dynamic_cast<D2DDrawContext*>(destination);
    if (other && other->beginDraw()) {
        // Clip the destination, move the source with it, clip the source, move the destination back.
        Rect d = clipTo(destinationRect, other->width, other->height);
        Rect s = sourceRect;
        s.left += d.left - destinationRect.left;
        s.top += d.top - destinationRect.top;
        const Rect sc = clipTo(s, width, height);
        // The same in reverse: when the source began at -5 and was cut to 0, the destination moves
        // 5 to the right.
        d.left += sc.left - s.left;
        d.top += sc.top - s.top;
        const int w = std::min(d.right - d.left, sc.right - sc.left);
        const int h = std::min(d.bottom - d.top, sc.bottom - sc.top);
        if (w <= 0 || h <= 0) return;
        if (mode == other->mode && mode == 2) {
            // Both passes end first, so erasures queued on either side happen before the copy. A
            // failed endDraw may mean that the image is gone, and then nothing is copied.
            if (!other->endDraw() || !endDraw()) return;
            CairoSupport::blit(image, sc.left, sc.top, other->cr, d.left, d.top, w, h);
            return;
        }
        if (mode == other->mode && mode == 5) {
            // Only the source's pass ends. The destination's stays open, so its own queued
            // erasures still come after this copy. Blending lets transparent source pixels leave
            // the destination visible.
            if (!endDraw()) return;
            CairoSupport::blit(image, sc.left, sc.top, other->cr, d.left, d.top, w, h, CAIRO_OPERATOR_OVER);
            return;
        }
        // The opposite pair, mode 5 onto mode 2, has no branch of its own and takes the general
        // copy below.
        if (mode == 2 && other->mode == 5) {
            other->endDraw();
            endDraw();
            CairoSupport::blit(image, sc.left, sc.top, other->cr, d.left, d.top, w, h);
            return;
        }
    }
    // Any other pair: a plain copy, stretched when the sizes differ.
    auto* to = static_cast<cairo_t*>(destination->getHDC());
    if (!to || !image) return;
    // The source's queued erasures have to reach its image before it is read.
    if (drawing) endDraw();
    if (destinationRect.width() == sourceRect.width() && destinationRect.height() == sourceRect.height()) {
        CairoSupport::blit(image, sourceRect.left, sourceRect.top, to, destinationRect.left, destinationRect.top,
                           sourceRect.width(), sourceRect.height());
    } else {
        CairoSupport::stretch(image, sourceRect, to, destinationRect);
    }
}

void D2DDrawContext::drawToAt(IDrawContext* destination, const Rect& destinationRect, const Point& source) {
    drawTo(destination, destinationRect,
           {source.x, source.y, source.x + destinationRect.width(), source.y + destinationRect.height()});
}

void D2DDrawContext::drawToBlended(IDrawContext* destination, std::uint8_t alpha, const Rect& destinationRect,
                                   const Point& source) {
    if (!destination || !beginDraw()) return;
    // The source rectangle takes the destination's size, so blending does not scale.
    const Rect sourceRect{source.x, source.y, source.x + destinationRect.width(), source.y + destinationRect.height()};
    auto* other = dynamic_cast<D2DDrawContext*>(destination);
    if (other && other->mode == mode) {
        if (!other->beginDraw()) return;
        const Rect d = clipTo(destinationRect, other->width, other->height);
        const Rect s = clipTo(sourceRect, width, height);
        const int w = std::min(d.width(), s.width());
        const int h = std::min(d.height(), s.height());
        if (d.width() <= 0 || d.height() <= 0 || s.width() <= 0 || s.height() <= 0) return;
        // Here a transparent source pixel fades the destination as well. With alpha 128, a channel
        // of 200 over 100 gives about 150.
        if (mode == 2) {
            // Every channel becomes source x a + destination x (1 - a).
            other->endDraw();
            endDraw();
            CairoSupport::blit(image, s.left, s.top, other->cr, d.left, d.top, w, h, CAIRO_OPERATOR_SOURCE,
                               alpha / 255.0);
        } else if (mode == 5) {
            // Here the source's own alpha counts too, so its transparent pixels leave the
            // destination unchanged. The destination's pass stays open.
            endDraw();
            CairoSupport::blit(image, s.left, s.top, other->cr, d.left, d.top, w, h, CAIRO_OPERATOR_OVER,
                               alpha / 255.0);
        }
        return;
    }
    auto* to = static_cast<cairo_t*>(destination->getHDC());
    if (!to) return;
    endDraw();
    CairoSupport::blit(image, sourceRect.left, sourceRect.top, to, destinationRect.left, destinationRect.top,
                       destinationRect.width(), destinationRect.height(), CAIRO_OPERATOR_OVER, alpha / 255.0);
}

void D2DDrawContext::copyToBitmap(IBitmap* bitmap, const Rect& destinationRect, const Point& source) {
    auto* target = dynamic_cast<D2DBitmap*>(bitmap);
    if (!target || !target->getNative() || !beginDraw()) return;
    // The beginDraw above guarantees an image, and ending the pass applies queued erasures before
    // it is read.
    endDraw();
    cairo_t* into = cairo_create(static_cast<cairo_surface_t*>(target->getNative()));
    CairoSupport::blit(image, source.x, source.y, into, destinationRect.left, destinationRect.top,
                       destinationRect.width(), destinationRect.height());
    cairo_destroy(into);
}

void D2DDrawContext::toBitmap(IBitmapPtr& holder) {
    auto* held = dynamic_cast<D2DBitmap*>(holder.get());
    // A bitmap of the right kind and size is reused and overwritten; anything else is replaced. An
    // empty holder fails the same test, since the cast of null gives null.
    if (!held || held->getWidth() != width || held->getHeight() != height) holder.reset();
    if (!holder) {
        auto* made = new D2DBitmap();
        made->create(width, height);
        holder.reset(made);
    }
    copyToBitmap(holder.get(), {0, 0, width, height}, {0, 0});
}

void D2DDrawContext::drawScene(IScene* scene) {
    if (!scene || mode != 5 || sceneTargetFailed || !beginDraw()) return;
    // The scene's target follows the context's size, so one left from before a resize is made
    // again.
    if (sceneTarget && (sceneTarget->width() != width || sceneTarget->height() != height)) sceneTarget.reset();
    if (!sceneTarget) {
        sceneTarget = scene->createTarget(width, height);
        if (!sceneTarget) {
            sceneTargetFailed = true;  // the scene logged why; a context asks once
            return;
        }
    }
    if (!scene->render(*sceneTarget) || !sceneTarget->pixels()) return;
    // The picture's words are handed to Cairo as premultiplied, unchecked: OVER then gives
    // S + D (1 - Sa) even where the 3-D blend left a channel above its alpha.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(sceneTarget->pixels()));
    // The surface borrows the target's pixels without copying them, with rows packed at four bytes
    // a pixel. It must be finished with before the target is rendered to again or freed.
    cairo_surface_t* picture = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, sceneTarget->width(),
                                                                   sceneTarget->height(), sceneTarget->width() * 4);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    // Restoring also takes the picture out of cr as its source, so the destroy below drops the
    // last use of the borrowed pixels.
    cairo_restore(cr);
    cairo_surface_destroy(picture);
}

// The result lies in the top left quarter of the image; width and height keep their values. An odd
// last row or column is left out: 101 pixels become 50.
void D2DDrawContext::downsample() {
    if (width <= 0 || height <= 0 || !beginDraw()) return;
    endDraw();
    if (mode == 2) {
        // Each byte of pixel (j, i) becomes the mean of the 2 x 2 block at (2j, 2i).
        cairo_surface_flush(image);
        unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        // Working in place is possible because pixel (j, i) is written only after its block has
        // been read, and later blocks lie further right or down.
        for (int i = 0; i < height / 2; ++i) {
            unsigned char* out = data + static_cast<std::ptrdiff_t>(i) * stride;
            const unsigned char* a = data + static_cast<std::ptrdiff_t>(2 * i) * stride;
            const unsigned char* b = a + stride;
            for (int j = 0; j < width / 2; ++j) {
                for (int k = 0; k < 4; ++k) {
                    const int s = a[8 * j + k] + a[8 * j + 4 + k] + b[8 * j + k] + b[8 * j + 4 + k];
                    // The mean is rounded down: 10, 11, 11 and 11 add up to 43 and give 10.
                    out[4 * j + k] = static_cast<unsigned char>(s >> 2);
                }
            }
        }
        // Tells Cairo that the pixels were changed behind its back, so that it does not go on
        // using older contents.
        cairo_surface_mark_dirty(image);
    } else if (mode == 5) {
        CairoSupport::stretch(image, {0, 0, width, height}, cr, {0, 0, width / 2, height / 2});
    }
}

//==================================================================================================
// Drawing state.

void D2DDrawContext::setFontRecord(const FontInfo& info) {
    // The record is stored first because setFont builds the text format from it, and line heights
    // are read from it.
    ownFont.assign(info);
    setFont(&ownFont);
}

void D2DDrawContext::setFontByName(const char* face, int size, int style) {
    // Size 0 stands for 16.
    const FontInfo info = makeFontInfo(face, size != 0 ? size : 16, style);
    // An equal record is not enough to skip the work: after a release the format is null and has
    // to be built again.
    if (textFormat && sameFont(info, ownFont.font)) return;
    setFontRecord(info);
}

void D2DDrawContext::setFontSize(int size) {
    if (size == ownFont.font.size && textFormat) return;
    setFontRecord(makeFontInfo(ownFont.font.name, size, ownFont.font.style));
}

void D2DDrawContext::setFontStyle(int style) {
    if (style == ownFont.font.style && textFormat) return;
    setFontRecord(makeFontInfo(ownFont.font.name, ownFont.font.size, style));
}

void D2DDrawContext::setFont(ITrueTypeFont* font) {
    // A font of this kind is copied by name, size and style into the context's own record. That
    // path comes back here with ownFont, which takes the branch below, so the recursion ends.
    if (auto* vst = dynamic_cast<VSTFont*>(font)) {
        const FontInfo taken = vst->info();
        setFontByName(taken.name, taken.size, taken.style);
        return;
    }
    if (!beginDraw()) return;
    // The old format goes whatever is passed; null or an unknown kind of font leaves none, and
    // text then draws nothing.
    if (textFormat) pango_font_description_free(textFormat);
    textFormat = nullptr;
    if (auto* d2d = dynamic_cast<D2DFont*>(font)) {
        char face[FontInfo::kNameSize];
        std::memcpy(face, d2d->font.name, sizeof face);
        // The copy is forced to end in a zero, so a name that fills the whole array still makes a
        // proper string.
        face[FontInfo::kNameSize - 1] = 0;
        textFormat = Draw::newFontDescription(face, d2d->font.size, d2d->font.style);
    }
}

//==================================================================================================
// Pixels and shapes.

void D2DDrawContext::setPixel(int x, int y, RGBA colour) {
    // The fill colour stays changed afterwards. Alpha 0 queues the pixel for erasing, as with any
    // fillRect.
    setFillColour(colour);
    fillRect({x, y, x + 1, y + 1});
}

// The caller must have opened the pass, since cr is used directly. Unlike fillRect, a transparent
// colour here changes nothing and queues nothing.
void D2DDrawContext::fillArea(const Rect& r, RGBA colour) {
    if (r.width() <= 0 || r.height() <= 0) return;
    setSource(cr, colour);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
}

void D2DDrawContext::fillRect(const Rect& r) {
    if (!beginDraw()) return;
    if ((fillColour & 0xFF) == 0) {
        // Transparent rectangles are punched out at the next endDraw.
        pending.push_back(r);
        return;
    }
    fillArea(r, fillColour);
}

void D2DDrawContext::moveTo(const Point& p) {
    if (!beginDraw()) return;
    // The pen sits at the pixel's centre: a line of width 1 along y = 5 runs at 5.5 and covers
    // exactly the row from 5 to 6.
    penX = p.x + 0.5;
    penY = p.y + 0.5;
}

void D2DDrawContext::lineTo(const Point& p) {
    if (!beginDraw()) return;
    cairo_save(cr);
    cairo_set_line_width(cr, lineWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    setSource(cr, frameColour);
    cairo_move_to(cr, penX, penY);
    // The pen moves to the end point, so calls in a row draw a connected line, although each
    // segment is stroked on its own and gets no join.
    penX = p.x + 0.5;
    penY = p.y + 0.5;
    cairo_line_to(cr, penX, penY);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void D2DDrawContext::drawArc(const Rect& box, float startDegrees, float endDegrees) {
    if (!beginDraw()) return;
    const double rx = (box.right - box.left) * 0.5;
    const double ry = (box.bottom - box.top) * 0.5;
    // A box without width or height draws nothing.
    if (rx <= 0 || ry <= 0) return;
    CairoSupport::arcPath(cr, box, rx, ry, startDegrees, endDegrees);
    cairo_save(cr);
    cairo_set_line_width(cr, lineWidth);
    setSource(cr, frameColour);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void D2DDrawContext::drawRect(const Rect& r) {
    if (!beginDraw()) return;
    cairo_save(cr);
    cairo_set_line_width(cr, lineWidth);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    setSource(cr, frameColour);
    // The path follows the rectangle's whole-number edges without the half-pixel shift of lineTo,
    // so a stroke of width 1 reaches half a pixel to each side.
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Runs after all four corners were rounded and fills a square over each one whose flag is clear.
// With radius 6 at (10, 10), the top left square spans 10 to 16 both ways. The two colours let a
// vertical gradient match at both ends; the fill colour, which fillRect reads, is put back
// afterwards.
void D2DDrawContext::squareCorners(const Rect& r, const Corner& corner, RGBA top, RGBA bottom) {
    const int k = std::abs(corner.radius);
    const RGBA saved = fillColour;
    if (!(corner.flags & CornerBits::kTopLeft)) {
        setFillColour(top);
        fillRect({r.left, r.top, r.left + k, r.top + k});
    }
    if (!(corner.flags & CornerBits::kTopRight)) {
        setFillColour(top);
        fillRect({r.right - k, r.top, r.right, r.top + k});
    }
    if (!(corner.flags & CornerBits::kBottomRight)) {
        setFillColour(bottom);
        fillRect({r.right - k, r.bottom - k, r.right, r.bottom});
    }
    if (!(corner.flags & CornerBits::kBottomLeft)) {
        setFillColour(bottom);
        fillRect({r.left, r.bottom - k, r.left + k, r.bottom});
    }
    setFillColour(saved);
}

void D2DDrawContext::fillRoundRect(const Rect& r, const Corner& corner) {
    if (!beginDraw()) return;
    const int k = std::abs(corner.radius);
    setSource(cr, fillColour);
    roundRectPath(cr, r, k);
    cairo_fill(cr);
    // A radius as large as a side leaves the corners round, because squares of that size would
    // cover the whole width or height.
    if (corner.flags != CornerBits::kAll && k < r.width() && k < r.height() && beginDraw())
        squareCorners(r, corner, fillColour, fillColour);
}

void D2DDrawContext::fillGradientRoundRect(const Rect& r, const Gradient& gradient, const Corner& corner) {
    if (!beginDraw()) return;
    // The gradient runs from top to bottom whatever its angle, which is why the upper squares take
    // the start colour and the lower ones the end colour.
    cairo_pattern_t* p = gradientPattern(gradient, 0, r.top, 0, r.bottom);
    cairo_set_source(cr, p);
    roundRectPath(cr, r, std::abs(corner.radius));
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    if (corner.flags != CornerBits::kAll) squareCorners(r, corner, gradient.start, gradient.end);
}

void D2DDrawContext::fillGradientRect(const Rect& r, const Gradient& gradient) {
    if (!beginDraw()) return;
    const int index = gradientDirection(gradient.angle);
    const double l = r.left, t = r.top, rt = r.right, b = r.bottom;
    static constexpr int kEnds[8][4] = {
        // from (x, y), to (x, y): 0 left/top, 1 right/bottom
        {0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {1, 1, 0, 0}, {1, 1, 1, 0}, {0, 1, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 1},
    };
    const int* e = kEnds[index];
    // Each table entry picks an edge: row 1 is {1, 0, 0, 1}, so the gradient starts at the right
    // top and ends at the left bottom.
    cairo_pattern_t* p = gradientPattern(gradient, e[0] ? rt : l, e[1] ? b : t, e[2] ? rt : l, e[3] ? b : t);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, l, t, r.width(), r.height());
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// Paints the area outside a rounded corner in the corner's own colour. A set flag selects the
// corner here, whereas squareCorners acts on clear flags.
void D2DDrawContext::fillCorners(const Rect& r, const Corner& corner) {
    if (!beginDraw()) return;
    const double k = std::abs(corner.radius);
    const double l = r.left, t = r.top, rt = r.right, b = r.bottom;
    cairo_new_path(cr);
    // The signs sx and sy point from the corner into the rectangle. With k = 8 at the origin the
    // curve leaves (8, 0), passes (4, 1) and ends at (0, 8).
    auto figure = [&](double x, double y, double sx, double sy) {
        // From the corner along the edge, then a curve back to the other edge.
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + sx * k, y);
        cairo_curve_to(cr, x + sx * k, y, x, y, x, y + sy * k);
        cairo_close_path(cr);
    };
    if (corner.flags & CornerBits::kTopLeft) figure(l, t, 1, 1);
    if (corner.flags & CornerBits::kTopRight) figure(rt, t, -1, 1);
    if (corner.flags & CornerBits::kBottomRight) figure(rt, b, -1, -1);
    if (corner.flags & CornerBits::kBottomLeft) figure(l, b, 1, -1);
    setSource(cr, corner.colour);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

void D2DDrawContext::setPath(IPath* path, bool closed) {
    auto* own = dynamic_cast<PathType<PointF>*>(path);
    // An empty path or one of another kind leaves the previous path in force.
    if (!own || own->points.empty()) return;
    // The points are copied, so later changes to the caller's path have no effect.
    pathPoints = own->points;
    pathClosed = closed;
    hasPath = true;
}

void D2DDrawContext::strokePath() {
    if (!hasPath || !beginDraw()) return;
    // The path has to be empty here: the first cairo_line_to then acts as a move, and no line is
    // drawn from an older point. The stored points stay, so the same path can be filled and
    // stroked.
    cairo_new_path(cr);
    for (const PointF& p : pathPoints) cairo_line_to(cr, p.x, p.y);
    if (pathClosed) cairo_close_path(cr);
    cairo_save(cr);
    cairo_set_line_width(cr, lineWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    setSource(cr, frameColour);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void D2DDrawContext::fillPath() {
    if (!hasPath || !beginDraw()) return;
    cairo_new_path(cr);
    for (const PointF& p : pathPoints) cairo_line_to(cr, p.x, p.y);
    // Filling closes the outline even when setPath was told that it is open.
    cairo_close_path(cr);
    setSource(cr, fillColour);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

void D2DDrawContext::fillPolygon(const Point* points, int count) {
    if (!points || count <= 0 || !beginDraw()) return;
    cairo_new_path(cr);
    for (int i = 0; i < count; ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
    setSource(cr, fillColour);
    // With the winding rule the middle of a five-pointed star drawn in one stroke is filled too.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

void D2DDrawContext::fillEllipse(const Rect& r) {
    if (!beginDraw() || r.width() <= 0 || r.height() <= 0) return;
    CairoSupport::ellipsePath(cr, r);
    setSource(cr, fillColour);
    cairo_fill(cr);
}

//==================================================================================================
// Text: line k of a text lies at top + k x size with its baseline 0.875 x size below; each line
// is aligned on its own.

void D2DDrawContext::alignText(int flags) {
    // Right wins over centre when both flags are given. The result stays in the context until the
    // next call, so each text method sets it before drawing.
    alignHorizontal = (flags & TextFlags::kRight) ? 2 : (flags & TextFlags::kCentre) ? 1 : 0;
    alignMiddle = (flags & TextFlags::kCentreVertically) != 0;
}

// Needs an open pass and a text format, which the callers check. Empty lines count towards the
// height but are not measured.
double D2DDrawContext::measureLines(const char* text, std::size_t length, int* lines) {
    double widest = 0;
    int count = 0;
    CairoSupport::forEachLine(text, length, [&](int, std::size_t start, std::size_t n) {
        ++count;
        if (n == 0) return;
        // Pango takes UTF-8, so each line is converted from Windows-1252 after the split; the
        // start and length therefore count the original bytes.
        PangoLayout* layout =
            Draw::newLineLayout(textContext, textFormat, System::windows1252ToUtf8(std::string_view(text + start, n)));
        widest = std::max(widest, Draw::measureLine(layout).width);
        g_object_unref(layout);
    });
    if (lines) *lines = count;
    return widest;
}

void D2DDrawContext::drawLines(const char* text, std::size_t length, double left, double top, double right,
                               double bottom) {
    // The text methods end up here, and without a text format they draw nothing.
    if (!text || !textFormat || !cr) return;
    const double size = ownFont.font.size;
    int lines = 1;
    for (std::size_t i = 0; i < length; ++i) lines += text[i] == '\n';
    // Two lines of size 12 in a box 40 high start 8 below its top. The bottom edge is used only
    // for this; the text is not clipped to it.
    const double offset = alignMiddle ? ((bottom - top) - lines * size) / 2 : 0;
    // Brings Pango in line with the Cairo context's matrix and font options before the lines are
    // laid out and measured.
    pango_cairo_update_context(cr, textContext);
    setSource(cr, fontColour);
    CairoSupport::forEachLine(text, length, [&](int k, std::size_t start, std::size_t n) {
        if (n == 0) return;
        PangoLayout* layout =
            Draw::newLineLayout(textContext, textFormat, System::windows1252ToUtf8(std::string_view(text + start, n)));
        const double w = Draw::measureLine(layout).width;
        // A line wider than the box is not cut: centred it sticks out equally on both sides,
        // right-aligned it sticks out on the left.
        const double x = alignHorizontal == 2 ? right - w : alignHorizontal == 1 ? (left + right - w) / 2 : left;
        Draw::showLine(cr, layout, x, top + offset + k * size + kBaseline * size);
        g_object_unref(layout);
    });
}

void D2DDrawContext::drawText(const char* text, const Rect& r, bool fill, int flags) {
    if (!beginDraw()) return;
    alignText(flags);
    // fillArea is used because a transparent fill through fillRect would be queued and would erase
    // the text at endDraw.
    if (fill) fillArea(r, fillColour);
    if (text) drawLines(text, std::strlen(text), r.left, r.top, r.right, r.bottom);
}

void D2DDrawContext::drawTextAtPoint(const char* text, const Point& p, int length, int flags) {
    if (!text || !beginDraw()) return;
    alignText(flags);
    // A length of 0 or less means the whole text; a positive one still stops at the terminator.
    const std::size_t n = length <= 0 ? std::strlen(text) : boundedLength(text, static_cast<std::size_t>(length));
    const int size = ownFont.font.size;
    // With a box of no width, right-aligned text ends at p.x and centred text lies evenly around
    // it.
    Rect box{p.x, p.y, p.x, p.y + size};
    if (flags & TextFlags::kFillBox) {
        // Measured in place: no copy of the text, whatever its length.
        alignText(0);
        const int w = textFormat ? static_cast<int>(measureLines(text, n, nullptr) + 0.5) : 0;
        // The box now carries the horizontal alignment and the text starts at its left edge. The
        // halves are rounded down: a width of 7 centred on p gives a box from p - 3 to p + 3.
        if (flags & TextFlags::kRight) box = {p.x - w, p.y, p.x, p.y + size};
        else if (flags & TextFlags::kCentre) box = {p.x - (w >> 1), p.y, p.x + (w >> 1), p.y + size};
        else box = {p.x, p.y, p.x + w, p.y + size};
        fillArea(box, fillColour);
    }
    drawLines(text, n, box.left, box.top, box.right, box.bottom);
}

void D2DDrawContext::fillAndDrawText(const char* text, int left, int top, int right, int bottom, int length) {
    if (!beginDraw()) return;
    alignText(0);
    fillArea({left, top, right, bottom}, fillColour);
    // The background is filled in any case, but here a length of 0 or less means no text, unlike
    // in drawTextAtPoint.
    if (length > 0) drawLines(text, boundedLength(text, static_cast<std::size_t>(length)), left, top, right, bottom);
}

void D2DDrawContext::drawWrappedText(const char* text, int left, int top, int right, int bottom, int length) {
    if (!beginDraw()) return;
    alignText(0);
    // Differs from fillAndDrawText only in leaving the background alone.
    if (length > 0) drawLines(text, boundedLength(text, static_cast<std::size_t>(length)), left, top, right, bottom);
}

void D2DDrawContext::drawTextAt(const char* text, int x, int y, int length) {
    if (!beginDraw()) return;
    alignText(0);
    if (length > 0)
        drawLines(text, boundedLength(text, static_cast<std::size_t>(length)), x, y, x + 10000, y + ownFont.font.size);
}

// Leaves the alignment set to these flags, so a caller that draws afterwards must set its own
// again. When no pass can be opened, the output rectangle is not touched; null text measures one
// line high and 0 wide.
void D2DDrawContext::measureText(const char* text, Rect& out, int flags) {
    if (!beginDraw()) return;
    alignText(flags);
    if (!textFormat) {
        out = {0, 0, 0, 0};
        return;
    }
    int lines = 1;
    const double w = text ? measureLines(text, std::strlen(text), &lines) : 0;
    const double h = static_cast<double>(lines) * ownFont.font.size;
    // The layout box is the context: the offsets follow the alignment inside it.
    const double left = alignHorizontal == 2 ? width - w : alignHorizontal == 1 ? (width - w) / 2 : 0;
    const double top = alignMiddle ? (height - h) / 2 : 0;
    out.left = static_cast<int>(left + 0.5);
    out.top = static_cast<int>(top + 0.5);
    out.right = out.left + static_cast<int>(w + 0.5);
    out.bottom = out.top + static_cast<int>(h + 0.5);
}

// Draws one character and returns its size, which the caller uses to advance. A character without
// a font name takes the context's font and colour, but its own alpha still counts.
Size D2DDrawContext::drawRichCharacter(const Rich::Character& character, const Rect& box, int) {
    const FontInfo remembered = ownFont.font;
    const bool ownFace = character.font.name[0] != 0;
    if (ownFace && !sameFont(character.font, ownFont.font))
        setFontByName(character.font.name, character.font.size, character.font.style);
    Rect r;
    int w = 0;
    int h = 0;
    if (character.character == ' ') {
        // The width of a space is found by difference, so it does not depend on how a lone space
        // is measured: if "a b" is 26 wide and "ab" is 19, the space is 7.
        Rect spaced;
        measureText("a b", spaced, 0);
        measureText("ab", r, 0);
        w = (spaced.right - spaced.left) - (r.right - r.left);
        h = spaced.bottom - spaced.top;
    } else {
        const char one[2] = {static_cast<char>(character.character), 0};
        measureText(one, r, 0);
        w = r.right - r.left;
        h = r.bottom - r.top;
    }
    // The character's alpha scales the context's text alpha: this is how fades work.
    RGBA c = ownFace ? character.colour : fontColour;
    // With both alphas at 128 the character is drawn at 64; full alpha on one side leaves the
    // other as it is.
    const int alpha = MulDiv(static_cast<int>(character.colour & 0xFF), static_cast<int>(fontColour & 0xFF), 255);
    c = (c & 0xFFFFFF00u) | static_cast<RGBA>(alpha & 0xFF);
    const RGBA previous = setFontColour(c);
    if (beginDraw()) {
        const char one[2] = {static_cast<char>(character.character), 0};
        drawLines(one, 1, box.left, box.top, box.right, box.bottom);
    }
    setFontColour(previous);
    // Puts the context's font back, because the caller uses its size for line steps and the next
    // character may rely on it.
    if (ownFace && !sameFont(remembered, character.font))
        setFontByName(remembered.name, remembered.size, remembered.style);
    return {w, h};
}

void D2DDrawContext::drawRichText(const Rich::Text& text, const Rect& box, int flags) {
    Rect pos = box;
    if (flags & (TextFlags::kCentre | TextFlags::kRight)) {
        // Backslashes hide themselves and the character after them.
        std::string plain;
        for (int i = 0; i < text.size(); ++i) {
            if (text[i].character == '\\') {
                ++i;
                continue;
            }
            plain += static_cast<char>(text[i].character);
        }
        const FontInfo remembered = ownFont.font;
        // The whole text is measured in the first character's font, even when later characters use
        // others.
        const bool switchFont = text.size() > 0 && text[0].font.name[0] != 0 && !sameFont(text[0].font, remembered);
        if (switchFont) setFontByName(text[0].font.name, text[0].font.size, text[0].font.style);
        Rect r;
        measureText(plain.c_str(), r, 0);
        if (switchFont) setFontByName(remembered.name, remembered.size, remembered.style);
        if (flags & TextFlags::kCentre) {
            // For a box from 0 to 101 and a text 21 wide, this gives 51 - 11 = 40.
            pos.left = ((box.left + box.right + 1) >> 1) - ((r.left + r.right + 1) >> 1);
            // The shift is now part of pos.left; the flag is cleared so that alignment is not
            // applied a second time.
            flags &= ~TextFlags::kCentre;
        } else {
            pos.left = box.right - (r.right - r.left);
            flags &= ~TextFlags::kRight;
        }
    }
    if (flags & TextFlags::kCentreVertically) {
        // Centres a single line: size 12 in a box from 0 to 40 starts at 13.
        pos.top = (box.top + box.bottom - ownFont.font.size - 1) / 2;
        flags &= ~TextFlags::kCentreVertically;
    }
    // Measuring has changed the alignment, so it is set again from the remaining flags.
    alignText(flags);
    pos.right = pos.left + 10000;
    const int x0 = pos.left;
    for (int i = 0; i < text.size(); ++i) {
        const Rich::Character& c = text[i];
        if (c.character == '\n') {
            // Each new line starts at the first line's left edge and steps down by the context's
            // font size, not by that of the characters.
            pos.left = x0;
            pos.top += ownFont.font.size;
        } else if (c.character == '\\') {
            // Skips the character after the backslash as well; a backslash at the very end just
            // ends the loop.
            ++i;
        } else {
            pos.left += drawRichCharacter(c, pos, flags).width;
        }
    }
}

}  // namespace TQ
