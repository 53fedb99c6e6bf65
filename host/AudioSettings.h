// The "Audio Settings" panel: JUCE's device selector with our labels and layout, and its Test
// button playing our test tone. JUCE's selector keeps its children private, so they are found by
// kind and by the labels JUCE gives them. Message thread only, except the tone's audio callback.
#pragma once

#include "host/TestTone.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace TQ::Host {

class FilterGraph;

class AudioSettings : public juce::AudioDeviceSelectorComponent {
public:
    /// The selector with no inputs, outputs 0 to 256, MIDI inputs and output, stereo pairs, every
    /// option shown, items 24 high. Adds the test tone's callback to the device manager.
    explicit AudioSettings(juce::AudioDeviceManager& deviceManager);
    ~AudioSettings() override;

    /// The graph whose connections a device change may make illegal; null: none.
    void setGraph(FilterGraph* graph) noexcept { graph_ = graph; }

    /// Stacks the rows, sizes the panel to them and asks the parent to lay itself out again.
    void resized() override;

    /// The Test button: starts the tone, or cuts the one that plays.
    void playTestTone();

    /// The device manager changed: the settings follow (JUCE's own reaction runs as well), the
    /// graph drops connections it no longer accepts and the Test button is hooked again.
    void deviceChanged();

private:
    // The tone beside the player: the device manager mixes it into every output.
    class ToneCallback : public juce::AudioIODeviceCallback {
    public:
        TestTone tone;
        void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                              int numSamples, const juce::AudioIODeviceCallbackContext&) override;
        void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
        // A tone cut off by its device has ended too, or the main window's upkeep would wait for it.
        void audioDeviceStopped() override { tone.finish(); }
    };
    struct DeviceListener : juce::ChangeListener {
        AudioSettings& owner;
        explicit DeviceListener(AudioSettings& o) : owner(o) {}
        void changeListenerCallback(juce::ChangeBroadcaster*) override { owner.deviceChanged(); }
    };

    void renameLabels();
    void hookTestButton();

    juce::AudioDeviceManager& deviceManager_;
    FilterGraph* graph_ = nullptr;
    ToneCallback toneCallback_;
    DeviceListener deviceListener_{*this};

    JUCE_DECLARE_NON_COPYABLE(AudioSettings)
};

/// The "Audio Settings" dialog around `content` (the graph document component, not owned: it
/// moves from the hidden main window into the dialog), centred around `centreAround`. Returns
/// when the dialog closes, having stored the device state under "audioDeviceState" and saved
/// the settings at once. One dialog at a time: a call while it is open brings it to the front.
void runAudioSettingsDialog(juce::Component& content, AudioSettings& settings, juce::Component* centreAround,
                            juce::PropertiesFile& propertiesFile, juce::AudioDeviceManager& deviceManager,
                            FilterGraph& graph);

/// The device manager's state as its own state XML would hold it, also before the user chose
/// anything (JUCE then has none).
std::unique_ptr<juce::XmlElement> currentDeviceState(juce::AudioDeviceManager& deviceManager);

/// The child label with this text, or null.
juce::Label* findLabel(const juce::Component& parent, const juce::String& text);
/// The first button below `root` (itself included) whose text is `text`, or null.
juce::TextButton* findTextButton(juce::Component& root, const juce::String& text);

}  // namespace TQ::Host
