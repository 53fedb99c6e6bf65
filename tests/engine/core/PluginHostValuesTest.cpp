// Values a host hands the dispatcher, at their extremes. The sample rate: a rate from 8 kHz to
// 768 kHz becomes the engine's; any other (not finite, not positive, beyond what devices run at)
// keeps the last one, the reverb's lines and the output stay sound, and the plug-in says so once
// in its life. The block size: any int leaves the MIDI delay a sound number of frames.
#include "engine/core/Global.h"
#include "engine/core/MidiDevices.h"
#include "engine/core/Plugin.h"
#include "engine/model/Module.h"
#include "tests/engine/core/PluginTestSupport.h"
#include "tests/engine/model/SongArchiveTestSupport.h"
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::VstTestHost;
using Vst::EffectOpcode;

// The rate as a host hands it over: the float argument of the dispatcher.
void hostRate(VstTestHost& host, float rate) { host.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, rate); }

std::vector<int> reverbLineLengths(Engine& engine) {
    std::vector<int> lengths;
    for (const ReverbUnit& unit : engine.services()->reverbUnits) {
        for (const auto& comb : unit.freeverb.combs) lengths.push_back(comb.length);
        for (const auto& pass : unit.freeverb.allPasses) lengths.push_back(pass.length);
    }
    return lengths;
}

int rateWarnings(test::MessageLogCapture& log) {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.rfind("WARNING: The host's sample rate", 0) == 0;
    return n;
}

TEST(PluginHostValues, ARateOutsideEightTo768KilohertzKeepsTheLastOneAndIsReportedOncePerInstance) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float refused[] = {kInf,
                             -kInf,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::max(),
                             1e30f,
                             768001.0f,
                             7999.5f,
                             0.0f,
                             -0.0f,
                             -48000.0f,
                             std::numeric_limits<float>::min(),
                             std::numeric_limits<float>::denorm_min()};
    for (int instance = 0; instance < 2; ++instance) {
        VstTestHost host;
        test::startPlugin(host, 48000.0, 256);
        Engine& engine = test::pluginOf(host).engine();
        engine.stopLibrary();
        ASSERT_TRUE(host.processBlocks(2, 256).ok());
        const std::vector<int> lines = reverbLineLengths(engine);
        const double increment = (*engine.slots())[0].increment;
        // After the plug-in's start: its engine takes the messages until then.
        test::MessageLogCapture log;
        for (const float rate : refused) {
            SCOPED_TRACE(rate);
            hostRate(host, rate);
            EXPECT_EQ(engine.sampleRate(), 48000.0f);
            EXPECT_EQ(test::pluginOf(host).getSampleRate(), 48000.0f);
            EXPECT_EQ((*engine.slots())[0].increment, increment);
            const auto blocks = host.processBlocks(2, 256);
            EXPECT_TRUE(blocks.ok()) << blocks.message;
            EXPECT_EQ(reverbLineLengths(engine), lines);
        }
        EXPECT_EQ(host.nonFiniteSamples(), 0);
        // Once for the instance, however often the host repeats itself.
        EXPECT_EQ(rateWarnings(log), 1) << "instance " << instance;
        EXPECT_TRUE(log.has("WARNING: The host's sample rate of inf Hz is ignored; playing on at 48000 Hz."));

        // The ends of the range are rates like any other.
        for (const float rate : {8000.0f, 768000.0f, 44100.0f}) {
            hostRate(host, rate);
            EXPECT_EQ(engine.sampleRate(), rate);
            EXPECT_TRUE(host.processBlocks(1, 256).ok());
        }
        EXPECT_EQ(rateWarnings(log), 1);
    }
}

TEST(PluginHostValues, AnyBlockSizeLeavesTheMidiDelayBetweenNothingAndItsBound) {
    VstTestHost host;
    test::startPlugin(host, 48000.0, 256);
    Engine& engine = test::pluginOf(host).engine();
    engine.stopLibrary();
    ASSERT_NE(engine.midiDevices(), nullptr);
    ASSERT_EQ(engine.preferences().mididelay, -1) << "the delay is one block";
    struct Case {
        std::intptr_t frames;
        std::int32_t delayMs, delayFrames;
    };
    const Case cases[] = {
        {512, 10, 480},
        {0, 0, 0},
        {-1, 0, 0},
        {INT_MIN, 0, 0},
        // Far past any block the engine plays, the delay in frames stops at 2^30.
        {INT_MAX, 44739244, 1 << 30},  // 2^31 / 48 in single precision
        {std::intptr_t{1} << 24, 349525, 16777200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        host.dispatch(EffectOpcode::setBlockSize, 0, c.frames);
        EXPECT_EQ(engine.midiDevices()->delayMs(), c.delayMs);
        EXPECT_EQ(engine.midiDevices()->delayFrames(), c.delayFrames);
        for (const float rate : {8000.0f, 768000.0f, 48000.0f}) {
            hostRate(host, rate);
            EXPECT_GE(engine.midiDevices()->delayFrames(), 0) << rate;
            EXPECT_LE(engine.midiDevices()->delayFrames(), 1 << 30) << rate;
        }
        EXPECT_TRUE(host.processBlocks(1, 256).ok());
    }
}

}  // namespace
}  // namespace TQ
