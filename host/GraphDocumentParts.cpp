/*
 * Builds the four child components, wires them to the graph, the player and the device manager,
 * and deletes them in reverse order. A change reported by the device manager reaches the graph
 * panel, whose onChange hands the current MIDI output to the player. Showing or hiding the
 * keyboard starts or stops its drawing timer, and layout places the children from the owner's
 * size.
 */
#include "host/GraphDocumentParts.h"

#include "host/GraphLayout.h"

namespace TQ::Host {

GraphDocumentParts::GraphDocumentParts(juce::Component& owner, FilterGraph& graph, juce::AudioProcessorPlayer& player,
                                       juce::MidiKeyboardState& keyboardState, juce::AudioDeviceManager& deviceManager)
    : owner_(owner), player_(player), deviceManager_(deviceManager) {
    settings_ = std::make_unique<AudioSettings>(deviceManager_);
    settings_->setGraph(&graph);
    settings_->setBounds(static_cast<int>(0.45 * owner_.getWidth()), 0, static_cast<int>(0.55 * owner_.getWidth()),
                         400);
    owner_.addAndMakeVisible(*settings_);

    updateMidiOutput();

    graphPanel_ = std::make_unique<GraphEditorPanel>(graph);
    owner_.addAndMakeVisible(*graphPanel_);
    // Synchronous with the device manager's change: the player leaves an old MIDI port before
    // the manager deletes it.
    graphPanel_->onChange = [this] { updateMidiOutput(); };
    deviceManager_.addChangeListener(graphPanel_.get());

    keyboard_ =
        std::make_unique<juce::MidiKeyboardComponent>(keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard);
    owner_.addAndMakeVisible(*keyboard_);
    keyboardWatch_ = std::make_unique<ShowingWatch>(*keyboard_, [this] { updateKeyboardPolling(); });
    updateKeyboardPolling();

    tooltipBar_ = std::make_unique<TooltipBar>();
    owner_.addAndMakeVisible(*tooltipBar_);

    graphPanel_->updateComponents();
}

GraphDocumentParts::~GraphDocumentParts() {
    // The port belongs to the device manager, so its thread is stopped here but the object is not
    // deleted. Below, the panel must leave the manager's listeners before it is deleted, and the
    // watch, which refers to the keyboard, goes before the keyboard.
    if (midiOutput_) midiOutput_->stopBackgroundThread();
    player_.setMidiOutput(nullptr);
    deviceManager_.removeChangeListener(graphPanel_.get());
    tooltipBar_.reset();
    keyboardWatch_.reset();
    keyboard_.reset();
    graphPanel_.reset();
    settings_.reset();
}

namespace {
// JUCE keeps the keyboard's timer a private base; a C-style cast reaches an inaccessible base by
// the language's own rules. Its notes drawn are brought up to date at its first tick after a start.
juce::Timer& keyboardTimer(juce::MidiKeyboardComponent& keyboard) { return *(juce::Timer*)&keyboard; }
}  // namespace

void GraphDocumentParts::updateKeyboardPolling() {
    juce::Timer& timer = keyboardTimer(*keyboard_);
    // The isTimerRunning check keeps a repeated call from restarting the 50 ms interval of a
    // running timer.
    if (!keyboard_->isShowing()) timer.stopTimer();
    else if (!timer.isTimerRunning()) timer.startTimerHz(20);
}

bool GraphDocumentParts::keyboardPolling() const noexcept { return keyboardTimer(*keyboard_).isTimerRunning(); }

void GraphDocumentParts::updateMidiOutput() {
    juce::MidiOutput* out = deviceManager_.getDefaultMidiOutput();
    // The same port again changes nothing, so unrelated device changes do not restart its thread.
    // With no port the player gets null.
    if (out == midiOutput_) return;
    midiOutput_ = out;
    if (out) out->startBackgroundThread();
    player_.setMidiOutput(out);
}

void GraphDocumentParts::layout() {
    const Layout::DocumentLayout l =
        Layout::layoutDocument(owner_.getWidth(), owner_.getHeight(), settings_->getHeight());
    // Only a surrounding dialog is resized, and only in height; under another kind of top-level
    // window the cast gives null and the size stays.
    if (l.dialogHeight > 0)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*>(owner_.getTopLevelComponent());
            dialog && dialog != &owner_)
            dialog->setSize(dialog->getWidth(), l.dialogHeight);
    const auto place = [](juce::Component& c, const Layout::Rect& r) { c.setBounds(r.x, r.y, r.w, r.h); };
    place(*settings_, l.settings);
    place(*graphPanel_, l.graph);
    place(*tooltipBar_, l.status);
    place(*keyboard_, l.keyboard);
}

}  // namespace TQ::Host
