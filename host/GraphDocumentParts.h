// The graph document component's four children (the audio settings, the graph editor, the
// on-screen keyboard and the tooltip bar), their layout and the player's MIDI output. The component
// owns one of these; it connects the children in its constructor and disconnects them when it
// goes. Message thread only.
#pragma once

#include "host/AudioSettings.h"
#include "host/GraphEditorPanel.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace TQ::Host {

class GraphDocumentParts {
public:
    /// Creates the children inside `owner` and connects them to the graph, the player, the
    /// keyboard state and the device manager (the player's callbacks stay the owner's).
    GraphDocumentParts(juce::Component& owner, FilterGraph& graph, juce::AudioProcessorPlayer& player,
                       juce::MidiKeyboardState& keyboardState, juce::AudioDeviceManager& deviceManager);
    /// Stops the MIDI output's sending thread, unregisters and deletes the children.
    ~GraphDocumentParts();

    /// The owner's layout; grows a dialog around it to fit the settings.
    void layout();
    /// Hands the device manager's default MIDI output to the player, starting its sending
    /// thread. Runs from the device manager's change message, before an old port is deleted.
    void updateMidiOutput();

    AudioSettings& settings() noexcept { return *settings_; }
    GraphEditorPanel& graphPanel() noexcept { return *graphPanel_; }
    TooltipBar& tooltipBar() noexcept { return *tooltipBar_; }
    juce::MidiKeyboardComponent& keyboard() noexcept { return *keyboard_; }
    /// Whether the keyboard looks for notes to draw now (it does while it shows).
    bool keyboardPolling() const noexcept;
    juce::MidiOutput* midiOutputInUse() const noexcept { return midiOutput_; }

private:
    juce::Component& owner_;
    juce::AudioProcessorPlayer& player_;
    juce::AudioDeviceManager& deviceManager_;
    juce::MidiOutput* midiOutput_ = nullptr;
    std::unique_ptr<AudioSettings> settings_;
    std::unique_ptr<GraphEditorPanel> graphPanel_;
    std::unique_ptr<juce::MidiKeyboardComponent> keyboard_;
    std::unique_ptr<TooltipBar> tooltipBar_;
    // The keyboard looks for notes to draw 20 times a second: only while it shows.
    std::unique_ptr<ShowingWatch> keyboardWatch_;

    void updateKeyboardPolling();

    JUCE_DECLARE_NON_COPYABLE(GraphDocumentParts)
};

}  // namespace TQ::Host
