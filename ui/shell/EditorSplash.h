// The splash's link to the editor: what the splash reads of the editor and its engine's library,
// and its place on the main frame's overlay layer (ui/shell/EditorSplash.cpp).
#pragma once

// The editor first: its engine headers come before the X headers.
#include "ui/shell/PluginEditor.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <memory>

namespace TQ {

/// What the splash reads of the editor and its engine's library, and the splash's place on the
/// main frame's overlay layer.
class EditorSplashLink final : public SplashHost, public X11::Overlay {
public:
    explicit EditorSplashLink(PluginEditor& editor) : editor_(editor) {}

    int librarySamples() override;
    int librarySampleTotal() override;
    bool libraryLoading() override;
    Size frameSize() override;
    void splashDismissed() override;
    void repaintUnderSplash() override;
    void afterSplash() override;
    void drawOverlay(cairo_t* cr, const X11::Box& area) override;

private:
    PluginEditor& editor_;
    std::unique_ptr<D2DDrawContext> context_;
    bool underRepainted_ = false;
};

}  // namespace TQ
