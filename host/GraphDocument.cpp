#include "host/GraphDocument.h"

namespace TQ::Host {

GraphDocumentComponent::GraphDocumentComponent(juce::AudioPluginFormatManager& formatManager,
                                               juce::AudioDeviceManager& deviceManager)
    : graph_(formatManager, deviceManager), deviceManager_(deviceManager) {
    player_.setProcessor(&graph_.getGraph());
    keyboardState_.addListener(&player_.getMidiMessageCollector());
    parts_ = std::make_unique<GraphDocumentParts>(*this, graph_, player_, keyboardState_, deviceManager_);
    deviceManager_.addAudioCallback(&player_);
    // An empty name: every enabled MIDI input.
    deviceManager_.addMidiInputDeviceCallback({}, &player_.getMidiMessageCollector());
}

GraphDocumentComponent::~GraphDocumentComponent() {
    // The device's thread stops calling the player before the player lets go of the graph.
    deviceManager_.removeAudioCallback(&player_);
    deviceManager_.removeMidiInputDeviceCallback({}, &player_.getMidiMessageCollector());
    // The parts stop the MIDI output's thread and take the graph panel off the device manager.
    parts_.reset();
    player_.setProcessor(nullptr);
    keyboardState_.removeListener(&player_.getMidiMessageCollector());
}

}  // namespace TQ::Host
