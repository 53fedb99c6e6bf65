// Send buses and reverbs: line lengths at the common rates, the send's level glide and channel
// spread, the presets that pass the bus dry, width, freeze, and the network's index wrap.
#include "engine/sound/Buffer.h"
#include "engine/sound/SendBus.h"
#include "engine/sound/SendEffect.h"
#include "engine/sound/reverb/ReverbUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace TQ {
namespace {

std::vector<int> combLengths(const Freeverb& f, int from) {
    std::vector<int> v;
    for (int i = 0; i < Freeverb::kCombs; ++i) v.push_back(f.combs[from + i].length);
    return v;
}

TEST(Reverbs, FreeverbLinesFollowTheRate) {
    auto f = std::make_unique<Freeverb>();
    EXPECT_EQ(combLengths(*f, 0), (std::vector<int>{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617}));
    EXPECT_EQ(combLengths(*f, 8), (std::vector<int>{1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f->allPasses[i].length, Freeverb::kAllPassTuning[i]);
        EXPECT_EQ(f->allPasses[4 + i].length, Freeverb::kAllPassTuning[i] + 23);
    }
    f->setSampleRate(48000.0);
    EXPECT_EQ(combLengths(*f, 0), (std::vector<int>{1214, 1293, 1389, 1475, 1547, 1622, 1694, 1760}));
    // The same rate again clears nothing.
    f->combs[0].line.data[3] = 1.0f;
    f->setSampleRate(48000.0);
    EXPECT_EQ(f->combs[0].line.data[3], 1.0f);
    // A rate whose combs would not fit keeps their lengths but clears them; the all-passes fit.
    f->setSampleRate(700000.0);
    EXPECT_EQ(f->combs[0].length, 1214);
    EXPECT_EQ(f->combs[0].line.data[3], 0.0f);
    EXPECT_EQ(f->allPasses[0].length, 556 * 700000 / 44100);
    f->setSampleRate(0.0);
    EXPECT_EQ(f->sampleRate, 700000.0f);
}

TEST(Reverbs, RatesPastAnyDeviceKeepEveryLineWithinItsBuffer) {
    const double huge[] = {std::numeric_limits<double>::infinity(), 1e300, 1e30, 9.3e18, 1e10, 3.3e6,
                           std::numeric_limits<float>::max()};
    for (const double rate : huge) {
        SCOPED_TRACE(rate);
        auto unit = std::make_unique<ReverbUnit>();
        unit->applyPreset(3);  // the comb/all-pass reverb
        unit->setSampleRate(48000.0f);
        const Freeverb& f = unit->freeverb;
        const std::vector<int> combs = combLengths(f, 0);
        unit->freeverb.setSampleRate(rate);
        // The unit's rate is a float: infinity stays, the finite ones stop at the largest float.
        constexpr double kLargestFloat = std::numeric_limits<float>::max();
        unit->setSampleRate(std::isinf(rate) ? std::numeric_limits<float>::infinity()
                                             : static_cast<float>(std::min(rate, kLargestFloat)));
        // Every comb would need far more than its line holds: each keeps its length.
        EXPECT_EQ(combLengths(f, 0), combs);
        for (const auto& comb : f.combs) EXPECT_TRUE(comb.length >= 1 && comb.length <= Freeverb::kMaxLength);
        for (const auto& pass : f.allPasses) EXPECT_TRUE(pass.length >= 1 && pass.length <= Freeverb::kMaxLength);
        EXPECT_GE(unit->fdn.fs, 1.0f);
        EXPECT_LE(unit->fdn.fs, 192000.0f);
        std::vector<float> left(512), right(512);
        left[0] = right[0] = 1.0f;
        unit->process(left.data(), right.data(), 512);
        for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    }
    // Not a number is no rate at all.
    auto f = std::make_unique<Freeverb>();
    f->setSampleRate(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(f->sampleRate, 44100.0f);
    EXPECT_EQ(f->combs[0].length, 1116);
}

TEST(Reverbs, TheSendsRateIsAPositiveWholeNumberForAnyRateStored) {
    const std::int32_t before = currentSampleRate();
    const float rates[] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(), 3e9f,
                           2147480000.0f};
    for (const float rate : rates) {
        SCOPED_TRACE(rate);
        setSendBusesSampleRate(rate, nullptr, 0);
        EXPECT_GT(currentSampleRate(), 0);
        // What the delay send adds to it for its line stays an int.
        EXPECT_LE(currentSampleRate(), std::numeric_limits<std::int32_t>::max() - 16384);
    }
    setSendBusesSampleRate(static_cast<float>(before), nullptr, 0);
}

// A rate change clears every sample the comb/all-pass lines wrote, those past a line's new length
// too (a rate that shortens the lines, then one that lengthens them again), and a network reset
// after a run sounds as a new network.
TEST(Reverbs, ClearsReachEverySampleARunWrote) {
    std::mt19937 g(3);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> noise(6000);
    for (float& s : noise) s = d(g);
    for (const double shorter : {22050.0, 44100.0, 1.0}) {
        SCOPED_TRACE(shorter);
        auto f = std::make_unique<Freeverb>();
        for (const double rate : {96000.0, shorter}) {
            f->setSampleRate(rate);
            std::vector<float> l = noise, r = noise;
            f->processStereo(l.data(), r.data(), static_cast<int>(l.size()));
        }
        f->combs[3].line.data[0] = -0.0f;  // a zero of other bits is cleared as well
        f->setSampleRate(48000.0);
        for (const auto* line :
             {&f->combs[0].line, &f->combs[15].line, &f->allPasses[0].line, &f->allPasses[7].line, &f->combs[3].line})
            for (int i = 0; i < Freeverb::kLineFrames; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(line->data[i]), 0u) << i;
    }
    const auto render = [&noise](ReverbFDN& n) {
        std::vector<float> l = noise, r = noise;
        float* io[2] = {l.data(), r.data()};
        n.process(static_cast<int>(l.size()), io, io);
        return l;
    };
    auto fresh = std::make_unique<ReverbFDN>();
    fresh->reset(48000);
    auto used = std::make_unique<ReverbFDN>();
    used->reset(48000);
    render(*used);
    used->reset(48000);
    EXPECT_EQ(render(*used), render(*fresh));
}

TEST(Reverbs, NetworkLinesFollowTheRate) {
    auto fdn = std::make_unique<ReverbFDN>();
    fdn->reset(44100);
    EXPECT_EQ(fdn->mainLength[0], 8859);
    EXPECT_EQ(fdn->allPassLength[0], 842);
    fdn->computeConstants(48000);
    EXPECT_EQ(fdn->mainLength[1], 11019);
    EXPECT_EQ(fdn->allPassLength[1], 1311);
    fdn->computeConstants(192000);
    EXPECT_EQ(fdn->mainLength[1], 16384);
    fdn->computeConstants(400000);
    EXPECT_EQ(fdn->fs, 192000.0f);
}

// A bus of two buffers of its own and a send bound to it.
struct BusRig {
    BusRig() : buffers(std::make_unique<Buffer[]>(2)), source(std::make_unique<Buffer[]>(2)) {
        bus.capacity = 16384;
        bus.channels = 2;
        bus.buffers = buffers.get();
    }
    std::unique_ptr<Buffer[]> buffers, source;
    SendBus bus;
};

TEST(Reverbs, SendsSpreadMonoGlideAndDisable) {
    BusRig rig;
    ReverbS send(&rig.bus);
    for (int i = 0; i < 256; ++i) rig.source[0].data[i] = 1.0f;
    EXPECT_EQ(send.setLevel(255), 255);
    EXPECT_TRUE(send.enabled);
    send.level = 1.0f;
    send.send(rig.source.get(), 1, 256, 0);
    for (const int i : {0, 100, 255}) {
        EXPECT_EQ(rig.buffers[0].data[i], 1.0f);
        EXPECT_EQ(rig.buffers[1].data[i], 1.0f) << "a mono send feeds both bus channels";
    }
    // Level 0 disables at once, whatever the level still is.
    send.setLevel(0);
    EXPECT_FALSE(send.enabled);
    EXPECT_EQ(send.level, 1.0f);
    // A glide: 1% a sample from where the block began, alike on both channels.
    rig.buffers[0].clearAll();
    rig.buffers[1].clearAll();
    send.enabled = true;
    send.send(rig.source.get(), 1, 2, 0);
    EXPECT_FLOAT_EQ(rig.buffers[0].data[0], 0.99f);
    EXPECT_FLOAT_EQ(rig.buffers[1].data[0], 0.99f);
    EXPECT_FLOAT_EQ(rig.buffers[0].data[1], 0.99f * 0.99f);
    // Gliding on down reaches exactly 0 and turns itself off.
    for (int b = 0; b < 20 && send.enabled; ++b) send.send(rig.source.get(), 1, 256, 0);
    EXPECT_EQ(send.level, 0.0f);
    EXPECT_FALSE(send.enabled);
    // A source without channels adds nothing.
    rig.buffers[0].clearAll();
    send.setLevel(255);
    send.send(rig.source.get(), 0, 256, 0);
    EXPECT_EQ(rig.buffers[0].data[0], 0.0f);
}

// A gliding send adds exactly what a sample-by-sample glide adds (each gain from the last, the
// source times the gain added to what the bus held), at any length and offset, from a mono or a
// stereo source, and ends on the same level.
TEST(Reverbs, AGlidingSendAddsWhatASampleBySampleGlideAdds) {
    for (const int count : {1, 3, 4, 255, 256, 257, 512, 700})
        for (const int start : {0, 5})
            for (const int channels : {1, 2}) {
                SCOPED_TRACE(::testing::Message() << count << " from " << start << ", " << channels << " channels");
                BusRig rig;
                std::vector<float> expected[2];
                for (int c = 0; c < 2; ++c) {
                    for (int i = 0; i < start + count; ++i) {
                        rig.source[c].data[i] = std::sin(0.37f * static_cast<float>(i + 11 * c)) * (c ? 0.5f : 0.9f);
                        rig.buffers[c].data[i] = 0.01f * static_cast<float>(i % 7) - 0.02f * static_cast<float>(c);
                    }
                    expected[c].assign(rig.buffers[c].data, rig.buffers[c].data + start + count);
                }
                ReverbS send(&rig.bus);
                send.setLevel(200);
                send.level = 0.1f;
                float g = send.level;
                for (int i = start; i < start + count; ++i) {
                    g += (send.targetLevel - g) * send.step;
                    for (int c = 0; c < 2; ++c)
                        expected[c][static_cast<std::size_t>(i)] += rig.source[c % channels].data[i] * g;
                }
                send.send(rig.source.get(), channels, count, start);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < start + count; ++i)
                        ASSERT_EQ(rig.buffers[c].data[i], expected[c][static_cast<std::size_t>(i)])
                            << "channel " << c << " sample " << i;
                EXPECT_EQ(send.level, std::fabs(g - send.targetLevel) < 0.0001f ? send.targetLevel : g);
            }
}

// Runs the shared reverb bus processor over `frames` with `unit`; the output block.
std::vector<std::vector<float>> runBus(ReverbUnit& unit, BusRig& rig, int frames) {
    ReverbUnit* before = sharedReverbUnits();
    setSharedReverbUnits(&unit);
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    float* outputs[2] = {out[0].data(), out[1].data()};
    ReverbS processor(&rig.bus);
    processor.process(outputs, 2, frames);
    setSharedReverbUnits(before);
    return out;
}

TEST(Reverbs, OffAndUnnamedTypesPassTheBusDry) {
    for (const int type : {0, 7, 8, 15, 16, -3, 1000}) {
        BusRig rig;
        auto unit = std::make_unique<ReverbUnit>();
        unit->applyPreset(1);
        unit->applyPreset(type);
        EXPECT_EQ(unit->type, 0) << type;
        for (int i = 0; i < 512; ++i) rig.buffers[0].data[i] = rig.buffers[1].data[i] = std::sin(i * 0.1f);
        const auto out = runBus(*unit, rig, 512);
        for (int i = 0; i < 512; ++i) ASSERT_EQ(out[0][static_cast<std::size_t>(i)], std::sin(i * 0.1f)) << type;
    }
}

// A reverb bus nothing was sent into, over a unit whose lines hold zeros, is passed over (the bus
// is neither run nor added); the blocks come out sample for sample as from a unit run on every
// block: before any send, when a send wakes it, through its tail, and once a rate change has
// emptied its lines again. A unit whose tail still rings is never passed over.
TEST(Reverbs, AReverbAtRestIsPassedOverAndWakesAtTheFirstSend) {
    for (const int type : {1, 3, 5}) {
        SCOPED_TRACE(type);
        BusRig rig;
        auto unit = std::make_unique<ReverbUnit>(), everyBlock = std::make_unique<ReverbUnit>();
        for (ReverbUnit* u : {unit.get(), everyBlock.get()}) {
            u->setSampleRate(48000.0f);
            u->applyPreset(type);
        }
        ReverbUnit* before = sharedReverbUnits();
        setSharedReverbUnits(unit.get());
        ReverbS processor(&rig.bus), send(&rig.bus);
        send.setLevel(255);
        send.level = send.targetLevel;
        constexpr int kFrames = 512;
        int passed = 0;
        // `burst`: a block of a sine sent into the bus; the block's output must match the unit
        // run in place on a copy of the same bus.
        const auto block = [&](bool burst) {
            for (int i = 0; i < kFrames; ++i) rig.source[0].data[i] = burst ? 0.5f * std::sin(i * 0.05f) : 0.0f;
            if (burst) send.send(rig.source.get(), 1, kFrames, 0);
            std::vector<float> expectLeft(rig.buffers[0].data, rig.buffers[0].data + kFrames);
            std::vector<float> expectRight(rig.buffers[1].data, rig.buffers[1].data + kFrames);
            everyBlock->process(expectLeft.data(), expectRight.data(), kFrames);
            std::vector<float> left(kFrames, 0.0f), right(kFrames, 0.0f);
            float* outputs[2] = {left.data(), right.data()};
            const bool resting = !rig.bus.written && unit->resting();
            processor.process(outputs, 2, kFrames);
            passed += resting;
            for (int i = 0; i < kFrames; ++i) {
                ASSERT_EQ(left[static_cast<std::size_t>(i)], expectLeft[static_cast<std::size_t>(i)]) << i;
                ASSERT_EQ(right[static_cast<std::size_t>(i)], expectRight[static_cast<std::size_t>(i)]) << i;
            }
            // As the master bus clears it after the block.
            if (rig.bus.written)
                for (int c = 0; c < 2; ++c) rig.buffers[c].clear(kFrames);
            rig.bus.written = false;
        };
        // The settings glide home first (the unit runs: it is not at rest before they arrive).
        for (int b = 0; b < 40; ++b) block(false);
        passed = 0;
        for (int b = 0; b < 10; ++b) block(false);
        EXPECT_EQ(passed, 10) << "a unit that never sounded rests";
        block(true);
        passed = 0;
        for (int b = 0; b < 200; ++b) block(false);
        EXPECT_EQ(passed, 0) << "the tail rings on (its lines keep the last steps of their decay)";
        for (ReverbUnit* u : {unit.get(), everyBlock.get()}) {
            u->setSampleRate(44100.0f);
            u->setSampleRate(48000.0f);
        }
        for (int b = 0; b < 10; ++b) block(false);
        EXPECT_EQ(passed, 10) << "emptied lines rest at once";
        block(true);
        EXPECT_EQ(passed, 10) << "a send wakes it in its own block";
        setSharedReverbUnits(before);
    }
}

TEST(Reverbs, WidthZeroGivesEqualChannelsAndFreezeHoldsTheTail) {
    auto unit = std::make_unique<ReverbUnit>();
    unit->applyPreset(1);  // "Cathedral": width 0
    std::vector<float> left(44100, 0.0f), right(44100, 0.0f);
    left[0] = 1.0f;
    unit->process(left.data(), right.data(), 44100);
    for (std::size_t i = 1; i < left.size(); ++i) ASSERT_EQ(left[i], right[i]) << i;

    // Freeze: noise in, then mode 1; the tail keeps its energy where the open reverb decays.
    const auto tailEnergy = [](bool freeze) {
        auto u = std::make_unique<ReverbUnit>();
        u->applyPreset(3);
        std::mt19937 g(3);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        std::vector<float> l(22050), r(22050);
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = d(g);
        u->process(l.data(), r.data(), 22050);
        const float* p = u->presetParameters;
        u->freeverb.setParameters({p[0], p[1], 1.0f, 0.0f, p[4], freeze ? 1.0f : 0.0f});
        std::vector<double> energy;
        for (int w = 0; w < 4; ++w) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            u->process(l.data(), r.data(), 22050);
            double e = 0.0;
            for (std::size_t i = 11025; i < l.size(); ++i) e += l[i] * l[i];
            energy.push_back(e);
        }
        return energy;
    };
    const std::vector<double> frozen = tailEnergy(true), open = tailEnergy(false);
    EXPECT_NEAR(10.0 * std::log10(frozen[3] / frozen[1]), 0.0, 1.0);
    EXPECT_LT(10.0 * std::log10(open[3] / open[1]), -20.0);
}

TEST(Reverbs, TheNetworkGivesTheSameOutputAcrossTheIndexWrap) {
    std::mt19937 g(5);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> in(8000);
    for (float& s : in) s = d(g);
    const auto run = [&in](std::uint32_t start) {
        auto fdn = std::make_unique<ReverbFDN>();
        fdn->reset(48000);
        fdn->sampleIndex = start;
        std::vector<float> l = in, r = in;
        float* io[2] = {l.data(), r.data()};
        fdn->process(static_cast<int>(in.size()), io, io);
        return l;
    };
    EXPECT_EQ(run(0xFFFFFFFFu - 999u), run(0));
}

// The network's lines run side by side in one vector where the processor can, and runs of samples
// at a time where its rings allow; each form must give what the lines one at a time give, to the
// bit, whatever the settings, the rate (runs cut short by short lines, or impossible) and the block
// lengths.
TEST(Reverbs, TheNetworkGivesTheSameSamplesWithItsLinesSideBySide) {
    if (!ReverbFDN::wideSupported()) GTEST_SKIP() << "this processor runs the lines one at a time only";
    std::mt19937 g(9);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> left(12000), right(12000);
    for (float& s : left) s = d(g);
    for (float& s : right) s = d(g);
    for (std::size_t i = 6000; i < left.size(); ++i) left[i] = right[i] = 0.0f;  // the tail alone
    const float defaults[ReverbParams::kCount] = {0.0f,    0.0f, 1500.0f, 0.0f,   315.0f, 0.0f,
                                                  6000.0f, 2.0f, 3.0f,    200.0f, 60.0f};
    const float long_[ReverbParams::kCount] = {-3.0f,   -1.0f, 4000.0f, 6.0f,   100.0f, -6.0f,
                                               3000.0f, 4.6f,  6.0f,    500.0f, 0.0f};
    const float short_[ReverbParams::kCount] = {3.0f,     0.5f, 1000.0f, -4.0f,  800.0f, 3.0f,
                                                10000.0f, 0.9f, 0.5f,    100.0f, 150.0f};
    const struct {
        const char* name;
        int rate;
        const float (&settings)[ReverbParams::kCount];
        int block;
    } cases[] = {{"default at 48 kHz", 48000, defaults, 512},
                 {"long, wet only, odd blocks", 44100, long_, 37},
                 {"short, pre-delayed, one block", 48000, short_, 12000},
                 {"default at 8 kHz", 8000, defaults, 100},
                 {"runs of 8 at 1 kHz, odd blocks", 1000, defaults, 77},
                 {"no runs at 100 Hz", 100, defaults, 64}};
    enum Form { oneAtATime, sideBySide, runs, forms };
    for (const auto& c : cases) {
        std::vector<float> out[forms][2];
        for (const Form form : {oneAtATime, sideBySide, runs}) {
            auto fdn = std::make_unique<ReverbFDN>();
            fdn->reset(c.rate);
            fdn->setAll(c.settings);
            fdn->wideLines = form != oneAtATime;
            fdn->runsOfSamples = form == runs;
            // Starts shortly before the index wraps, so runs cross every ring's end and the wrap.
            fdn->sampleIndex = 0xFFFFFFFFu - 5000u;
            std::vector<float> l = left, r = right;
            for (std::size_t at = 0; at < l.size(); at += static_cast<std::size_t>(c.block)) {
                const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(c.block), l.size() - at));
                float* in[2] = {l.data() + at, r.data() + at};
                fdn->process(n, in, in);
            }
            out[form][0] = l, out[form][1] = r;
        }
        for (const Form form : {sideBySide, runs}) {
            EXPECT_EQ(out[form][0], out[oneAtATime][0]) << c.name << (form == runs ? ", runs" : ", side by side");
            EXPECT_EQ(out[form][1], out[oneAtATime][1]) << c.name << (form == runs ? ", runs" : ", side by side");
        }
        EXPECT_NE(out[oneAtATime][0], left) << c.name;
    }
    // A mono call in runs: the first input feeds both halves, only the first output is written.
    std::vector<float> mono[2];
    for (const bool inRuns : {false, true}) {
        auto fdn = std::make_unique<ReverbFDN>();
        fdn->reset(48000);
        fdn->wideLines = inRuns;
        fdn->runsOfSamples = inRuns;
        mono[inRuns] = left;
        float* io[2] = {mono[inRuns].data(), nullptr};
        for (std::size_t at = 0; at < left.size(); at += 300) {
            float* part[2] = {io[0] + at, nullptr};
            fdn->process(static_cast<int>(std::min<std::size_t>(300, left.size() - at)), part, part);
        }
    }
    EXPECT_EQ(mono[1], mono[0]);
}

TEST(Reverbs, MonoNetworkWritesOnlyTheFirstOutput) {
    auto fdn = std::make_unique<ReverbFDN>();
    fdn->reset(48000);
    fdn->dryWetMix = 1.0f;  // input only, times the level
    std::vector<float> x(48000, 0.25f);
    float* io[2] = {x.data(), nullptr};
    fdn->process(48000, io, io);
    EXPECT_NEAR(x.back(), 0.25f, 1e-4f) << "the glides of level and mix have settled";
}

}  // namespace
}  // namespace TQ
