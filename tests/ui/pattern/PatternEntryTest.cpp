// The grid's key entry: piano keys and note letters by base octave (never a pitch above B-9),
// off, cut, ditto and clear, the column marks, volume and effect digits, instrument labels,
// octave digits, Delete and Backspace with and without modifiers, the Alt value keys, notes
// keyed on their tick during playback, the sub-row rule for timing effects, group leaders'
// cells, annotation text and the undo checkpoint a changing key leaves.
#include "ui/pattern/PatternUI.h"

#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/model/Module.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/KeyCodes.h"
#include "tests/support/MessageLines.h"
#include "ui/toolkit/Control.h"
#include "ui/toolkit/EditorSeams.h"
#include "ui/toolkit/WidgetServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace TQ::test::entry {
namespace {

// The short names let a case table combine modifiers with `|`, as in `kAlt | kShift`.
constexpr int kShift = KeyModifier::kShift, kAlt = KeyModifier::kAlt, kCtrl = KeyModifier::kControl;
constexpr int kEmpty = Pitch::kEmpty;

// The editor as entry sees it: base octave, current instrument, the instrument it was asked to
// select and the playback rebuilds asked for.
class EntryEditor : public DUVorudEditor {
public:
    // Reached from inside `noteEntry` when a typed label has named an instrument. It records the
    // number and, when `song` is set, also finds out whether the song's lock is held at that
    // moment.
    bool selectInstrument(int number, bool) override {
        selected = number;
        // Called inside the key: another thread finds the song's lock taken.
        if (song) {
            // The attempt comes from a second thread because the thread handling the key is the
            // one expected to hold the lock, so its own attempt would not show what other threads
            // meet.
            std::thread other([&] {
                // The lock is given back only if it was taken, so the probe leaves it as it found
                // it.
                songFree = song->lock(0);
                if (songFree) song->unlock();
            });
            // Joining here means the probe has finished before the key goes on and before the test
            // reads `songFree`, which is why a plain bool is enough.
            other.join();
        }
        return true;
    }
    // Null switches the lock probe off. A test that wants it sets the pointer first.
    Module* song = nullptr;
    // Starts true, so a test expecting false also fails when `selectInstrument` was never called.
    bool songFree = true;
    // The parts are gathered with OR, so several requests add up in one value and 0 means that
    // none came with a part set.
    void refreshPlaybackState(int parts, int) override { refreshed |= parts; }
    int selected = 0;
    int refreshed = 0;
};

// A character key carries its character twice, as the first and the last argument, with virtual
// key 0. Tests that need the two to differ call `keyPress` themselves.
KeyCode typed(int c, int mods = 0) { return keyPress(c, 0, mods, c); }
// The opposite of `typed`: both character arguments are 0, so the key can be recognised only by
// its virtual key and modifiers.
KeyCode virtualKey(int vk, int mods = 0) { return keyPress(0, vk, mods, 0); }

// Pattern 0 of an engine's song (64 rows) in the vertical grid. A plain channel's field
// characters: 0-1 pitch, 2-3 instrument, 4-5 volume, 6-8 effect.
class PatternEntryTest : public ::testing::Test {
protected:
    // Joins song, grid, editor and undo history by hand. Pitch and instrument are the columns
    // marked here, so a plain note also writes instrument 3, while a test that wants volume or
    // effect copied along marks those columns itself.
    void SetUp() override {
        Pattern& p = pattern();
        p.setRowCount(64);
        grid.attach(&p, &song(), &history, {});
        grid.editor = &editor;
        edit.engine = &engine;
        edit.undo = &history;
        edit.setPattern(&p);
        edit.columnMarks[ColumnKind::kPitch] = 1;
        edit.columnMarks[ColumnKind::kInstrument] = 1;
        grid.updateColumns();
        grid.relayout({0, 0, 1280, 720}, true);
        editor.currentInstrument = 3;
    }
    Module& song() { return *engine.module; }
    Pattern& pattern() { return *song().patterns[0]; }
    // The writable way to a cell, for preparing data. `at` is the read-only way and is also used
    // right after `deleteTracks`, where it has to report an empty cell.
    DUVorudRow& cell(int track, int row) { return *pattern().track(track)->row(row); }
    const DUVorudRow& at(int track, int row) { return pattern().trackAt(track).cellAt(row); }
    void cursor(int track, int column, int row, int subRow = 0) {
        // The casts are needed because brace initialisation does not accept a narrowing from int
        // to 16 bits.
        edit.cursor = {static_cast<std::int16_t>(track), static_cast<std::int16_t>(column),
                       static_cast<std::int16_t>(row), static_cast<std::int16_t>(subRow)};
    }
    // Each key lands wherever the one before it left the cursor, so a text of two digits fills two
    // neighbouring columns.
    void type(const std::string& text) {
        for (const char c : text) grid.noteEntry(typed(c));
    }
    // The length is given as three, so the result does not depend on a terminator after the
    // command and its two parameter digits.
    std::string effectOf(const DUVorudSubrow& c) { return std::string(c.effect.text(), 3); }
    // Entry 0 is the newest one. The slot can be null while nothing has been recorded, hence the
    // test before the text is read.
    std::string newestCheckpoint() { return history.entries[0] ? history.entries[0]->text : ""; }

    // The order of these members matters: `history` is built from `engine.module` and `grid` from
    // `edit`, and members are constructed in the order of their declaration and destroyed in
    // reverse.
    Engine engine{Engine::LiveLink::none, Engine::Instruments::onDemand};
    Undo history{engine.module};
    DUVorudEditInfo edit;
    DUVorudPatternUI_Y grid{edit};
    EntryEditor editor;
};

TEST_F(PatternEntryTest, PianoKeysEnterTheBaseOctavesNotesAndNeverAPitchAboveB9) {
    // A pitch is twelve times the octave plus the key's distance from 'z'. 'p' lies 28 above it,
    // so octave 7 gives 84 + 28 = 112, and octave 8 would give 124, which is refused. 'u' lies 23
    // above: 96 + 23 = 119 is the highest pitch still stored. '2' lies 13 above: 60 + 13 = 73.
    struct Case {
        int octave;
        char key;
        int pitch;  // kEmpty: nothing stored
        bool advances;
    } cases[] = {
        {4, 'z', 48, true},      {0, 'z', 0, true},   {7, 'p', 112, true},     {8, 'p', kEmpty, false},
        {8, 'u', 119, true},     {9, 'm', 119, true}, {9, 'q', kEmpty, false}, {9, 'u', kEmpty, false},
        {9, 'i', kEmpty, false}, {5, '2', 73, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.key) + " at octave " + std::to_string(c.octave));
        // Emptied before each key, so that a refused key is seen to store nothing and not to have
        // kept the note of the case before.
        pattern().deleteTracks();
        editor.baseOctave = c.octave;
        cursor(0, 0, 10);
        grid.noteEntry(typed(c.key));
        EXPECT_EQ(at(0, 10).pitch, c.pitch);
        // A refused key must also leave the cursor on row 10, so the player can press another one
        // there.
        EXPECT_EQ(edit.cursor.row, c.advances ? 11 : 10);
        if (c.pitch != kEmpty) {
            EXPECT_EQ(at(0, 10).instrument, 3) << "the current instrument";
        }
    }
}

TEST_F(PatternEntryTest, AtOctaveNineNoKeyOfEitherInputModeStoresAPitchAbove119) {
    // Octave 9 is where overflow threatens, since 108 + 11 = 119 is already the limit. The loops
    // send the printable characters from 33 to 126, plain and with Shift, in input modes 0 and 2.
    editor.baseOctave = 9;
    for (int mode : {0, 2}) {
        engine.setMidiInputMode(mode);
        for (int c = 33; c < 127; ++c) {
            for (int mods : {0, kShift}) {
                pattern().deleteTracks();
                // A key may be a command that opens an annotation's text or the inline control:
                // each key starts from the plain grid.
                grid.editingAnnotation = 0;
                grid.inlineEditor.shown = 0;
                cursor(0, 0, 0);
                // For a capital letter the first argument is the small letter and the last one the
                // capital: 'A' is sent as 'a' with 'A' behind it. Other characters are the same in
                // both places.
                grid.noteEntry(keyPress(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c, 0, mods, c));
                const int pitch = at(0, 0).pitch;
                // Codes such as off and cut lie at `kDitto` and above, so the values ruled out are
                // those between 119 and `kDitto`.
                EXPECT_TRUE(pitch == kEmpty || pitch <= 119 || pitch >= Pitch::kDitto)
                    << "mode " << mode << " key " << c << " mods " << mods << ": " << pitch;
            }
        }
    }
    // Mode 2 reads letters as note names: 'f' at octave 4 is 4 * 12 + 5 = 53, and Shift raises it
    // by a semitone to 54. The two notes take the cursor to row 2, where 'x' leaves it.
    engine.setMidiInputMode(2);
    pattern().deleteTracks();
    grid.editingAnnotation = 0;
    grid.inlineEditor.shown = 0;
    editor.baseOctave = 4;
    cursor(0, 0, 0);
    grid.noteEntry(typed('f'));
    grid.noteEntry(typed('f', kShift));
    grid.noteEntry(typed('x'));  // no note name: nothing, no advance
    EXPECT_EQ(at(0, 0).pitch, 53);
    EXPECT_EQ(at(0, 1).pitch, 54);
    EXPECT_EQ(edit.cursor.row, 2);
}

TEST_F(PatternEntryTest, OffCutDittoAndClearWriteTheirCodesAndTheMarkedFields) {
    // Off and cut empty the instrument (0) and the volume (-1). A ditto keeps both, 7 and 40.
    // Clear empties the pitch and whatever column is marked, here the instrument. The ditto key
    // has 255 as its last argument, so it has to be known by '1' and Shift.
    struct Case {
        const char* name;
        KeyCode key;
        int pitch;
        int instrument;
        int volume;
    } cases[] = {
        {"off", typed('`'), Pitch::kOff, 0, -1},
        {"cut", typed('1'), Pitch::kCut, 0, -1},
        {"ditto", keyPress('1', 0, kShift, 255), Pitch::kDitto, 7, 40},
        {"clear", typed('.'), kEmpty, 0, 40},  // the volume column is not marked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same cell is filled again for each case, since the case before has overwritten it.
        DUVorudRow& filled = cell(0, 4);
        filled.pitch = 50;
        filled.instrument = 7;
        filled.volume = 40;
        cursor(0, 0, 4);
        grid.noteEntry(c.key);
        EXPECT_EQ(at(0, 4).pitch, c.pitch);
        EXPECT_EQ(at(0, 4).instrument, c.instrument);
        EXPECT_EQ(at(0, 4).volume, c.volume);
        EXPECT_EQ(edit.cursor.row, 5);
    }
}

TEST_F(PatternEntryTest, ANoteTakesTheMarkedFieldsOfTheLastEntryAndNoInstrumentOnAFixedChannel) {
    // "6", "4" into the volume and "a", "1", "2" into the effect make the last entry.
    cursor(0, 4, 0);
    type("64");
    cursor(0, 6, 0);
    grid.noteEntry(typed('a'));
    // The command key has moved the cursor down a row, so it is put back to row 0 for the
    // parameters of the same effect.
    cursor(0, 7, 0);
    type("12");
    // The marks are set only now, after the values were typed. They decide what the next note
    // copies from the last entry, here volume 64 and effect A12.
    edit.columnMarks[ColumnKind::kVolume] = 1;
    edit.columnMarks[ColumnKind::kEffect] = 1;
    cursor(0, 0, 8);
    grid.noteEntry(typed('z'));
    EXPECT_EQ(at(0, 8).volume, 64);
    EXPECT_EQ(effectOf(at(0, 8)), "A12");
    EXPECT_EQ(at(0, 8).instrument, 3);

    // Channel 2 gets an instrument of its own, so a note there must leave the cell's instrument at
    // 0 although the instrument column is still marked and the editor's current instrument is 3.
    song().channels[2].instrument = 5;
    grid.updateColumns();
    cursor(2, 0, 0);
    grid.noteEntry(typed('z'));
    // 48 is 'z' at octave 4, the base octave this editor starts with, as the test sets none.
    EXPECT_EQ(at(2, 0).pitch, 48);
    EXPECT_EQ(at(2, 0).instrument, 0) << "the channel's own instrument plays";
}

TEST_F(PatternEntryTest, VolumeDigitsReplaceTheDigitAtTheCursorAndStopAt64) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "volume" : "panning");
        // Mode 1 puts panning into the same two columns. That pass runs over the cell whose volume
        // is already 64, so an initial 60 in the panning shows that the two fields are separate.
        edit.volumeColumnMode = static_cast<std::uint8_t>(mode);
        cursor(0, 4, 20);
        grid.noteEntry(typed('6'));
        // The reference is read again after the second key, so it relies on the key changing this
        // cell in place.
        const DUVorudRow& c = at(0, 20);
        EXPECT_EQ(mode == 0 ? c.volume : c.panning, 60) << "an empty value counts as 00";
        EXPECT_EQ(edit.cursor.column, 5);
        // The ones digit turns 60 into 65, over the limit, and 64 is stored. The key still counts
        // as complete: the cursor goes back to the tens column, one row down.
        grid.noteEntry(typed('5'));
        EXPECT_EQ(mode == 0 ? c.volume : c.panning, 64) << "65 is capped";
        EXPECT_EQ(edit.cursor.column, 4);
        EXPECT_EQ(edit.cursor.row, 21);
        grid.noteEntry(typed('x'));  // no digit: nothing
        EXPECT_EQ(edit.cursor.row, 21);
    }
}

TEST_F(PatternEntryTest, EffectCommandsAndHexadecimalParametersTakeOneNibbleAtATime) {
    // Starts from 33F so that each key can be seen to replace one digit and keep its neighbours:
    // 'a' gives 3AF and is stored as a capital, then '2' gives 3A2.
    DUVorudRow& c = cell(1, 3);
    c.effect.command = '3';
    c.effect.high = '3';
    c.effect.low = 'F';
    cursor(1, 7, 3);
    grid.noteEntry(typed('a'));
    EXPECT_EQ(effectOf(at(1, 3)), "3AF");
    EXPECT_EQ(edit.cursor.column, 8);
    grid.noteEntry(typed('2'));
    EXPECT_EQ(effectOf(at(1, 3)), "3A2");
    // After the low digit the cursor returns to the high digit of the next row, so parameters can
    // be typed down a column without touching the commands.
    EXPECT_EQ(edit.cursor.column, 7);
    EXPECT_EQ(edit.cursor.row, 4);

    // Letters are stored as capitals. '!' names no command and leaves '.', yet the cursor moves
    // on. The last key has 'B' only as its last argument and gives '.' as well, so that argument
    // alone does not choose a command.
    struct Case {
        KeyCode key;
        char command;
        bool advances;
    } commands[] = {
        {typed('b'), 'B', true}, {typed('7'), '7', true}, {typed('@'), '@', true},
        {typed(':'), ':', true}, {typed('!'), '.', true}, {keyPress(0, 0, 0, 'B'), '.', true},
    };
    for (const Case& k : commands) {
        SCOPED_TRACE(k.command);
        pattern().deleteTracks();
        cursor(1, 6, 9);
        grid.noteEntry(k.key);
        EXPECT_EQ(at(1, 9).effect.command, k.command);
        EXPECT_EQ(edit.cursor.row, k.advances ? 10 : 9);
    }
}

TEST_F(PatternEntryTest, InstrumentLabelsOctaveDigitsAndTheClearKeyOfAField) {
    const char* labels[] = {"Pi", "Ba", "Dr", "04", "05"};
    // Three bytes are the two characters of the label and its terminator.
    for (int i = 0; i < 5; ++i) std::memcpy(song().instruments.instrumentAt(i)->label, labels[i], 3);
    // Instrument numbers start at 1 while `instrumentAt` counts from 0, so "Dr" at index 2 is
    // instrument 3. "ba" finds "Ba", so case does not matter.
    struct Case {
        const char* typed;
        int instrument;
    } cases[] = {{"Dr", 3}, {"05", 5}, {"ba", 2}};
    // From here on `selectInstrument` probes the song's lock.
    editor.song = &song();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        pattern().deleteTracks();
        cursor(0, 2, 0);
        // Set back to true for each label, so a false value can only come from this label's own
        // keys.
        editor.songFree = true;
        type(c.typed);
        EXPECT_FALSE(editor.songFree) << "the key holds the song's lock while it edits";
        EXPECT_EQ(at(0, 0).instrument, c.instrument);
        EXPECT_EQ(editor.selected, c.instrument);
        EXPECT_EQ(edit.cursor.row, 1);
        EXPECT_EQ(edit.cursor.column, 2);
    }

    // The octave digit keeps the note name: 48 is the first note of octave 4, and '6' makes it 6 *
    // 12 + 0 = 72.
    cell(0, 5).pitch = 48;
    cursor(0, 1, 5);
    grid.noteEntry(typed('6'));
    EXPECT_EQ(at(0, 5).pitch, 72);
    cursor(0, 1, 7);
    grid.noteEntry(typed('6'));  // no pitch: no octave
    EXPECT_EQ(at(0, 7).pitch, kEmpty);
    // Without a pitch the digit has nothing to change, so the cursor stays where it is.
    EXPECT_EQ(edit.cursor.row, 7);

    cell(0, 9).volume = 33;
    cursor(0, 4, 9);
    // On a volume column '.' empties the field, which is stored as -1, and moves down like an
    // ordinary entry.
    grid.noteEntry(typed('.'));
    EXPECT_EQ(at(0, 9).volume, -1);
    EXPECT_EQ(edit.cursor.row, 10);
}

TEST_F(PatternEntryTest, DeleteClearsAFieldThenACellAndPullsTheRowsBelowUp) {
    // Rows 4 to 6 of channels 0 and 1 hold pitches 60, 61, 62; row 4 of channel 0 a volume.
    const auto fill = [&] {
        pattern().deleteTracks();
        for (int t : {0, 1})
            for (int r = 4; r <= 6; ++r) cell(t, r).pitch = static_cast<std::uint16_t>(56 + r);
        cell(0, 4).volume = 20;
    };
    // Column 4 holds a volume, so the first Delete takes just that. Column 6 is empty, so the
    // whole cell goes and the rows below move up: row 4 gets 61 and row 5 gets 62. With Shift row
    // 4 stays empty and row 5 keeps 61. Alt does the same to channel 1, which `otherPitch4`
    // watches.
    struct Case {
        const char* name;
        int column;
        int mods;
        int pitch4, volume4, pitch5, otherPitch4;
    } cases[] = {
        {"a field with a value", 4, 0, 60, -1, 61, 60},
        {"an empty field of a filled cell", 6, 0, 61, -1, 62, 60},
        {"Shift removes without moving", 6, kShift, kEmpty, -1, 61, 60},
        {"Ctrl deletes nothing", 6, kCtrl, 60, 20, 61, 60},
        {"Alt pulls every channel up", 6, kAlt, 61, -1, 62, 61},
        {"Alt and Shift clear the row of every channel", 6, kAlt | kShift, kEmpty, -1, 61, kEmpty},
    };
    for (const Case& c : cases) {
        // Both keys run through the same table, so Backspace has to act exactly like Delete, on
        // the cursor's own row and not on the one before it.
        for (int vk : {VirtualKey::kDelete, VirtualKey::kBackspace}) {
            SCOPED_TRACE(std::string(c.name) + (vk == VirtualKey::kDelete ? " Delete" : " Backspace"));
            fill();
            const int entries = history.count();
            cursor(0, c.column, 4);
            grid.noteEntry(virtualKey(vk, c.mods));
            EXPECT_EQ(at(0, 4).pitch, c.pitch4);
            EXPECT_EQ(at(0, 4).volume, c.volume4);
            EXPECT_EQ(at(0, 5).pitch, c.pitch5);
            EXPECT_EQ(at(1, 4).pitch, c.otherPitch4);
            // This is asked of the Ctrl case too, whose cells stay as `fill` left them.
            EXPECT_GT(history.count(), entries) << "the key counts as an edit";
            EXPECT_EQ(newestCheckpoint(), "000: Miscellaneous Edit(s)");
        }
    }
    // An empty cell goes too: the rows below come up.
    fill();
    // Row 3 holds nothing, so there is no field and no cell to clear, and Delete goes straight to
    // pulling up: the 60 of row 4 arrives in row 3, and an empty row comes in at the end of the
    // pattern.
    cursor(0, 0, 3);
    grid.noteEntry(virtualKey(VirtualKey::kDelete));
    EXPECT_EQ(at(0, 3).pitch, 60);
    EXPECT_EQ(at(0, 63).pitch, kEmpty);
}

TEST_F(PatternEntryTest, AltUpAndDownStepTheCursorFieldWithShiftByAnOctaveOrEight) {
    DUVorudRow& c = cell(0, 2);
    c.pitch = 50;
    c.volume = 30;
    // The cases run on one cell and build on each other, so their order matters. The pitch goes
    // 50, 51, 63, 51 and the volume 30, 38, 37. Shift makes a step 12 for a pitch and 8 for a
    // volume.
    struct Case {
        int column;
        int vk;
        int mods;
        int pitch, volume;
    } cases[] = {
        {0, VirtualKey::kUp, kAlt, 51, 30},
        {0, VirtualKey::kUp, kAlt | kShift, 63, 30},
        {0, VirtualKey::kDown, kAlt | kShift, 51, 30},
        {4, VirtualKey::kUp, kAlt | kShift, 51, 38},
        {4, VirtualKey::kDown, kAlt, 51, 37},
    };
    for (const Case& k : cases) {
        cursor(0, k.column, 2);
        grid.noteEntry(virtualKey(k.vk, k.mods));
        EXPECT_EQ(at(0, 2).pitch, k.pitch);
        EXPECT_EQ(at(0, 2).volume, k.volume);
        EXPECT_EQ(edit.cursor.row, 2) << "the cursor stays";
    }
    // With Ctrl as well the key is the cursor's jump to the next cell holding data.
    cell(0, 9).pitch = 30;
    cursor(0, 0, 2);
    grid.noteEntry(virtualKey(VirtualKey::kDown, kAlt | kCtrl));
    EXPECT_EQ(at(0, 2).pitch, 51);
    EXPECT_EQ(edit.cursor.row, 9);
}

// The tick becomes the hexadecimal digit of the SD effect: 3 gives SD3 and 15 gives SDF. Tick 0 is
// on time and needs no delay, and 16 does not fit into one digit, so neither stores an effect.
TEST_F(PatternEntryTest, ANoteKeyedOnTickThreeOfFollowedPatternPlaybackStoresANoteDelay) {
    edit.columnMarks[ColumnKind::kEffect] = 1;
    engine.setFollowPattern(true);
    // The transport mode and the slot are set directly through the probe, so each case can hold
    // playback at an exact tick without running audio.
    EngineProbe::transport(engine).setMode(TransportMode::pattern);
    PlaybackSlot& slot = EngineProbe::slot(engine, 0);
    slot.state = SlotState::playing;
    struct Case {
        int tick;
        const char* effect;
    } cases[] = {{3, "SD3"}, {15, "SDF"}, {0, "..."}, {16, "..."}};
    for (const Case& c : cases) {
        slot.tick = c.tick;
        pattern().deleteTracks();
        cursor(0, 0, 8);
        grid.noteEntry(typed('z'));
        std::string e = effectOf(at(0, 8));
        // An effect without a command can read ".00" as well as "...". Both mean that no delay was
        // stored.
        if (e == ".00") e = "...";
        EXPECT_EQ(e, c.effect) << "tick " << c.tick;
        EXPECT_EQ(edit.cursor.row, 8) << "the cursor follows playback, not the entry";
    }
    // The slot and the transport are put back to rest before the fixture destroys the engine.
    slot.state = SlotState::free;
    EngineProbe::transport(engine).setMode(TransportMode::idle);
}

TEST_F(PatternEntryTest, ATimingEffectOnAZoomedSubRowIsTakenBackWithAWarning) {
    // Declared before `messages`, which writes into it and so must be destroyed first.
    std::vector<std::string> lines;
    MessageLines messages(lines);
    DUVorudRow& row = cell(0, 6);
    row.pitch = 48;
    // Makes sub-row 2 of the row and fills it with a complete effect, so the test can tell whether
    // the refused key gives back the command together with its parameters.
    DUVorudSubrow& sub = *Track::positionIn(row, 2);
    sub.pitch = 50;
    sub.effect.command = 'D';
    sub.effect.high = '0';
    sub.effect.low = '4';
    // With the zoom on, the cursor's fourth value, 2, points into the sub-rows, so the key edits
    // `sub` and not the row.
    edit.subRowZoom = 1;
    cursor(0, 6, 6, 2);
    grid.noteEntry(typed('b'));
    const DUVorudSubrow* kept = at(0, 6).findSubrow(2);
    ASSERT_NE(kept, nullptr);
    // 'b' would have made B04. The old D04 is back in full, and the warning says why.
    EXPECT_EQ(effectOf(*kept), "D04");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "WARNING: Effect Bxx cannot be used in subrow.");
    EXPECT_EQ(editor.refreshed, 0) << "no timing effect came to stay";

    // On the row itself the jump stays, and playback is rebuilt for it.
    cursor(0, 6, 6, 0);
    grid.noteEntry(typed('b'));
    EXPECT_EQ(at(0, 6).effect.command, 'B');
    // Both parts, 1 and 2, must have been requested. `refreshed` was 0 until now, so they come
    // from this key.
    EXPECT_EQ(editor.refreshed, 1 | 2);
}

TEST_F(PatternEntryTest, AGroupMembersNoteGivesItsOtherFieldsToTheGroupLeader) {
    // A polyphony of 2 on channel 0 makes channel 1 a member of its group once
    // `updateChannelGroups` has run. The grid's columns are updated after that, so that they
    // follow the groups.
    song().channels[0].polyphony = 2;
    Module::updateChannelGroups(song().channels);
    grid.updateColumns();
    cursor(1, 0, 0);
    grid.noteEntry(typed('z'));
    // The pitch stays in the member's cell. The instrument goes to the leader's cell in the same
    // row, whose pitch remains empty.
    EXPECT_EQ(at(1, 0).pitch, 48);
    EXPECT_EQ(at(1, 0).instrument, 0);
    EXPECT_EQ(at(0, 0).instrument, 3);
    EXPECT_EQ(at(0, 0).pitch, kEmpty);
}

TEST_F(PatternEntryTest, OnlyAKeyThatChangesTheCellLeavesACheckpointAndUndoGivesThePatternBack) {
    cell(0, 1).pitch = 40;
    // Needed because the cell was filled after `SetUp` had set the pattern. Otherwise the state
    // undo returns to would lack the 40.
    edit.setPattern(&pattern());  // the pattern as it is now is the one to come back to
    cursor(0, 0, 0);
    const int before = history.count();
    grid.noteEntry(virtualKey(VirtualKey::kDown));
    grid.noteEntry(typed('x'));  // a different note at row 1
    EXPECT_EQ(history.count(), before + 2) << "the pattern as it was, then the edit";
    EXPECT_EQ(newestCheckpoint(), "000: Miscellaneous Edit(s)");
    grid.noteEntry(virtualKey(VirtualKey::kUp));
    EXPECT_EQ(history.count(), before + 2) << "moving is no edit";
    // One step back from the edit is the state recorded before it.
    history.moveTo(-1);
    EXPECT_EQ(at(0, 1).pitch, 40);
}

TEST_F(PatternEntryTest, AnAnnotationsTextTakesKeysUntilEnterAndItsColourFromCtrlDigits) {
    pattern().annotations.insertSorted(Annotation({0, 0, 2, 0}, "ab"));
    // The number counts from 1, as 0 means that no annotation is being edited. 1 is therefore the
    // annotation just inserted.
    grid.editingAnnotation = 1;
    cursor(0, 0, 2);
    // The text goes "abc", "ab", "a", "az". Ctrl with a digit sets the colour and adds no
    // character.
    grid.noteEntry(typed('c'));
    grid.noteEntry(virtualKey(VirtualKey::kBackspace));
    grid.noteEntry(virtualKey(VirtualKey::kBackspace));
    grid.noteEntry(typed('z'));
    grid.noteEntry(typed('3', kCtrl));
    ASSERT_EQ(pattern().annotations.size(), 1u);
    EXPECT_EQ(pattern().annotations.items[0].text, "az");
    EXPECT_EQ(pattern().annotations.items[0].colour, 0xFFFF7FFFu);
    EXPECT_TRUE(at(0, 2).isEmpty()) << "no key reached the cells";
    grid.noteEntry(virtualKey(VirtualKey::kEnter));
    EXPECT_EQ(grid.editingAnnotation, 0);
    EXPECT_EQ(newestCheckpoint(), "000: Add/Edit Annotation");

    grid.editingAnnotation = 1;
    // Two Backspaces empty "az", and after the third the annotation itself must be gone and its
    // editing ended.
    for (int i = 0; i < 3; ++i) grid.noteEntry(virtualKey(VirtualKey::kBackspace));
    EXPECT_TRUE(pattern().annotations.empty());
    EXPECT_EQ(grid.editingAnnotation, 0);
    EXPECT_EQ(newestCheckpoint(), "000: Remove Annotation");
}

TEST_F(PatternEntryTest, TheInlineAmplifierTakesTypedPercentAndAmplifiesTheSelectionOnEnterOnly) {
    cell(0, 0).volume = 40;
    cell(0, 1).volume = 20;
    edit.selection = Selection::of(0, 0, 0, 0, 1);
    // The selection needs both its module and its pattern bound before the amplifier can find the
    // cells it covers.
    edit.selection.bindModule(&song());
    edit.selection.bindPattern(&pattern());
    // Escape has to drop the 200 percent, so the second case still starts from 40 and 20, and 50
    // percent with Enter makes them 20 and 10. The cases therefore cannot change places.
    struct Case {
        const char* typed;
        int closing;
        int volume0, volume1;
    } cases[] = {{"200", VirtualKey::kEscape, 40, 20}, {"50", VirtualKey::kEnter, 20, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        grid.inlineEditor.shown = 1;
        grid.inlineEditor.isText = 1;
        // Empties the text of the case before, so that the digits do not join on to it.
        grid.inlineEditor.text[0] = 0;
        cursor(0, 0, 0);
        type(c.typed);
        EXPECT_EQ(at(0, 0).pitch, kEmpty) << "the control took the keys, no note was entered";
        grid.noteEntry(virtualKey(c.closing));
        EXPECT_EQ(grid.inlineEditor.shown, 0);
        EXPECT_EQ(at(0, 0).volume, c.volume0);
        EXPECT_EQ(at(0, 1).volume, c.volume1);
    }
    EXPECT_EQ(newestCheckpoint(), "000: Amplify volume.");
}

// The grid's command tables name the cursor's keys too (CursorDown 150): bound so, Down still
// moves the cursor; bound to a command the dispatcher runs (TransposeUp 63) it is that command's.
TEST_F(PatternEntryTest, ACursorKeyBoundToTheCursorsOwnCommandStillMovesTheCursor) {
    class Binds : public KeyCommands {
    public:
        // Answers with `id` for Down in the pattern grid's context and leaves every other key to
        // the base class.
        int commandForKey(std::string_view context, const KeyCode& key) override {
            if (context == "PatternEditor.Pattern" && key.virtualKey == VirtualKey::kDown) return id;
            return KeyCommands::commandForKey(context, key);
        }
        int id = 150;
    } binds;
    KeyCommands* before = setKeyCommands(&binds);
    cursor(0, 0, 5);
    grid.noteEntry(virtualKey(VirtualKey::kDown));
    EXPECT_EQ(edit.cursor.row, 6);
    // TransposeUp takes the key for itself, so the cursor stays on row 6.
    binds.id = 63;
    grid.noteEntry(virtualKey(VirtualKey::kDown));
    EXPECT_EQ(edit.cursor.row, 6);
    // `binds` is a local object, so the earlier table has to be installed again before the
    // function ends.
    setKeyCommands(before);
}

// Random keys at random places, in both layouts, zoomed or not, with and without a selection:
// every cell still holds a note of 0..119, a code, or nothing, and every sub-row list is tidy.
TEST_F(PatternEntryTest, RandomKeysAnywhereLeaveOnlyStorablePitchesAndTidySubRows) {
    // Both grids share `edit` and the same pattern, so each goes on from the data and cursor the
    // other has left.
    DUVorudPatternUI_X across{edit};
    across.attach(&pattern(), &song(), &history, {});
    across.editor = &editor;
    // A fixed seed gives one build the same keys on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    const auto next = [&](int n) {
        seed = seed * 1664525u + 1013904223u;
        // The low eight bits are dropped because in a generator of this kind they repeat after a
        // short period.
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    // Four of the twelve entries are 0, so about one key in three is a character and the others
    // are virtual keys.
    const int vks[] = {0,
                       0,
                       0,
                       0,
                       VirtualKey::kDelete,
                       VirtualKey::kBackspace,
                       VirtualKey::kUp,
                       VirtualKey::kDown,
                       VirtualKey::kLeft,
                       VirtualKey::kRight,
                       VirtualKey::kEnter,
                       VirtualKey::kEscape};
    for (int i = 0; i < 3000; ++i) {
        // Layout, zoom, octave, input mode and selection are drawn again after every 500 keys, six
        // times in all. In between, the keys work on what the earlier ones left behind.
        if (i % 500 == 0) {
            edit.horizontal = static_cast<std::uint8_t>(next(2));
            edit.subRowZoom = static_cast<std::uint8_t>(next(2));
            editor.baseOctave = next(10);
            engine.setMidiInputMode(next(3));
            DUVorudPatternUI& g = edit.horizontal ? static_cast<DUVorudPatternUI&>(across) : grid;
            g.updateColumns();
            // The end row is given as 0, mostly above the start row, so `normalise` has to bring
            // the corners into order before the grid uses the selection.
            edit.selection = next(2) ? Selection::of(0, next(4), next(64), 4 + next(4), 0) : Selection();
            edit.selection.bindModule(&song());
            edit.selection.bindPattern(&pattern());
            edit.selection.normalise();
        }
        // About one key in eight jumps to a new place. The others act wherever the cursor has got
        // to, which lets runs of keys meet in neighbouring cells.
        if (next(8) == 0) cursor(next(8), next(10), next(64), next(3));
        const int vk = vks[next(static_cast<int>(std::size(vks)))];
        const int c = vk ? 0 : 32 + next(95);
        DUVorudPatternUI& g = edit.horizontal ? static_cast<DUVorudPatternUI&>(across) : grid;
        g.noteEntry(keyPress(c, vk, next(16) & (kShift | kAlt | kCtrl), c, next(4) == 0 ? 1 : 0));
    }
    for (int t = 0; t < 8; ++t) {
        for (int r = 0; r < 64; ++r) {
            const DUVorudRow& row = at(t, r);
            const auto storable = [](const DUVorudSubrow& s) {
                // The check looks at the low seven bits of the pitch, so higher bits do not make a
                // note count as out of range.
                const int note = s.pitch & 0x7F;
                return s.pitch == kEmpty || note <= 119 || note >= Pitch::kDitto;
            };
            EXPECT_TRUE(storable(row)) << t << ":" << r << " " << row.pitch;
            // A row without sub-rows has no list at all, so a list that exists must hold
            // something. Indices start at 1 because 0 stands for the row itself.
            if (const DUVorudRow::SubrowList* subs = row.subrows()) {
                EXPECT_FALSE(subs->empty()) << t << ":" << r;
                for (const DUVorudSubrow& s : *subs) {
                    EXPECT_TRUE(storable(s)) << t << ":" << r << "." << s.index;
                    EXPECT_GE(s.index, 1) << t << ":" << r;
                }
            }
        }
    }
}

}  // namespace
}  // namespace TQ::test::entry
