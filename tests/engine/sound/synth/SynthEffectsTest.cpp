// The compressors, filters and guards of the synthesizer: latency and levels of the master
// compressor, lookahead bounds, finiteness after loud input and with outside values.
#include "engine/sound/synth/NanReport.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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

TEST(SynthCompressor, TwoChannelFormEqualsTheInterleavedOneExactly) {
    // The master's two-channel path has its own loop; over uneven blocks (the delay ring wraps
    // inside some) and sides of different loudness, limiting and releasing, it must give the
    // interleaved path's samples exactly.
    static CompressorS planar, interleaved;
    const int frames = 20000;
    std::vector<float> left(frames), right(frames), both(2 * frames);
    for (int i = 0; i < frames; ++i) {
        const float swell = i < 6000 ? 0.2f : i < 12000 ? 9.0f : 0.5f;
        left[i] = swell * std::sin(2.0f * kPi * 440.0f * i / 44100.0f);
        right[i] = 0.7f * swell * std::sin(2.0f * kPi * 97.0f * i / 44100.0f) + (i % 3000 == 0 ? 4.0f : 0.0f);
        both[2 * i] = left[i];
        both[2 * i + 1] = right[i];
    }
    const float* p = planar.parameters;
    interleaved.compressor.set(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
    int at = 0;
    for (int block : {1, 511, 2822, 4000, 3, 7000, 12000}) {
        const int n = std::min(block, frames - at);
        float* outputs[2] = {left.data() + at, right.data() + at};
        planar.process(outputs, 2, n);
        interleaved.compressor.renderInterleaved(both.data() + 2 * at, n);
        at += n;
    }
    ASSERT_EQ(at, frames);
    int differing = 0;
    for (int i = 0; i < frames; ++i)
        differing += left[i] != both[2 * i] || right[i] != both[2 * i + 1];
    EXPECT_EQ(differing, 0);
    EXPECT_LT(planar.compressor.gain[0], 0.5f);  // the loud passage was limited
}

// A tone with a slow swell and a little noise (a fixed seed), scaled to `peak`.
float music(int i, float peak) {
    std::uint32_t seed = static_cast<std::uint32_t>(i) * 2654435761u;
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    const float swell = 0.6f + 0.4f * std::sin(static_cast<float>(i) * 0.0007f);
    return peak * swell * (0.9f * std::sin(static_cast<float>(i) * 0.031f) + 0.1f * noise);
}

// Where a peak follower that took `from` stands after `frames` frames of silence: each frame it
// falls to 0.9998 of itself plus the compressor's tiny offset.
float fallenTo(float from, int frames) {
    for (int i = 0; i < frames; ++i) from = from * 0.9998f + V2::kTiny;
    return from;
}

// Blocks that stay below the threshold take a shorter way through the two-channel form (their
// gains only release, or stay); whatever the signal does around that threshold, between blocks
// and within them, the samples and the state after each block are the interleaved form's. With
// a scale (the master's gain taken in the same pass), the samples are the interleaved form's
// multiplied by it afterwards.
TEST(SynthCompressor, TwoChannelFormEqualsTheInterleavedOneAroundTheThreshold) {
    struct Case {
        const char* name;
        float threshold;  // the compressor's parameter (108 is the master's)
        float (*signal)(int i);
    };
    const Case cases[] = {
        {"quiet throughout: the gains never move", 108,
         [](int i) { return music(i, 0.7f * CompressorS::unityLevel()); }},
        {"a loud passage, then quiet blocks while the gains release", 108,
         [](int i) { return music(i, (i >= 3000 && i < 3500 ? 1.6f : 0.5f) * CompressorS::unityLevel()); }},
        {"silence: the followers sit at their floor", 108, [](int) { return 0.0f; }},
        {"peaks just below, at and just above the threshold's level", 108,
         [](int i) {
             const float u = CompressorS::unityLevel();
             const float above = std::nextafter(u, 2.0f * u);
             const float peaks[4] = {std::nextafter(u, 0.0f), u, above, std::nextafter(above, 2.0f * u)};
             return i % 1500 == 700 ? peaks[(i / 1500) % 4] : music(i, 0.3f * u);
         }},
        {"a NaN and an infinity within quiet blocks", 108,
         [](int i) {
             return i == 2000   ? std::numeric_limits<float>::quiet_NaN()
                    : i == 9000 ? -std::numeric_limits<float>::infinity()
                                : music(i, 0.4f * CompressorS::unityLevel());
         }},
        // The followers fall through long stretches with no frame near them, then frames come
        // just below, at and just above where they have fallen to.
        {"a hit, then a swell that rises to meet the falling followers", 108,
         [](int i) {
             const float u = CompressorS::unityLevel();
             return i == 40 ? 0.9f * u
                            : 0.9f * u * (static_cast<float>(i) / 16000.0f) * std::sin(static_cast<float>(i) * 0.05f);
         }},
        {"frames just below, at and just above where a hit has fallen to", 108,
         [](int i) {
             // The hit at frame 40 is the follower; the frames after it fall from there.
             const float hit = 0.8f * CompressorS::unityLevel();
             if (i == 40) return hit;
             const float fallen = i == 7000 || i == 9000 || i == 11000 ? fallenTo(hit, i - 40) : 0.0f;
             return i == 7000 ? std::nextafter(fallen, 0.0f) : i == 11000 ? std::nextafter(fallen, 1.0f) : fallen;
         }},
        {"crests around the followers' resting value", 108,
         [](int i) {
             const float rest = 0.0190735f * (1.0f + 0.002f * std::sin(static_cast<float>(i) * 0.0011f));
             return rest * std::sin(static_cast<float>(i) * 0.07f);
         }},
        {"a hit, a long silence, then a hit above the threshold", 108,
         [](int i) {
             const float u = CompressorS::unityLevel();
             return i == 50 ? 0.8f * u : i == 12000 ? -1.5f * u : 0.0f;
         }},
        {"a threshold below 1", 20, [](int i) { return music(i, 0.02f); }},
        {"a threshold above the master's", 127, [](int i) { return music(i, 2.5f * CompressorS::unityLevel()); }},
    };
    const auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    const int frames = 16000;
    for (const Case& k : cases)
        for (const float scale : {1.0f, 0.83f}) {
            SCOPED_TRACE(testing::Message() << k.name << ", scale " << scale);
            auto planar = std::make_unique<CompressorS>(), interleaved = std::make_unique<CompressorS>();
            planar->parameters[4] = k.threshold;
            const float* p = planar->parameters;
            interleaved->compressor.set(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
            std::vector<float> left(frames), right(frames), both(2 * frames);
            for (int i = 0; i < frames; ++i) {
                left[i] = k.signal(i);
                right[i] = 0.8f * k.signal(frames - 1 - i);
                both[2 * i] = left[i];
                both[2 * i + 1] = right[i];
            }
            int at = 0, differing = 0;
            // Uneven blocks: the delay ring wraps inside some, and blocks of 1 and 3 frames.
            const int sizes[] = {512, 1, 511, 2822, 3, 4096, 257};
            for (int block = 0; at < frames; ++block) {
                const int n = std::min(sizes[block % 7], frames - at);
                float* outputs[2] = {left.data() + at, right.data() + at};
                if (scale == 1.0f) planar->process(outputs, 2, n);
                else planar->processScaled(outputs, 2, n, scale);
                interleaved->compressor.renderInterleaved(both.data() + 2 * at, n);
                if (scale != 1.0f)
                    for (int i = 2 * at; i < 2 * (at + n); ++i) both[i] *= scale;
                for (int i = at; i < at + n; ++i)
                    differing += !same(left[i], both[2 * i]) || !same(right[i], both[2 * i + 1]);
                for (int s = 0; s < 2; ++s) {
                    ASSERT_TRUE(same(planar->compressor.follower(s), interleaved->compressor.follower(s)))
                        << "block " << block;
                    ASSERT_TRUE(same(planar->compressor.gain[s], interleaved->compressor.gain[s])) << "block " << block;
                }
                at += n;
            }
            EXPECT_EQ(differing, 0);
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

// The memories are cleared only once written: after loud input in each mode, a mode change
// (which resets) leaves the compressor sounding exactly as a new one does, in every mode.
TEST(SynthCompressor, AResetAfterUseSoundsAsANewCompressor) {
    static float levels[2 * V2::kMaxFrames];
    const auto input = [] {
        std::vector<float> x(2 * 4096);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.8f * std::sin(static_cast<float>(i) * 0.05f);
        return x;
    };
    for (const float mode : {1.0f, 2.0f})
        for (const float stereo : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", stereo " << stereo);
            auto used = std::make_unique<V2::Compressor>(), fresh = std::make_unique<V2::Compressor>();
            used->prepare(levels, 48.0f);
            used->set(3.0f - mode, 1.0f - stereo, 1, 40, 20, 100, 10, 40, 64);
            std::vector<float> loud(2 * 4096, 0.9f);
            used->renderInterleaved(loud.data(), 4096);
            used->set(mode, stereo, 1, 40, 20, 100, 10, 40, 64);
            fresh->prepare(levels, 48.0f);
            fresh->set(mode, stereo, 1, 40, 20, 100, 10, 40, 64);
            std::vector<float> a = input(), b = input();
            used->renderInterleaved(a.data(), 4096);
            fresh->renderInterleaved(b.data(), 4096);
            EXPECT_EQ(a, b);
        }
}

// The chorus and delay memories start on untouched zero pages and a reset clears only what was
// written: whichever way the memory is written (a channel's chorus, the synthesizer's global
// delay), the reset after it leaves all of it zero again.
TEST(SynthModDelay, AResetAfterUseLeavesTheWholeMemoryZero) {
    auto synth = std::make_unique<V2::Synth>();
    synth->init(nullptr, 44100);
    const auto allZero = [](const V2::ModDelay& d) {
        for (const float* m : d.memory)
            for (std::uint32_t i = 0; i < d.length; ++i)
                if (m[i] != 0.0f) return false;
        return true;
    };
    V2::ModDelay& chorus = synth->channels[0].chorus;
    V2::ModDelay& delay = synth->delay;
    ASSERT_TRUE(allZero(chorus) && allZero(delay));

    chorus.set(127, 100, 20, 40, 64, 64, 64);
    std::vector<float> loud(2 * 512, 0.9f);
    chorus.renderChorus(loud.data(), 512);
    delay.set(127, 100, 20, 40, 64, 64, 64);
    float* send = synth->buffer(V2::BufferId::delaySend).data;
    std::fill_n(send, 512, 0.9f);
    float left[512] = {}, right[512] = {};
    synth->renderGlobals(left, right, 512);
    EXPECT_FALSE(allZero(chorus)) << "the chorus wrote its memory";
    EXPECT_FALSE(allZero(delay)) << "the delay wrote its memory";

    synth->init(nullptr, 44100);
    EXPECT_TRUE(allZero(chorus));
    EXPECT_TRUE(allZero(delay));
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

// The ladder as first written: one step per call, each pole from the one before. The block
// renderer expands the poles to shorten its serial path; the two may differ by float rounding only.
struct ReferenceLadder {
    float in = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = 0.0f;
    float step(float x, float b, float p, float k) {
        const float s = x / 3.0f;
        const float o1 = y1, o2 = y2, o3 = y3;
        y1 = (s + V2::kTiny - k * y4 + in) * p - y1 * b;
        in = s;
        y2 = (o1 + y1) * p - y2 * b;
        y3 = (o2 + y2) * p - y3 * b;
        y4 = (o3 + y3) * p - y4 * b;
        y4 = y4 - y4 * y4 * y4 / 6.0f - V2::kTiny;
        return 3.0f * y4;
    }
    float frame(float x, const V2::Filter& f, bool high) {
        step(x, f.ladderB, f.ladderP, f.ladderK);
        const float before = y4;
        const float out = step(x, f.ladderB, f.ladderP, f.ladderK);
        if (!high) return out;
        const float h = x / 3.0f + V2::kTiny - f.ladderK * before;
        return 3.0f * (h - 3.0f * (y3 - y4) - y4);
    }
};

TEST(SynthFilter, TheLadderMatchesItsStepByStepFormulaAcrossCutoffResonanceAndMode) {
    struct Case {
        float mode, cutoff, resonance;
        int rate;
        float sweep = 0.0f;  // cutoff change per 256-frame block, from `cutoff`
    };
    const Case cases[] = {
        {6, 20, 0, 44100},         {6, 64, 64, 44100},        {6, 100, 127, 44100},       {6, 128, 127, 44100},
        {6, 128, 0, 96000},        {6, 90, 100, 48000},       {7, 20, 0, 44100},          {7, 64, 64, 44100},
        {7, 100, 127, 44100},      {7, 128, 127, 44100},      {7, 128, 0, 96000},         {7, 90, 100, 48000},
        {6, 128, 127, 32000},      {7, 128, 127, 32000},      {6, 0, 127, 96000},         {7, 10, 50, 32000},
        {6, 10, 120, 44100, 3.5f}, {7, 10, 120, 48000, 3.5f}, {6, 128, 90, 96000, -3.9f}, {7, 128, 127, 32000, -3.9f},
    };
    // A loud saw with a fixed noise on top, so the saturation and every pole are exercised.
    std::vector<float> input(8192);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < input.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float saw = 2.0f * std::fmod(static_cast<float>(i) * 110.0f / 44100.0f, 1.0f) - 1.0f;
        input[i] = 1.5f * saw + 0.25f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
    }
    for (const Case& k : cases) {
        V2::RateInfo info;
        info.prepare(k.rate);
        V2::Filter filter;
        filter.info = &info;
        std::vector<float> ours = input;
        ReferenceLadder reference;
        float worst = 0.0f, peak = 0.0f;
        // A sweep sets new coefficients before every block, as a modulated cutoff does.
        for (std::size_t at = 0; at < ours.size(); at += 256) {
            filter.set(k.mode, std::clamp(k.cutoff + k.sweep * static_cast<float>(at / 256), 0.0f, 128.0f),
                       k.resonance);
            filter.render(ours.data() + at, 256);
            for (std::size_t i = at; i < at + 256; ++i) {
                const float expected = reference.frame(input[i], filter, k.mode == 7);
                worst = std::max(worst, std::fabs(ours[i] - expected));
                peak = std::max(peak, std::fabs(expected));
            }
        }
        // Measured: about 1e-6 of the peak, up to 1.6e-4 where full resonance at the top cutoff
        // rings and rounding differences grow.
        EXPECT_LE(worst, 5e-4f * std::max(peak, 1.0f)) << "mode " << k.mode << " cutoff " << k.cutoff << " resonance "
                                                       << k.resonance << " rate " << k.rate << " sweep " << k.sweep;
        EXPECT_GT(peak, 0.0f);
    }
}

TEST(SynthFilter, ALadderThatBlowsUpReportsSilencesTheRestOfItsBlockAndRecovers) {
    V2::RateInfo info;
    info.prepare(44100);
    V2::Filter filter;
    filter.info = &info;
    filter.set(6, 80, 64);
    V2::drainNanReports(nullptr);
    std::vector<float> block(256, 0.25f);
    block[100] = std::numeric_limits<float>::infinity();
    filter.render(block.data(), 256);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(std::isfinite(block[static_cast<std::size_t>(i)])) << i;
    for (int i = 100; i < 256; ++i) EXPECT_EQ(block[static_cast<std::size_t>(i)], 0.0f) << i;
    EXPECT_EQ(V2::drainNanReports(nullptr), 1);
    std::vector<float> next(256, 0.25f);
    filter.render(next.data(), 256);
    for (float v : next) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(std::fabs(next.back()), 0.0f);
}

TEST(SynthVoiceDc, TheBlockerFollowsItsRecursionOverBlocksOfEveryLength) {
    for (const int rate : {32000, 44100, 96000}) {
        V2::RateInfo info;
        info.prepare(rate);
        float buffer[2][V2::kMaxFrames];
        auto voice = std::make_unique<V2::SynthVoice>();
        voice->prepare(&info, {buffer[0], buffer[1], nullptr, nullptr}, 1, 2);
        // A loud offset square with noise: the offset must go, the edges must stay.
        std::vector<float> input(6000);
        std::uint32_t seed = 7;
        for (std::size_t i = 0; i < input.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            input[i] = ((i / 50) % 2 ? 1.5f : -0.5f) + 0.1f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
        }
        std::vector<float> ours = input;
        std::size_t at = 0;
        for (const int n : {1, 3, 4, 5, 256, 7, 1000, 4724}) {
            voice->blockDc(ours.data() + at, n);
            at += static_cast<std::size_t>(n);
        }
        ASSERT_EQ(at, input.size());
        const float c = info.dcCoefficient;
        float y = 0.0f, previous = 0.0f, worst = 0.0f;
        for (std::size_t i = 0; i < input.size(); ++i) {
            y = c * y + (input[i] - previous);
            previous = input[i];
            worst = std::max(worst, std::fabs(ours[i] - y));
        }
        // Regrouped sums round differently: measured up to 3.4e-6 against a peak near 2.
        EXPECT_LE(worst, 1e-5f) << rate;
        float mean = 0.0f;
        for (std::size_t i = input.size() - 2000; i < input.size(); ++i) mean += ours[i] / 2000.0f;
        EXPECT_NEAR(mean, 0.0f, 0.02f) << rate;
    }
}

TEST(SynthOscillator, SawAndPulseGiveTheSameSamplesEightFramesAtATimeAsFrameByFrame) {
    if (!V2::Oscillator::wideSupported()) GTEST_SKIP() << "no eight-frame form on this processor";
    struct Case {
        bool ring;
        float width;  // 0..128
        float note;   // key plus transpose
        int rate;
        std::uint32_t phase;
    };
    // Widths at and next to both ends, keys from sub-audio to where a period spans two frames,
    // phases just before a wrap, and block lengths that leave a tail of single frames.
    const Case cases[] = {
        {false, 64, 60, 44100, 0},           {false, 0, 69, 48000, 0xFFFFFFF0u}, {true, 128, 127, 32000, 123},
        {false, 1, 140, 32000, 0x7FFFFFFFu}, {true, 127, -40, 96000, 5},         {false, 32, 100, 96000, 0x80000000u},
    };
    for (const V2::OscMode mode : {V2::OscMode::sawTriangle, V2::OscMode::pulse}) {
        for (const Case& k : cases) {
            V2::RateInfo info;
            info.prepare(k.rate);
            V2::Oscillator osc;
            osc.info = &info;
            osc.mode = mode;
            osc.ring = k.ring;
            osc.gain = 0.75f;
            osc.note = k.note;
            osc.width = V2::toPhase(static_cast<double>(V2::toInt(k.width / 128.0f * 2147483648.0)) * 2.0);
            osc.retune();
            osc.phase = k.phase;
            V2::Oscillator wide = osc;
            // Ring modulation multiplies what the oscillators before it left: a fixed ramp.
            std::vector<float> plain(4096), vector(4096);
            for (std::size_t i = 0; i < plain.size(); ++i)
                plain[i] = vector[i] = 0.5f - static_cast<float>(i % 97) / 97.0f;
            std::size_t at = 0;
            for (const int n : {1, 7, 8, 9, 256, 13, 3802}) {
                osc.render(plain.data() + at, {}, n, false);
                wide.render(vector.data() + at, {}, n, true);
                at += static_cast<std::size_t>(n);
            }
            ASSERT_EQ(at, plain.size());
            EXPECT_EQ(osc.phase, wide.phase);
            int differing = 0;
            for (std::size_t i = 0; i < plain.size(); ++i) differing += plain[i] != vector[i];
            EXPECT_EQ(differing, 0) << "mode " << static_cast<int>(mode) << " ring " << k.ring << " width " << k.width
                                    << " note " << k.note << " rate " << k.rate;
        }
    }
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

TEST(SynthParameters, AVoiceSetAgainFollowsEveryChangeOfValueKeyAndRate) {
    V2::RateInfo rate44, rate96;
    rate44.prepare(44100);
    rate96.prepare(96000);
    float buffer[2][V2::kMaxFrames];
    const V2::VoiceBuffers buffers{buffer[0], buffer[1], nullptr, nullptr};
    auto voice = std::make_unique<V2::SynthVoice>();
    voice->prepare(&rate44, buffers, 1, 2);
    float p[V2::kVoiceParameters];
    for (int i = 0; i < V2::kVoiceParameters; ++i) p[i] = 64.0f;
    p[2] = 1;    // osc 1 saw
    p[20] = 1;   // low-pass
    p[21] = 60;  // cutoff
    voice->noteOn(60, 100);
    voice->set(p);
    const std::uint32_t increment = voice->osc[0].increment;
    const float frequency = voice->filter[0].frequency;
    voice->set(p);
    EXPECT_EQ(voice->osc[0].increment, increment);
    p[21] = 80;
    voice->set(p);
    EXPECT_GT(voice->filter[0].frequency, frequency) << "a changed value";
    voice->key = 72;
    voice->set(p);
    EXPECT_NEAR(static_cast<double>(voice->osc[0].increment) / increment, 2.0, 1e-4) << "a changed key";
    voice->prepare(&rate96, buffers, 1, 2);
    voice->key = 72;
    voice->set(p);
    EXPECT_NEAR(static_cast<double>(voice->osc[0].increment) / increment, 2.0 * 44100.0 / 96000.0, 1e-4)
        << "a new rate";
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
