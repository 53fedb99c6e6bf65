// The engine's master stage: its compressor delays the whole output by its fixed lookahead at
// every sample rate and scales what stays below its threshold by the threshold's inverse. Two
// engines in turn play the same note, one with the compressor off.
#include "engine/sound/synth/SynthInstrument.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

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

}  // namespace
}  // namespace TQ
