#include "ui/score/View.h"

#include <cairo.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>

#include "ui/score/NotationReplay.h"

namespace TQ::Score {

namespace {

constexpr int kLockWaitMs = 1000;

// What every score view of the process drew last: two views drawn one after the other rewrite
// their texts on every draw. Used under the draw lock only.
struct Shared {
    Mutex drawLock{"Score::View::draw"};
    int width = 0;
    int height = 0;
    TQ::Selection selection;
    std::string text;
};

Shared& shared() {
    static Shared s;
    return s;
}

// The selection as the pane compares it: its active flag, its pattern (by number and by the object
// read) and its eight bounds as 16-bit numbers.
bool sameSelection(const TQ::Selection& a, const TQ::Selection& b) {
    auto bounds = [](const TQ::Selection& s) {
        return std::array<std::int16_t, 8>{std::int16_t(s.firstTrack), std::int16_t(s.firstColumn),
                                           std::int16_t(s.firstRow),   std::int16_t(s.firstSubRow),
                                           std::int16_t(s.lastTrack),  std::int16_t(s.lastColumn),
                                           std::int16_t(s.lastRow),    std::int16_t(s.lastSubRow)};
    };
    return a.active() == b.active() && a.pattern == b.pattern && a.source == b.source && bounds(a) == bounds(b);
}

void reportException(const char* what) {
    std::printf("GUIDO ERROR: %s\n", what && *what ? what : "Unknown exception");
    std::fflush(stdout);
}

}  // namespace

View::View(Format* f) : DUVorudLockable("Score::View"), format(f) {}

View::~View() {
    if (renderer.joinable()) renderer.join();
}

void View::setFormat(Format* f) {
    format.reset(f);
    dirty = true;
}

void View::draw(IDrawContext* target, const Rect& pane, const TQ::Selection& selection) {
    Shared& last = shared();
    MutexLock drawLock(last.drawLock, 0);
    if (!drawLock.taken()) return;

    const int width = pane.width(), height = pane.height();
    const bool changed = width != last.width || height != last.height || !sameSelection(selection, last.selection);
    // The caller's selection is always the one read: the stored one's channel table may have gone
    // with the song or editor it came from, though its bounds are the same.
    last.selection = selection;
    if (changed) {
        last.width = width;
        last.height = height;
        dirty = true;
    }

    if (dirty && format && last.selection.active() && last.selection.source && width > 0 && height > 0) {
        // The song's cells change under playing cell code: the text is written under its lock;
        // without the lock the picture stays and the text is written at the next draw.
        std::optional<MutexLock> song;
        if (songLock) song.emplace(*songLock, kLockWaitMs);
        if (!song || song->taken()) {
            dirty = false;
            Stream out;
            format->writeStaves(last.selection, last.width, last.height, out);
            song.reset();
            // A text this view has not drawn yet is rendered too, though another view drew it
            // last: a new pane would otherwise stay blank.
            if (changed || out.str() != last.text || out.str() != backbuffer.text) {
                bool rendering = handOver(out.str(), last.width, last.height, last.selection);
                if (rendering) {
                    last.text = out.str();
                    if (format->playing) startRenderThread();
                    // A render thread still in flight takes the new text itself; rendering here
                    // too would race it for the picture.
                    else rendering = renderState.load() == kIdle && renderLocked();
                }
                if (!rendering) {
                    // Not handed over or not rendered in time: the next draw tries again.
                    dirty = true;
                    last.text.clear();
                }
            }
        }
    }

    const RGBA backgroundColour = concertMode() ? Colours::kBlack : Colours::kWhite;
    if (!front || front->getWidth() != backbuffer.width || front->getHeight() != backbuffer.height)
        front = std::make_unique<D2DDrawContext>(backbuffer.width, backbuffer.height, backgroundColour, 5);

    if (renderState.load() == kRendered) {
        // Under the back buffer's lock: a render thread that waited may start writing the
        // picture; it is shown at the next draw then.
        MutexLock picture(backbuffer.mutex, 0);
        int rendered = kRendered;
        if (picture.taken() && renderState.compare_exchange_strong(rendered, kIdle) && backbuffer.image)
            backbuffer.image->drawToAt(front.get(), {0, 0, backbuffer.width, backbuffer.height}, {0, 0});
    }

    if (!target) return;
    if (front->getWidth() > 0 && front->getHeight() > 0) {
        front->drawToAt(target, {pane.left, pane.top, pane.left + front->getWidth(), pane.top + front->getHeight()},
                        {0, 0});
    } else {
        target->setFillColour(backgroundColour);
        target->fillRect(pane);
    }
}

bool View::handOver(const std::string& text, int width, int height, const TQ::Selection& selection) {
    MutexLock lock(backbuffer.mutex, kLockWaitMs);
    if (!lock.taken()) return false;
    Backbuffer& b = backbuffer;
    b.supersampling = supersampling == 1 ? 1 : 2;
    // The contexts are made here, on the user-interface thread, at the size the render draws.
    const bool sized = b.image && b.image->getWidth() == width && b.image->getHeight() == height && b.gdi &&
                       b.gdi->getWidth() == width * b.supersampling && b.gdi->getHeight() == height * b.supersampling;
    if (!sized || b.fullStyle != fullStyle) {
        const RGBA base = baseColour(fullStyle);
        b.gdi = std::make_unique<VSTDrawContext>(width * b.supersampling, height * b.supersampling, base);
        b.image = std::make_unique<D2DDrawContext>(width, height, base, 2);
        // A picture of the old size that waits to be shown is dropped (no render runs while
        // one waits).
        int rendered = kRendered;
        renderState.compare_exchange_strong(rendered, kIdle);
    }
    b.width = width;
    b.height = height;
    b.selection = selection;
    b.text = text;
    b.fullStyle = fullStyle;
    b.background = background;
    b.layout = format->layout;
    return true;
}

void View::startRenderThread() {
    int idle = kIdle;
    if (!renderState.compare_exchange_strong(idle, kRendering)) return;  // one runs or waits to be shown
    // The previous thread has done its work (the state went back to idle); it only ends.
    if (renderer.joinable()) renderer.join();
    try {
        renderer = std::thread([this] {
            if (!renderLocked()) renderState.store(kIdle);
        });
    } catch (const std::exception& e) {
        reportException(e.what());
        renderState.store(kIdle);
    }
}

bool View::renderLocked() {
    DUVorudLock lock(this, kLockWaitMs);
    if (!lock.taken()) return false;
    renderGuarded();
    return true;
}

void View::renderGuarded() {
    // An exception on either thread is reported and the last picture stays.
    try {
        render();
    } catch (const std::exception& e) {
        reportException(e.what());
        renderState.store(kIdle);
    } catch (...) {
        reportException(nullptr);
        renderState.store(kIdle);
    }
}

void View::render() {
    renderState.store(kRendering);
    MutexLock lock(backbuffer.mutex, kLockWaitMs);
    if (lock.taken()) {
        Backbuffer& b = backbuffer;
        if (!b.image || !b.gdi || b.image->getMode() == 0 || b.gdi->isEmpty()) {
            renderState.store(kIdle);
            return;
        }
        drawnLast.store(drawNotation(*b.gdi, b));
        if (b.supersampling == 2) b.gdi->downsample();
        b.image->copyFrom(b.gdi.get(), {0, 0, b.width, b.height}, {0, 0});
    }
    // Also without the lock: the image is shown again as it was.
    renderState.store(kRendered);
}

bool View::drawNotation(VSTDrawContext& gdi, const Backbuffer& b) {
    const int width = gdi.getWidth(), height = gdi.getHeight();
    if (b.fullStyle && b.background) {
        b.background->draw(&gdi, {0, 0, width, height}, {0, 0, b.background->getWidth(), b.background->getHeight()});
    } else {
        gdi.clear(b.fullStyle ? baseColour(true) : Colours::kWhite);  // no picture: the dark base
    }
    auto* cr = static_cast<cairo_t*>(gdi.getHDC());
    if (!cr) return false;
    // The notation is antialiased, unlike the context's own GDI-like drawing.
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    const bool drawn = TQ::Score::drawNotation(cr, b.text, b.layout, width, height, Ink::current(), kLockWaitMs).drawn;
    cairo_restore(cr);
    return drawn;
}

}  // namespace TQ::Score
