// The editor's splash: the overlay made with the editor, laid on the main frame's overlay layer
// through a drawing context of the frame's size, shown at the first start, dismissed by keys,
// commands and clicks once the library's worker has stopped, and handing over to the editor
// after its fade-out.
#include "engine/instruments/Library.h"
#include "engine/support/ProgramVersion.h"
#include "ui/shell/EditorSplash.h"

#include <cairo.h>

#include <cstdio>

namespace TQ {

int EditorSplashLink::librarySamples() {
    const DUVorudLibrary* library = editor_.engine().library();
    return library ? library->samplesLoaded() : 0;
}

int EditorSplashLink::librarySampleTotal() {
    const DUVorudLibrary* library = editor_.engine().library();
    return library ? library->samplesToLoad() : 0;
}

bool EditorSplashLink::libraryLoading() { return editor_.engine().libraryLoading(); }

Size EditorSplashLink::frameSize() {
    if (!editor_.main_) return {0, 0};
    X11::FrameWindow& w = editor_.main_->client().window();
    return {w.width(), w.height()};
}

void EditorSplashLink::splashDismissed() {
    underRepainted_ = false;
    if (editor_.pattern_) editor_.pattern_->setDirty(true);
}

// Once per fade-out: the panel then repaints on its own changes, not the whole grid at every
// frame of the fade.
void EditorSplashLink::repaintUnderSplash() {
    if (underRepainted_) return;
    underRepainted_ = true;
    if (editor_.pattern_) editor_.pattern_->markDirty(true, -1);
}

// Reached from inside a paint: the hand-over (which may ask a question) waits for the editor's
// next update.
void EditorSplashLink::afterSplash() { editor_.afterSplashDue_ = true; }

// The layer's picture of the splash: one context of the frame's size, made again when the size
// changes, cleared to transparent white for every frame.
void EditorSplashLink::drawOverlay(cairo_t* cr, const X11::Box& area) {
    const Size frame = frameSize();
    if (frame.width <= 0 || frame.height <= 0 || !editor_.splash_) return;
    if (!context_ || context_->getWidth() != frame.width || context_->getHeight() != frame.height)
        context_ = std::make_unique<D2DDrawContext>(frame.width, frame.height, 0xFFFFFF00, 5);
    context_->clear(0xFFFFFF00);
    editor_.splash_->drawOverlay(context_.get());
    if (!context_->endDraw()) return;
    cairo_surface_t* image = context_->getSurface();
    if (!image) return;
    cairo_surface_flush(image);
    cairo_save(cr);
    cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void PluginEditor::makeSplash() {
    splashLink_ = std::make_unique<EditorSplashLink>(*this);
    splash_ = std::make_unique<DUVorudSplashUI2>(this, splashLink_.get());
    // The editor's updates never wait for a 3-D picture: it renders on a thread of its own.
    splash_->renderInBackground(true);
    char version[32];
    std::snprintf(version, sizeof version, "Version %.2f", getProgramVersion());
    splash_->setVersionLine(version);
}

void PluginEditor::addSplashOverlay() {
    if (!main_) return;
    X11Frame& frame = main_->client();
    frame.window().layer().add(splashLink_.get());
    // While the splash shows, clicks are its own: a press is a hide request.
    frame.mouseFirst = [this](int x, int y, int flags) {
        if (!splash_ || !splash_->isVisible() || splash_->fadingOut()) return false;
        splash_->onMouse({x, y}, flags);
        return true;
    };
    if (activeArea_ == -1) splash_->setVisible(true, false);
}

bool PluginEditor::dismissSplash() {
    if (!splashVisible()) return false;
    splash_->setVisible(false, false);
    return true;
}

void PluginEditor::splashTasks() {
    if (splash_ && splash_->isVisible()) {
        // A main window that does not paint (not mapped yet, hidden) still sees the splash fade
        // out and hand over to the editor.
        if (splash_->fadingOut() && splash_->secondsSinceFrame() > 0.25) splash_->step();
        // Repainted when a frame is due, not at every update: a picture of the frame's size costs
        // milliseconds even without its 3-D part.
        else if (main_ && splash_->frameDue()) main_->client().window().invalidate();
    }
    if (afterSplashDue_) {
        afterSplashDue_ = false;
        afterSplash();
    }
}

}  // namespace TQ
