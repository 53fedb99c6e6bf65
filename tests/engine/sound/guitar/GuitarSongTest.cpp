// Guitars played by a song through the engine's own block path: an instrument on the internal
// synthesizer with MIDI channel 2 sounds on the first guitar, is in tune, and a note-off cell
// with volume 64 stops its string; the guitars send to the reverb at the song's amount.
#include "engine/sound/guitar/Guitar.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace TQ {
namespace {

using test::SongRig;

void makeGuitarInstrument(Module& song, int number, int midiChannel) {
    Instrument& ins = *song.instruments.instrumentAt(number - 1);
    ins.MIDIOut = 1;
    ins.outputDevice = 1;  // "(Internal Synth)"
    ins.MIDIChannel = midiChannel;
}

TEST(GuitarSong, AnInstrumentOnMidiChannelTwoPlaysInTuneOnTheFirstGuitarUntilItsNoteOff) {
    SongRig rig(48000.0f);
    makeGuitarInstrument(rig.song(), 1, 2);
    test::note(rig.song(), 0, 57, 1, 64, 2);
    test::note(rig.song(), 6, 127, 0, 64, 2);  // note-off at 0.75 s, volume 64: release velocity 127
    rig.start();
    rig.run(48000);
    Guitar& first = *rig.engine.master().guitar(0);
    EXPECT_EQ(rig.engine.master().guitar(1)->active, false);
    EXPECT_GT(test::peakOf(rig.left, 0, 24000), 0.01f);
    const double f = test::frequencyOf(rig.left, 9600, 33600, 48000.0);
    EXPECT_NEAR(1200.0 * std::log2(f / 220.0), 0.0, 10.0) << f;
    // Channel 2 plays string 2; the note-off set its loop gain's target to 0.
    rig.run(48000);
    EXPECT_EQ(first.strings[2]->gainTarget, 0.0f);
    EXPECT_LT(test::peakOf(rig.left, 48000 + 24000, 96000), 1e-3f);
}

// The same note with the song's reverb amount at 0 and at 200: what differs is what the guitar
// sent to the reverb bus and the reverb returned.
TEST(GuitarSong, TheGuitarsSendToTheReverbAtTheSongsAmount) {
    std::vector<float> played[2];
    for (int amount : {0, 200}) {
        SongRig rig(48000.0f);
        makeGuitarInstrument(rig.song(), 1, 2);
        test::note(rig.song(), 0, 57, 1, 64, 2);
        test::note(rig.song(), 6, 127, 0, 64, 2);
        rig.song().reverbType = 1;
        rig.song().reverbAmount = amount;
        rig.start();
        rig.run(96000);
        EXPECT_FLOAT_EQ(rig.engine.master().guitar(0)->reverb.level, static_cast<float>(amount) / 255.0f) << amount;
        played[amount == 0 ? 0 : 1] = rig.left;
    }
    float returned = 0.0f;
    for (std::size_t i = 0; i < played[0].size(); ++i)
        returned = std::max(returned, std::fabs(played[1][i] - played[0][i]));
    EXPECT_GT(returned, 0.01f);
    // After the note-off the dry string is silent; the reverb's tail still sounds.
    EXPECT_LT(test::peakOf(played[0], 72000, 96000), 1e-3f);
    EXPECT_GT(test::peakOf(played[1], 72000, 96000), 1e-3f);
}

// An engine built without its synthesizer and guitars, which makes them once its song is set,
// must play that song's guitar notes (rate, reverb send and all) on the very samples an engine
// that made them at once plays.
TEST(GuitarSong, InstrumentsMadeAfterTheSongIsSetPlayAsThoseMadeWithTheEngine) {
    struct Case {
        const char* what;
        int midiChannel;
    } cases[] = {{"the first guitar", 2}, {"the second guitar", 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<float> played[2][2];
        for (const auto instruments : {Engine::Instruments::made, Engine::Instruments::onDemand}) {
            SongRig rig(48000.0f, true, instruments);
            const bool later = instruments == Engine::Instruments::onDemand;
            EXPECT_EQ(rig.engine.master().synth() == nullptr, later);
            EXPECT_EQ(rig.engine.master().guitar(1) == nullptr, later);
            makeGuitarInstrument(rig.song(), 1, k.midiChannel);
            test::note(rig.song(), 0, 57, 1, 64, 2);
            test::note(rig.song(), 4, 60, 1, 64, 3);
            rig.song().reverbType = 1;
            rig.song().reverbAmount = 120;
            ASSERT_TRUE(rig.engine.makeInstruments());
            ASSERT_NE(rig.engine.master().synth(), nullptr);
            ASSERT_NE(rig.engine.master().guitar(0), nullptr);
            ASSERT_NE(rig.engine.master().guitar(1), nullptr);
            rig.start();
            rig.run(48000, 480);
            played[later][0] = rig.left;
            played[later][1] = rig.right;
        }
        EXPECT_GT(test::peakOf(played[0][0], 0, 48000), 0.01f);
        EXPECT_TRUE(played[0][0] == played[1][0]);
        EXPECT_TRUE(played[0][1] == played[1][1]);
    }
}

// Every new note on the channel restarts the same note: it must pluck again, whether the previous
// one still rings or a note-off stopped it.
TEST(GuitarSong, EachNoteOnAChannelPlucksWhetherThePreviousRingsOrWasStopped) {
    struct Case {
        int noteOffRow;  // -1: none between the notes
        int secondKey;
    };
    constexpr int kRow = 6000;  // 0.125 s at 48 kHz
    for (const Case c : {Case{-1, 57}, Case{-1, 60}, Case{4, 57}, Case{4, 64}}) {
        SongRig rig(48000.0f);
        makeGuitarInstrument(rig.song(), 1, 2);
        test::note(rig.song(), 0, 57, 1, 64, 2);
        if (c.noteOffRow >= 0) test::note(rig.song(), c.noteOffRow, 127, 0, 64, 2);
        test::note(rig.song(), 8, c.secondKey, 1, 64, 2);
        rig.start();
        rig.run(12 * kRow);
        const float first = test::peakOf(rig.left, 0, kRow);
        const float before = test::peakOf(rig.left, 7 * kRow, 8 * kRow);
        const float after = test::peakOf(rig.left, 8 * kRow, 9 * kRow);
        EXPECT_GT(first, 0.01f) << c.noteOffRow << " " << c.secondKey;
        EXPECT_GT(after, 0.01f) << c.noteOffRow << " " << c.secondKey;
        EXPECT_GT(after, 1.5f * before) << c.noteOffRow << " " << c.secondKey;
    }
}

}  // namespace
}  // namespace TQ
