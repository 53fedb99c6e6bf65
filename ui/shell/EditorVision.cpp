// The editor's side of the vision scenes: the live detection messages the engine queued become
// the live labels of pattern 0 at each update, and a selected stored frame its stored labels.
#include "engine/core/Engine.h"
#include "engine/model/ModulePattern.h"
#include "ui/shell/PluginEditor.h"

namespace TQ {

namespace {

// The audio thread holds the song's lock for a block at a time: a short wait finds it free
// between blocks, and a miss costs only this update's write.
constexpr int kLiveLabelWaitMs = 2;

// Each label's first track is redrawn after its write.
struct Redraw {
    PatternEditorSeam* editor;
    static void written(const Annotation& label, void* self) {
        if (PatternEditorSeam* e = static_cast<Redraw*>(self)->editor) e->markDirty(false, label.start.track);
    }
};

}  // namespace

bool PluginEditor::updateLiveVision() {
    Engine& e = engine();
    std::size_t length = 0;
    while (e.takeDetections(visionMessage_.get(), length)) vision_->process(visionMessage_.get(), length);
    if (!vision_->fresh() || !e.module) return false;
    MutexLock lock(*e.module, kLiveLabelWaitMs);
    if (!lock.taken()) return false;
    Redraw redraw{patternEditor};
    AI::writeLiveVisionLabels(*e.module->pattern(0), vision_->live(), &Redraw::written, &redraw);
    return true;
}

bool PluginEditor::writeStoredVisionLabels() {
    Engine& e = engine();
    if (!e.module) return false;
    MutexLock lock(*e.module, 1000);
    if (!lock.taken()) return false;
    Redraw redraw{patternEditor};
    AI::writeStoredVisionLabels(*e.module->pattern(0), vision_->stored(), &Redraw::written, &redraw);
    return true;
}

bool PluginEditor::selectFrame(std::uint32_t number) {
    if (!vision_->selectFrame(number)) return false;
    writeStoredVisionLabels();
    return true;
}

}  // namespace TQ
