// The desktop program's application object (filled in as the program grows).
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

namespace TQ {

class PluginHostApp : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return "Quorvenda"; }
    const juce::String getApplicationVersion() override { return "2.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String&) override {}
    void shutdown() override {}
};

}  // namespace TQ
