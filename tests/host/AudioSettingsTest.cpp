// The audio settings dialog's parts without a window: the graph document component's layout, the
// settings panel's rows at two widths, and the test tone (its sound, its cut, its state).
#include "host/GraphLayout.h"
#include "host/TestTone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace TQ::Host {
namespace {

using Layout::Rect;

TEST(DocumentLayout, ChildrenFollowTheComponentsSize) {
    struct Case {
        int w, h, settingsH;
        Rect settings, graph, status, keyboard;
        int dialogHeight;
    };
    const Case cases[] = {
        {1000, 600, 400, {450, 0, 550, 400}, {0, 0, 640, 540}, {0, 520, 1000, 20}, {0, 540, 1000, 60}, 0},
        // A dialog whose content is too short for the settings grows to fit them.
        {1000, 450, 400, {450, 0, 550, 400}, {0, 0, 640, 390}, {0, 370, 1000, 20}, {0, 390, 1000, 60}, 460},
        // Exactly fitting: no growth. Odd widths truncate.
        {999, 460, 400, {449, 0, 549, 400}, {0, 0, 639, 400}, {0, 380, 999, 20}, {0, 400, 999, 60}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const auto l = Layout::layoutDocument(c.w, c.h, c.settingsH);
        EXPECT_EQ(l.settings, c.settings);
        EXPECT_EQ(l.graph, c.graph);
        EXPECT_EQ(l.status, c.status);
        EXPECT_EQ(l.keyboard, c.keyboard);
        EXPECT_EQ(l.dialogHeight, c.dialogHeight);
    }
}

// JUCE's list rule: at least two rows, at most all rows, else the preferred height.
int listBest(int rows, int preferred) { return std::max(2 * 22, std::min(rows * 22, preferred)); }

TEST(SettingsLayout, RowsStackFromTheTopAtTwoWidths) {
    struct Case {
        int width;
        int left, column;
    };
    for (const Case c : {Case{550, 193, 330}, Case{351, 123, 211}}) {
        SCOPED_TRACE(c.width);
        Layout::SettingsInput in;
        in.width = c.width;
        in.height = 400;
        in.hasTypeBox = true;
        in.devicePanelHeight = 180;
        in.hasMidiInputs = true;
        in.midiListBestHeight = [](int preferred) { return listBest(3, preferred); };
        in.hasMidiOutput = true;
        const auto l = Layout::layoutSettings(in);
        EXPECT_EQ(l.typeBox, (Rect{c.left, 15, c.column, 24}));
        EXPECT_EQ(l.devicePanel, (Rect{0, 15 + 24 + 18, c.width, 180}));
        EXPECT_EQ(l.midiList, (Rect{c.left, 243, c.column, 66}));
        EXPECT_EQ(l.midiListLabel, (Rect{0, 249, c.left, 66}));
        EXPECT_EQ(l.midiOutput, (Rect{c.left, 315, c.column, 24}));
        EXPECT_EQ(l.height, 339 + 18);
    }
}

TEST(SettingsLayout, AbsentRowsTakeNoRoomAndTheListGetsItsPreferredHeight) {
    Layout::SettingsInput in;
    in.width = 500;
    in.height = 200;
    int asked = -1;
    in.hasMidiInputs = true;
    in.midiListBestHeight = [&](int preferred) {
        asked = preferred;
        return listBest(20, preferred);
    };
    const auto l = Layout::layoutSettings(in);
    // min(8 x 24, 200 - 15 - 6 - 24)
    EXPECT_EQ(asked, 155);
    EXPECT_EQ(l.midiList, (Rect{175, 15, 300, 155}));
    EXPECT_EQ(l.typeBox, Rect{});
    EXPECT_EQ(l.midiOutput, Rect{});
    EXPECT_EQ(l.height, 6 + 155 + 15 + 18);
}

TEST(SettingsLayout, ARowNeverGetsMoreThanTheRoomLeft) {
    Layout::SettingsInput in;
    in.width = 500;
    in.devicePanelHeight = 5000;
    in.hasMidiOutput = true;
    const auto l = Layout::layoutSettings(in);
    EXPECT_EQ(l.devicePanel, (Rect{0, 15, 500, 3000}));
    EXPECT_EQ(l.midiOutput.h, 0);
}

// Plays the tone into two channels block by block; answers what the device would hear.
struct Played {
    std::vector<float> left, right;
};
void playBlocks(TestTone& tone, Played& out, int frames, int block = 480) {
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    for (int done = 0; done < frames; done += block) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        float* channels[] = {l.data(), r.data()};
        tone.render(channels, 2, block);
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
    }
}
const auto direct = [](const std::function<void()>& f) { f(); };

float peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float p = 0.0f;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

TEST(TestToneSound, OneSecondOf440HzPeakingNearMinus6dBFSOnEveryChannel) {
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        TestTone tone;
        tone.press(rate, direct);
        EXPECT_EQ(TestTone::state(), TestTone::kPlaying);
        Played p;
        playBlocks(tone, p, static_cast<int>(rate) + 4800);
        EXPECT_NEAR(20.0 * std::log10(peak(p.left)), -6.02, 0.05);
        EXPECT_EQ(p.left, p.right);
        // Sound for one second, silence after it.
        EXPECT_GT(peak(p.left, static_cast<std::size_t>(0.7 * rate), static_cast<std::size_t>(0.8 * rate)), 0.2f);
        EXPECT_EQ(peak(p.left, static_cast<std::size_t>(rate)), 0.0f);
        // 440 Hz: 880 sign changes a second, counted over the steady middle.
        int crossings = 0;
        const auto from = static_cast<std::size_t>(0.2 * rate), to = static_cast<std::size_t>(0.7 * rate);
        for (std::size_t i = from + 1; i < to; ++i) crossings += (p.left[i - 1] < 0) != (p.left[i] < 0);
        EXPECT_NEAR(crossings, 440, 2);
        // The tone ended: the main window's upkeep runs again.
        EXPECT_EQ(TestTone::state(), TestTone::kIdle);
    }
}

TEST(TestToneSound, ASecondPressSilencesWithinAnEighthOfTheRest) {
    const double rate = 48000.0;
    TestTone tone;
    tone.press(rate, direct);
    Played p;
    playBlocks(tone, p, 14400);  // 0.3 s
    tone.press(rate, direct);
    EXPECT_EQ(TestTone::state(), TestTone::kFading);
    playBlocks(tone, p, 38400);
    const std::size_t rest = 48000 - 14400, eighth = rest / 8;
    EXPECT_GT(peak(p.left, 14400, 14400 + 480), 0.4f);  // no click to silence at the press
    EXPECT_EQ(peak(p.left, 14400 + eighth), 0.0f);
    // The fade's ramp: a quarter of the way through the eighth, at most 1 - 1/32 of full.
    EXPECT_LE(peak(p.left, 14400 + eighth / 4 * 3, 14400 + eighth), 0.5f * (1.0f - 0.75f / 8.0f) + 1e-4f);
    EXPECT_EQ(TestTone::state(), TestTone::kIdle);
}

TEST(TestToneSound, PressesAfterACutOrWithoutADeviceFollowTheStates) {
    TestTone tone;
    // No open device: nothing to play, the state stays idle.
    tone.press(0.0, direct);
    EXPECT_EQ(TestTone::state(), TestTone::kIdle);
    EXPECT_FALSE(tone.playing());
    // A press while the cut tone still runs starts a new tone.
    tone.press(48000.0, direct);
    tone.press(48000.0, direct);
    EXPECT_EQ(TestTone::state(), TestTone::kFading);
    tone.press(48000.0, direct);
    EXPECT_EQ(TestTone::state(), TestTone::kPlaying);
    Played p;
    playBlocks(tone, p, 4800 * 3);
    EXPECT_GT(peak(p.left), 0.1f);
    // Stopping drops it at once.
    tone.stop(direct);
    EXPECT_EQ(TestTone::state(), TestTone::kIdle);
    EXPECT_FALSE(tone.playing());
}

TEST(TestToneSound, TheSwapAndTheCutHappenUnderTheAudioLock) {
    TestTone tone;
    int locked = 0;
    const auto counting = [&](const std::function<void()>& f) {
        ++locked;
        f();
    };
    tone.press(48000.0, counting);
    const int afterStart = locked;
    EXPECT_GE(afterStart, 1);
    tone.press(48000.0, counting);
    EXPECT_EQ(TestTone::state(), TestTone::kFading);
    EXPECT_GT(locked, afterStart);
    tone.stop(direct);
}

}  // namespace
}  // namespace TQ::Host

// The real panel: JUCE's selector with our labels, rows at two widths, its height from its rows.
#include "host/AudioSettings.h"
#include "host/FilterGraph.h"

namespace TQ::Host {
namespace {

struct Parent : juce::Component {
    int layouts = 0;
    void resized() override { ++layouts; }
};

TEST(AudioSettingsPanel, LabelsAreRenamedAndRowsStackAtTwoWidths) {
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
    EXPECT_EQ(midiOut->getBorderSize(), juce::BorderSize<int>(0, 0, 0, 8));
    juce::Label* type = findLabel(settings, "Driver Type");
    // Only with more than one device type does the type row exist.
    EXPECT_EQ(type != nullptr, devices.getAvailableDeviceTypes().size() > 1);

    for (const auto& [width, left, column] : {std::tuple{550, 193, 330}, std::tuple{351, 123, 211}}) {
        SCOPED_TRACE(width);
        const int before = parent.layouts;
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
    juce::AudioIODeviceCallback* callback = nullptr;
    bool opened = false;
    juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {480}; }
    int getDefaultBufferSize() override { return 480; }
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
    void stop() override {
        if (auto* cb = std::exchange(callback, nullptr)) cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 480; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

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
    juce::AudioIODevice* createDevice(const juce::String& out, const juce::String&) override {
        return out.isEmpty() || out == "Pulled" ? new PulledDevice() : nullptr;
    }
};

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
    auto* device = dynamic_cast<PulledDevice*>(devices.getCurrentAudioDevice());
    ASSERT_NE(device, nullptr);
    AudioSettings settings(devices);
    settings.setBounds(0, 0, 550, 400);
    juce::TextButton* test = findTextButton(settings, "Test");
    ASSERT_NE(test, nullptr);
    ASSERT_TRUE(test->onClick);

    std::vector<float> left, right;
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
    pull(5);
    EXPECT_EQ(peak(left), 0.0f);  // silent before the button
    test->onClick();
    EXPECT_EQ(TestTone::state(), TestTone::kPlaying);
    pull(50);  // 0.5 s
    EXPECT_NEAR(20.0 * std::log10(peak(left, 2400)), -6.02, 0.05);
    EXPECT_EQ(left, right);
    test->onClick();  // cut: silent within an eighth of the remaining half second
    EXPECT_EQ(TestTone::state(), TestTone::kFading);
    pull(60);
    EXPECT_EQ(peak(left, 2400 + 24000 + 24000 / 8), 0.0f);
    EXPECT_EQ(TestTone::state(), TestTone::kIdle);

    // A tone whose device closes while it plays has ended as well.
    test->onClick();
    EXPECT_EQ(TestTone::state(), TestTone::kPlaying);
    pull(10);
    devices.closeAudioDevice();
    EXPECT_EQ(TestTone::state(), TestTone::kIdle);
}

}  // namespace
}  // namespace TQ::Host

// The graph document's four children in their places, and a dialog grown to fit the settings.
#include "host/GraphDocumentParts.h"

namespace TQ::Host {
namespace {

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
    ASSERT_LT(settingsHeight + 60, 600);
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
    EXPECT_TRUE(again.initialise(0, 2, state.get(), false).isEmpty());
    ASSERT_NE(again.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(again.getCurrentAudioDevice()->getName(), "Pulled");
}

}  // namespace
}  // namespace TQ::Host
