// The sample-mixing kernels: every variant this processor runs equals the plain one, and the
// plain one a double-precision Catmull-Rom; the edge values of 16-bit sources; the scale of
// integer-range sources.
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleData.h"
#include "engine/instruments/SampleRun.h"
#include "engine/sound/MixKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace TQ {
namespace {

constexpr int kFrames = 1000;

// A random float source (full scale 0.5) or a random compact one, mono or stereo.
void fill(SampleData& audio, bool compact, int channels, std::mt19937& random, int frames = kFrames) {
    audio.clear();
    audio.channels = channels;
    audio.frames = frames;
    audio.bits = 16;
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::uniform_int_distribution<int> word(0, 65535);
    StereoBuffer& b = audio.buffer;
    b.channels = channels;
    b.capacity = static_cast<std::uint32_t>(frames) + 6;
    for (int c = 0; c < channels; ++c) {
        if (compact) {
            b.compact[c] = StereoBuffer::newCompact(b.capacity);
            for (std::uint32_t i = 0; i < b.capacity; ++i) b.compact[c][i] = static_cast<std::uint16_t>(word(random));
        } else {
            b.channel[c] = StereoBuffer::newFloats(b.capacity);
            for (std::uint32_t i = 0; i < b.capacity; ++i) b.channel[c][i] = value(random);
        }
    }
    b.scale = compact ? 0.0f : 1.0f / 65536.0f;
}

double raw(const SampleData& audio, int c, int i) {
    if (audio.buffer.channel[c]) return audio.buffer.channel[c][i];
    return audio.buffer.compact[c][i] / 32768.0 - 1.0;
}

double catmullRom(const SampleData& audio, int c, SamplePosition p) {
    const double y0 = raw(audio, c, p.frame - 1), y1 = raw(audio, c, p.frame), y2 = raw(audio, c, p.frame + 1),
                 y3 = raw(audio, c, p.frame + 2);
    const double t = p.fraction;
    return y1 + 0.5 * t * (y2 - y0) + t * t * (y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3) +
           t * t * t * (-0.5 * y0 + 1.5 * y1 - 1.5 * y2 + 0.5 * y3);
}

double linear(const SampleData& audio, int c, SamplePosition p) {
    return (1.0 - p.fraction) * raw(audio, c, p.frame) + p.fraction * raw(audio, c, p.frame + 1);
}

std::vector<SamplePosition> positions(std::mt19937& random, int count, int frames = kFrames) {
    std::uniform_int_distribution<int> frame(0, frames - 1);
    std::uniform_real_distribution<float> fraction(0.0f, 1.0f);
    std::vector<SamplePosition> p(static_cast<std::size_t>(count) + 4);
    for (int i = 0; i < count; ++i) p[static_cast<std::size_t>(i)] = {frame(random), fraction(random)};
    return p;
}

TEST(MixKernels, EveryKernelEqualsThePlainOneAndThatOneTheDoubleInterpolation) {
    int count = 0;
    const MixKernelInfo* kernels = mixKernels(count);
    std::mt19937 random(7);
    int checked = 0;
    for (const bool compact : {false, true}) {
        for (const int channels : {1, 2}) {
            SampleData audio;
            fill(audio, compact, channels, random);
            // A count that is no multiple of 16 also runs the one-at-a-time tail.
            const int n = 203;
            const auto p = positions(random, n);
            const double tolerance = compact ? std::ldexp(1.0, -15) : 1e-6;
            for (const int mode : {1, 0}) {
                std::vector<float> plain[2] = {std::vector<float>(n), std::vector<float>(n)};
                float* plainOut[2] = {plain[0].data(), plain[1].data()};
                const MixKernelInfo& reference = kernels[mode == 1 ? 0 : 1];
                ASSERT_EQ(reference.mode, mode);
                reference.kernel(plainOut, audio, p.data(), n);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i) {
                        const SamplePosition at = p[static_cast<std::size_t>(i)];
                        const double exact = mode == 1 ? catmullRom(audio, c, at) : linear(audio, c, at);
                        ASSERT_NEAR(plain[c][static_cast<std::size_t>(i)], exact, tolerance)
                            << reference.name << " channel " << c << " position " << i;
                    }
                for (int k = 0; k < count; ++k) {
                    const MixKernelInfo& kernel = kernels[k];
                    if (kernel.mode != mode || !kernel.supported()) continue;
                    std::vector<float> out[2] = {std::vector<float>(n), std::vector<float>(n)};
                    float* o[2] = {out[0].data(), out[1].data()};
                    kernel.kernel(o, audio, p.data(), n);
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < n; ++i)
                            ASSERT_NEAR(out[c][static_cast<std::size_t>(i)], plain[c][static_cast<std::size_t>(i)],
                                        tolerance)
                                << kernel.name << (compact ? " compact" : " float") << " channel " << c;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GE(checked, 8);
}

// A run kernel works its positions out from the first and the stride: it writes what its list
// kernel writes for the same positions, forward and backward, over lengths that leave a tail.
TEST(MixKernels, EveryRunKernelEqualsItsListKernelOverTheSamePositions) {
    int count = 0;
    const MixKernelInfo* kernels = mixKernels(count);
    std::mt19937 random(11);
    int checked = 0;
    struct Run {
        std::int64_t first, stride;
        int n;
    };
    // 32.32 fixed point: frames in the upper half.
    const Run runs[] = {
        {(std::int64_t{3} << 32) + 0x12345678, (std::int64_t{1} << 32) + 0x9abcdef0, 203},   // a step over one
        {(std::int64_t{10} << 32) + 0x7fffffff, 0x0a3d70a4, 250},                             // a step under one
        {(std::int64_t{900} << 32) + 0x00000200, -((std::int64_t{2} << 32) + 0x55555555), 31},  // backward
        {(std::int64_t{kFrames - 40} << 32), (std::int64_t{3} << 30) + 17, 51},  // to the source's last frame
    };
    for (const bool compact : {false, true}) {
        for (const int channels : {1, 2}) {
            SampleData audio;
            fill(audio, compact, channels, random);
            const double tolerance = compact ? std::ldexp(1.0, -15) : 1e-6;
            for (const Run& run : runs) {
                std::vector<SamplePosition> p(static_cast<std::size_t>(run.n) + 4);
                for (int i = 0; i < run.n; ++i) p[static_cast<std::size_t>(i)] = samplePositionAt(run.first + i * run.stride);
                for (int k = 0; k < count; ++k) {
                    const MixKernelInfo& kernel = kernels[k];
                    if (!kernel.run || !kernel.supported()) continue;
                    std::vector<float> listed[2] = {std::vector<float>(run.n), std::vector<float>(run.n)};
                    std::vector<float> ran[2] = {std::vector<float>(run.n), std::vector<float>(run.n)};
                    float* l[2] = {listed[0].data(), listed[1].data()};
                    float* r[2] = {ran[0].data(), ran[1].data()};
                    kernel.kernel(l, audio, p.data(), run.n);
                    kernel.run(r, audio, run.first, run.stride, run.n);
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < run.n; ++i)
                            ASSERT_NEAR(ran[c][static_cast<std::size_t>(i)], listed[c][static_cast<std::size_t>(i)], tolerance)
                                << kernel.name << (compact ? " compact" : " float") << " channel " << c << " frame " << i
                                << " stride " << run.stride;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GE(checked, 12) << "the plain run kernel runs everywhere";
}

// The adding kernels put into each target channel what the plain writing kernel writes for its
// source channel, times the channel's gain (one, or one a frame), on top of what the channel held: over listed positions
// and runs (slow and fast steps, backward, at both ends of the source where a window of values
// would leave it), mono and stereo, float (full scale or integer range) and compact, into both
// channels or one. The plain and AVX2 ones add exactly that (the AVX2 kernel changes no sound);
// the others within float rounding.
TEST(MixKernels, EveryAddingKernelAddsTheWritingKernelsFramesTimesTheGains) {
    int count = 0;
    const MixKernelInfo* kernels = mixKernels(count);
    std::mt19937 random(31);
    struct Positions {
        const char* name;
        std::int64_t first, stride;  // a run; stride 0 with first -1: random listed positions
        int n;
    };
    constexpr std::int64_t kOne = std::int64_t{1} << 32;
    const Positions cases[] = {
        {"listed", -1, 0, 203},
        {"run, step under one", 10 * kOne + 0x7fffffff, 0x0a3d70a4, 250},
        // Eight positions within eight frames, the most one tap's eight values serve, and one
        // step more.
        {"run, one frame a step", 5 * kOne + 0x7fffffff, kOne, 200},
        {"run, just over one frame a step", 5 * kOne + 0x7fffffff, kOne + 1, 200},
        {"run, step over one", 3 * kOne + 0x12345678, kOne + 0x9abcdef0, 203},
        {"run, fast step", 2 * kOne, 2 * kOne + 0x40000000, 300},
        // Sixteen positions over 28 frames, the most one window serves without a check, and one
        // step more.
        {"run, widest unchecked step", 3 * kOne + 0xffffff00, (28 * kOne) / 15, 200},
        {"run, just past the widest unchecked step", 3 * kOne + 0xffffff00, (28 * kOne) / 15 + 1, 200},
        {"run, standing", 40 * kOne + 0x80000000, 0, 40},
        {"run, backward", 900 * kOne + 0x200, -(2 * kOne + 0x55555555), 31},
        {"run, backward to the first frame", 40 * kOne + 0x1000, -(kOne / 3), 117},
        {"run from the first frame", 0, kOne / 5, 64},
        {"run to the last frame", (kFrames - 40) * kOne, kOne * 3 / 4 + 17, 51},
        {"run over a short source", kOne / 2, kOne / 3 + 5, 40},
    };
    // A long source and short ones around the 32-value window: one too short for any window, one
    // whose window starts at the first frame's y0, one whose windows slide back to end inside it.
    constexpr int kShort = 16;
    struct Target {
        const char* name;
        bool left, right;
        bool ramped;  // a gain for every frame
    };
    const Target targets[] = {{"both", true, true, false},         {"left", true, false, false},
                              {"right", false, true, false},       {"both, ramped", true, true, true},
                              {"left, ramped", true, false, true}, {"right, ramped", false, true, true}};
    const float gains[2] = {0.703125f, 0.3125f};
    int checked = 0;
    // Float sources at full scale and in integer range (scaled by 2^-16), and compact ones.
    for (const int kind : {0, 1, 2}) {
        const bool compact = kind == 2;
        for (const int channels : {1, 2}) {
            for (const int frames : {kFrames, kShort, 25, 34}) {
                SampleData audio;
                fill(audio, compact, channels, random, frames);
                if (kind == 1) audio.buffer.scale = 0.0f;
                const double tolerance = compact ? std::ldexp(1.0, -15) : 1e-6;
                for (const Positions& at : cases) {
                    const bool run = at.first >= 0;
                    // Only positions whose taps lie inside the source.
                    if (run && std::max(at.first, at.first + (at.n - 1) * at.stride) >> 32 > frames - 3) continue;
                    std::vector<SamplePosition> p =
                        run ? std::vector<SamplePosition>(at.n + 4) : positions(random, at.n, frames - 2);
                    if (run)
                        for (int i = 0; i < at.n; ++i)
                            p[static_cast<std::size_t>(i)] = samplePositionAt(at.first + i * at.stride);
                    for (int k = 0; k < count; ++k) {
                        const MixKernelInfo& kernel = kernels[k];
                        if (!kernel.supported() || !(run ? kernel.addRun != nullptr : kernel.add != nullptr)) continue;
                        const MixKernelInfo& plain = kernels[kernel.mode == 1 ? 0 : 1];
                        const bool exact =
                            &kernel == &plain || std::string(kernel.name).find("AVX2") != std::string::npos;
                        std::vector<float> written[2] = {std::vector<float>(at.n), std::vector<float>(at.n)};
                        float* w[2] = {written[0].data(), written[1].data()};
                        plain.kernel(w, audio, p.data(), at.n);
                        for (const Target& t : targets) {
                            std::vector<float> out[2], held[2], ramp[2];
                            SampleMixTarget target;
                            for (int c = 0; c < 2; ++c) {
                                std::uniform_real_distribution<float> value(-1.0f, 1.0f);
                                held[c].resize(static_cast<std::size_t>(at.n));
                                for (float& v : held[c]) v = value(random);
                                out[c] = held[c];
                                target.gain[c] = gains[c];
                                ramp[c].resize(static_cast<std::size_t>(at.n));
                                for (float& v : ramp[c]) v = value(random);
                            }
                            if (t.left) target.channel[0] = out[0].data();
                            if (t.right) target.channel[1] = out[1].data();
                            for (int c = 0; c < 2; ++c)
                                if (t.ramped && target.channel[c]) target.ramp[c] = ramp[c].data();
                            if (run) kernel.addRun(target, audio, at.first, at.stride, at.n);
                            else kernel.add(target, audio, p.data(), at.n);
                            for (int c = 0; c < 2; ++c) {
                                const bool present = c == 0 ? t.left : t.right;
                                const std::vector<float>& source = written[channels > 1 ? c : 0];
                                for (int i = 0; i < at.n; ++i) {
                                    const auto x = static_cast<std::size_t>(i);
                                    const float gain = t.ramped ? ramp[c][x] : gains[c];
                                    const float expected = present ? held[c][x] + source[x] * gain : held[c][x];
                                    // The plain and AVX2 forms add with the same operations.
                                    ASSERT_NEAR(out[c][x], expected, exact ? 0.0 : tolerance)
                                        << kernel.name << ", " << at.name << ", " << t.name
                                        << (compact     ? ", compact"
                                            : kind == 1 ? ", integer-range float"
                                                        : ", float")
                                        << ", " << channels << " channels: channel " << c << " frame " << i;
                                }
                            }
                        }
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GE(checked, 4 * 12) << "the plain adding kernels run everywhere";
}

// The adding kernels tell whether any product they added is heard (at or above kAudibleFloor):
// one spike in a silent source, met on a whole frame (so its product is exactly the gain) early in
// a run, in its last frames, or at a fast step, against gains at the floor and just under it,
// a channel that is not there, and per-frame gains that pass over the spike or meet it.
TEST(MixKernels, EveryAddingKernelTellsWhetherAnyProductIsHeard) {
    int count = 0;
    const MixKernelInfo* kernels = mixKernels(count);
    constexpr std::int64_t kOne = std::int64_t{1} << 32;
    const float under = std::nextafter(kAudibleFloor, 0.0f);
    struct Case {
        const char* name;
        int spikeChannel;  // -1: a silent source
        int steps;         // the spike is met at this step of the run
        int frames;        // the run's length
        int stride;        // whole frames a step
        bool left, right;  // the target's channels
        float gain;
        int rampOpenAt;  // >= 0: per-frame gains, zero but at this frame
        bool heard;
    };
    const Case cases[] = {
        {"a silent source", -1, 3, 40, 1, true, true, 1.0f, -1, false},
        {"a spike early in the run", 0, 3, 40, 1, true, true, 1.0f, -1, true},
        {"a spike in the run's last frames", 0, 36, 37, 1, true, true, 1.0f, -1, true},
        {"a spike at a fast step", 0, 5, 30, 3, true, true, 1.0f, -1, true},
        {"a product at the floor", 0, 3, 40, 1, false, true, kAudibleFloor, -1, true},
        {"a product just under the floor", 0, 3, 40, 1, true, true, under, -1, false},
        {"a product under the floor in the last frames", 0, 36, 37, 1, true, false, under, -1, false},
        {"the spike's channel not there (stereo)", 1, 3, 40, 1, true, false, 1.0f, -1, false},
        {"the spike's channel there (stereo)", 1, 36, 37, 1, false, true, 1.0f, -1, true},
        {"gains open where the spike is", 0, 12, 40, 1, true, true, 1.0f, 12, true},
        {"gains open elsewhere", 0, 12, 40, 1, true, true, 1.0f, 13, false},
    };
    int checked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleData audio;
        std::mt19937 random(5);
        fill(audio, false, c.spikeChannel == 1 ? 2 : 1, random, 200);
        for (int ch = 0; ch < audio.buffer.channels; ++ch)
            std::fill_n(audio.buffer.channel[ch], audio.buffer.capacity, 0.0f);
        constexpr int kFirstFrame = 20;
        if (c.spikeChannel >= 0) audio.buffer.channel[c.spikeChannel][kFirstFrame + c.steps * c.stride] = 1.0f;
        const std::int64_t first = kFirstFrame * kOne, stride = c.stride * kOne;
        std::vector<SamplePosition> p(static_cast<std::size_t>(c.frames) + 4);
        for (int i = 0; i < c.frames; ++i) p[static_cast<std::size_t>(i)] = samplePositionAt(first + i * stride);
        for (int k = 0; k < count; ++k) {
            const MixKernelInfo& kernel = kernels[k];
            if (!kernel.supported() || kernel.mode != 1) continue;
            for (const bool run : {false, true}) {
                if (!(run ? kernel.addRun != nullptr : kernel.add != nullptr)) continue;
                std::vector<float> out[2] = {std::vector<float>(static_cast<std::size_t>(c.frames)),
                                             std::vector<float>(static_cast<std::size_t>(c.frames))};
                std::vector<float> ramp(static_cast<std::size_t>(c.frames), 0.0f);
                if (c.rampOpenAt >= 0) ramp[static_cast<std::size_t>(c.rampOpenAt)] = c.gain;
                SampleMixTarget target;
                for (int ch = 0; ch < 2; ++ch) {
                    if (!(ch == 0 ? c.left : c.right)) continue;
                    target.channel[ch] = out[ch].data();
                    target.gain[ch] = c.gain;
                    if (c.rampOpenAt >= 0) target.ramp[ch] = ramp.data();
                }
                const bool heard = run ? kernel.addRun(target, audio, first, stride, c.frames)
                                       : kernel.add(target, audio, p.data(), c.frames);
                EXPECT_EQ(heard, c.heard) << kernel.name << (run ? ", run" : ", listed");
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 2 * 11) << "the plain adding kernels run everywhere";
}

// The plain run kernel, counting the frames it mixes.
SampleRunKernel plainRun = nullptr;
int runFrames = 0;
void countingPlainRun(float* const* outputs, const SampleData& audio, std::int64_t first, std::int64_t stride, int count) {
    runFrames += count;
    plainRun(outputs, audio, first, stride, count);
}

// A render hands its runs to the run kernel and lists the rest: through looped voices, with runs
// shorter and longer than the shortest one handed over, it writes what the list kernel alone
// writes, and leaves the voice where listing does. Runs on every processor, not only where the
// engine itself installs a run kernel.
TEST(MixKernels, RenderWithTheRunKernelEqualsRenderingWithTheListKernelAlone) {
    int count = 0;
    const MixKernelInfo* kernels = mixKernels(count);
    ASSERT_TRUE(kernels[0].run) << "the plain cubic kernel has a run kernel";
    plainRun = kernels[0].run;
    static SampleKernels listedOnly, withRuns;
    listedOnly = {kernels[0].kernel, nullptr};
    withRuns = {kernels[0].kernel, countingPlainRun};
    struct Case {
        const char* name;
        int loopType, begin, end;
        SamplePosition start, step;
        std::uint8_t direction;
        bool runs;  // whether any run reaches the run kernel
    };
    const Case cases[] = {
        {"forward, long loop", 1, 100, 700, {20, 0.25f}, {1, 0.37f}, 0, true},
        {"forward, short loop", 1, 300, 312, {301, 0.5f}, {1, 0.37f}, 0, false},
        {"ping-pong, long loop", 2, 100, 700, {650, 0.75f}, {0, 0.61f}, 0, true},
        // Sixteen steps span the loop: runs reach up to its ends.
        {"ping-pong, short loop", 2, 300, 310, {305, 0.0f}, {0, 0.61f}, 1, true},
        {"ping-pong, loop shorter than a run", 2, 300, 307, {305, 0.0f}, {0, 0.61f}, 1, false},
        {"reverse, long loop", 3, 100, 700, {690, 0.125f}, {2, 0.09f}, 1, true},
        {"reverse, short loop", 3, 300, 315, {310, 0.5f}, {1, 0.37f}, 1, false},
    };
    constexpr int kBlock = 256, kBlocks = 12;
    std::mt19937 random(23);
    for (const int channels : {1, 2}) {
        DUVorudSample sample;
        fill(sample.audio, false, channels, random);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (channels == 2 ? ", stereo" : ", mono"));
            sample.loop.set(c.loopType, c.begin, c.end);
            std::vector<float> out[2][2];
            SampleVoice ended[2];
            for (const int installed : {0, 1}) {
                setSampleKernels(installed ? &withRuns : &listedOnly);
                runFrames = 0;
                std::vector<SamplePosition> list(kBlock + SampleVoice::kLookAhead);
                SampleVoice voice;
                voice.positions = list.data();
                voice.capacity = static_cast<int>(list.size());
                voice.position = c.start;
                voice.step = c.step;
                voice.direction = c.direction;
                voice.loopStage = 3;
                for (std::vector<float>& o : out[installed]) o.assign(kBlock * kBlocks, 0.0f);
                for (int b = 0; b < kBlocks; ++b) {
                    float* o[2] = {out[installed][0].data() + b * kBlock, out[installed][1].data() + b * kBlock};
                    ASSERT_EQ(sample.render(voice, o, kBlock), kBlock) << "block " << b;
                }
                ended[installed] = voice;
                if (installed) {
                    EXPECT_EQ(runFrames > 0, c.runs) << runFrames << " frames mixed as runs";
                }
            }
            for (int ch = 0; ch < channels; ++ch) {
                for (std::size_t i = 0; i < out[0][ch].size(); ++i)
                    ASSERT_EQ(out[1][ch][i], out[0][ch][i]) << "channel " << ch << " frame " << i;
            }
            EXPECT_EQ(ended[1].position.frame, ended[0].position.frame);
            EXPECT_EQ(ended[1].position.fraction, ended[0].position.fraction);
            EXPECT_EQ(ended[1].direction, ended[0].direction);
        }
    }
    setSampleKernels(nullptr);
}

// A forward loop's end is crossed in the render's fixed point: every position played, across
// many wraps and block edges, is where stepping one step at a time puts it (a step at or past the
// end goes back by the loop's length once), the crossing position itself included.
TEST(MixKernels, ForwardLoopsPlayEveryPositionTheLoopRuleGives) {
    int count = 0;
    const MixKernelInfo* kernels = mixKernels(count);
    static SampleKernels listedOnly;
    listedOnly = {kernels[0].kernel, nullptr};
    setSampleKernels(&listedOnly);  // every played position stays listed
    struct Case {
        const char* name;
        int begin, end;
        SamplePosition start, step;
    };
    const Case cases[] = {
        {"long loop, slow step", 100, 700, {20, 0.25f}, {0, 0.871f}},
        {"long loop, fast step", 100, 700, {650, 0.5f}, {3, 0.61f}},
        {"loop of three frames, step just shorter", 300, 303, {301, 0.0f}, {2, 0.7f}},
        {"step of the loop's length", 300, 302, {300, 0.25f}, {2, 0.0f}},
        {"loop ending at the sound's end", 900, kFrames, {950, 0.125f}, {1, 0.37f}},
    };
    constexpr int kBlock = 256, kBlocks = 24;
    constexpr std::int64_t kOne = std::int64_t{1} << 32;
    std::mt19937 random(5);
    DUVorudSample sample;
    fill(sample.audio, false, 1, random);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sample.loop.set(1, c.begin, c.end);
        std::vector<SamplePosition> list(kBlock + SampleVoice::kLookAhead);
        std::vector<float> out(kBlock);
        SampleVoice voice;
        voice.positions = list.data();
        voice.capacity = static_cast<int>(list.size());
        voice.position = c.start;
        voice.step = c.step;
        voice.loopStage = 3;
        const auto fixed = [&](SamplePosition p) {
            return p.frame * kOne + static_cast<std::int64_t>(static_cast<double>(p.fraction) * 4294967296.0);
        };
        std::int64_t at = fixed(c.start);
        const std::int64_t stride = fixed(c.step), end = c.end * kOne, span = (c.end - c.begin) * kOne;
        int wraps = 0;
        for (int b = 0; b < kBlocks; ++b) {
            float* o[2] = {out.data(), nullptr};
            ASSERT_EQ(sample.render(voice, o, kBlock), kBlock) << "block " << b;
            for (int k = 0; k < kBlock; ++k) {
                const double expected = static_cast<double>(at) / static_cast<double>(kOne);
                const SamplePosition& p = list[static_cast<std::size_t>(k)];
                const double played = static_cast<double>(p.frame) + static_cast<double>(p.fraction);
                // Each step may lose what the listed fraction's 23 bits or a float sum cannot hold.
                const double steps = b * kBlock + k + 1;
                ASSERT_NEAR(played, expected, 1.2e-7 * steps) << "block " << b << ", frame " << k;
                at += stride;
                if (at >= end) at -= span, ++wraps;
            }
        }
        EXPECT_GT(wraps, 2) << "the loop's end was never crossed";
    }
    setSampleKernels(nullptr);
}

TEST(MixKernels, EdgeValuesOfCompactSourcesAndTheEndsOfASegment) {
    SampleData audio;
    audio.channels = 1;
    audio.frames = 8;
    audio.buffer.channels = 1;
    audio.buffer.capacity = 14;
    audio.buffer.compact[0] = StereoBuffer::newCompact(14);
    for (int i = 0; i < 14; ++i) audio.buffer.compact[0][i] = i < 4 ? 32768 : 0;
    int count = 0;
    const MixKernelInfo* kernels = mixKernels(count);
    for (int k = 0; k < count; ++k) {
        if (!kernels[k].supported()) continue;
        std::vector<SamplePosition> p = {{1, 0.0f}, {5, 0.0f}, {2, 1.0f}};
        p.resize(20);
        float out[20] = {};
        float* o[2] = {out, nullptr};
        kernels[k].kernel(o, audio, p.data(), 3);
        EXPECT_NEAR(out[0], 0.0f, 1e-6f) << kernels[k].name << ": 32768 is 0";
        EXPECT_NEAR(out[1], -1.0f, 1e-6f) << kernels[k].name << ": 0 is -1";
        EXPECT_NEAR(out[2], 0.0f, 1e-6f) << kernels[k].name << ": t = 1 gives the next value";
    }
}

TEST(MixKernels, IntegerRangeSourcesAreBroughtToHalfScaleByTheirBits) {
    for (const auto& [bits, factor] : std::vector<std::pair<int, float>>{{8, 1.0f / 256}, {16, 1.0f / 65536}, {0, 1.0f / 65536}}) {
        SampleData audio;
        audio.channels = 1;
        audio.frames = 4;
        audio.bits = bits;
        audio.buffer.channels = 1;
        audio.buffer.capacity = 10;
        audio.buffer.channel[0] = StereoBuffer::newFloats(10);
        for (int i = 0; i < 10; ++i) audio.buffer.channel[0][i] = 100.0f;
        audio.buffer.scale = 0.0f;
        EXPECT_EQ(sourceScale(audio), factor) << bits;
        std::vector<SamplePosition> p = {{1, 0.25f}};
        p.resize(8);
        float out[4] = {};
        float* o[2] = {out, nullptr};
        bestMixKernel(1)(o, audio, p.data(), 1);
        EXPECT_FLOAT_EQ(out[0], 100.0f * factor) << bits;
    }
}

}  // namespace
}  // namespace TQ
