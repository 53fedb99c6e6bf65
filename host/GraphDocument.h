// The component that owns the processor graph and plays it: a player runs the graph as an audio
// callback of the host's device manager and takes the MIDI of every enabled input. The main window
// owns it as its content; the audio settings dialog shows it. Message thread only, except the
// player, which the device's thread calls.
#pragma once

#include "host/FilterGraph.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace TQ::Host {

class GraphDocumentComponent : public juce::Component {
public:
    GraphDocumentComponent(juce::AudioPluginFormatManager& formatManager, juce::AudioDeviceManager& deviceManager);
    ~GraphDocumentComponent() override;

    FilterGraph& getGraph() noexcept { return graph_; }
    juce::AudioProcessorPlayer& getPlayer() noexcept { return player_; }
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState_; }

private:
    FilterGraph graph_;
    juce::AudioProcessorPlayer player_;
    juce::MidiKeyboardState keyboardState_;
    juce::AudioDeviceManager& deviceManager_;

    JUCE_DECLARE_NON_COPYABLE(GraphDocumentComponent)
};

}  // namespace TQ::Host
