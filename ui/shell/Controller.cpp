// The concert controller's window and its actions.
#include "ui/shell/Controller.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "platform/Mutex.h"
#include "ui/shell/EditorWindows.h"
#include "ui/shell/PluginEditor.h"

namespace TQ {

namespace {

constexpr int kPlaySong = 6;
constexpr int kStop = 10;
constexpr int kRepaintMs = 40;

}  // namespace

Controller::Controller(PluginEditor& editor) : editor_(editor), view_(std::make_unique<View>(&editor, this)) {
    const int width = kRight - kLeft, height = kBottom - kTop;
    window_ = std::make_unique<X11Frame>(&editor, 0, X11::Box{kLeft, kTop, kRight, kBottom}, "Controller");
    if (!window_->valid()) {
        window_.reset();
        return;
    }
    Rect page{0, 0, width, height};
    view_->setBounds(page);
    window_->setContent(view_.get());
    window_->window().show(true);
    start(kRepaintMs);
}

Controller::~Controller() {
    Timer::stop();
    window_.reset();  // before the page it shows
    view_.reset();
}

void Controller::onTimer() {
    if (window_ && view_->isDirty()) window_->redraw();
}

void Controller::playSong() { editor_.doCommand(kPlaySong); }

void Controller::stopSong() { editor_.doCommand(kStop); }

void Controller::setMasterGain(float gain) {
    Module* song = editor_.engine().module;
    if (!song) return;
    // Each block glides toward the song's gain; the block reads it under the same lock.
    MutexLock lock(*song, Engine::kTransportWaitMs);
    if (lock.taken()) song->gain = gain;
}

}  // namespace TQ
