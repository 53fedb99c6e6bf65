// Unfiltered voices, held or released, reach the bus in one pass through the adding kernels (with
// a gain per frame while their gains ramp); filtered ones through a scratch buffer, the filter and
// the gain ramp. Both must sound the same: a song rendered with the adding kernels installed
// equals the same song rendered without them, through starts, volume and panning moves, silence,
// releases, cuts, the filter, stereo sources and both interpolations; and a released voice ends on
// either path once nothing of it is heard.
#include "engine/instruments/SampleRun.h"
#include "engine/sound/ChannelVoices.h"
#include "engine/sound/MixKernels.h"
#include "engine/core/PlaybackSlot.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::SongRig;

// The installed pair's adding kernels, counting the frames they add.
const SampleKernels* best = nullptr;
long addedFrames = 0;
bool countingAdd(const SampleMixTarget& t, const SampleData& audio, const SamplePosition* p, int count) {
    addedFrames += count;
    return best->add(t, audio, p, count);
}
bool countingAddRun(const SampleMixTarget& t, const SampleData& audio, std::int64_t first, std::int64_t stride,
                    int count) {
    addedFrames += count;
    return best->addRun(t, audio, first, stride, count);
}

// Sample 1 as a stereo sine (cosine on the right), looped like makeSine's.
void makeStereo(Module& song) {
    test::makeSine(song, 1, 100, 4, 44100.0, 0.8);
    DUVorudSample& s = *song.instruments.sample(1);
    const std::uint32_t values = s.audio.buffer.capacity;
    StereoBuffer stereo;
    ASSERT_TRUE(stereo.allocate(2, values));
    for (std::uint32_t i = 0; i < values; ++i) {
        stereo.channel[0][i] = s.audio.buffer.channel[0][i];
        stereo.channel[1][i] = static_cast<float>(0.4 * std::cos(2.0 * M_PI * i / 100.0));
    }
    stereo.scale = s.audio.buffer.scale;
    s.audio.buffer.swap(stereo);
    s.audio.channels = 2;
}

TEST(VoiceMixPaths, VoicesAddedInOnePassSoundAsThroughTheScratchRampAndFilter) {
    struct Case {
        const char* name;
        int mode;    // 1 cubic, 0 linear
        bool added;  // whether any frame goes through the adding kernels
        std::function<void(Module&)> song;
    };
    const auto sine = [](Module& song) { test::makeSine(song, 1, 100, 4, 44100.0, 1.0); };
    const Case cases[] = {
        {"held notes, a new key", 1, true,
         [&](Module& song) {
             sine(song);
             test::note(song, 0, 60, 1, 64);
             test::note(song, 6, 67, 1, 64);
         }},
        {"volumes and pannings move, fall silent and come back", 1, true,
         [&](Module& song) {
             sine(song);
             test::note(song, 0, 60, 1, 64);
             test::cellAt(song, 2).volume = 20;
             test::cellAt(song, 4).panning = 0;
             test::cellAt(song, 6).panning = 64;
             test::cellAt(song, 6).volume = 64;
             test::cellAt(song, 8).volume = 0;
             test::cellAt(song, 11).volume = 48;
             test::cellAt(song, 11).panning = 20;
         }},
        {"note-off with a fade, a new note, a cut", 1, true,
         [&](Module& song) {
             sine(song);
             song.instruments.instrumentAt(0)->fadeOut = 512;
             test::note(song, 0, 60, 1, 64);
             test::cellAt(song, 3).pitch = Pitch::kOff;
             test::note(song, 7, 55, 1, 50);
             test::cellAt(song, 10).pitch = Pitch::kCut;
         }},
        {"filtered notes", 1, false,
         [&](Module& song) {
             sine(song);
             Instrument& ins = *song.instruments.instrumentAt(0);
             ins.cutoff = 70;
             ins.resonance = 30;
             test::note(song, 0, 72, 1, 64);
             test::cellAt(song, 4).volume = 30;
         }},
        {"a stereo source panned", 1, true,
         [&](Module& song) {
             makeStereo(song);
             test::note(song, 0, 60, 1, 64);
             test::cellAt(song, 3).panning = 10;
             test::note(song, 6, 64, 1, 40);
         }},
        {"linear interpolation", 0, true,
         [&](Module& song) {
             sine(song);
             test::note(song, 0, 62, 1, 64);
             test::cellAt(song, 5).volume = 16;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        best = bestSampleKernels(c.mode);
        ASSERT_TRUE(best && best->add && best->addRun);
        static SampleKernels adding, writing;
        adding = {best->mix, best->run, countingAdd, countingAddRun};
        writing = {best->mix, best->run, nullptr, nullptr};
        std::vector<float> out[2][2];
        for (const int path : {0, 1}) {
            SongRig rig(44100.0f);
            c.song(rig.song());
            // Installed after the engine picked its own pair.
            setSampleKernels(path ? &adding : &writing);
            addedFrames = 0;
            rig.start();
            // Odd blocks, so segments start and end inside them.
            rig.run(70000, 333);
            out[path][0] = rig.left;
            out[path][1] = rig.right;
            if (path) {
                EXPECT_EQ(addedFrames > 0, c.added) << addedFrames << " frames added in one pass";
            }
        }
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(out[1][ch].size(), out[0][ch].size());
            EXPECT_GT(test::peakOf(out[0][ch], 0, out[0][ch].size()), 0.05f) << "channel " << ch << " sounded";
            for (std::size_t i = 0; i < out[0][ch].size(); ++i)
                ASSERT_NEAR(out[1][ch][i], out[0][ch][i], 1e-6f) << "channel " << ch << " frame " << i;
        }
    }
    selectSampleMixer(1);
}

// A released voice lasts while any of its products is heard, whichever path renders it: released
// (fading slowly) on a loop of silence it ends; on a sounding loop it plays on.
TEST(VoiceMixPaths, AReleasedVoiceEndsOnEitherPathOnceNothingOfItIsHeard) {
    const SampleKernels* cubic = bestSampleKernels(1);
    ASSERT_TRUE(cubic && cubic->add);
    static SampleKernels writing;
    writing = {cubic->mix, cubic->run, nullptr, nullptr};
    for (const bool silentLoop : {true, false}) {
        for (const SampleKernels* installed : {cubic, static_cast<const SampleKernels*>(&writing)}) {
            SCOPED_TRACE(std::string(silentLoop ? "a silent loop" : "a sounding loop") +
                         (installed == cubic ? ", adding kernels" : ", writing kernels"));
            SongRig rig(44100.0f);
            // 40 cycles of a sine at one frame a frame, the last four looped (or silence there).
            test::makeSine(rig.song(), 1, 100, 40, 44100.0, 1.0);
            DUVorudSample& sample = *rig.song().instruments.sample(1);
            sample.loop.set(1, 3600, 4000);
            if (silentLoop)
                std::fill(sample.audio.buffer.channel[0] + 3600,
                          sample.audio.buffer.channel[0] + sample.audio.buffer.capacity, 0.0f);
            rig.song().instruments.instrumentAt(0)->fadeOut = 1;
            test::note(rig.song(), 0, 60, 1, 64);
            test::cellAt(rig.song(), 2).pitch = Pitch::kOff;
            setSampleKernels(installed);
            rig.start();
            rig.run(44100, 333);
            EXPECT_GT(test::peakOf(rig.left, 0, 3600), 0.005f) << "the sine sounded";
            const int sounding = rig.engine.slots()->slots[0]->voices[0].voiceCount();
            if (silentLoop) EXPECT_EQ(sounding, 0) << "the released voice ended";
            else EXPECT_EQ(sounding, 1) << "the released voice plays on";
        }
    }
    selectSampleMixer(1);
}

// The ramp moves its gain 1% of the way each sample and ends the voice (gain 0, false) where the
// gain falls below 2^-43. Checked against that rule sample by sample: ramps of one sign (above
// the floor all the way), ramps crossing zero, ramps to silence, and both at the floor's edge.
TEST(VoiceMixPaths, GainRampsFollowTheOnePercentRuleAndEndOnlyBelowTheFloor) {
    constexpr float kFloor = 0x1p-43f;
    struct Case {
        float current, target;
        bool audible;  // what the ramp reports for a source of ones
    };
    const Case cases[] = {
        {1.0f, 0.5f, true},          {0.25f, 1.0f, true},         {-0.5f, -0.125f, true},
        {1.0f, -1.0f, true},         {0.5f, 0.0f, true},          {4 * kFloor, 2 * kFloor, true},
        {2 * kFloor, 1.0f, true},    {3 * kFloor, 0.0f, true},    {0.5f * kFloor, 0.0f, false},
        {1.5f * kFloor, 0.0f, true},      {0.75f * kFloor, 0.0f, false},
        {0.25f * kFloor, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " to " + std::to_string(c.target));
        for (const int count : {7, 64, 4000}) {
            std::vector<float> ramp(static_cast<std::size_t>(count), 1.0f);
            float gain[2] = {c.current, c.target};
            const bool audible = applyGainRamp(gain, ramp.data(), count);
            // Closer than the floor counts as arrived: one step, then that gain (or silence when
            // it was falling to 0 and is below half the floor).
            const bool arrived = std::fabs(c.target - c.current) < kFloor;
            double g = c.current;
            bool silent = arrived && c.target == 0.0f && std::fabs(c.current) < kFloor / 2;
            for (int i = 0; i < count; ++i) {
                if (!arrived || i == 0) g = c.target + (g - c.target) * 0.99;
                if (!arrived && std::fabs(g) < kFloor) silent = true;
                const double expected = silent ? 0.0 : g;
                // Float steps drift from these; at the floor a sample may go silent one early or late,
                // but well below it the voice has ended.
                if (silent && std::fabs(g) < 0.9 * kFloor) {
                    ASSERT_EQ(ramp[static_cast<std::size_t>(i)], 0.0f) << "sample " << i << " of " << count;
                }
                ASSERT_NEAR(ramp[static_cast<std::size_t>(i)], expected, 1e-4 * std::fabs(c.current - c.target) + 2 * kFloor)
                    << "sample " << i << " of " << count;
            }
            EXPECT_EQ(audible, c.audible);
            if (silent) EXPECT_TRUE(gain[0] == 0.0f && gain[1] == 0.0f);
            else EXPECT_EQ(gain[1], c.target);
        }
    }
}

// Two channels' ramps taken side by side give, bit for bit, what each gives alone: the same
// samples added, the same gains left and the same audibility, whichever way each goes (settled,
// silent, of one sign, falling to silence at different samples or not at all), from one source
// for both or one each, over lengths that leave four- and one-sample tails.
TEST(VoiceMixPaths, TwoChannelRampsSideBySideEqualEachAlone) {
    constexpr float kFloor = 0x1p-43f;
    struct Ramp {
        float current, target;
    };
    struct Case {
        const char* name;
        Ramp left, right;
    };
    const Case cases[] = {
        {"both of one sign", {1.0f, 0.5f}, {0.25f, 0.75f}},
        {"both falling to silence", {0.5f, 0.0f}, {0.75f, 0.0f}},
        {"falling at different samples", {3 * kFloor, 0.0f}, {0.5f, 0.0f}},
        {"one sign and crossing zero", {0.5f, 0.25f}, {0.5f, -0.5f}},
        {"settled and moving", {0.5f, 0.5f}, {0.5f, 0.125f}},
        {"moving and silent", {0.25f, 1.0f}, {0.25f * kFloor, 0.0f}},
        {"a settled pair", {0.5f, 0.5f + 0.5f * kFloor}, {0.0f, 0.0f}},
        {"just above the floor", {2 * kFloor, 1.0f}, {4 * kFloor, 2 * kFloor}},
    };
    std::mt19937 random(41);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const Case& c : cases) {
        for (const bool shared : {false, true}) {
            for (const int count : {7, 61, 512, 4000}) {
                SCOPED_TRACE(std::string(c.name) + (shared ? ", one source" : ", two sources") + ", " +
                             std::to_string(count) + " samples");
                std::vector<float> source[2], held[2];
                for (int ch = 0; ch < 2; ++ch) {
                    source[ch].resize(static_cast<std::size_t>(count));
                    held[ch].resize(static_cast<std::size_t>(count));
                    for (float& v : source[ch]) v = value(random);
                    for (float& v : held[ch]) v = value(random);
                }
                const float* const from[2] = {source[0].data(), source[shared ? 0 : 1].data()};
                // Each alone.
                std::vector<float> alone[2] = {held[0], held[1]};
                float aloneGains[2][2] = {{c.left.current, c.left.target}, {c.right.current, c.right.target}};
                bool aloneAudible = false;
                for (int ch = 0; ch < 2; ++ch)
                    aloneAudible |= addWithGainRamp(aloneGains[ch], from[ch], alone[ch].data(), count);
                // Side by side.
                std::vector<float> pair[2] = {held[0], held[1]};
                float pairGains[2][2] = {{c.left.current, c.left.target}, {c.right.current, c.right.target}};
                float* const into[2] = {pair[0].data(), pair[1].data()};
                const bool pairAudible = addWithGainRamps(pairGains, from, into, count);
                EXPECT_EQ(pairAudible, aloneAudible);
                for (int ch = 0; ch < 2; ++ch) {
                    EXPECT_EQ(std::memcmp(pairGains[ch], aloneGains[ch], sizeof pairGains[ch]), 0) << "channel " << ch;
                    for (int i = 0; i < count; ++i) {
                        const auto k = static_cast<std::size_t>(i);
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(pair[ch][k]), std::bit_cast<std::uint32_t>(alone[ch][k]))
                            << "channel " << ch << " sample " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace TQ
