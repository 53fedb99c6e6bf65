// The concert controller: a top-level window "Controller" of large buttons that plays, stops and
// sets the song's master gain. Made by the editor when it starts in concert mode, replacing any
// earlier one; the editor owns it. User-interface thread.
#pragma once

#include "ui/panels/ControllerView.h"
#include "ui/toolkit/EditorSeams.h"

#include <memory>

namespace TQ {

class PluginEditor;
class X11Frame;

class Controller : public Timer, public ControllerActions {
public:
    using View = ControllerView;

    /// The window's place on the desktop: (100, 100) to (1920, 1080).
    static constexpr int kLeft = 100, kTop = 100, kRight = 1920, kBottom = 1080;

    /// Builds the page, opens the window with the page as its content and starts the 40 ms
    /// timer that repaints a dirty page. Without a display the page exists and no window.
    explicit Controller(PluginEditor& editor);
    ~Controller() override;

    /// Redraws the window when the page is dirty.
    void onTimer() override;

    // ControllerActions: the editor frame's commands 6 (PlaySong) and 10 (Stop); the song's
    // gain under its lock (1000 ms; left as it was without it).
    void playSong() override;
    void stopSong() override;
    void setMasterGain(float gain) override;

    View& view() { return *view_; }
    /// Null without a display.
    X11Frame* window() { return window_.get(); }

private:
    PluginEditor& editor_;
    std::unique_ptr<View> view_;
    std::unique_ptr<X11Frame> window_;
};

}  // namespace TQ
