// The "Linux Audio" device type and its devices as JUCE sees them, over fake cards: the lists,
// the device-change notice, devices of other types, channel sets wider than 32 channels, the
// reopen after a format change on the message thread, and the start-up fallback to the next type.
#include "host/audio/LinuxAudioDeviceType.h"
#include "platform/alsa/FakeAudioSystem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace TQ::Host {
namespace {

using namespace TQ::System::Audio;
using namespace std::chrono_literals;

// Endpoint properties for the fake system. Only the channel count and the current rate vary, and
// the list of offered rates stays 44100 and 48000 whatever rate is passed.
EndpointProperties props(int channels, double rate = 48000) { return {channels, rate, 144, 480, {44100, 48000}}; }

// A playback endpoint whose name already carries its card: out("a", "Front", "A") is named "Front
// (A)", and an empty adapter gives "P ()". The expected lists below spell out these exact names.
EndpointInfo out(const std::string& id, const std::string& pcm, const std::string& adapter) {
    return {id, pcm + " (" + adapter + ")", adapter, Direction::playback};
}

// The message loop the asynchronous updates and change messages need.
class LinuxAudioDeviceTypeTest : public ::testing::Test {
protected:
    // Delivers messages still queued at the end of the test body while the message manager exists;
    // the gui member goes only when the fixture is destroyed, after TearDown.
    void TearDown() override { pump(10ms); }
    juce::ScopedJuceInitialiser_GUI gui;
    // Blocks the calling thread for the given time while it dispatches messages, so whatever the
    // code posts to the message thread runs inside this call, on the test's own thread.
    static void pump(std::chrono::milliseconds time) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(static_cast<int>(time.count()));
    }
    template <typename Done>
    static bool pumpUntil(Done done, std::chrono::milliseconds limit = 5s) {
        // The condition is tested before the clock, so one that already holds returns true without
        // pumping. The limit is checked only between 5 ms pumps, so a wait can overrun it
        // slightly.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done())
            if (std::chrono::steady_clock::now() > until) return false;
            else pump(5ms);
        return true;
    }
};

struct CountingListener : juce::AudioIODeviceType::Listener {
    // Counts notices, not differences between lists, so a rescan that finds the same devices
    // counts too.
    void audioDeviceListChanged() override { ++changes; }
    int changes = 0;
};

// Writes a recognisable value into each block, so a test can tell from the endpoint's data which
// callback channel landed where. The counters are atomic because the audio callback may run on
// another thread while the test polls them.
class Stamp : public juce::AudioIODeviceCallback {
public:
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs, int frames,
                                          const juce::AudioIODeviceCallbackContext&) override {
        channels.store(numOutputs);
        // fetch_add returns the old count, so blocks are numbered from 1. Channel 7 of block 3
        // carries 307: the remainder by 100 gives the channel back (below 100 channels), and no
        // stamp is zero, which sets it apart from silence.
        const int b = blocks.fetch_add(1) + 1;
        for (int c = 0; c < numOutputs; ++c)
            for (int f = 0; f < frames; ++f) outputs[c][f] = static_cast<float>(b * 100 + c);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override {
        ++starts;
        rate.store(device->getCurrentSampleRate());
    }
    void audioDeviceStopped() override { ++stops; }
    std::atomic<int> blocks{0}, channels{0}, starts{0}, stops{0};
    std::atomic<double> rate{0};
};

// A device of some other type.
class OtherDevice : public juce::AudioIODevice {
public:
    OtherDevice() : juce::AudioIODevice("Other", "Other") {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {}; }
    juce::Array<int> getAvailableBufferSizes() override { return {}; }
    int getDefaultBufferSize() override { return 0; }
    // JUCE reads a non-empty string from open as an error message, so this device never opens.
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return "no"; }
    void close() override {}
    bool isOpen() override { return false; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 0; }
    double getCurrentSampleRate() override { return 0; }
    int getCurrentBitDepth() override { return 0; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

TEST_F(LinuxAudioDeviceTypeTest, TypeOffersTheCardsAsItsLists) {
    // The rules the cases pin: a card with two or more playback endpoints gets an "All outputs"
    // entry, these entries come first in the order their cards are first met, and the single
    // endpoints follow in scan order. In the second case b0 is scanned first, so B precedes A. An
    // empty adapter name groups like a card, and a repeated name gets " (2)".
    const struct {
        const char* what;
        std::vector<EndpointInfo> endpoints;
        juce::StringArray outputs;
    } cases[] = {
        {"one endpoint per card: no entry",
         {out("a", "Front", "A"), out("b", "Front", "B")},
         {"Front (A)", "Front (B)"}},
        {"two cards of two: entries 0 and 1 in scan order",
         {out("b0", "X", "B"), out("a0", "X", "A"), out("a1", "Y", "A"), out("b1", "Y", "B")},
         {"All outputs (B)", "All outputs (A)", "X (B)", "X (A)", "Y (A)", "Y (B)"}},
        {"equal names", {out("a", "Out", "A"), {"b", "Out (A)", "", Direction::playback}}, {"Out (A)", "Out (A) (2)"}},
        {"no card name", {out("p", "P", ""), out("q", "Q", "")}, {"All outputs ()", "P ()", "Q ()"}},
        {"capture never counts",
         {out("a", "Out", "A"), {"c1", "In (A)", "A", Direction::capture}, {"c2", "In2 (A)", "A", Direction::capture}},
         {"Out (A)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto system = std::make_shared<FakeAudioSystem>();
        for (const auto& e : c.endpoints) system->add(e, props(2));
        LinuxAudioDeviceType type(system, "");
        EXPECT_EQ(type.getTypeName(), "Linux Audio");
        EXPECT_FALSE(type.hasScanned());
        type.scanForDevices();
        EXPECT_TRUE(type.hasScanned());
        EXPECT_EQ(type.getDeviceNames(false), c.outputs);
        // The default index is 0 in both directions, also where the case has no capture endpoint.
        EXPECT_EQ(type.getDefaultDeviceIndex(false), 0);
        EXPECT_EQ(type.getDefaultDeviceIndex(true), 0);
        EXPECT_TRUE(type.hasSeparateInputsAndOutputs());
    }
}

TEST_F(LinuxAudioDeviceTypeTest, RescanNotifiesEvenWhenNothingChanged) {
    auto system = std::make_shared<FakeAudioSystem>();
    system->add(out("a0", "One", "A"), props(2));
    system->add(out("a1", "Two", "A"), props(2));
    LinuxAudioDeviceType type(system, "");
    CountingListener listener;
    type.addListener(&listener);
    type.scanForDevices();
    // A copy, so that the comparison after the rescan is with the earlier state and not with the
    // type's own current lists.
    const DeviceLists before = type.lists();

    // Called directly, and the count is checked without pumping: the listener must have been told
    // by the time the call returns. A count of 1 also shows that the first scanForDevices sent no
    // notice.
    type.systemDeviceChanged();
    EXPECT_EQ(listener.changes, 1);
    EXPECT_EQ(type.lists(), before);

    // Card A is left with one endpoint, so its "All outputs (A)" entry must go along with "Two
    // (A)".
    system->remove("a1");
    type.systemDeviceChanged();
    EXPECT_EQ(listener.changes, 2);
    EXPECT_EQ(type.getDeviceNames(false), juce::StringArray("One (A)"));
    // The listener is declared after the type and so destroyed before it; removing it keeps the
    // type from holding a dangling pointer.
    type.removeListener(&listener);
}

TEST_F(LinuxAudioDeviceTypeTest, DeviceNodeChangeRescansHalfASecondLater) {
    // createTempFile only picks an unused name; the directory exists after createDirectory.
    const auto dir = juce::File::createTempFile("snd");
    ASSERT_TRUE(dir.createDirectory());
    auto system = std::make_shared<FakeAudioSystem>();
    system->add(out("a0", "One", "A"), props(2));
    LinuxAudioDeviceType type(system, dir.getFullPathName().toStdString());
    CountingListener listener;
    type.addListener(&listener);
    type.scanForDevices();  // starts watching
    const int scans = system->scanCount();
    pump(50ms);
    // Taken before the file is created, so the measured time cannot come out shorter than the real
    // delay.
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(dir.getChildFile("pcmC1D0p").create());
    EXPECT_TRUE(pumpUntil([&] { return listener.changes == 1; }));
    // Leaves 50 ms of tolerance below the half second. The upper bound is only pumpUntil's 5 s
    // limit.
    EXPECT_GE(std::chrono::steady_clock::now() - changed, 450ms);
    EXPECT_EQ(system->scanCount(), scans + 1);
    type.removeListener(&listener);
    dir.deleteRecursively();
}

TEST_F(LinuxAudioDeviceTypeTest, DevicesAreCreatedFromTheListsAndFoundAgain) {
    auto system = std::make_shared<FakeAudioSystem>();
    system->add(out("a0", "One", "A"), props(2));
    system->add(out("a1", "Two", "A"), props(6));
    system->add({"mic", "Mic (A)", "A", Direction::capture}, props(2));
    LinuxAudioDeviceType type(system, "");
    type.scanForDevices();

    // createDevice hands over ownership, hence the unique_ptr.
    std::unique_ptr<juce::AudioIODevice> all(type.createDevice("All outputs (A)", ""));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->getName(), "All outputs (A)");
    EXPECT_EQ(all->getTypeName(), "Linux Audio");
    // The combined device joins its endpoints' channels in list order: 2 of "One" and 6 of "Two"
    // make 8, so index 0 belongs to the first and index 7 to the second.
    EXPECT_EQ(all->getOutputChannelNames().size(), 8);
    EXPECT_EQ(all->getOutputChannelNames()[0], "One ");
    EXPECT_EQ(all->getOutputChannelNames()[7], "Two ");
    EXPECT_EQ(type.getIndexOfDevice(all.get(), false), 0);
    EXPECT_EQ(type.getIndexOfDevice(all.get(), true), -1);

    std::unique_ptr<juce::AudioIODevice> mic(type.createDevice("", "Mic (A)"));
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->getName(), "Mic (A)");
    EXPECT_EQ(mic->getInputChannelNames(), juce::StringArray("Input channel 1", "Input channel 2"));
    EXPECT_TRUE(mic->getOutputChannelNames().isEmpty());  // a capture device never takes the card's outputs
    EXPECT_EQ(type.getIndexOfDevice(mic.get(), true), 0);

    EXPECT_EQ(type.createDevice("Nothing", "Nowhere"), nullptr);
    OtherDevice other;
    EXPECT_EQ(type.getIndexOfDevice(&other, false), -1);
    EXPECT_EQ(type.getIndexOfDevice(&other, true), -1);
}

TEST_F(LinuxAudioDeviceTypeTest, WideDeviceOpensChannelsAboveThirtyOne) {
    auto system = std::make_shared<FakeAudioSystem>(8.0);
    system->add(out("w", "Wide", "W"), props(40));
    LinuxAudioDeviceType type(system, "");
    type.scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("Wide (W)", ""));
    ASSERT_NE(device, nullptr);
    juce::BigInteger channels;
    // Sets bits 32 to 39, the last eight of the 40 channels and all beyond what a 32-bit mask can
    // hold.
    channels.setRange(32, 8, true);
    ASSERT_EQ(device->open({}, channels, 48000, 256), "");
    EXPECT_EQ(device->getActiveOutputChannels(), channels);
    Stamp stamp;
    device->start(&stamp);
    EXPECT_TRUE(pumpUntil([&] { return stamp.blocks.load() >= 4; }));
    // The callback sees only the open channels, numbered from 0, and not the device's 40.
    EXPECT_EQ(stamp.channels.load(), 8);
    device->stop();
    EXPECT_EQ(stamp.stops.load(), 1);
    bool stamped = false;
    // Blocks with silence in channel 32 are skipped, as they carry no stamp. In a stamped one,
    // device channel 39 is callback channel 7, so block 3 leaves 307 there, while channel 31 was
    // not opened and must stay zero.
    for (const auto& w : system->endpoint("w")->writes())
        if (w.first[32] != 0) {
            stamped = true;
            EXPECT_EQ(static_cast<int>(w.first[39]) % 100, 7);
            EXPECT_EQ(w.first[31], 0.0f);
        }
    // Without this the test would pass even if no stamped block had reached the endpoint.
    EXPECT_TRUE(stamped);
    device->close();
}

TEST_F(LinuxAudioDeviceTypeTest, FormatChangeReopensOnTheMessageThreadWithTheSameCallback) {
    auto system = std::make_shared<FakeAudioSystem>(8.0);
    system->add(out("a0", "One", "A"), props(2));
    system->add(out("a1", "Two", "A"), props(2));
    LinuxAudioDeviceType type(system, "");
    type.scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("All outputs (A)", ""));
    ASSERT_NE(device, nullptr);
    juce::BigInteger channels;
    channels.setRange(0, 4, true);
    ASSERT_EQ(device->open({}, channels, 48000, 256), "");
    Stamp stamp;
    device->start(&stamp);
    ASSERT_TRUE(pumpUntil([&] { return stamp.blocks.load() >= 3; }));

    // Registers the same id again with a current rate of 44100 before the change is signalled, so
    // the reopen finds the new rate.
    system->add(out("a0", "One", "A"), props(2, 44100));
    system->changeFormat("a0");
    // The second start arrives while messages are pumped, and on the same Stamp, which nobody
    // passed to the device again.
    ASSERT_TRUE(pumpUntil([&] { return stamp.starts.load() == 2; }));
    EXPECT_EQ(stamp.rate.load(), 44100);
    EXPECT_TRUE(device->isPlaying());
    EXPECT_EQ(device->getActiveOutputChannels(), channels);
    // Counted after the restart, so the further blocks prove that audio runs on the reopened
    // device.
    const int blocks = stamp.blocks.load();
    EXPECT_TRUE(pumpUntil([&] { return stamp.blocks.load() > blocks + 3; }));
    device->close();
}

// A second type whose default device opens.
class NextType : public juce::AudioIODeviceType {
public:
    // The system member has its initialiser at its declaration, so it exists before this body adds
    // the endpoint.
    NextType() : juce::AudioIODeviceType("Next") { system->add(out("n", "Next", "N"), props(2)); }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool input) const override {
        return input ? juce::StringArray() : juce::StringArray("Next (N)");
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* d, bool input) const override {
        return !input && d && d->getName() == "Next (N)" ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override {
        if (output != "Next (N)") return nullptr;
        // A real LinuxAudioDevice over this type's own fake system, under the type name "Next". If
        // initialise fails, the unique_ptr frees it and the caller gets null.
        auto d = std::make_unique<LinuxAudioDevice>(output, "Next", *system, std::string("n"), "");
        return d->initialise() ? d.release() : nullptr;
    }
    std::shared_ptr<FakeAudioSystem> system = std::make_shared<FakeAudioSystem>(8.0);
};

class FallbackManager : public juce::AudioDeviceManager {
public:
    explicit FallbackManager(std::shared_ptr<AudioSystem> ours) : ours_(std::move(ours)) {}
    // Replaces JUCE's built-in list of types, so the test does not depend on the machine's sound
    // hardware. The order matters: "Linux Audio" is the one chosen first and "Next" the one to
    // fall back to.
    void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override {
        types.add(new LinuxAudioDeviceType(ours_, ""));
        types.add(new NextType);
    }

private:
    std::shared_ptr<AudioSystem> ours_;
};

TEST_F(LinuxAudioDeviceTypeTest, StartUpWithoutSavedStateFallsBackToTheNextTypeThatOpens) {
    // A card held by a sound server: listed, but its properties cannot be read.
    auto held = std::make_shared<FakeAudioSystem>();
    held->add(out("hw", "Speakers", "Card"), EndpointProperties{});
    for (bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "with saved state" : "fresh start");
        FallbackManager manager(held);
        // No saved XML is passed in either round; only the flag given to openNextWorkingDeviceType
        // differs. The type is selected although no device could be opened.
        manager.initialise(0, 2, nullptr, true);
        EXPECT_EQ(manager.getCurrentAudioDeviceType(), "Linux Audio");
        EXPECT_EQ(manager.getCurrentAudioDevice(), nullptr);
        // With saved state the call must leave the type alone and return false, even though no
        // device is open; on a fresh start it moves on to "Next" and opens its device.
        EXPECT_EQ(openNextWorkingDeviceType(manager, saved), !saved);
        EXPECT_EQ(manager.getCurrentAudioDeviceType(), saved ? "Linux Audio" : "Next");
        EXPECT_EQ(manager.getCurrentAudioDevice() != nullptr, !saved);
        manager.closeAudioDevice();
    }
}

}  // namespace
}  // namespace TQ::Host
