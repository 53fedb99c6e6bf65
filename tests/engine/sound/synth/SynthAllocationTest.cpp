// Voice allocation of the synthesizer object: every note binds one voice for its life, ending
// notes give voices back, and a program change stops the earlier notes of its channel.
#include "SynthRig.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace TQ {
namespace {

using test::SynthRig;

float peak(const float* s, int n) {
    float p = 0.0f;
    for (int i = 0; i < n; ++i) p = std::max(p, std::fabs(s[i]));
    return p;
}

TEST(SynthAllocation, HeldNotesBindEveryVoiceAndTheNextNoteIsSilentForItsWholeLife) {
    SynthRig rig;
    static std::array<Note, V2::kPoly + 1> notes;
    std::array<float, SynthRig::kBlock> out{};
    for (int i = 0; i < V2::kPoly; ++i) {
        rig.start(notes[static_cast<std::size_t>(i)], 40 + i % 40);
        ASSERT_EQ(rig.block(notes[static_cast<std::size_t>(i)], out.data()), SynthRig::kBlock) << "note " << i;
        ASSERT_GT(peak(out.data(), SynthRig::kBlock), 0.01f) << "note " << i;
    }
    Note& late = notes[V2::kPoly];
    rig.start(late, 60);
    EXPECT_EQ(rig.block(late, out.data()), 0);
    // A voice that frees up later does not revive it.
    rig.synth->releaseVoice(notes[0]);
    EXPECT_EQ(rig.block(late, out.data()), 0);
    EXPECT_EQ(peak(out.data(), SynthRig::kBlock), 0.0f);
}

TEST(SynthAllocation, NotesThatEndGiveTheirVoicesBackSoANewNoteSoundsAfterThousandsOfCuts) {
    SynthRig rig;
    std::array<float, SynthRig::kBlock> out{};
    for (int i = 0; i < 3000; ++i) {
        Note cut;
        rig.start(cut, 60);
        ASSERT_EQ(rig.block(cut, out.data()), SynthRig::kBlock);
        rig.synth->releaseVoice(cut);  // what the voice renderer does when a cut note ends
    }
    Note fresh;
    rig.start(fresh, 60);
    EXPECT_EQ(rig.block(fresh, out.data()), SynthRig::kBlock);
    EXPECT_GT(peak(out.data(), SynthRig::kBlock), 0.01f);
}

TEST(SynthAllocation, ANoteStartedAgainBindsAVoiceOfItsOwn) {
    // A channel's note object is started again for each new note; the voice of the note before
    // is gone (ended) or kept by the copy that fades it out.
    SynthRig rig;
    std::array<float, SynthRig::kBlock> out{};
    Note note;
    rig.start(note, 60);
    ASSERT_EQ(rig.block(note, out.data()), SynthRig::kBlock);
    const int firstVoice = note.synthVoice;
    Note fading;
    fading.copyFrom(note);
    note.start(20.0);
    rig.start(note, 64);
    EXPECT_EQ(rig.block(note, out.data()), SynthRig::kBlock);
    EXPECT_GT(peak(out.data(), SynthRig::kBlock), 0.01f);
    EXPECT_NE(note.synthVoice, firstVoice);
    rig.synth->releaseVoice(fading);
    rig.synth->releaseVoice(note);
    note.start(20.0);
    rig.start(note, 67);
    EXPECT_EQ(rig.block(note, out.data()), SynthRig::kBlock);
    EXPECT_GT(peak(out.data(), SynthRig::kBlock), 0.01f);
}

TEST(SynthAllocation, VoicesNoNoteRendersAreFreedAtTheNextSweep) {
    SynthRig rig;
    std::array<float, SynthRig::kBlock> out{};
    static std::array<Note, V2::kPoly> notes;
    for (auto& n : notes) {
        rig.start(n, 60);
        rig.block(n, out.data());
    }
    float left[SynthRig::kBlock] = {}, right[SynthRig::kBlock] = {};
    rig.synth->renderOutput(left, right, SynthRig::kBlock);
    Note late;
    rig.start(late, 60);
    ASSERT_EQ(rig.block(late, out.data()), 0) << "every voice is held";
    // The notes went away without a word (a stop resets the note pools): a whole block passes
    // without them.
    rig.synth->renderOutput(left, right, SynthRig::kBlock);
    Note fresh;
    rig.start(fresh, 60);
    EXPECT_EQ(rig.block(fresh, out.data()), SynthRig::kBlock);
}

TEST(SynthAllocation, AProgramChangeOnTheChannelStopsEarlierNotesAtOnce) {
    SynthRig rig;
    std::array<float, SynthRig::kBlock> out{};
    Note first;
    rig.start(first, 60);
    ASSERT_EQ(rig.block(first, out.data()), SynthRig::kBlock);
    const int voice = first.synthVoice;

    Instrument other;
    other.MIDIOut = 1;
    other.outputDevice = 1;
    other.MIDIChannel = 1;
    other.MIDIProgram = 5;
    Note second;
    rig.start(second, 72);
    second.instrument = &other;
    ASSERT_EQ(rig.block(second, out.data()), SynthRig::kBlock);
    ASSERT_EQ(second.synthVoice, voice) << "the freed voice is the first free one";

    const float before = rig.synth->core->voices[static_cast<std::size_t>(voice)].key;
    EXPECT_EQ(rig.block(first, out.data()), 0) << "the earlier note stops";
    EXPECT_EQ(peak(out.data(), SynthRig::kBlock), 0.0f);
    EXPECT_EQ(rig.synth->core->voices[static_cast<std::size_t>(voice)].key, before)
        << "it does not drive the voice the new note holds";
    EXPECT_EQ(rig.block(second, out.data()), SynthRig::kBlock);
}

TEST(SynthAllocation, ReleasedNotesRingThroughTheirReleaseAndFreeTheVoiceWhenTheEnvelopeEnds) {
    SynthRig rig(44100, 0);
    // Working patch 0 with a release of about a third of a second.
    rig.synth->core->patches[0].voice[36] = 40.0f;
    Note note;
    rig.start(note, 60);
    std::array<float, SynthRig::kBlock> out{};
    for (int i = 0; i < 8; ++i) rig.block(note, out.data());
    note.current.flags |= VoiceFlag::kReleased;
    int blocks = 0;
    float first = 0.0f;
    while (rig.block(note, out.data()) > 0 && blocks < 1000) {
        if (blocks == 0) first = peak(out.data(), SynthRig::kBlock);
        ++blocks;
    }
    EXPECT_GT(first, 0.01f);
    EXPECT_GT(blocks, 10) << "the release rings";
    EXPECT_LT(blocks, 200) << "and ends";
    EXPECT_EQ(note.synthVoice, -1);
}

TEST(SynthAllocation, SynthNotesRenderWithoutAllocating) {
    SynthRig rig(48000, 1);
    static std::array<Note, 256> notes;
    std::array<float, SynthRig::kBlock> out{};
    float left[SynthRig::kBlock] = {}, right[SynthRig::kBlock] = {};
    test::AllocationCount count;
    for (int b = 0; b < 4; ++b) {
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (b == 0) rig.start(notes[i], 30 + static_cast<int>(i % 80));
            if (b == 3) notes[i].current.flags |= VoiceFlag::kReleased;
            rig.block(notes[i], out.data());
            rig.synth->mixIn(out.data(), out.data(), 0, SynthRig::kBlock);
        }
        rig.synth->renderChannel(64, SynthRig::kBlock);
        rig.synth->renderOutput(left, right, SynthRig::kBlock);
    }
    EXPECT_EQ(count.stop(), 0);
}

}  // namespace
}  // namespace TQ
