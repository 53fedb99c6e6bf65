// Cell code reaching the speech voices: say on a channel strip and on the synthesizer's channel
// records, the voice.* channel attributes, and cells that say during playback allocating nothing.
#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/instruments/Instrument.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/EffectColumn.h"
#include "engine/sound/Note.h"
#include "engine/formula/MessageRing.h"
#include "engine/model/Module.h"
#include "engine/sound/speech/SpeechTranslator.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "tests/engine/formula/CellCodeFixture.h"
#include "tests/engine/sound/SineSong.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace cell_code_test;

std::string phonemes(const char* text) {
    SpeechTranslator translator;
    std::string out;
    EXPECT_TRUE(translator.translate(text, out)) << text;
    return out;
}

class SpeechCode : public CellCodeTest {
protected:
    void SetUp() override {
        CellCodeTest::SetUp();
        synth = std::make_unique<DUVorudV2>(nullptr);
        slot = std::make_unique<PlaybackSlot>();
        context->synth = synth.get();
        context->playbackSlot = slot.get();
    }
    void TearDown() override {
        context->synth = nullptr;
        CellCodeTest::TearDown();
    }
    const Speech::Voice& synthVoice(int channel) const {
        return synth->core->channels[static_cast<std::size_t>(channel)].speech;
    }
    const Speech::Voice& stripVoice(int channel, int side) const {
        return slot->voices[static_cast<std::size_t>(channel)].processor()->speech[side];
    }

    std::unique_ptr<DUVorudV2> synth;
    std::unique_ptr<PlaybackSlot> slot;
};

TEST_F(SpeechCode, SayOnAChannelGivesThePhraseToBothOfItsStripVoices) {
    EXPECT_EQ(errorOf("channel(3).say(\"the cat\")"), "");
    const std::string expected = phonemes("the cat");
    for (int side = 0; side < 2; ++side) EXPECT_EQ(std::string(stripVoice(2, side).phrase()), expected) << side;
    EXPECT_FALSE(stripVoice(3, 0).hasPhrase()) << "other channels keep theirs";

    EXPECT_EQ(errorOf("channel(3).say(\"\")"), "");
    EXPECT_EQ(std::string(stripVoice(2, 0).phrase()), expected) << "an empty text sets no phrase";

    context->playbackSlot = nullptr;
    EXPECT_EQ(errorOf("channel(4).say(\"go\")"), "") << "without a slot nothing happens";
    EXPECT_EQ(errorOf("channel(4).init()"), "Error: Function not supported.");
}

TEST_F(SpeechCode, SayOnTheSynthesizerReachesItsChannelRecords) {
    EXPECT_EQ(errorOf("synth.say(\"one\")", 5), "");
    EXPECT_EQ(std::string(synthVoice(5).phrase()), phonemes("one")) << "plain synth: the cell's own channel";
    EXPECT_FALSE(synthVoice(4).hasPhrase());
    EXPECT_EQ(errorOf("synth.say(\"\")", 5), "");
    EXPECT_EQ(std::string(synthVoice(5).phrase()), phonemes("one"));

    // A negative channel: every record.
    synth->say(-1, "two");
    for (int c = 0; c < V2::kChannels; ++c) EXPECT_EQ(std::string(synthVoice(c).phrase()), phonemes("two")) << c;
    synth->say(V2::kChannels, "three");  // past the records: nothing
    EXPECT_EQ(std::string(synthVoice(0).phrase()), phonemes("two"));
}

TEST_F(SpeechCode, VoiceAttributesStoreTheEightSpeechSettings) {
    const char* names[] = {"voicing", "aspiration", "frication", "dry", "resonance", "detune", "noise", "tone"};
    for (int i = 0; i < 8; ++i) {
        const std::string path = std::string("channel(2).voice.") + names[i];
        EXPECT_EQ(errorOf(path + " = 0 - 2.5"), "") << path;
        EXPECT_EQ(errorOf("a = " + path), "") << path;
        EXPECT_EQ(resolveValue(context->variables[0]), -2.5) << path << ": stored as the number it is";
    }
}

// A playback other than the first says, starts and releases on the strips that render the
// channels (the first slot's): otherwise its phrase would never be heard.
TEST(SpeechPlayback, ASlotOtherThanTheFirstSpeaksOnTheRenderingStrip) {
    Engine engine;
    PlaybackSlot& other = *engine.slots()->slots[3];
    const ChannelX& rendering = *engine.slots()->slots[0]->voices[2].processor();
    other.say(2, "the cat");
    for (int side = 0; side < 2; ++side)
        EXPECT_EQ(std::string(rendering.speech[side].phrase()), phonemes("the cat")) << side;

    Channel settings;
    Note note;
    note.channel = &settings;
    note.processor = other.voices[2].processor();
    note.noteFlags = NoteFlag::kTrigger | NoteFlag::kFirstTick;
    note.applyCell(44100.0, 20.0);
    EXPECT_EQ(rendering.speech[0].state(), Speech::State::speaking) << "the slot's note starts it, one frame on";
    note.noteFlags = NoteFlag::kFirstTick;
    note.cell.pitch = Pitch::kOff;
    ChannelEffects::process(note.processor, note);
    EXPECT_EQ(rendering.speech[0].state(), Speech::State::released) << "and its note-off releases it";
    EXPECT_EQ(rendering.speech[1].state(), Speech::State::released);
    MessageRing::instance().drain([](std::string_view) {});
}

// The synthesizer's notes: a note's start starts its channel's speech, a release by a note-off
// cell releases it once, and all notes off releases every speaking record.
TEST(SpeechSynth, NotesStartAndReleaseTheirChannelsVoice) {
    auto synth = std::make_unique<DUVorudV2>(nullptr);
    synth->setSampleRate(44100, 256);
    Instrument instrument;
    instrument.MIDIOut = 1;
    instrument.outputDevice = 1;
    instrument.MIDIChannel = 1;
    ChannelX strip(3);
    synth->say(3, "the");
    const Speech::Voice& voice = synth->core->channels[3].speech;
    ASSERT_TRUE(voice.hasPhrase());

    Note note;
    note.instrument = &instrument;
    note.processor = &strip;
    note.playedKey = 60;
    note.cellVolume = 64;
    note.current.flags = VoiceFlag::kActive;
    float left[256] = {};
    float* outputs[2] = {left, nullptr};
    synth->render(note, outputs, 256);
    EXPECT_EQ(voice.state(), Speech::State::starting) << "the note's start";

    // A note released by a note-off cell in its first block: started, then released.
    Note off = note;
    off.synthStarted = false;
    off.cell.pitch = Pitch::kOff;
    off.current.flags |= VoiceFlag::kReleased;
    synth->render(off, outputs, 256);
    EXPECT_EQ(voice.state(), Speech::State::released);
    synth->render(off, outputs, 256);
    EXPECT_EQ(voice.state(), Speech::State::released) << "released once, not again at every block";

    synth->allNotesOff();
    EXPECT_EQ(voice.state(), Speech::State::fromStart) << "a released voice goes back to its phrase start";
    EXPECT_FALSE(synth->core->channels[4].speech.hasPhrase());

    // Two notes of the channel record (the layers of one cell) start in one block and are
    // released by note-off cells in a later one: one note-on, one release. Blocks of one frame
    // keep the voices from ending; the bank-less patch's envelope closes their gates at its
    // first tick, so the fixture holds them open as a sustaining patch would.
    float right[256] = {};
    Note a = note, b = note;
    a.synthStarted = b.synthStarted = false;
    b.playedKey = 64;
    synth->renderOutput(left, right, 1);  // a new block
    synth->render(a, outputs, 1);
    synth->render(b, outputs, 1);
    ASSERT_GE(a.synthVoice, 0);
    ASSERT_GE(b.synthVoice, 0);
    EXPECT_EQ(voice.state(), Speech::State::starting) << "one note-on for the block";
    synth->renderOutput(left, right, 1);  // the block ends
    for (const Note* n : {&a, &b}) synth->core->voices[static_cast<std::size_t>(n->synthVoice)].gate = true;
    for (Note* n : {&a, &b}) {
        n->cell.pitch = Pitch::kOff;
        n->current.flags |= VoiceFlag::kReleased;
        synth->render(*n, outputs, 1);
    }
    EXPECT_EQ(voice.state(), Speech::State::released) << "the second note-off does not wrap the phrase";
}

// A song whose cells say on their channel and on the synthesizer every row.
void writeSpeakingSong(Module& song) {
    Pattern& p = *song.pattern(1);
    p.setRowCount(4);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            DUVorudRow& cell = *p.track(c)->row(r);
            cell.pitch = static_cast<std::uint16_t>(48 + c + r);
            cell.formulas.insert(9, "channel(" + std::to_string(c + 1) + ").say(\"the quick brown fox 42\"); synth.say(\"$3.50\")");
        }
    song.clearOrderList();
    for (int i = 0; i < 4; ++i) song.orders[static_cast<std::size_t>(i)].pattern[0] = 1;
    song.countUsedOrders();
}

TEST(SpeechPlayback, CellsThatSayAllocateNothingOnceCompiled) {
    Engine engine;
    engine.setFollowHostTempo(false);
    engine.setSampleRate(4410.0f);
    writeSpeakingSong(*engine.module);
    engine.buildAllPatternPlaylists(0, nullptr);
    ASSERT_TRUE(engine.playSong(-1, 0));
    for (int b = 0; b < 10; ++b) engine.processBlock(256);
    MessageRing::instance().drain([](std::string_view) {});
    int allocations = 0;
    {
        test::AllocationCount count;
        for (int b = 0; b < 20; ++b) {
            engine.processBlock(256);
            MessageRing::instance().drain([](std::string_view) {});
        }
        allocations = count.stop();
    }
    EXPECT_EQ(allocations, 0);
    const PlaybackSlot& slot = *engine.slots()->slots[0];
    EXPECT_TRUE(slot.voices[0].processor()->speaking()) << "the song's cells did speak";
}

// A note-off cell releases the strip's voices once: they speak on to the phrase's end instead of
// going back to its start at the next tick. A cell of two layers (two notes in its group) moves and
// releases the shared voices as one note does.
TEST(SpeechPlayback, ANoteOffCellReleasesTheStripVoicesOnce) {
    for (const int layers : {1, 2}) {
        SCOPED_TRACE(layers);
        Engine engine;
        engine.setFollowHostTempo(false);
        engine.setSampleRate(4410.0f);
        Module& song = *engine.module;
        Pattern& p = *song.pattern(1);
        p.setRowCount(8);
        test::makeSine(song, 1, 100, 4, 4410.0);  // a sounding note: its effect column runs every tick
        if (layers == 2) {
            test::makeSine(song, 2, 50, 4, 4410.0);
            for (auto& key : song.instruments.instrumentAt(0)->layers)
                ASSERT_TRUE(Instrument::insertLayer(key, Instrument::makeLayer(0, 127, 2)));
        }
        DUVorudRow& start = *p.track(0)->row(0);
        start.pitch = 48;
        start.instrument = 1;
        start.formulas.insert(9, "channel(1).say(\"the quick brown fox jumps over the lazy dog again and again\")");
        p.track(0)->row(2)->pitch = Pitch::kOff;
        song.clearOrderList();
        song.orders[0].pattern[0] = 1;
        song.countUsedOrders();
        engine.buildAllPatternPlaylists(0, nullptr);
        ASSERT_TRUE(engine.playSong(-1, 0));
        const ChannelX& strip = *engine.slots()->slots[0]->voices[0].processor();
        bool released = false;
        int notes = 0;
        for (int b = 0; b < 12; ++b) {  // about 0.7 s: rows 0 to 5
            engine.processBlock(256);
            released = released || strip.speech[0].state() == Speech::State::released;
            if (const NoteGroup* g = engine.slots()->slots[0]->voices[0].head())
                notes = std::max<int>(notes, static_cast<int>(std::count_if(std::begin(g->notes), std::end(g->notes),
                                                                            [](const Note* n) { return n; })));
        }
        MessageRing::instance().drain([](std::string_view) {});
        EXPECT_EQ(notes, layers) << "the cell played as many notes as it has layers";
        ASSERT_TRUE(released) << "the note-off row released the voices";
        EXPECT_EQ(strip.speech[0].state(), Speech::State::released) << "and they stayed released";
        EXPECT_EQ(strip.speech[1].state(), Speech::State::released);
    }
}

}  // namespace
