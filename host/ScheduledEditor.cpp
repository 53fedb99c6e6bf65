#include "host/ScheduledEditor.h"

#include "host/FilterGraph.h"
#include "host/X11WindowForms.h"
#include "platform/vst/AudioEffectX.h"

#include <algorithm>

namespace TQ::Host {

namespace {

// JUCE's editor's size when the plug-in gives no rectangle, and its smallest.
constexpr int kDefaultWidth = 250, kDefaultHeight = 150, kSmallest = 32;
// The plug-in's "keys required" opcode: 0 means it wants the keys of its window.
constexpr auto kKeysRequired = static_cast<Vst::EffectOpcode>(57);

bool answersSchedule(Vst::AEffect* effect, Vst::EditorIdleSchedule& schedule) {
    return effect && effect->dispatcher &&
           effect->dispatcher(effect, static_cast<std::int32_t>(Vst::EffectOpcode::vendorSpecific),
                              Vst::EditorIdleSchedule::kVendorIndex, 0, &schedule, 0.0f) == 1;
}

}  // namespace

std::unique_ptr<ScheduledEditor> ScheduledEditor::create(juce::AudioProcessor& processor) {
    Vst::AEffect* effect = vstEffectOf(&processor);
    Vst::EditorIdleSchedule schedule;
    if (!effect || !(effect->flags & Vst::EffectFlags::hasEditor) || !answersSchedule(effect, schedule)) return nullptr;
    return std::unique_ptr<ScheduledEditor>(new ScheduledEditor(processor, effect));
}

ScheduledEditor::ScheduledEditor(juce::AudioProcessor& owner, Vst::AEffect* plugin)
    : juce::AudioProcessorEditor(&owner), juce::ComponentMovementWatcher(this), effect_(plugin) {
    Vst::ERect* rect = nullptr;
    dispatch(Vst::EffectOpcode::editGetRect, 0, &rect);
    setSize(rect ? std::max(rect->right - rect->left, 1) : 1, rect ? std::max(rect->bottom - rect->top, 1) : 1);
    setOpaque(true);
    setVisible(true);
}

ScheduledEditor::~ScheduledEditor() {
    cancelPendingUpdate();
    closeEditor();
}

std::intptr_t ScheduledEditor::dispatch(Vst::EffectOpcode opcode, std::int32_t index, void* ptr) {
    return effect_->dispatcher(effect_, static_cast<std::int32_t>(opcode), index, 0, ptr, 0.0f);
}

void ScheduledEditor::paint(juce::Graphics& g) {
    // The plug-in's window covers all of it once open.
    if (!open_) g.fillAll(juce::Colours::black);
}

void ScheduledEditor::openEditor() {
    juce::ComponentPeer* peer = getPeer();
    if (open_ || !peer) return;
    open_ = true;
    Vst::ERect* rect = nullptr;
    dispatch(Vst::EffectOpcode::editGetRect, 0, &rect);
    dispatch(Vst::EffectOpcode::editOpen, 0, peer->getNativeHandle());
    dispatch(Vst::EffectOpcode::editGetRect, 0, &rect);
    wantsKeys_ = dispatch(kKeysRequired, 0, nullptr) == 0;
    int w = kDefaultWidth, h = kDefaultHeight;
    if (rect && rect->right - rect->left > 0 && rect->bottom - rect->top > 0) {
        w = rect->right - rect->left;
        h = rect->bottom - rect->top;
    }
    setSize(std::max(w, kSmallest), std::max(h, kSmallest));
    fitEditorWindow();
    // The first idle makes the plug-in's windows.
    idleSoon();
}

void ScheduledEditor::closeEditor() {
    if (!open_) return;
    open_ = false;
    childPlaced_ = false;
    stopTimer();
    watchDescriptor(-1);
    dispatch(Vst::EffectOpcode::editClose, 0, nullptr);
}

void ScheduledEditor::fitEditorWindow() {
    if (open_) childPlaced_ = placeFirstChildWindow(*this);
}

void ScheduledEditor::idleSoon() {
    if (open_) triggerAsyncUpdate();
}

void ScheduledEditor::runIdle() {
    if (!open_) return;
    // An idle that waits in a loop of the program's (a dialog the plug-in asked for) is not
    // entered again: the outer one schedules when it returns.
    if (inIdle_) return;
    inIdle_ = true;
    ++idleCalls_;
    const juce::Component::SafePointer<ScheduledEditor> self(this);
    dispatch(Vst::EffectOpcode::editIdle, 0, nullptr);
    if (!self) return;
    inIdle_ = false;
    // The plug-in's window may have come with this idle: placed as the editor lies, once (each
    // placing maps and sizes it, and the events that brings would call the idle again).
    if (!childPlaced_) fitEditorWindow();
    schedule();
}

void ScheduledEditor::schedule() {
    Vst::EditorIdleSchedule schedule;
    if (!open_ || !answersSchedule(effect_, schedule)) {
        // A plug-in that stopped answering gets the old beat.
        watchDescriptor(-1);
        startTimer(Vst::EditorIdleSchedule{}.dueMs);
        return;
    }
    watchDescriptor(schedule.descriptor);
    if (schedule.dueMs < 0) {
        stopTimer();
    } else {
        // JUCE's timers run at most once a millisecond.
        startTimer(std::max<int>(schedule.dueMs, 1));
    }
}

void ScheduledEditor::watchDescriptor(int descriptor) {
    if (descriptor == descriptor_) return;
    if (descriptor_ >= 0) juce::LinuxEventLoop::unregisterFdCallback(descriptor_);
    descriptor_ = descriptor;
    if (descriptor_ < 0) return;
    juce::LinuxEventLoop::registerFdCallback(
        descriptor_, [self = juce::Component::SafePointer<ScheduledEditor>(this)](int) {
            if (!self) return;
            // Not watched until the idle has read it (else the loop would find it readable again at
            // once); the idle runs as a message, never inside the loop's own descriptor turn, so that
            // a dialog it opens runs its loop from a message as JUCE's timers' idles did.
            self->watchDescriptor(-1);
            self->triggerAsyncUpdate();
        });
}

void ScheduledEditor::timerCallback() {
    stopTimer();
    runIdle();
}

void ScheduledEditor::handleAsyncUpdate() { runIdle(); }

void ScheduledEditor::componentMovedOrResized(bool, bool) {
    if (getPeer()) fitEditorWindow();
}

void ScheduledEditor::componentPeerChanged() {
    closeEditor();
    if (getPeer() && isShowing()) openEditor();
}

void ScheduledEditor::componentVisibilityChanged() {
    if (isShowing()) {
        openEditor();
    } else {
        closeEditor();
    }
    if (isShowing()) fitEditorWindow();
}

}  // namespace TQ::Host
