// The effect column through real cells and ticks: a song plays at 48 kHz, tempo 120 and 4 rows a
// quarter, so a row is 6000 frames and a tick 6000 / speed; each block holds exactly one tick,
// and after each block the head note of channel 0 shows what the tick did.
#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "engine/sound/ChannelVoices.h"
#include "engine/sound/EffectColumn.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::SongRig;

void effect(Module& song, int row, const char* text, int channel = 0) {
    DUVorudEffect& e = test::cellAt(song, row, channel).effect;
    e.command = text[0];
    e.high = text[1];
    e.low = text[2];
}

// The rig with one tick a block: the song's speed in ticks a row (a divisor of 6000).
struct TickRig : SongRig {
    explicit TickRig(int speed = 6) : SongRig(48000.0f), tickFrames(6000 / speed) {
        test::makeSine(song(), 1, 100, 4, 48000.0);
        song().speed = speed;
    }
    int tickFrames;
    const Note& note() {
        const NoteGroup* head = engine.slots()->slots[0]->voices[0].head();
        return *head->notes[0];
    }
    ChannelX& strip() { return *engine.slots()->slots[0]->voices[0].processor(); }
    /// Plays `ticks` ticks and records what `probe` reads after each.
    std::vector<double> ticks(int count, const std::function<double(TickRig&)>& probe) {
        std::vector<double> values;
        for (int t = 0; t < count; ++t) {
            run(tickFrames, tickFrames);
            values.push_back(probe(*this));
        }
        return values;
    }
};

double volumeOf(TickRig& r) { return r.note().cellVolume; }
double rateOf(TickRig& r) { return r.note().current.rateInt + r.note().current.rateFraction; }

TEST(EffectColumn, HexByteValueReadsTheEffectDigits) {
    struct Case {
        const char* text;
        int value;
    };
    for (const Case& c :
         {Case{"1F", 31}, Case{":0", 16}, Case{"0:", 1}, Case{"1f", 0}, Case{"G1", 0}, Case{"FF", 255}, Case{"00", 0}})
        EXPECT_EQ(hexByteValue(c.text[0], c.text[1]), c.value) << c.text;
}

TEST(EffectColumn, TheWaveformsFollowTheirTable) {
    EXPECT_EQ(effectWave(0, 64), 64);
    EXPECT_EQ(effectWave(0, 192), -64);
    EXPECT_EQ(effectWave(1, 127), 64);
    EXPECT_EQ(effectWave(1, 128), -64);
    EXPECT_EQ(effectWave(2, 0), 64);
    EXPECT_EQ(effectWave(2, 190), -31);
    EXPECT_EQ(effectWave(2, 191), -64);
    EXPECT_EQ(effectWave(2, 192), -33);
    EXPECT_EQ(effectWave(2, 255), 0);
    EXPECT_EQ(effectWave(3, 64), 64);
    EXPECT_EQ(effectWave(3, 192), -64);
    EXPECT_EQ(effectWave(3, 255), -1);
}

TEST(EffectColumn, VolumeSlidesActTickByTick) {
    struct Case {
        const char* name;
        int volume;
        std::vector<const char*> rows;  // the effects of rows 0, 1, ...
        std::vector<double> expected;   // the cell volume after each tick
    };
    const std::vector<Case> cases = {
        {"D0F slides by -15 from the row tick on", 64, {"D0F"}, {49, 34, 19, 4, 0, 0}},
        {"DF3 lowers once by 3", 64, {"DF3"}, {61, 61, 61, 61, 61, 61}},
        {"DF0 slides by +15 from the next tick on", 10, {"DF0"}, {10, 25, 40, 55, 64, 64}},
        {"D00 after D04 repeats the slide by -4", 64, {"D04", "D00"}, {64, 60, 56, 52, 48, 44, 44, 40, 36}},
    };
    for (const Case& c : cases) {
        TickRig rig;
        test::note(rig.song(), 0, 60, 1, c.volume);
        for (std::size_t r = 0; r < c.rows.size(); ++r) effect(rig.song(), static_cast<int>(r), c.rows[r]);
        rig.start();
        EXPECT_EQ(rig.ticks(static_cast<int>(c.expected.size()), volumeOf), c.expected) << c.name;
    }
}

TEST(EffectColumn, RetriggerOnARowWithoutANoteEveryTenTicksAddingOne) {
    TickRig rig(24);
    test::note(rig.song(), 0, 60, 1, 32);
    effect(rig.song(), 1, "Q9A");
    rig.start();
    const std::vector<double> v = rig.ticks(48, volumeOf);
    // Row 1 starts at tick 24: the first retrigger on its row tick (wait 0), then every 10.
    std::vector<int> steps;
    for (int t = 1; t < 48; ++t)
        if (v[static_cast<std::size_t>(t)] != v[static_cast<std::size_t>(t - 1)]) steps.push_back(t);
    EXPECT_EQ(steps, (std::vector<int>{24, 34, 44}));
    EXPECT_EQ(v.back(), 35.0);
}

TEST(EffectColumn, SlideMemoriesAndNibbleMerges) {
    {
        // E05 and F05 share one memory: F00 after E05 slides up by 5.
        TickRig rig;
        test::note(rig.song(), 0, 60, 1, 64);
        effect(rig.song(), 0, "E05");
        effect(rig.song(), 1, "F00");
        rig.start();
        const std::vector<double> r = rig.ticks(9, rateOf);
        EXPECT_NEAR(r[2] / r[1], std::exp2(-5.0 / 192.0), 1e-5);
        EXPECT_NEAR(r[8] / r[7], std::exp2(5.0 / 192.0), 1e-5);
    }
    {
        // H00 after H48 keeps speed 4 and depth 32; H40 takes speed 4 and keeps depth 32.
        TickRig rig;
        test::note(rig.song(), 0, 60, 1, 64);
        effect(rig.song(), 0, "H48");
        effect(rig.song(), 1, "H00");
        effect(rig.song(), 2, "H20");
        rig.start();
        const std::vector<double> speeds = rig.ticks(18, [](TickRig& t) {
            const EffectColumnState& s = t.strip().effects[0];
            return s.vibratoSpeed * 100.0 + s.vibratoDepth;
        });
        EXPECT_EQ(speeds[0], 432.0);
        EXPECT_EQ(speeds[6], 432.0);
        EXPECT_EQ(speeds[12], 232.0);
    }
}

TEST(EffectColumn, NoteCutsOffsetsAndPortamentoToTheSameKey) {
    {
        TickRig rig;
        test::note(rig.song(), 0, 60, 1, 64);
        effect(rig.song(), 0, "SC0");
        rig.start();
        EXPECT_EQ(rig.ticks(1, volumeOf), std::vector<double>{0.0}) << "SC0 cuts on the row tick";
    }
    {
        TickRig rig;
        test::note(rig.song(), 0, 60, 1, 64);
        effect(rig.song(), 0, "SC3");
        rig.start();
        EXPECT_EQ(rig.ticks(5, volumeOf), (std::vector<double>{64, 64, 64, 0, 0})) << "SC3 three ticks later";
    }
    {
        // A 1000-frame sample played one frame a frame: after the first 1000-frame block the
        // note has moved on from near frame 500.
        TickRig rig;
        DUVorudSample& s = *rig.song().instruments.sample(1);
        s.loop.set(0, 0, 0);
        s.audio.frames = 1000;
        test::makeSine(rig.song(), 2, 1000, 1, 48000.0);
        rig.song().instruments.sample(2)->loop.set(0, 0, 0);
        test::note(rig.song(), 0, 60, 2, 64);
        effect(rig.song(), 0, "O80");
        rig.start();
        rig.run(100, 100);
        EXPECT_NEAR(rig.note().saved.frame, 500 + 100, 2);
    }
    {
        TickRig rig;
        test::note(rig.song(), 0, 60, 1, 64);
        test::note(rig.song(), 1, 60, 1);
        effect(rig.song(), 1, "G10");
        rig.start();
        const std::vector<double> r = rig.ticks(10, rateOf);
        for (std::size_t t = 6; t < r.size(); ++t) EXPECT_EQ(r[t], r[0]) << "tick " << t;
        EXPECT_EQ(rig.strip().effects[0].slideFactor, 1.0f);
    }
    {
        // G up a fifth arrives there and stops.
        TickRig rig(24);
        test::note(rig.song(), 0, 60, 1, 64);
        test::note(rig.song(), 1, 67, 1);
        effect(rig.song(), 1, "G20");
        rig.start();
        const std::vector<double> r = rig.ticks(48, rateOf);
        EXPECT_NEAR(r[26] / r[25], std::exp2(32.0 / 192.0), 1e-4) << "one step of 32/192 semitones";
        EXPECT_NEAR(r.back() / r[0], std::exp2(7.0 / 12.0), 1e-4);
    }
}

TEST(EffectColumn, ArpeggioStepsThroughTheThreeNotes) {
    TickRig rig;
    test::note(rig.song(), 0, 60, 1, 64);
    effect(rig.song(), 0, "J37");
    rig.start();
    const std::vector<double> r = rig.ticks(6, rateOf);
    const double base = r[0];
    const std::vector<double> expected = {0, 3, 7, 0, 3, 7};
    for (std::size_t t = 0; t < r.size(); ++t)
        EXPECT_NEAR(12.0 * std::log2(r[t] / base), expected[t], 0.001) << "tick " << t;
}

TEST(EffectColumn, ChannelVolumeAndPanningGoToTheLiveRecordOnly) {
    TickRig rig(24);
    test::note(rig.song(), 0, 60, 1, 64);
    rig.song().channels[0].volume = 200;
    effect(rig.song(), 0, "N01");  // -1 a tick, from the next tick, at most 64 times
    effect(rig.song(), 1, "X80");
    effect(rig.song(), 3, "M30");
    effect(rig.song(), 4, "S84");
    rig.start();
    const Channel& live = rig.engine.services()->channels[0];
    rig.ticks(24, volumeOf);
    EXPECT_EQ(live.volume, 200 - 23);
    rig.ticks(25, volumeOf);
    EXPECT_EQ(live.panning, 32) << "X80 = 128 / 4";
    rig.ticks(24, volumeOf);
    EXPECT_EQ(live.volume, 0x30);
    rig.ticks(24, volumeOf);
    EXPECT_EQ(live.panning, 16);
    EXPECT_EQ(rig.song().channels[0].volume, 200) << "the song's record stays";
    EXPECT_EQ(rig.song().channels[0].panning, 32);
}

TEST(EffectColumn, SlidesStopAfterSixtyFourActionsVibratoRunsOn) {
    TickRig rig(80);
    test::note(rig.song(), 0, 60, 1, 64);
    rig.song().channels[0].volume = 200;
    effect(rig.song(), 0, "E01");
    rig.start();
    const std::vector<double> r = rig.ticks(80, rateOf);
    EXPECT_NEAR(r[79] / r[0], std::exp2(-64.0 / 192.0), 1e-4);
    EXPECT_EQ(r[79], r[70]);

    TickRig channelSlide(80);
    test::note(channelSlide.song(), 0, 60, 1, 64);
    channelSlide.song().channels[0].volume = 200;
    effect(channelSlide.song(), 0, "N01");
    channelSlide.start();
    channelSlide.ticks(80, volumeOf);
    EXPECT_EQ(channelSlide.engine.services()->channels[0].volume, 200 - 64);

    TickRig vibrato(80);
    test::note(vibrato.song(), 0, 60, 1, 64);
    effect(vibrato.song(), 0, "H18");
    vibrato.start();
    const std::vector<double> v = vibrato.ticks(80, rateOf);
    // Speed 1 steps the position by 4: a period of 64 ticks, so tick 79 repeats tick 15.
    EXPECT_NE(v[79], v[78]);
    EXPECT_NEAR(v[79], v[15], 1e-6);
}

}  // namespace
}  // namespace TQ
