// The ALSA body over PCMs every machine has: ALSA's "null" PCM plays 1000 blocks through the
// multi-endpoint device, and the card scan and error texts keep their forms.
#include "platform/alsa/AlsaAudioSystem.h"
#include "platform/alsa/MultiEndpointDevice.h"
#include "tests/platform/alsa/AudioLoopCounter.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace TQ::System::Audio {
namespace {

using namespace std::chrono_literals;

// Runs the ALSA backend without depending on a sound card. Each device test gives AlsaAudioSystem
// a lambda that returns a hand-written endpoint, then builds a MultiEndpointDevice on that
// endpoint's ID and takes it through initialise, open, start and close. The callback runs while
// the test thread polls, so the two share only an atomic block counter. The naming test calls the
// free functions directly and needs no device.
class Count : public DeviceCallback {
public:
    void aboutToStart() override {}
    void process(const float* const*, int, float* const* outputs, int numOutputs, int frames) override {
        for (int c = 0; c < numOutputs; ++c)
            for (int f = 0; f < frames; ++f) outputs[c][f] = 0.25f;
        blocks.fetch_add(1);
    }
    void stopped() override {}
    std::atomic<int> blocks{0};
};

TEST(AlsaEndpoint, NullPcmPlaysAThousandBlocks) {
    AlsaAudioSystem system([] {
        return std::vector<EndpointInfo>{{"null", "Null (Test)", "Test", Direction::playback}};
    });
    MultiEndpointDevice device(system, std::string("null"), "");
    ASSERT_TRUE(device.initialise());
    EXPECT_GT(device.member(0).properties().channels, 0);
    EXPECT_FALSE(device.sampleRates().empty());
    Count count;
    // The masks come in the order input, output: no inputs are asked for, and channels 0 and 1 are
    // played.
    ASSERT_EQ(device.open(
                  {},
                  [] {
                      ChannelMask m;
                      m.setRange(0, 2);
                      return m;
                  }(),
                  48000, 256),
              "");
    device.start(&count);
    // 1000 blocks of 256 frames at 48 kHz last about 5.3 s in real time, so 20 s leaves room for a
    // slow machine and still ends a stuck run.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (count.blocks.load() < 1000 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_GE(count.blocks.load(), 1000);
    EXPECT_TRUE(device.isPlaying());
    // Closing by hand ends playback while `count` is alive: it is declared after `device`, so it
    // is destroyed first.
    device.close();
    EXPECT_FALSE(device.isOpen());
}

TEST(AlsaEndpoint, AudioLoopOverNullPcmAllocatesNothing) {
    AlsaAudioSystem system([] {
        return std::vector<EndpointInfo>{{"null", "Null (Test)", "Test", Direction::playback}};
    });
    MultiEndpointDevice device(system, std::string("null"), "");
    ASSERT_TRUE(device.initialise());
    ChannelMask stereo;
    stereo.setRange(0, 2);
    ASSERT_EQ(device.open({}, stereo, 48000, 256), "");
    // The helper starts and closes the device itself, so the test only opens it.
    const std::optional<int> allocations = audioLoopAllocations(device);
    ASSERT_TRUE(allocations.has_value()) << "the audio loop never reached its last counted block";
    EXPECT_EQ(*allocations, 0);
}

TEST(AlsaEndpoint, NamesAndErrorsKeepTheirForms) {
    const struct {
        const char* id;
        const char* stream;
    } names[] = {{"hw:CARD=PCH,DEV=3", "plughw:CARD=PCH,DEV=3"}, {"null", "null"}, {"jackA", "jackA"}};
    // Only the `hw:` form changes, to `plughw:`, ALSA's converting layer over the same card and
    // device; other PCM names pass through as they are.
    for (const auto& n : names) EXPECT_EQ(streamPcmName(n.id), n.stream);
    EXPECT_EQ(alsaErrorText(-ENODEV), std::string("ALSA error: ") + snd_strerror(-ENODEV));
    // Every card endpoint the machine has (often none here) has the card's form.
    for (const EndpointInfo& e : scanAlsaCards()) {
        // `rfind` with position 0 is a prefix test: it can match only at the start, and gives npos
        // otherwise.
        EXPECT_EQ(e.id.rfind("hw:CARD=", 0), 0u) << e.id;
        EXPECT_NE(e.name.find(" (" + e.adapterName + ")"), std::string::npos) << e.name;
    }
}

TEST(AlsaEndpoint, MissingPcmIsNotUsableAndLogsItsError) {
    std::vector<std::string> lines;
    setAlsaErrorLog([&](const std::string& line) { lines.push_back(line); });
    AlsaAudioSystem system([] {
        return std::vector<EndpointInfo>{{"hw:CARD=NoSuchCard,DEV=0", "X (Y)", "Y", Direction::playback}};
    });
    MultiEndpointDevice device(system, std::string("hw:CARD=NoSuchCard,DEV=0"), "");
    EXPECT_FALSE(device.initialise());
    // The log function holds a reference to `lines`, so it is taken out before the assertion below
    // can return from the test and end that vector's life.
    setAlsaErrorLog(nullptr);
    // Guards `lines[0]` on the next line, which would be out of range if nothing had been logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("ALSA error: ", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace TQ::System::Audio
