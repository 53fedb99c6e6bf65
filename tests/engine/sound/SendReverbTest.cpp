// The send reverb through the engine: the song's reverb type and amount take effect when
// playback starts, the reverb bus rings on after the notes, and songs with strip values and
// reverb types out of range play finite.
#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "engine/sound/ChannelVoices.h"
#include "engine/sound/ChannelX.h"
#include "tests/engine/sound/SineSong.h"
#include "tests/support/EngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace TQ {
namespace {

using test::SongRig;

// A short note on row 0, cut on row 1, rendered for `frames`.
SongRig& play(SongRig& rig, int reverbType, int reverbAmount, int frames) {
    test::makeSine(rig.song(), 1, 100, 4, 48000.0);
    test::note(rig.song(), 0, 60, 1, 64);
    test::cellAt(rig.song(), 1).pitch = Pitch::kCut;
    rig.song().reverbType = reverbType;
    rig.song().reverbAmount = reverbAmount;
    rig.start();
    rig.run(frames);
    return rig;
}

TEST(SendReverb, TheSongsPresetAndAmountTakeEffectWhenPlaybackStarts) {
    SongRig rig(48000.0f);
    play(rig, 6, 255, 512);
    Global& g = *rig.engine.services();
    EXPECT_EQ(g.reverbUnits[0].type, 1);
    EXPECT_EQ(g.reverbUnits[1].type, 1);
    EXPECT_EQ(g.reverbUnits[0].fdn.preDelay, 60.0f);
    EXPECT_EQ(rig.engine.slots()->slots[3]->voices[17].processor()->reverb.targetLevel, 1.0f);
    EXPECT_EQ(g.reverbUnits[0].fdn.sampleRate(), 48000);
}

// Every strip of every slot holds the amount of the song's latest start, whatever reset a slot's
// strips between two starts (a slot that played, the preview channel cut) or whether the amount
// changed; a song that loads sets the strips of the slots that never send, but not the first
// slot's, which send from its start on.
TEST(SendReverb, EveryStripHoldsTheAmountOfTheLatestStart) {
    struct Case {
        const char* name;
        int secondAmount;
        bool playSlot3;   // a cell played on slot 3 between the starts (its strips reset by the second)
        bool cutPreview;  // the preview channel of every slot reset between the starts
    };
    const Case cases[] = {
        {"the same amount again", 255, false, false},
        {"another amount", 51, false, false},
        {"a slot that played in between", 255, true, false},
        {"the preview channel cut in between", 255, false, true},
        {"an amount of 0 after a slot played", 0, true, false},
    };
    const auto holds = [](Engine& engine, int slot, int list, int amount) {
        const ReverbS& send = engine.slots()
                                  ->slots[static_cast<std::size_t>(slot)]
                                  ->voices[static_cast<std::size_t>(list)]
                                  .processor()
                                  ->reverb;
        return send.targetLevel == static_cast<float>(amount) / 255.0f && send.enabled == (amount != 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongRig rig(48000.0f);
        play(rig, 6, 255, 512);
        if (c.playSlot3) {
            // As a code's playback on slot 3 plays a cell: the next start resets that slot's lists.
            DUVorudSubrow cell;
            cell.pitch = 60;
            cell.instrument = 1;
            EngineProbe::slot(rig.engine, 3).playCell(17, &rig.song(), 0, 0, cell, -1);
        }
        if (c.cutPreview) rig.engine.cutPreview();
        rig.song().reverbAmount = c.secondAmount;
        rig.start();
        for (const int slot : {0, 3, 63})
            for (const int list : {0, 17, PlaybackSlot::kChannels})
                EXPECT_TRUE(holds(rig.engine, slot, list, c.secondAmount)) << "slot " << slot << " list " << list;
    }

    SongRig rig(48000.0f);
    rig.song().reverbAmount = 128;
    rig.engine.applyLoadedSong();
    EXPECT_TRUE(holds(rig.engine, 5, 17, 128));
    EXPECT_TRUE(holds(rig.engine, 0, 17, 0)) << "the first slot's strips send: set by the start";
    rig.start();
    EXPECT_TRUE(holds(rig.engine, 0, 17, 128));
}

TEST(SendReverb, TheReverbRingsOnAfterTheNoteIsCut) {
    // Row 1 starts at 6000 frames; the note is silent from there without a reverb.
    const auto tail = [](int type) {
        SongRig rig(48000.0f);
        play(rig, type, 255, 48000);
        return test::peakOf(rig.left, 12000, 36000);
    };
    EXPECT_LT(tail(0), 1e-6f);
    EXPECT_GT(tail(1), 1e-3f) << "Cathedral";
    EXPECT_GT(tail(6), 1e-3f) << "FDN Default";
}

TEST(SendReverb, StripValuesAndReverbTypesOutOfRangePlayFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const int type : {-5, 1, 4, 6, 9, 16, 99}) {
        SongRig rig(8000.0f);
        Channel& c = rig.song().channels[0];
        c.eqlow = nan;
        c.eqmid = -1e30f;
        c.eqhigh = inf;
        c.ratio = -16.0f;
        c.attack = -5.0f;
        c.release = nan;
        c.knee = -inf;
        c.threshold = -1e9f;
        c.gain = 1e9f;
        c.reverb = 100000;
        play(rig, type, 1000, 16384);
        bool finite = true;
        for (std::size_t i = 0; i < rig.left.size(); ++i)
            finite = finite && std::isfinite(rig.left[i]) && std::isfinite(rig.right[i]);
        EXPECT_TRUE(finite) << "type " << type;
    }
}

}  // namespace
}  // namespace TQ
