#include "host/GraphDocument.h"

namespace TQ::Host {

GraphDocumentComponent::GraphDocumentComponent(juce::AudioPluginFormatManager& formatManager,
                                               juce::AudioDeviceManager& deviceManager)
    : graph_(formatManager, deviceManager), deviceManager_(deviceManager) {
    player_.setProcessor(&graph_.getGraph());
    keyboardState_.addListener(&player_.getMidiMessageCollector());
    deviceManager_.addAudioCallback(&player_);
    // An empty name: every enabled MIDI input.
    deviceManager_.addMidiInputDeviceCallback({}, &player_.getMidiMessageCollector());
}

GraphDocumentComponent::~GraphDocumentComponent() {
    // The device's thread stops calling the player before the player lets go of the graph.
    deviceManager_.removeAudioCallback(&player_);
    deviceManager_.removeMidiInputDeviceCallback({}, &player_.getMidiMessageCollector());
    deleteAllChildren();
    player_.setProcessor(nullptr);
    keyboardState_.removeListener(&player_.getMidiMessageCollector());
}

}  // namespace TQ::Host
