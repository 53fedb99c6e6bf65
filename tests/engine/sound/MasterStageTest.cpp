// The engine's master stage: its compressor delays the whole output by its fixed lookahead at
// every sample rate and scales what stays below its threshold by the threshold's inverse. Two
// engines in turn play the same note, one with the compressor off. After it, the embedding's
// output is scaled down for good once a block peaked above full scale. The level's pass takes
// the meters' peaks as it scales.
#include "engine/core/MasterBus.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "platform/Vectors.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace TQ {
namespace {

TEST(MasterStage, TheCompressorDelaysTheOutputByItsLookaheadAndScalesItAtEveryRate) {
    constexpr int kDelay = CompressorS::kDelayFrames;
    ASSERT_EQ(kDelay, 2822);
    ASSERT_NEAR(CompressorS::unityLevel(), 2.706f, 0.005f);
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        // One engine at a time: a second one in the process renders nothing.
        const auto play = [&](bool compressor) {
            test::SongRig rig(rate, compressor);
            test::makeSine(rig.song(), 1, 100, 4, 44100.0);
            test::note(rig.song(), 0, 60, 1, 64);
            rig.start();
            // Level and gain stay put, so the gain after the compressor is the same at every frame.
            rig.engine.settleMasterLevels();
            rig.run(3 * kDelay, 256);
            return std::pair{rig.left, rig.right};
        };
        const auto on = play(true), off = play(false);
        ASSERT_GT(test::peakOf(off.first, 0, off.first.size()), 0.01f);
        // Nothing comes out before the lookahead has passed; then exactly the other engine's
        // output, scaled.
        EXPECT_EQ(test::peakOf(on.first, 0, kDelay), 0.0f);
        float worst = 0.0f;
        for (std::size_t i = 0; i + kDelay < on.first.size(); ++i) {
            worst = std::max(worst, std::fabs(on.first[i + kDelay] * CompressorS::unityLevel() - off.first[i]));
            worst = std::max(worst, std::fabs(on.second[i + kDelay] * CompressorS::unityLevel() - off.second[i]));
        }
        EXPECT_LT(worst, 1e-5f);
    }
}

// The level scales the block and its peaks are taken in the same pass: both must be what a
// pass that scales and one that measures after it give, over blocks of every remainder of the
// vector width, NaN passed over, and frames past the block left as they are.
TEST(MasterStage, TheLevelPassScalesTheBlockAndTakesThePeaksOfWhatItScaled) {
    auto bus = std::make_unique<Audio::OutputBus>();
    *bus = {};
    bus->frames = Audio::kBusFrames;
    bus->channelCount = 2;
    MasterBus master(*bus);
    master.settle(90, 1.0f);
    const float level = master.level();
    ASSERT_LT(level, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const int frames : {0, 1, 3, 4, 7, 8, 9, 13, 512}) {
        SCOPED_TRACE(frames);
        std::vector<float> expected[2];
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < frames + 8; ++i)
                bus->channels[c][i] =
                    i == 5 + c ? nan : std::sin(0.7f * static_cast<float>(i + 3 * c)) * (1.0f + i % 5);
            expected[c].assign(bus->channels[c], bus->channels[c] + frames + 8);
            for (int i = 0; i < frames; ++i) expected[c][i] *= level;
        }
        master.process(90, 1.0f, frames, frames, nullptr);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < frames + 8; ++i) {
                const float got = bus->channels[c][i], want = expected[c][i];
                EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << "channel " << c << ", frame " << i;
            }
            EXPECT_EQ(bus->peaks[c], peakMagnitude(expected[c].data(), frames)) << "channel " << c;
        }
    }
}

// A channel's meters that came to rest at 0 are not gone through again while they rest, but
// they follow their strip again as soon as a note runs it, or a guitar note (its guitar active)
// sets its meters.
TEST(MasterStage, AChannelMeterAtRestFollowsItsStripAgainWhenANoteOrAGuitarSetsIt) {
    test::SongRig rig(44100.0f);
    test::makeSine(rig.song(), 1, 100, 4, 44100.0);
    test::note(rig.song(), 0, 60, 1, 64);
    test::cellAt(rig.song(), 2).pitch = Pitch::kCut;
    test::note(rig.song(), 40, 60, 1, 64);
    test::cellAt(rig.song(), 42).pitch = Pitch::kCut;
    rig.start();
    const ChannelMeter& meter = rig.engine.slots()->buffers->meters[0];
    const auto blocksUntil = [&](const auto& done) {
        for (int b = 0; b < 2000; ++b) {
            rig.engine.processBlock(256);
            if (done()) return b;
        }
        return -1;
    };
    ASSERT_GE(blocksUntil([&] { return meter.value[0] > 0.0f; }), 0) << "the first note";
    ASSERT_GE(blocksUntil([&] { return meter.value[0] == 0.0f; }), 0) << "the cut note's meter falls";
    rig.engine.processBlock(256);
    EXPECT_EQ(meter.value[0], 0.0f);
    // A guitar note sets the resting strip's meters.
    ChannelX* strip = (*rig.engine.slots())[0].voices[0].processor();
    ASSERT_NE(strip, nullptr);
    Guitar* guitar = rig.engine.master().guitar(0);
    guitar->active = true;
    strip->meters[0] = 0.5f;
    rig.engine.processBlock(256);
    EXPECT_EQ(meter.value[0], 0.45f);
    guitar->active = false;
    ASSERT_GE(blocksUntil([&] { return meter.value[0] == 0.0f && strip->meters[0] == 0.0f; }), 0);
    // The second note runs the strip again, and its meter falls again after it.
    ASSERT_GE(blocksUntil([&] { return meter.value[0] > 0.0f; }), 0) << "the second note";
    EXPECT_GE(blocksUntil([&] { return meter.value[0] == 0.0f; }), 0) << "the second cut note's meter falls";
}

TEST(MasterStage, TheEmbeddingsOutputIsScaledByTheLoudestPeakOnceOnePassedFullScale) {
    ASSERT_LE(Engine::apiPeak(), 1.0f);
    test::SongRig rig(44100.0f);
    test::makeSine(rig.song(), 1, 100, 4, 44100.0);
    test::note(rig.song(), 0, 60, 1, 64);
    rig.start();
    constexpr int kFrames = 256;
    std::vector<float> out(static_cast<std::size_t>(kFrames) * 2);
    const Audio::OutputBus& bus = rig.engine.output();
    // One block through the embedding's entry point: the interleaved frames must be the bus's
    // samples times `scale`; answers the block's own peak before scaling.
    const auto block = [&](float gain) {
        rig.song().gain = gain;
        rig.engine.settleMasterLevels();
        EXPECT_EQ(rig.engine.renderForApi(out.data(), kFrames, 2), 0);
        const float loudest = Engine::apiPeak();
        const float scale = loudest > 1.0f ? 1.0f / loudest : 1.0f;
        float worst = 0.0f, peak = 0.0f;
        for (int f = 0; f < kFrames; ++f)
            for (int c = 0; c < 2; ++c) {
                const float sample = bus.channels[c][f];
                worst = std::max(worst, std::fabs(out[static_cast<std::size_t>(f * 2 + c)] - sample * scale));
                peak = std::max(peak, std::fabs(sample));
            }
        EXPECT_EQ(worst, 0.0f) << "gain " << gain;
        EXPECT_EQ(std::max(bus.peaks[0], bus.peaks[1]), peak);
        return peak;
    };
    for (int i = 0; i < 4; ++i) block(1.0f);
    const float quiet = block(1.0f);
    ASSERT_GT(quiet, 0.05f);
    ASSERT_LT(quiet, 1.0f);
    EXPECT_GE(Engine::apiPeak(), quiet);
    EXPECT_LE(Engine::apiPeak(), 1.0f);

    // A loud block is scaled down by its own peak, and so is every later one, quiet or not.
    const float loud = block(3.0f / quiet);
    ASSERT_GT(loud, 2.0f);
    EXPECT_FLOAT_EQ(Engine::apiPeak(), loud);
    const float later = block(1.0f);
    EXPECT_LT(later, 1.0f);
    EXPECT_FLOAT_EQ(Engine::apiPeak(), loud);
    float outPeak = 0.0f;
    for (const float v : out) outPeak = std::max(outPeak, std::fabs(v));
    EXPECT_NEAR(outPeak, later / loud, 1e-6f);
}

}  // namespace
}  // namespace TQ
