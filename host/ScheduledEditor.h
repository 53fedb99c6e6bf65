// The editor window's content for a VST plug-in whose editor says when its idle is due (the
// product library does): its editor opens in the window's X window as in JUCE's own VST editor,
// but its idle runs when the editor's X connection has data, when the due time it gave has come,
// or when the program handed it something, instead of 50 times a second whatever it shows. Other
// plug-ins keep JUCE's editor. Message thread only.
#pragma once

#include "platform/vst/VstAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace TQ::Host {

class ScheduledEditor : public juce::AudioProcessorEditor,
                        private juce::ComponentMovementWatcher,
                        private juce::Timer,
                        private juce::AsyncUpdater {
public:
    /// The editor for `processor` when it is a VST plug-in with an editor that answers the idle
    /// schedule; null otherwise.
    static std::unique_ptr<ScheduledEditor> create(juce::AudioProcessor& processor);
    ~ScheduledEditor() override;

    /// The plug-in was handed something outside its idle (a start argument): its idle runs soon.
    void idleSoon();
    /// How often the plug-in's editor idle ran (tests: idle, it stays nearly still).
    int idleCalls() const { return idleCalls_; }
    bool isEditorOpen() const { return open_; }

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress&) override { return wantsKeys_; }
    bool keyStateChanged(bool) override { return wantsKeys_; }

private:
    ScheduledEditor(juce::AudioProcessor& owner, Vst::AEffect* plugin);

    std::intptr_t dispatch(Vst::EffectOpcode opcode, std::int32_t index, void* ptr);
    void openEditor();
    void closeEditor();
    void fitEditorWindow();
    void runIdle();
    /// Asks the plug-in when its next idle is due and waits for that and its descriptor.
    void schedule();
    void watchDescriptor(int descriptor);

    // ComponentMovementWatcher
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void timerCallback() override;
    void handleAsyncUpdate() override;

    Vst::AEffect* effect_;
    bool open_ = false;
    bool wantsKeys_ = false;
    bool inIdle_ = false;
    bool childPlaced_ = false;  // the plug-in's window was found and placed
    int descriptor_ = -1;       // the descriptor watched in JUCE's loop, -1: none
    int idleCalls_ = 0;

    JUCE_DECLARE_NON_COPYABLE(ScheduledEditor)
};

}  // namespace TQ::Host
