// The real panel: JUCE's selector with our labels, rows at two widths, its height from its rows.
#include "host/AudioSettings.h"
#include "host/FilterGraph.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace TQ::Host {
namespace {

// Gives the largest absolute sample in the range from `from` up to but not including `to`, cut to
// the vector's length. An empty range gives 0, so a check for silence proves something only if
// enough blocks were pulled to reach past `from`.
float peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float p = 0.0f;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

// Counts layout passes. The test never sizes this parent itself, so a rising count means that the
// panel asked for the layout.
struct Parent : juce::Component {
    int layouts = 0;
    void resized() override { ++layouts; }
};

TEST(AudioSettingsPanel, LabelsAreRenamedAndRowsStackAtTwoWidths) {
    // JUCE's message manager has to exist before any component and outlive them all, so this is
    // the first local in each test that uses the GUI.
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioDeviceManager devices;
    Parent parent;
    AudioSettings settings(devices);
    parent.addAndMakeVisible(settings);
    EXPECT_FALSE(settings.isOpaque());

    for (const char* old : {"Audio device type:", "Active MIDI inputs:", "MIDI Output:"})
        EXPECT_EQ(findLabel(settings, old), nullptr) << old;
    juce::Label* midiOut = findLabel(settings, "MIDI Output");
    ASSERT_NE(midiOut, nullptr);
    ASSERT_NE(findLabel(settings, "MIDI Inputs"), nullptr);
    EXPECT_EQ(midiOut->findColour(juce::Label::textColourId).getARGB(), 0xFFA0A0A0u);
    // The order is top, left, bottom, right: 8 pixels separate the label's text from the box on
    // its right.
    EXPECT_EQ(midiOut->getBorderSize(), juce::BorderSize<int>(0, 0, 0, 8));
    juce::Label* type = findLabel(settings, "Driver Type");
    // Only with more than one device type does the type row exist.
    EXPECT_EQ(type != nullptr, devices.getAvailableDeviceTypes().size() > 1);

    // The expected left edge and column are 35 and 60 percent of the width, to the nearest pixel:
    // 550 gives 192.5 and 330, 351 gives 122.85 and 210.6. The second width catches a layout that
    // cuts the fractions off instead of rounding.
    for (const auto& [width, left, column] : {std::tuple{550, 193, 330}, std::tuple{351, 123, 211}}) {
        SCOPED_TRACE(width);
        const int before = parent.layouts;
        // The height of 400 is only a proposal: position and width must be kept, while the panel
        // replaces the height with one worked out from its rows.
        settings.setBounds(10, 0, width, 400);
        EXPECT_EQ(settings.getX(), 10);
        EXPECT_EQ(settings.getWidth(), width);
        EXPECT_GT(parent.layouts, before);  // the parent follows the panel's new height
        auto* outBox = midiOut->getAttachedComponent();
        ASSERT_NE(outBox, nullptr);
        EXPECT_EQ(outBox->getX(), left);
        EXPECT_EQ(outBox->getWidth(), column);
        EXPECT_EQ(outBox->getHeight(), 24);
        if (type) {
            EXPECT_EQ(type->getAttachedComponent()->getBounds(), juce::Rectangle<int>(left, 15, column, 24));
        }
        // The lowest edge of all children must be that of the MIDI output box, which makes it the
        // last row. The panel then ends 18 pixels below it.
        int lowest = 0;
        for (auto* child : settings.getChildren()) lowest = std::max(lowest, child->getBottom());
        EXPECT_EQ(outBox->getBottom(), lowest);
        EXPECT_EQ(settings.getHeight(), lowest + 18);
    }
}

}  // namespace
}  // namespace TQ::Host

namespace TQ::Host {
namespace {

// A device that plays only when the test pulls a block through the device manager.
class PulledDevice : public juce::AudioIODevice {
public:
    PulledDevice() : juce::AudioIODevice("Pulled", "Pulled") {}
    // Null while stopped. isPlaying() reads it, and the test calls through it to play the part of
    // the audio thread.
    juce::AudioIODeviceCallback* callback = nullptr;
    bool opened = false;
    juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {480}; }
    int getDefaultBufferSize() override { return 480; }
    // Takes whatever channels, rate and block size are asked for; an empty string means success.
    // The getters go on answering with two outputs, 48000 Hz and 480 frames.
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override {
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* cb) override {
        callback = cb;
        if (cb) cb->audioDeviceAboutToStart(this);
    }
    // The pointer is cleared before the callback is told, so isPlaying() is already false during
    // audioDeviceStopped() and a second stop() tells nobody.
    void stop() override {
        if (auto* cb = std::exchange(callback, nullptr)) cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 480; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    // A bit mask: 3 is binary 11, so both the left and the right output are active.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

// Offers a single output device and no inputs, which is why the index for inputs is -1.
class PulledType : public juce::AudioIODeviceType {
public:
    PulledType() : juce::AudioIODeviceType("Pulled") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool input) const override {
        return input ? juce::StringArray() : juce::StringArray("Pulled");
    }
    int getDefaultDeviceIndex(bool input) const override { return input ? -1 : 0; }
    int getIndexOfDevice(juce::AudioIODevice* d, bool input) const override { return d && !input ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // The caller owns the device. An empty output name is accepted as well as the real one;
    // another name gives null.
    juce::AudioIODevice* createDevice(const juce::String& out, const juce::String&) override {
        return out.isEmpty() || out == "Pulled" ? new PulledDevice() : nullptr;
    }
};

// Replaces JUCE's list of the platform's device types, so the tests need no sound hardware and
// cannot open any. The array owns the type added.
class PulledManager : public juce::AudioDeviceManager {
public:
    void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override {
        types.add(new PulledType());
    }
};

TEST(AudioSettingsPanel, ItsTestButtonPlaysOurToneThroughTheDeviceAndASecondPressCutsIt) {
    const juce::ScopedJuceInitialiser_GUI gui;
    PulledManager devices;
    ASSERT_TRUE(devices.initialise(0, 2, nullptr, true).isEmpty());
    // The manager keeps ownership. The cast also proves that the pulled device was opened.
    auto* device = dynamic_cast<PulledDevice*>(devices.getCurrentAudioDevice());
    ASSERT_NE(device, nullptr);
    AudioSettings settings(devices);
    settings.setBounds(0, 0, 550, 400);
    juce::TextButton* test = findTextButton(settings, "Test");
    ASSERT_NE(test, nullptr);
    ASSERT_TRUE(test->onClick);

    std::vector<float> left, right;
    // Runs the device callback by hand and keeps all output since the start of the test. A block
    // is 480 frames, 10 ms at 48000 Hz. A failed ASSERT in here leaves only the lambda, not the
    // test.
    const auto pull = [&](int blocks) {
        std::vector<float> l(480), r(480);
        for (int b = 0; b < blocks; ++b) {
            float* outs[] = {l.data(), r.data()};
            ASSERT_NE(device->callback, nullptr);
            device->callback->audioDeviceIOCallbackWithContext(nullptr, 0, outs, 2, 480, {});
            left.insert(left.end(), l.begin(), l.end());
            right.insert(right.end(), r.begin(), r.end());
        }
    };
    // Five blocks are 2400 samples, the offset that later peaks start from to leave this silence
    // out.
    pull(5);
    EXPECT_EQ(peak(left), 0.0f);  // silent before the button
    test->onClick();
    EXPECT_EQ(TestTone::state(), TestTone::kPlaying);
    pull(50);  // 0.5 s
    // -6.02 dB is a peak of 0.5, since 20 * log10(0.5) = -6.02.
    EXPECT_NEAR(20.0 * std::log10(peak(left, 2400)), -6.02, 0.05);
    EXPECT_EQ(left, right);
    test->onClick();  // cut: silent within an eighth of the remaining half second
    EXPECT_EQ(TestTone::state(), TestTone::kFading);
    pull(60);
    // The sum is the silence, the half second of tone and 3000 samples of fade: index 29400. With
    // 55200 samples pulled by now, the last 25800 must be exactly 0.
    EXPECT_EQ(peak(left, 2400 + 24000 + 24000 / 8), 0.0f);
    EXPECT_EQ(TestTone::state(), TestTone::kIdle);

    // A tone whose device closes while it plays has ended as well.
    test->onClick();
    EXPECT_EQ(TestTone::state(), TestTone::kPlaying);
    pull(10);
    // Closing stops the device, which reaches the tone as audioDeviceStopped(), and then deletes
    // it: `device` must not be used after this line.
    devices.closeAudioDevice();
    EXPECT_EQ(TestTone::state(), TestTone::kIdle);
}

}  // namespace
}  // namespace TQ::Host

// The graph document's four children in their places, and a dialog grown to fit the settings.
#include "host/GraphDocumentParts.h"

namespace TQ::Host {
namespace {

// Passes its own resizing on to the parts. The pointer is still null while GraphDocumentParts is
// being built, so a resize caused by that constructor is ignored.
struct DocumentOwner : juce::Component {
    std::unique_ptr<GraphDocumentParts> parts;
    void resized() override {
        if (parts) parts->layout();
    }
};

TEST(GraphDocumentParts, ChildrenTakeTheirPlacesAndADialogGrowsToTheSettings) {
    const juce::ScopedJuceInitialiser_GUI gui;
    PulledManager devices;
    devices.initialise(0, 2, nullptr, true);
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new InternalPluginFormat());
    FilterGraph graph(formats, devices);
    graph.resetToIoNodes();
    juce::AudioProcessorPlayer player;
    juce::MidiKeyboardState keyboard;

    auto* owner = new DocumentOwner();
    owner->parts = std::make_unique<GraphDocumentParts>(*owner, graph, player, keyboard, devices);
    owner->setSize(1000, 600);
    GraphDocumentParts& parts = *owner->parts;
    const int settingsHeight = parts.settings().getHeight();
    ASSERT_GT(settingsHeight, 0);
    // The settings must fit above the 60 pixel keyboard, or the fixed places below would not hold.
    ASSERT_LT(settingsHeight + 60, 600);
    // Settings sit against the right edge: 1000 - 550 = 450. They overlap the graph panel, which
    // reaches to 640, and the tooltip bar covers that panel's bottom 20 pixels.
    EXPECT_EQ(parts.settings().getBounds(), juce::Rectangle<int>(450, 0, 550, settingsHeight));
    EXPECT_EQ(parts.graphPanel().getBounds(), juce::Rectangle<int>(0, 0, 640, 540));
    EXPECT_EQ(parts.tooltipBar().getBounds(), juce::Rectangle<int>(0, 520, 1000, 20));
    EXPECT_EQ(parts.keyboard().getBounds(), juce::Rectangle<int>(0, 540, 1000, 60));
    // The graph's three nodes have their boxes.
    EXPECT_NE(parts.graphPanel().findBoxForNode(graph.nodeAt(2)->nodeID), nullptr);
    // No MIDI output here: the player gets none.
    EXPECT_EQ(parts.midiOutputInUse(), nullptr);

    // Too short inside a dialog: the dialog is set to the settings' height + 60.
    juce::DialogWindow dialog("Audio Settings", juce::Colour(0xFF141923), true, false);
    // The dialog neither owns the content nor takes its size, so the owner is detached and deleted
    // by hand at the end, while the graph and player its parts refer to still exist.
    dialog.setContentNonOwned(owner, false);
    dialog.setSize(1000, settingsHeight + 40);
    owner->setSize(1000, settingsHeight + 10);
    EXPECT_EQ(dialog.getHeight(), settingsHeight + 60);
    dialog.clearContentComponent();
    delete owner;
}

}  // namespace
}  // namespace TQ::Host

namespace TQ::Host {
namespace {

// JUCE's MIDI outputs on Linux are ALSA sequencer ports: without the sequencer there is nothing to
// switch between.
TEST(GraphDocumentParts, ChoosingAnotherDefaultMidiOutputRoutesTheGraphsMidiToIt) {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq): there are no MIDI outputs to choose";
    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::Array<juce::MidiDeviceInfo> outputs = juce::MidiOutput::getAvailableDevices();
    if (outputs.isEmpty()) GTEST_SKIP() << "the ALSA sequencer has no port to send to";
    PulledManager devices;
    devices.initialise(0, 2, nullptr, true);
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new InternalPluginFormat());
    FilterGraph graph(formats, devices);
    juce::AudioProcessorPlayer player;
    juce::MidiKeyboardState keyboard;
    DocumentOwner owner;
    owner.parts = std::make_unique<GraphDocumentParts>(owner, graph, player, keyboard, devices);
    GraphDocumentParts& parts = *owner.parts;
    devices.setDefaultMidiOutputDevice({});
    EXPECT_EQ(parts.midiOutputInUse(), nullptr);

    // Each choice, made as the settings panel makes it, reaches the player at once (the change
    // message is synchronous); the same choice again keeps the output in use.
    const juce::String second = outputs.size() > 1 ? outputs[1].identifier : juce::String();
    // With two ports or more this runs first, first, second, none; with one port, first, first,
    // none, none.
    for (const juce::String& id : {outputs[0].identifier, outputs[0].identifier, second, juce::String()}) {
        SCOPED_TRACE(id.toStdString());
        // Read before the switch and afterwards only compared as an address, because the manager
        // may have deleted that output.
        juce::MidiOutput* before = parts.midiOutputInUse();
        devices.setDefaultMidiOutputDevice(id);
        juce::MidiOutput* chosen = devices.getDefaultMidiOutput();
        EXPECT_EQ(chosen == nullptr, id.isEmpty()) << "the port did not open";
        EXPECT_EQ(parts.midiOutputInUse(), chosen);
        // Holds only in the second pass: in the first, nothing was in use before.
        if (id == outputs[0].identifier && before) {
            EXPECT_EQ(chosen, before);
        }
    }
    // reset() clears the pointer before deleting the parts, so a resized() during their teardown
    // finds none.
    owner.parts.reset();
}

TEST(AudioSettingsPanel, TheStoredStateNamesTheDeviceInUseAndReopensIt) {
    const juce::ScopedJuceInitialiser_GUI gui;
    PulledManager devices;
    devices.initialise(0, 2, nullptr, true);
    const std::unique_ptr<juce::XmlElement> state = currentDeviceState(devices);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getTagName(), "DEVICESETUP");
    EXPECT_EQ(state->getStringAttribute("deviceType"), "Pulled");
    EXPECT_EQ(state->getStringAttribute("audioOutputDeviceName"), "Pulled");
    EXPECT_EQ(state->getDoubleAttribute("audioDeviceRate"), 48000.0);
    // A fresh manager given that state opens the same device.
    PulledManager again;
    // The last argument forbids falling back to a default device, so success has to come from the
    // stored state.
    EXPECT_TRUE(again.initialise(0, 2, state.get(), false).isEmpty());
    ASSERT_NE(again.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(again.getCurrentAudioDevice()->getName(), "Pulled");
}

}  // namespace
}  // namespace TQ::Host
