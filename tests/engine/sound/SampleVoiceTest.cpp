// Sample voices through the engine's own playback: the pitch of keys, the level of a note, clean
// starts and ends, the pools' limits and the notes the cells and ticks make.
#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "engine/sound/ChannelVoices.h"
#include "engine/sound/VoiceServices.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::SongRig;

double cents(double f, double expected) { return 1200.0 * std::log2(f / expected); }

TEST(SampleVoices, KeysPlayTheirPitchWithinOneCent) {
    for (const float rate : {44100.0f, 48000.0f}) {
        for (const auto& [key, expected] : std::vector<std::pair<int, double>>{{48, 220.0}, {60, 440.0}, {72, 880.0}}) {
            SongRig rig(rate);
            // 100 frames per cycle at a C-5 rate of 44000 Hz: 440 Hz at key 60.
            test::makeSine(rig.song(), 1, 100, 4, 44000.0);
            test::note(rig.song(), 0, key);
            rig.start();
            rig.run(static_cast<int>(rate));
            const double f = test::frequencyOf(rig.left, static_cast<std::size_t>(rate * 0.2), rig.left.size(), rate);
            EXPECT_NEAR(cents(f, expected), 0.0, 1.0) << "key " << key << " at " << rate << " Hz: " << f << " Hz";
        }
    }
}

TEST(SampleVoices, ACentredFullVolumeNotePeaksAtThePanLawLevel) {
    SongRig rig(44100.0f);
    test::makeSine(rig.song(), 1, 100, 4, 44100.0);
    test::note(rig.song(), 0, 60, 1, 64);
    rig.start();
    // The master level ramps by 1% per block from the engine's start: small blocks settle it.
    rig.run(24000, 16);
    const std::size_t from = rig.left.size();
    rig.run(8820);
    const double expected = 0.5 * 45.0 / 64.0;
    const double left = 20.0 * std::log10(test::peakOf(rig.left, from, rig.left.size()) / expected);
    const double right = 20.0 * std::log10(test::peakOf(rig.right, from, rig.right.size()) / expected);
    EXPECT_NEAR(left, 0.0, 0.05);
    EXPECT_NEAR(right, 0.0, 0.05);
}

// The largest step between neighbouring output samples.
float largestStep(const std::vector<float>& x, std::size_t from) {
    float step = 0.0f;
    for (std::size_t i = from + 1; i < x.size(); ++i) step = std::max(step, std::fabs(x[i] - x[i - 1]));
    return step;
}

TEST(SampleVoices, StartsCutsFadesAndReplacementsNeverStepFurtherThanTheSine) {
    // A full-scale sine of 100 frames per cycle, centred (45/64 on each side), steps at most
    // 2 pi / 100 x 45/64 per frame; a note a fifth up steps 2^(7/12) times as far.
    const float sineStep = static_cast<float>(2.0 * M_PI / 100.0 * 45.0 / 64.0);
    struct Case {
        const char* name;
        int secondKey;  // what row 2 holds
    };
    for (const Case& c : {Case{"cut", Pitch::kCut}, Case{"note-off", Pitch::kOff}, Case{"replaced", 67}}) {
        SongRig rig(44100.0f);
        test::makeSine(rig.song(), 1, 100, 4, 44100.0, 1.0);
        Instrument& ins = *rig.song().instruments.instrumentAt(0);
        ins.fadeOut = 256;
        // The notes come once the master level has settled (it ramps by 1% per block).
        test::note(rig.song(), 6, 60, 1, 64);
        test::cellAt(rig.song(), 8).pitch = static_cast<std::uint16_t>(c.secondKey);
        if (c.secondKey < 120) test::cellAt(rig.song(), 8).instrument = 1;
        rig.start();
        rig.run(24000, 16);
        rig.run(88200);
        const float bound = sineStep * (c.secondKey < 120 ? std::exp2(7.0f / 12.0f) : 1.0f) * 1.01f;
        EXPECT_LE(largestStep(rig.left, 0), bound) << c.name;
        EXPECT_LE(largestStep(rig.right, 0), bound) << c.name;
        EXPECT_GT(test::peakOf(rig.left, 0, rig.left.size()), 0.6f) << c.name << ": the note sounded";
    }
}

TEST(SampleVoices, TheLastGroupIsGivenAndTheNextRefusedWithOneErrorLine) {
    SongRig rig(44100.0f);
    test::makeSine(rig.song(), 1, 100, 4, 44100.0);
    NoteGroupPool& groups = rig.engine.services()->noteGroupPool;
    std::vector<NoteGroup*> taken;
    while (NoteGroup* g = groups.allocate()) taken.push_back(g);
    EXPECT_EQ(groups.inUse(), kNoteGroupPoolCapacity);
    EXPECT_EQ(groups.allocate(), nullptr);

    test::note(rig.song(), 0, 60);
    const int before = Log::Reader(rig.engine.services()->log).stored();
    rig.start();
    rig.run(2048);
    Log::Reader log(rig.engine.services()->log);
    int errors = 0;
    for (int i = 0; i < log.stored() - before; ++i)
        if (std::string(log.line(i)).starts_with("ERROR: ")) ++errors;
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(test::peakOf(rig.left, 0, rig.left.size()), 0.0f) << "the refused note stays silent";
    for (NoteGroup* g : taken) groups.release(g);
}

TEST(SampleVoices, ThePoolsCountsComeBackOnceTheVoicesEnd) {
    SongRig rig(44100.0f);
    const VoiceServices& pools = voiceServices();
    test::makeSine(rig.song(), 1, 100, 4, 44100.0);
    const auto notes = pools.notes->inUse(), groups = pools.groups->inUse(), frames = pools.frames->inUse();
    for (int r = 0; r < 16; r += 2) test::note(rig.song(), r, 48 + r);
    test::cellAt(rig.song(), 17).pitch = Pitch::kCut;
    rig.start();
    rig.run(44100 * 3);
    EXPECT_EQ(pools.notes->inUse(), notes);
    EXPECT_EQ(pools.groups->inUse(), groups);
    EXPECT_EQ(pools.frames->inUse(), frames);
}

TEST(SampleVoices, AFineOffsetOfFiftyOrMorePlaysTheNextSemitone) {
    SongRig rig(44100.0f);
    test::makeSine(rig.song(), 1, 100, 4, 44000.0);
    test::note(rig.song(), 0, 60);
    test::cellAt(rig.song(), 0).pitch = static_cast<std::uint16_t>(60 | (50 << 8));
    rig.start();
    rig.run(44100);
    const double f = test::frequencyOf(rig.left, 8820, rig.left.size(), 44100.0);
    EXPECT_NEAR(cents(f, 440.0 * std::exp2(1.0 / 12.0)), 0.0, 1.0);
}

TEST(SampleVoices, ANoteWithoutAnInstrumentPlaysTheChannelsLastInstrument) {
    SongRig rig(44100.0f);
    rig.song().speed = 6;
    rig.song().tempo = 125;
    test::makeSine(rig.song(), 1, 100, 4, 44000.0);
    test::note(rig.song(), 0, 60);
    test::note(rig.song(), 8, 72, 0);  // row 8 starts at 0.96 s
    rig.start();
    rig.run(2 * 44100);
    EXPECT_NEAR(cents(test::frequencyOf(rig.left, 22050, 39690, 44100.0), 440.0), 0.0, 1.0);
    EXPECT_NEAR(cents(test::frequencyOf(rig.left, 48510, 88200, 44100.0), 880.0), 0.0, 1.0);
    EXPECT_GT(test::peakOf(rig.left, 48510, 88200), 0.1f);
}

TEST(SampleVoices, ANoteDelayStartsTheNoteThatManyTicksLater) {
    double tick = 0.0;
    const auto firstSound = [&tick](bool delayed) {
        SongRig rig(44100.0f);
        test::makeSine(rig.song(), 1, 100, 4, 44100.0);
        test::note(rig.song(), 0, 60, 1, 64);
        if (delayed) {
            DUVorudRow& c = test::cellAt(rig.song(), 0);
            c.effect.command = 'S';
            c.effect.high = 'D';
            c.effect.low = '3';
        }
        rig.start();
        rig.run(8192);
        tick = rig.engine.slots()->slots[0]->samplesPerTick;
        for (std::size_t i = 0; i < rig.left.size(); ++i)
            if (std::fabs(rig.left[i]) > 1e-6f) return static_cast<long>(i);
        return -1L;
    };
    const long plain = firstSound(false), delayed = firstSound(true);
    ASSERT_GE(plain, 0);
    ASSERT_GE(delayed, 0);
    EXPECT_NEAR(static_cast<double>(delayed - plain), 3.0 * tick, 8.0) << "ticks start on whole frames";
}

TEST(SampleVoices, ALayerNamingASampleOutsideTheBankIsSilent) {
    SongRig rig(44100.0f);
    test::makeSine(rig.song(), 1, 100, 4, 44100.0);
    Instrument& ins = *rig.song().instruments.instrumentAt(0);
    ins.keymap.row(60)->instrument = 2500;  // past the 2000 samples of the bank
    test::note(rig.song(), 0, 60, 1, 64);
    rig.start();
    rig.run(8192);
    EXPECT_EQ(test::peakOf(rig.left, 0, rig.left.size()), 0.0f);
}

TEST(SampleVoices, AMutedChannelIsSilentAndChannelVolumeScales) {
    for (const auto& [active, volume, expected] :
         std::vector<std::tuple<int, int, double>>{{1, 32, 0.5}, {0, 64, 0.0}, {1, 0, 0.0}}) {
        SongRig rig(44100.0f);
        test::makeSine(rig.song(), 1, 100, 4, 44100.0);
        rig.song().channels[0].active = static_cast<std::uint8_t>(active);
        rig.song().channels[0].volume = volume;
        test::note(rig.song(), 0, 60, 1, 64);
        rig.start();
        rig.run(24000, 16);
        const std::size_t from = rig.left.size();
        rig.run(4410);
        const double full = 0.5 * 45.0 / 64.0;
        EXPECT_NEAR(test::peakOf(rig.left, from, rig.left.size()) / full, expected, 0.01)
            << "active " << active << " volume " << volume;
    }
}

}  // namespace
}  // namespace TQ

namespace TQ {
namespace {

// A note's envelopes step once per tick: its first tick sounds the envelope's first point, and a
// cell played on it later (a volume alone) does not step them again.
TEST(SampleVoices, EnvelopesStepOncePerTickFromTheirFirstPoint) {
    struct Render {
        std::vector<float> left;
        double tick = 0.0;
    };
    const auto render = [](std::initializer_list<std::pair<int, int>> points, bool volumeCell) {
        SongRig rig(44100.0f);
        test::makeSine(rig.song(), 1, 100, 4, 44100.0);
        Envelope& e = rig.song().instruments.instrumentAt(0)->envelopes[0];
        e.enabled = 1;
        e.count = 0;
        for (const auto& [tick, value] : points) {
            e.points[e.count].tick = static_cast<std::uint16_t>(tick);
            e.points[e.count++].value = static_cast<std::uint16_t>(value);
        }
        e.computeSlopes();
        // Row 4: the master level has settled by then (it ramps by 1% a block from the start).
        test::note(rig.song(), 4, 60, 1, 64);
        if (volumeCell) test::cellAt(rig.song(), 5).volume = 64;
        rig.start();
        rig.run(36000, 32);
        return Render{rig.left, rig.engine.slots()->slots[0]->samplesPerTick};
    };
    // The peak of the second half of tick k after the first sound.
    const auto tickPeak = [](const Render& r, int k) {
        std::size_t start = 0;
        while (start < r.left.size() && r.left[start] == 0.0f) ++start;
        const auto at = [&](double ticks) { return start + static_cast<std::size_t>(ticks * r.tick); };
        return static_cast<double>(test::peakOf(r.left, at(k + 0.5), at(k + 1.0)));
    };
    // 64 on the first tick, 16 from the second on.
    const Render drop = render({{0, 64}, {1, 16}, {100, 16}}, false);
    EXPECT_NEAR(tickPeak(drop, 1) / tickPeak(drop, 0), 0.25, 0.02);
    EXPECT_NEAR(tickPeak(drop, 4) / tickPeak(drop, 0), 0.25, 0.02);
    // A falling ramp, one step a tick: the volume cell a row later leaves it where it was.
    const Render plain = render({{0, 64}, {64, 0}}, false), celled = render({{0, 64}, {64, 0}}, true);
    for (const int k : {8, 10, 14})
        EXPECT_NEAR(tickPeak(celled, k) / tickPeak(plain, k), 1.0, 0.004) << "tick " << k;
}

}  // namespace
}  // namespace TQ
