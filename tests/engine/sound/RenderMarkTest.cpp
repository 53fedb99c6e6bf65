// The mark offline renders put on their notes and frames: it says nothing about whether a voice
// sounds, so marked notes end, and leave their list, as unmarked ones do.
#include "engine/core/PreviewPlayer.h"
#include "engine/instruments/Instrument.h"
#include "engine/sound/ChannelVoices.h"
#include "engine/sound/Note.h"
#include "tests/engine/sound/SineSong.h"
#include "tests/support/EngineProbe.h"

#include <gtest/gtest.h>

namespace TQ {
namespace {

TEST(RenderMark, EndingANoteLooksPastTheMark) {
    Engine engine;  // the shared pools
    Instrument ins;
    DUVorudSample sample;
    sample.audio.frames = 100;
    const struct {
        const char* name;
        void (Note::*end)(bool);
    } cases[] = {{"cut", &Note::cut}, {"note-off", &Note::noteOff}, {"fade", &Note::fadeOut}};
    for (const auto& c : cases) {
        Note n;
        n.instrument = &ins;
        n.sample = &sample;
        n.newNoteAction = 1;
        n.cellVolume = 40;
        // A marked note that plays nothing stays as it is.
        n.current.flags = VoiceFlag::kRender;
        (n.*c.end)(true);
        EXPECT_EQ(n.current.flags, VoiceFlag::kRender) << c.name;
        EXPECT_EQ(n.newNoteAction, 1) << c.name;
        EXPECT_EQ(n.cellVolume, 40) << c.name;
        // A marked sample voice is released.
        n.current.flags = VoiceFlag::kRender | VoiceFlag::kActive | VoiceFlag::kSampleVoice;
        (n.*c.end)(true);
        EXPECT_TRUE(n.current.flags & VoiceFlag::kReleased) << c.name;
        EXPECT_NE(n.newNoteAction, 1) << c.name;
    }
}

TEST(RenderMark, ARenderedNoteEndsAfterItsCutAndItsListFallsSilent) {
    test::SongRig rig(44100.0f);
    Module& song = rig.song();
    test::makeSine(song, 1, 100, 20, 44100.0);
    ASSERT_TRUE(rig.engine.ensurePreviewPlayer());
    PreviewPlayer& player = EngineProbe::previewPlayer(rig.engine);
    player.follow(rig.engine.slots()->environment);
    player.resetVoices(0);
    PlaybackSlot& slot = player.slot;
    ChannelVoices& list = player.voices();
    // One tick as the selection render runs it: the cell, the update, then the mark and the
    // render when some group still holds frames. The frames counted and the notes sounding.
    int frames = 0;
    const auto tick = [&](const DUVorudSubrow* cell) {
        if (cell) slot.playCell(0, &song, 0, 0, *cell, -1);
        slot.updateChannel(0, &song, 0, 512);
        frames = list.head()->countFrames(true);
        list.flagHeadGroup(VoiceFlag::kRender);
        return list.renderInto(slot.voiceContext(&song), player.output[0].data, player.output[1].data, 512,
                               *player.scratch);
    };

    // The idle head is marked before its first note.
    EXPECT_EQ(tick(nullptr), 0);
    EXPECT_EQ(list.head()->notes[0]->current.flags, VoiceFlag::kRender);
    DUVorudSubrow note;
    note.pitch = 60;
    note.instrument = 1;
    EXPECT_EQ(tick(&note), 1);
    EXPECT_GE(frames, 1);
    EXPECT_TRUE(list.head()->notes[0]->chain->flags & VoiceFlag::kRender) << "the frames carry the mark";
    EXPECT_GT(test::peakOf(std::vector<float>(player.output[0].data, player.output[0].data + 512), 0, 512), 0.1f);

    DUVorudSubrow cut;
    cut.pitch = 126;
    int sounding = tick(&cut);
    for (int t = 0; t < 100 && sounding != 0; ++t) sounding = tick(nullptr);
    EXPECT_EQ(sounding, 0) << "the cut note ended";
    EXPECT_EQ(tick(nullptr), 0);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(list.groupCount(), 1);
}

}  // namespace
}  // namespace TQ
