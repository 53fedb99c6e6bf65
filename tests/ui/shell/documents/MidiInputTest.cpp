// MIDI input for the editor, through the plug-in's event call as a host hands it over: the
// controller's colour request, and notes entered at the cursor.
#include "tests/ui/shell/documents/DocumentsFixture.h"

#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

#include <atomic>
#include <thread>

namespace TQ::test {
namespace {

Vst::VstMidiEvent midi(int status, int data1 = 0, int data2 = 0) {
    Vst::VstMidiEvent e{};
    e.type = static_cast<std::int32_t>(Vst::EventType::midi);
    e.byteSize = sizeof e;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    return e;
}

TEST(ControllerColourTest, PaletteColoursGiveTheirIndexAndOthersTheNearestLevels) {
    struct Case {
        std::uint32_t colour;
        int code;
    };
    const Case cases[] = {
        {0x7F0000FF, 68},          // palette {127, 0, 0}
        {0xFF0000FF, 48},          // not in the palette: levels 3, 0, 0
        {0x404040FF, 64},          // the first entry
        {0xBFCFCFFF, 127},         // the last entry
        {0x000000FF, 0},
        {0x2A2A2AFF, 0},           // halfway between two levels: the lower
        {0x2B55A9FF, 16 + 4 + 2},  // each component on its own
    };
    for (const Case& c : cases) EXPECT_EQ(PluginEditor::controllerColourCode(c.colour), c.code) << std::hex << c.colour;
}

class MidiInputTest : public DocumentsTest {
protected:
    void SetUp() override {
        DocumentsTest::SetUp();
        ASSERT_TRUE(host->setSampleRate(44100.0).ok());
        ASSERT_TRUE(host->setBlockSize(256).ok());
        ASSERT_TRUE(host->resume().ok());
        grid = std::make_unique<DUVorudPatternEditorUI>(Rect{0, 0, 640, 480}, editor, &engine());
        editor->patternEditor = grid.get();
        editor->focusedView = grid.get();
        editor->engine().setMidiInputMode(1);
        grid->edit.cursor.track = 2;
        grid->edit.cursor.row = 5;
    }
    void TearDown() override {
        if (editor) {
            editor->focusedView = nullptr;
            editor->patternEditor = nullptr;
        }
        // The panel's undo history unhooks itself from the engine: it goes while the engine is there.
        grid.reset();
        DocumentsTest::TearDown();
    }
    void play(const std::vector<Vst::VstMidiEvent>& events) {
        host->sendMidi(events);
        editor->processMidiInput();
    }
    const DUVorudRow& cell(int channel, int row) { return engine().module->pattern(0)->trackAt(channel).cellAt(row); }

    std::unique_ptr<DUVorudPatternEditorUI> grid;
};

TEST_F(MidiInputTest, ATuneRequestIsAnsweredWithOneColourDumpPerRequest) {
    engine().services()->channels[0].colour = 0x7F0000FF;
    engine().services()->channels[1].colour = 0xFF0000FF;
    engine().services()->channels[3].colour = 0x404040FF;
    engine().services()->channels[2].chain = 4;  // takes channel 3's colour
    play({midi(0xF6)});
    ASSERT_TRUE(host->processBlocks(1).ok());
    std::vector<std::vector<std::uint8_t>> dumps;
    for (const auto& e : host->receivedEvents())
        if (e.type == static_cast<std::int32_t>(Vst::EventType::sysex)) dumps.push_back(e.bytes);
    ASSERT_EQ(dumps.size(), 1u);
    const auto& d = dumps[0];
    ASSERT_EQ(d.size(), 66u);
    EXPECT_EQ(d.front(), 0xF0);
    EXPECT_EQ(d.back(), 0xF7);
    EXPECT_EQ(d[1], 68);
    EXPECT_EQ(d[2], 48);
    EXPECT_EQ(d[3], 64);
    EXPECT_EQ(d[4], 64);
    // Two requests in one update: two replies.
    play({midi(0xF6), midi(0xF6)});
    ASSERT_TRUE(host->processBlocks(1).ok());
    int replies = 0;
    for (const auto& e : host->receivedEvents())
        if (e.type == static_cast<std::int32_t>(Vst::EventType::sysex)) ++replies;
    EXPECT_EQ(replies, 3);
}

TEST_F(MidiInputTest, NotesAreEnteredAtTheCursorWithTheirVelocityAsVolume) {
    struct Case {
        int key, velocity, volume;
    };
    for (const Case c : {Case{60, 127, 64}, Case{61, 1, 1}, Case{62, 64, 32}}) {
        play({midi(0x90, c.key, c.velocity)});
        EXPECT_EQ(cell(2, 5).pitch, c.key);
        EXPECT_EQ(cell(2, 5).volume, c.volume) << c.velocity;
        EXPECT_EQ(grid->edit.entryTemplate.pitch, c.key);
        EXPECT_EQ(grid->edit.entryTemplate.volume, c.volume);
        play({midi(0x80, c.key, 0)});
    }
    EXPECT_EQ(engine().liveInput(2).heldKeys, 0);
    // A note-off for a note never entered lowers no channel's count.
    play({midi(0x90, 70, 100)});
    EXPECT_EQ(engine().liveInput(2).heldKeys, 1);
    play({midi(0x80, 71, 0), midi(0x90, 72, 0)});
    EXPECT_EQ(engine().liveInput(0).heldKeys, 0);
    EXPECT_EQ(engine().liveInput(2).heldKeys, 1);
    play({midi(0x90, 70, 0)});  // velocity 0 ends it
    EXPECT_EQ(engine().liveInput(2).heldKeys, 0);
}

TEST_F(MidiInputTest, TheMarkedColumnsSayWhichOfTheTemplatesValuesGoWithANote) {
    editor->currentInstrument = 7;
    struct Case {
        bool instrument, volume, effect;
        int wantInstrument, wantVolume, wantPanning;
        const char* wantEffect;
    };
    const Case cases[] = {
        {false, false, false, 0, -1, -1, ".00"},  // the pitch alone
        {true, false, false, 7, -1, -1, ".00"},   // the current instrument
        {false, true, false, 0, 50, 20, ".00"},   // the velocity, and the template's panning
        {false, false, true, 0, -1, -1, "A05"},   // the template's effect
        {true, true, true, 7, 50, 20, "A05"},
    };
    for (const Case& c : cases) {
        DUVorudEditInfo& edit = grid->edit;
        edit.columnMarks[ColumnKind::kInstrument] = c.instrument;
        edit.columnMarks[ColumnKind::kVolume] = c.volume;
        edit.columnMarks[ColumnKind::kEffect] = c.effect;
        edit.entryTemplate.clear();
        edit.entryTemplate.panning = 20;
        edit.entryTemplate.effect.command = 'A';
        edit.entryTemplate.effect.setValue(5);
        play({midi(0x90, 64, 99)});
        const DUVorudRow& entered = cell(2, 5);
        EXPECT_EQ(entered.pitch, 64);
        EXPECT_EQ(entered.instrument, c.wantInstrument) << c.instrument;
        EXPECT_EQ(entered.volume, c.wantVolume) << c.volume;
        EXPECT_EQ(entered.panning, c.wantPanning) << c.volume;
        EXPECT_EQ(std::string(entered.effect.text(), 3), c.wantEffect) << c.effect;
        // The template keeps what was entered; fields not entered keep theirs.
        EXPECT_EQ(edit.entryTemplate.pitch, 64);
        EXPECT_EQ(edit.entryTemplate.instrument, c.instrument ? 7 : 0);
        EXPECT_EQ(edit.entryTemplate.volume, c.volume ? 50 : -1);
        play({midi(0x80, 64, 0)});
        MutexLock lock(*engine().module, 1000);
        ASSERT_TRUE(lock.taken());
        engine().module->pattern(0)->track(2)->clearCells();
    }
}

TEST_F(MidiInputTest, NothingIsEnteredWithCapsLockOrOutsideMidiInMode) {
    desktop.capsLock = true;
    play({midi(0x90, 60, 100)});
    EXPECT_TRUE(cell(2, 5).isEmpty(true));
    desktop.capsLock = false;
    editor->engine().setMidiInputMode(0);
    play({midi(0x90, 60, 100)});
    EXPECT_TRUE(cell(2, 5).isEmpty(true));
}

TEST_F(MidiInputTest, AHeldNoteIsReleasedAfterEntryEndsAndARepeatedKeyMovesItsHold) {
    // The key comes again on another channel before its end: only the later channel holds it.
    play({midi(0x90, 60, 100)});
    grid->edit.cursor.track = 3;
    play({midi(0x90, 60, 100)});
    EXPECT_EQ(engine().liveInput(2).heldKeys, 0);
    EXPECT_EQ(engine().liveInput(3).heldKeys, 1);
    play({midi(0x80, 60, 0)});
    EXPECT_EQ(engine().liveInput(3).heldKeys, 0);
    // Entry ends while a key is down (another view took the focus): its end still lets the
    // channel go.
    play({midi(0x90, 64, 100)});
    ASSERT_EQ(engine().liveInput(3).heldKeys, 1);
    editor->focusedView = nullptr;
    play({midi(0x80, 64, 0)});
    EXPECT_EQ(engine().liveInput(3).heldKeys, 0);
    editor->focusedView = grid.get();
}

TEST_F(MidiInputTest, WhileASongPlaysMidiInputModeRecordsWhereItPlays) {
    struct Case {
        int mode;
        bool recordEffect, followPattern;
        bool follows;    // the grid's cursor goes to the play position
        bool noteDelay;  // the note carries the tick it came on
    };
    const Case cases[] = {
        {1, false, true, true, false},
        {2, false, true, false, false},  // alphanumeric entry: notes still enter, the grid stays
        {1, true, true, false, true},    // record effect: a note delay instead
        {1, false, false, false, false},
    };
    for (const Case& c : cases) {
        editor->engine().setMidiInputMode(c.mode);
        editor->engine().setFollowPattern(c.followPattern);
        grid->edit.columnMarks[ColumnKind::kEffect] = c.recordEffect ? 1 : 0;
        grid->edit.cursor.row = 40;
        editor->playFrom(0, 0);
        ASSERT_EQ(engine().transport().mode(), TransportMode::pattern);
        // A little past the middle of the fourth row (a row is about 21.5 blocks here).
        ASSERT_TRUE(host->processBlocks(80).ok());
        const int playing = (*engine().slots())[0].rowIndex;
        ASSERT_GT(playing, 0);
        ASSERT_LT(playing, 40);
        play({midi(0x90, 60, 100)});
        EXPECT_EQ(cell(2, 40).pitch, 60) << c.mode;  // entered where the cursor was
        EXPECT_EQ(grid->edit.cursor.row, c.follows ? playing : 40) << c.mode << c.recordEffect << c.followPattern;
        EXPECT_EQ(grid->shownRow == playing, c.follows);
        const DUVorudRow& entered = cell(2, 40);
        EXPECT_EQ(entered.effect.command == 'S' && (entered.effect.value() & 0xF0) == 0xD0, c.noteDelay) << c.mode;
        // The next note lands on the followed row.
        if (c.follows) {
            play({midi(0x90, 62, 100)});
            EXPECT_EQ(cell(2, playing).pitch, 62);
        }
        play({midi(0x80, 60, 0), midi(0x80, 62, 0)});
        engine().stop();
        grid->shownRow = -1;
        MutexLock lock(*engine().module, 1000);
        ASSERT_TRUE(lock.taken());
        engine().module->pattern(0)->track(2)->clearCells();
    }
}

// The host's audio thread plays blocks and hands events over while the editor takes them.
TEST_F(MidiInputTest, EnteringWhileBlocksPlayIsSafe) {
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; i < 200; ++i) {
            host->sendMidi({midi(0x90, 40 + i % 40, 90), midi(0x80, 40 + (i + 39) % 40, 0), midi(0xF6)});
            host->processBlocks(1);
        }
        done = true;
    });
    while (!done.load()) editor->processMidiInput();
    audio.join();
    editor->processMidiInput();
    EXPECT_FALSE(cell(2, 5).isEmpty(true));
}

}  // namespace
}  // namespace TQ::test
