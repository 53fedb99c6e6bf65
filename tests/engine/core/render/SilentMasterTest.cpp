// The master stages passing over a silent bus: an engine that may pass writes every sample, meter
// and glide bit for bit as one that runs the stages in full, through sound arriving and leaving.
#include "engine/core/Engine.h"
#include "engine/core/MasterBus.h"
#include "engine/model/Module.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace TQ {
namespace {

// One block of 512 frames lasts about 11.6 ms at 44100 Hz, so the block numbers in the cases are
// times: block 240 begins about 2.8 s into a run.
constexpr int kBlock = 512;

// What one run leaves for comparison. Each block adds 2 * 512 sample words, 8 state floats and 1
// index, 1033 words in all, so word i of a mismatch belongs to block i / 1033.
struct Rendered {
    std::vector<std::uint32_t> bits;  // per block: both channels' samples, the master's and compressor's state
    std::int64_t silentBlocks = 0;
    bool sounded = false;
};

// Instrument 1 is the slot the cases fill with a sine. Pitch::kOff goes through here as well, to
// release a note instead of starting one.
DUVorudRow sampleNote(int pitch) {
    DUVorudRow cell;
    cell.pitch = static_cast<std::uint16_t>(pitch);
    cell.instrument = 1;
    return cell;
}

using Act = void (*)(Engine&, int block);

// Renders on a fresh engine, so two calls with the same act differ only in the skipping switch.
// The switch is static and is set before the engine exists, so it holds from the first block.
Rendered renderBlocks(Act act, int blocks, bool skipping) {
    MasterBus::setSkipsSilence(skipping);
    Rendered run;
    {
        Engine engine{Engine::LiveLink::none};
        engine.setMidiDelay(0);
        engine.setSampleRate(44100.0f);
        engine.setMidiBlockSize(kBlock);
        const Audio::OutputBus& bus = engine.output();
        for (int b = 0; b < blocks; ++b) {
            // The act runs before its block is processed, so a change made at block b is already
            // part of block b's output.
            act(engine, b);
            EXPECT_EQ(engine.processBlock(kBlock), Engine::kBlockDone);
            for (int c = 0; c < 2; ++c)
                for (int f = 0; f < kBlock; ++f) {
                    // Compared as bits because 0.0f == -0.0f is true for floats, while their
                    // patterns 00000000 and 80000000 differ.
                    run.bits.push_back(std::bit_cast<std::uint32_t>(bus.channels[c][f]));
                    // A float comparison on purpose: -0 does not count as sound, which the
                    // negative gain case relies on.
                    run.sounded = run.sounded || bus.channels[c][f] != 0.0f;
                }
            const MasterBus& master = engine.master();
            const V2::Compressor& compressor = master.compressor()->compressor;
            // State is recorded after every block, so a meter or follower that drifts is caught
            // even while the samples still agree.
            for (const float v :
                 {master.meter(0), master.meter(1), master.level(), master.gain(), compressor.follower(0),
                  compressor.follower(1), compressor.gain[0], compressor.gain[1]})
                run.bits.push_back(std::bit_cast<std::uint32_t>(v));
            run.bits.push_back(static_cast<std::uint32_t>(compressor.lookIndex));
            engine.outputTaken();
        }
        // Read inside the scope, since the engine and its master bus end at the closing brace.
        run.silentBlocks = engine.master().silentBlocks();
    }
    // The static switch outlives the engine; left off, it would change the tests that run later in
    // this process.
    MasterBus::setSkipsSilence(true);
    return run;
}

TEST(SilentMaster, PassingOverSilenceWritesWhatTheFullStagesWrite) {
    // The acts are plain function pointers, so their lambdas capture nothing, and whatever must
    // last from block to block lives in the engine they are given.
    struct Case {
        const char* what;
        Act act;
        int blocks;
        bool sounds;
    };
    const Case cases[] = {
        {"silence throughout", [](Engine&, int) {}, 260, false},
        {"a sampled note auditioned after the compressor settled, its tail, then another",
         [](Engine& e, int b) {
             if (b == 0) test::makeSine(*e.module, 1, 100, 4, 44100.0, 0.8);
             if (b == 240 || b == 400) {
                 EXPECT_TRUE(e.auditionCell(sampleNote(60), 0));
             }
             // The release comes five blocks after the note, which leaves about 150 blocks for the
             // tail to end before the note at block 400.
             if (b == 245) {
                 EXPECT_TRUE(e.auditionCell(sampleNote(Pitch::kOff), 0));
             }
         },
         420, true},
        {"a note while the compressor's delay still holds the last one",
         [](Engine& e, int b) {
             if (b == 0) test::makeSine(*e.module, 1, 100, 4, 44100.0, 0.8);
             if (b == 240) {
                 EXPECT_TRUE(e.auditionCell(sampleNote(60), 0));
             }
             // Cut after two blocks, with the next note four blocks (about 46 ms) later, so sound
             // returns soon after the bus falls silent.
             if (b == 242) {
                 e.cutPreview();
                 EXPECT_TRUE(e.auditionCell(sampleNote(Pitch::kOff), 0));
             }
             if (b == 246) {
                 EXPECT_TRUE(e.auditionCell(sampleNote(72), 0));
             }
             if (b == 247) {
                 EXPECT_TRUE(e.auditionCell(sampleNote(Pitch::kOff), 0));
             }
         },
         300, true},
        {"a mono output: the level and gain cover one channel, the compressor both",
         [](Engine& e, int b) {
             if (b == 0) {
                 test::makeSine(*e.module, 1, 100, 4, 44100.0, 0.8);
                 e.module->outputBus.type = 1;
                 EXPECT_TRUE(e.applyModuleSettings());
             }
             if (b == 1) {
                 EXPECT_EQ(e.output().channelCount, 1);
             }
             // The gain changes four blocks before the note, so it moves while the bus is still
             // silent.
             if (b == 240) e.module->gain = 0.5f;
             if (b == 244) {
                 EXPECT_TRUE(e.auditionCell(sampleNote(60), 0));
             }
             if (b == 246) e.cutPreview();
         },
         300, true},
        {"the compressor bypassed and back, with a shorter then longer delay",
         [](Engine& e, int b) {
             if (b == 0) test::makeSine(*e.module, 1, 100, 4, 44100.0, 0.8);
             CompressorS& compressor = *e.master().compressor();
             if (b == 200) {
                 EXPECT_TRUE(e.auditionCell(sampleNote(60), 0));
             }
             if (b == 201) compressor.parameters[3] = 10;
             if (b == 203) {
                 EXPECT_TRUE(e.auditionCell(sampleNote(Pitch::kOff), 0));
             }
             // The bypass lasts from block 210 to 229, about 0.23 s.
             if (b == 210) compressor.parameters[0] = 0;
             if (b == 230) compressor.parameters[0] = 1;
             if (b == 500) compressor.parameters[3] = 64;
         },
         560, true},
        {"the song's level and gain moving while silent, to a negative gain (-0 out) and back",
         [](Engine& e, int b) {
             // No instrument is made in this case: the bus stays at zero, and only the level, the
             // gain and the sign of zero can differ.
             if (b == 240) e.module->level = 80, e.module->gain = 0.25f;
             if (b == 250) e.module->gain = -0.5f;
             if (b == 300) e.module->gain = 2.0f;
         },
         420, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rendered full = renderBlocks(c.act, c.blocks, false);
        const Rendered passing = renderBlocks(c.act, c.blocks, true);
        EXPECT_EQ(full.silentBlocks, 0);
        // Guards against an empty pass: if nothing were skipped, both runs would take the same
        // path and agree trivially.
        EXPECT_GT(passing.silentBlocks, 0) << "the compressor settles";
        EXPECT_EQ(passing.sounded, c.sounds);
        // Must stop the test here, because the loop below indexes both vectors by the size of one.
        ASSERT_EQ(passing.bits.size(), full.bits.size());
        // Differences are counted and reported once; the shortest case alone compares 268,580
        // words.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < full.bits.size(); ++i) differing += passing.bits[i] != full.bits[i];
        EXPECT_EQ(differing, 0u);
    }
}

}  // namespace
}  // namespace TQ
