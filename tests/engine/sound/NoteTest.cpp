// Notes, groups and frames as records: copies between groups of different sizes, frame chains,
// and what cut and note-off do to a note.
#include "engine/core/Engine.h"
#include "engine/instruments/Instrument.h"
#include "engine/sound/Note.h"
#include "engine/sound/NoteGroup.h"
#include "engine/sound/VoiceServices.h"

#include <gtest/gtest.h>

namespace TQ {
namespace {

struct Pools {
    Engine engine;  // holds the shared services object and its pools
    const VoiceServices& services = voiceServices();
};

TEST(NoteRecords, CopyingATwoLayerGroupIntoAFourLayerOneReturnsTheExtraLayers) {
    Pools p;
    NoteGroup* four = p.services.groups->allocate();
    NoteGroup* two = p.services.groups->allocate();
    ASSERT_TRUE(four && two);
    for (int i = 0; i < 4; ++i) four->notes[i] = p.services.notes->allocate();
    for (int i = 0; i < 2; ++i) two->notes[i] = p.services.notes->allocate();
    two->notes[1]->cellVolume = 33;
    const auto notes = p.services.notes->inUse();
    four->copyFrom(*two);
    EXPECT_EQ(p.services.notes->inUse(), notes - 2);
    EXPECT_EQ(four->layerCount(), 2);
    EXPECT_EQ(four->notes[1]->cellVolume, 33);
    p.services.groups->release(four);
    p.services.groups->release(two);
    EXPECT_EQ(p.services.notes->inUse(), notes - 6);
}

TEST(NoteRecords, ChainLengthsAndTheirRelease) {
    Pools p;
    Note::Frame* lone = p.services.frames->allocate();
    EXPECT_EQ(lone->chainLength(), 1);
    lone->next = lone;
    EXPECT_EQ(lone->chainLength(), 1) << "a frame linked to itself ends the chain";
    lone->next = nullptr;
    const auto before = p.services.frames->inUse();
    Note::Frame* second = p.services.frames->allocate();
    lone->next = second;
    second->previous = lone;
    EXPECT_EQ(lone->chainLength(), 2);
    lone->setChainFlags(VoiceFlag::kActive);
    EXPECT_EQ(second->flags, VoiceFlag::kActive);
    lone->releaseChain();
    EXPECT_EQ(p.services.frames->inUse(), before - 1);
}

TEST(NoteRecords, CutAndNoteOff) {
    Pools p;
    Instrument ins;
    DUVorudSample sample;
    sample.audio.frames = 100;
    Note n;
    n.instrument = &ins;
    n.sample = &sample;

    // A silent note: only the bookkeeping.
    n.cellVolume = 40;
    n.cut(true);
    EXPECT_EQ(n.cellVolume, 40);
    EXPECT_EQ(n.current.flags, 0);

    // A note-off with a looping volume envelope and no fade-out cuts at once.
    n.current.flags = VoiceFlag::kActive | VoiceFlag::kSampleVoice;
    ins.envelopes[0].loop.set(1, 0, 1);
    n.envelopes[0].active = 1;
    n.noteOff(true);
    EXPECT_EQ(n.cellVolume, 0);
    EXPECT_EQ(n.newNoteAction, 0);
    EXPECT_TRUE(n.current.flags & VoiceFlag::kReleased);
    EXPECT_EQ(n.current.loopPhase, 3);

    // With a fade-out it fades from 1024 instead.
    n.current.flags = VoiceFlag::kActive | VoiceFlag::kSampleVoice;
    n.cellVolume = 40;
    n.fade = -1;
    ins.fadeOut = 128;
    n.noteOff(true);
    EXPECT_EQ(n.fade, 1024);
    EXPECT_EQ(n.cellVolume, 40);
    EXPECT_EQ(n.newNoteAction, 3);
    // A fade of 128 a tick reaches 0 after 8 ticks.
    for (int t = 0; t < 8; ++t) n.tick(20.833333);
    EXPECT_EQ(n.fade, 0);
    EXPECT_EQ(n.volume[0], 0u);
}

}  // namespace
}  // namespace TQ
