// The compressors, filters and guards of the synthesizer: latency and levels of the master
// compressor, lookahead bounds, finiteness after loud input and with outside values.
#include "engine/sound/synth/NanReport.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace TQ {
namespace {

constexpr float kPi = 3.14159265358979f;

// Runs the master compressor over a stereo signal in blocks of 256; the output.
std::vector<float> compress(CompressorS& c, std::vector<float> left) {
    std::vector<float> right = left;
    for (std::size_t at = 0; at < left.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, left.size() - at));
        float* outputs[2] = {left.data() + at, right.data() + at};
        c.process(outputs, 2, n);
    }
    return left;
}

TEST(SynthCompressor, TheMasterCompressorDelaysByItsLookaheadAtEveryRate) {
    // Its lookahead is fixed in frames: the engine's rate does not enter.
    for (int rate : {44100, 48000, 96000}) {
        CompressorS c;
        std::vector<float> in(8192, 0.0f);
        in[100] = 0.5f;
        const auto out = compress(c, in);
        int at = -1;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (std::fabs(out[i]) > 1e-4f) {
                at = static_cast<int>(i);
                break;
            }
        EXPECT_EQ(at - 100, 2822) << rate;
    }
}

TEST(SynthCompressor, TheMasterCompressorScalesQuietSignalsAndLimitsLoudOnes) {
    struct Case {
        float amplitude;
        float expectedPeak;
        float tolerance;
    };
    for (const Case& k : {Case{1.0f, 1.0f / 2.706f, 0.005f}, Case{8.0f, 1.02f, 0.03f}}) {
        CompressorS c;
        std::vector<float> in(44100 * 2);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = k.amplitude * std::sin(2.0f * kPi * 440.0f * i / 44100.0f);
        const auto out = compress(c, in);
        float peak = 0.0f;
        for (std::size_t i = 44100 + 2822; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
        EXPECT_NEAR(peak, k.expectedPeak, k.tolerance) << "amplitude " << k.amplitude;
    }
}

TEST(SynthCompressor, LookaheadIsMillisecondsForChannelsAndMicrosecondsForTheGlobalCompressor) {
    struct Case {
        float factor;
        float lookahead;
        int frames;
    };
    static V2::Compressor c;
    static float levels[2 * V2::kMaxFrames];
    for (const Case& k :
         {Case{44.1f, 10, 441}, Case{48.0f, 2, 96}, Case{192.0f, 10, 1920}, Case{0.0441f, 127, 5},
          Case{48.0f, 128, V2::Compressor::kLookahead}, Case{192.0f, 255, V2::Compressor::kLookahead}}) {
        c.prepare(levels, k.factor);
        c.set(1, 1, 1, k.lookahead, 127, 0, 0, 0, 64);
        EXPECT_EQ(c.lookahead, k.frames) << k.factor << " x " << k.lookahead;
        std::vector<float> x(2 * 8192, 0.0f);
        x[0] = x[1] = 0.25f;
        c.renderInterleaved(x.data(), 8192);
        int at = -1;
        for (int i = 0; i < 8192 && at < 0; ++i)
            if (x[2 * i] != 0.0f) at = i;
        EXPECT_EQ(at, k.frames) << k.factor << " x " << k.lookahead;
    }
}

TEST(SynthCompressor, RmsCompressorsStayFiniteAfterLoudThenSilentInput) {
    static V2::Compressor c;
    static float levels[2 * V2::kMaxFrames];
    for (float stereo : {0.0f, 1.0f}) {
        c.prepare(levels, 44.1f);
        c.set(2, stereo, 1, 2, 90, 64, 20, 64, 64);
        std::vector<float> x(2 * 4096);
        for (int round = 0; round < 40; ++round) {
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = round < 4 ? 3.0e4f * std::sin(static_cast<float>(i) * 0.37f) : (round < 20 ? 0.0f : 1e-3f);
            c.renderInterleaved(x.data(), 4096);
            for (float v : x) ASSERT_TRUE(std::isfinite(v)) << "round " << round;
            ASSERT_GE(c.rmsSum[0], 0.0f);
        }
    }
}

TEST(SynthRate, TheControlTickIsAtLeastOneFrameAndFollowsTheRate) {
    struct Case {
        int rate;
        int frames;
    };
    for (const Case& k : {Case{44100, 128}, Case{48000, 139}, Case{192000, 557}, Case{100, 1}, Case{1, 1}}) {
        V2::RateInfo info;
        info.prepare(k.rate);
        EXPECT_EQ(info.frameSize, k.frames) << k.rate;
    }
}

TEST(SynthFilter, RateScaledCoefficientsStayAtTheir441kHzMaximumSoTheDefaultPatchPlaysAt32kHz) {
    DUVorudV2 synth(nullptr);
    synth.setSampleRate(32000, 256);
    V2::Synth& core = *synth.core;
    V2::drainNanReports(nullptr);
    core.channelStates[0].program = 0;
    core.slots[0].channel = 0;
    core.storeVoiceValues(0);
    core.voices[0].noteOn(127, 127);
    std::vector<float> out(32000, 0.0f);
    core.renderVoice(0, out.data(), 32000);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LE(core.voices[0].filter[0].frequency, 1.0f);
    EXPECT_EQ(V2::drainNanReports(nullptr), 0);
}

TEST(SynthParameters, OutsideValuesAreHeldToTheirRangesAndChoices) {
    DUVorudV2 synth(nullptr);
    synth.setSampleRate(48000, 256);
    V2::Synth& core = *synth.core;
    V2::Patch& p = core.patches[3];
    for (float& v : p.voice) v = 255.0f;
    for (float& v : p.channel) v = 255.0f;
    std::uint8_t bytes[V2::kRecordSize];
    for (auto& b : bytes) b = 255;
    bytes[V2::kPatchParameters] = 16;
    V2::convertPatch(p, bytes);
    for (int i = 0; i < V2::kVoiceParameters; ++i) EXPECT_LE(p.voice[i], 128.0f) << i;
    EXPECT_EQ(p.voice[2], 7.0f) << "a selector stops at its last choice";
    EXPECT_EQ(p.voice[26], 2.0f);
    core.channelStates[1].program = 3;
    core.slots[5].channel = 1;
    core.storeVoiceValues(5);
    core.storeChannelValues(1);
    EXPECT_EQ(core.channels[1].compressor.lookahead, V2::Compressor::kLookahead);
    core.voices[5].noteOn(60, 127);
    std::vector<float> out(4800, 0.0f);
    core.renderVoice(5, out.data(), 4800);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(SynthNanReport, ReportsLeaveThroughTheRingAsTheirLines) {
    V2::drainNanReports(nullptr);
    V2::postNan(V2::NanSource::voiceRender);
    V2::postNan(V2::NanSource::mixIn, 0x5);
    char text[80];
    V2::formatNan(V2::NanSource::mixIn, 0x5, text);
    EXPECT_EQ(std::string(text), "NaN(1): " + std::string(61, '0') + "101");
    V2::formatNan(V2::NanSource::ladder, 0, text);
    EXPECT_STREQ(text, "NaN(5): MoogFilter::lpf()");
    EXPECT_EQ(V2::drainNanReports(nullptr), 2);
    for (int i = 0; i < 1000; ++i) V2::postNan(V2::NanSource::ladder);
    EXPECT_EQ(V2::drainNanReports(nullptr), 256) << "a full ring drops the newest";
}

}  // namespace
}  // namespace TQ
