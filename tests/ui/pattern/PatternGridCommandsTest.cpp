// The grid's commands: what each id of its context answers and records, the transposition rule
// on the cursor cell, selections built by repeated presses, channels of one pattern with their
// annotations, Copy's MIDI file written after the song's lock, the cell menu, and the level of
// an audio copy.
#include "ui/pattern/PatternUI.h"

#include "engine/core/Engine.h"
#include "engine/instruments/NormaliseCopy.h"
#include "engine/instruments/SampleData.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleUndo.h"
#include "engine/support/MessageSink.h"
#include "platform/Folders.h"
#include "platform/Mutex.h"
#include "platform/keys/CommandTables.h"
#include "ui/toolkit/EditorSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace TQ::test {
namespace {

// Takes the place of a real popup: it keeps the top-level texts of the latest menu and returns the
// number the test has put into `answer`, so a choice can be made without a window.
class GridMenus : public MenuPresenter {
public:
    int popup(const VSTMenu& menu) override {
        shown.clear();
        for (const auto& e : menu.getEntries()) shown.push_back(e.text);
        return answer;
    }
    int answer = -1;
    std::vector<std::string> shown;
};

class GridEditor : public DUVorudEditor {
public:
    // The grid reaches the menu by way of the editor's frame, so both links must be set for
    // `popup` to land in `menus`.
    GridEditor() {
        mainFrame = &frame;
        frame.presenter = &menus;
    }
    // The menu tests count on this shape: two commands with a separator between them, then a
    // submenu whose entry has id 0 and whose only child carries the real command, 21.
    std::vector<CommandMenuEntry> cellMenuEntries() override {
        CommandMenuEntry contextHelp{"Context &Help\tF1", 16, "PatternEditor", {}, false};
        CommandMenuEntry separator;
        CommandMenuEntry cut{"Cu&t\tCtrl+X", 20, "PatternEditor.Pattern", {}, false};
        // The parent only opens the submenu. Its id 0 is one that `doCommand` answers with false.
        CommandMenuEntry paste{"&Paste", 0, "", {{"&Paste\tCtrl+V", 21, "PatternEditor.Pattern", {}, false}}, true};
        return {contextHelp, separator, cut, paste};
    }
    void openHelp(const char* page) override { help.push_back(page); }
    void refreshPlaybackState(int parts, int) override { refreshes.push_back(parts); }

    VSTMainFrame frame;
    GridMenus menus;
    std::vector<std::string> help;
    std::vector<int> refreshes;
};

class GridSeam : public PatternEditorSeam {
public:
    void markDirty(bool, int) override { ++marks; }
    int marks = 0;
};

// A song with notes in channels 0 and 1, a grid on pattern 0 with the song's undo history, the
// selection over channels 0-1, rows 0-15, and that selection on the clipboard.
struct GridBench {
    // `engine` and `history` are given the address of `song`, which is declared before them and so
    // is already constructed.
    GridBench() : engine(&song), history(&song) {
        Pattern& p = *song.patterns[0];
        p.setRowCount(64);
        // Channel 0 gets pitches 48, 52, 56 and 60 on rows 0, 4, 8 and 12 with volumes 10, 14, 18
        // and 22. Channel 1 gets 60 on rows 1, 5, 9 and 13.
        for (int r = 0; r < 16; r += 4) {
            DUVorudRow& a = *p.track(0)->row(r);
            a.pitch = static_cast<std::uint16_t>(48 + r);
            a.volume = static_cast<std::int16_t>(10 + r);
            a.instrument = 1;
            p.track(1)->row(r + 1)->pitch = 60;
        }
        // Gives the command that clears orphaned volumes something to find; without it there would
        // be no change to record.
        p.track(0)->row(2)->volume = 30;  // a volume without a note
        edit.engine = &engine;
        grid.attach(&p, &song, &history, {0, 0, 800, 600});
        grid.editor = &editor;
        edit.undo = &history;
        edit.setPattern(&p);
        select(0, 0, 1, 15);
        // The copy takes what the selection covers, so it has to come after `select`. The cursor
        // then goes to row 20, below the copied rows, where a paste lands on empty cells.
        edit.clipboard.copyFrom(&edit.selection, false);
        edit.cursor = {0, 0, 20, 0};
        // The repeat count is static and outlives a bench, so a press made in one test would
        // otherwise count as the first press in the next.
        DUVorudPatternUI::commandRepeat = {};
    }
    // Both ends are included: rows 0 to 15 are sixteen rows. `normalise` comes last, once both
    // corners are known.
    void select(int firstTrack, int firstRow, int lastTrack, int lastRow) {
        Selection& s = edit.selection;
        s.bindPattern(song.patterns[0].get());
        s.pattern = 0;
        s.setActive(true);
        s.setStart({static_cast<std::int16_t>(firstTrack), 0, static_cast<std::int16_t>(firstRow), 0});
        s.setEnd({static_cast<std::int16_t>(lastTrack), 0, static_cast<std::int16_t>(lastRow), 0});
        s.normalise();
    }
    std::string newestEntry() const { return history.entries[0] ? history.entries[0]->text : ""; }
    int entries() const { return history.count(); }

    Module song;
    Engine engine;
    Undo history;
    GridEditor editor;
    DUVorudEditInfo edit;
    DUVorudPatternUI_Y grid{edit};
};

TEST(PatternGridCommandsTest, EveryCommandOfTheContextAnswersAndRecordsItsCheckpoint) {
    // nullopt: no new entry. Ids not named answer true with no entry.
    const std::map<int, std::pair<bool, std::optional<std::string>>> expected = {
        {87, {false, std::nullopt}},  // NoteEntry names the entry context
        {75, {false, std::nullopt}},  // GoToInstrument is the editor's
        {25, {true, "Mix from clipboard."}},
        {23, {true, "Overwrite from clipboard."}},
        {24, {true, "Overwrite from clipboard (highlights)."}},
        {22, {true, "Paste from external clipboard."}},
        {26, {true, "Clear selection."}},
        {63, {true, "Transpose selection up."}},
        {64, {true, "Transpose selection down."}},
        {65, {true, "Transpose selection up."}},
        {66, {true, "Transpose selection down."}},
        {72, {true, "Swap selection with data at cursor."}},
        {74, {true, "Set selection instrument."}},
        {76, {true, "Set selection volume."}},
        {79, {true, "Clear orphaned volumes."}},
        {81, {true, "Amplify volume."}},
        {77, {true, "Interpolate volume."}},
        {78, {true, "Clear volume."}},
        {82, {true, "Interpolate effect."}},
        {83, {true, "Clear effect."}},
        {84, {true, "Double selection length."}},
        {85, {true, "Halve selection length."}},
        {300, {true, "Apply formula."}},
        {179, {true, "Insert note."}},
        {183, {true, "Insert row(s) in pattern."}},
    };
    // Counted because a context name that matched no table would leave the loop with nothing to
    // check and the test would still pass. A command added to the table also makes the count fail
    // until this test takes account of it.
    int checked = 0;
    for (const CommandTables::Table& table : CommandTables::tables()) {
        if (table.context != "PatternEditor.Pattern") continue;
        for (const CommandDescriptor& row : table.rows) {
            // A new bench for each command, since a command may change the cells, the selection or
            // the clipboard that the next one needs.
            GridBench bench;
            const int before = bench.entries();
            const std::string newest = bench.newestEntry();
            DUVorudRow cell;
            // The answer says whether the grid dealt with the command. False leaves the key to
            // others, as with NoteEntry and the cursor keys.
            const bool answer = bench.grid.doCommand(row.id, cell);
            const auto found = expected.find(row.id);
            const bool wantAnswer = found == expected.end() ? true : found->second.first;
            const std::optional<std::string> wantText = found == expected.end() ? std::nullopt : found->second.second;
            EXPECT_EQ(answer, wantAnswer) << row.name;
            if (wantText) {
                // Entries carry a prefix before their text, such as "000: ". Looking for the colon
                // and space as well makes the wanted text start right behind the prefix.
                EXPECT_NE(bench.newestEntry().find(": " + *wantText), std::string::npos)
                    << row.name << ": " << bench.newestEntry();
            } else {
                EXPECT_EQ(bench.entries(), before) << row.name << ": " << bench.newestEntry();
                // Compared along with the count, so an entry replaced by another would be noticed
                // even if the number stayed the same.
                EXPECT_EQ(bench.newestEntry(), newest) << row.name;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 41);

    // The root's clipboard commands and the row deletion run on the grid too; the other keys of
    // the cursor table go on to entry.
    const struct {
        int id;
        bool answer;
        const char* text;
    } more[] = {{20, true, "Cut to clipboard."},
                {21, true, "Paste from clipboard."},
                {184, true, "Delete row(s) from pattern."},
                {19, true, nullptr},
                {180, false, nullptr},
                {147, false, nullptr},
                {0, false, nullptr}};
    for (const auto& c : more) {
        GridBench bench;
        const int before = bench.entries();
        DUVorudRow cell;
        EXPECT_EQ(bench.grid.doCommand(c.id, cell), c.answer) << c.id;
        if (c.text) EXPECT_NE(bench.newestEntry().find(c.text), std::string::npos) << c.id;
        else EXPECT_EQ(bench.entries(), before) << c.id;
    }
}

TEST(PatternGridCommandsTest, TransposingTheCursorCellFollowsTheSelectionsRule) {
    // The result is held within 0 to 119: 115 + 12 would be 127 and becomes 119, and 5 - 12 would
    // be -7 and becomes 0. An empty pitch and the codes 125 to 127 come back as they were; without
    // that exception a step down from 125 would turn a code into a note.
    const struct {
        std::uint16_t pitch;
        int step;
        std::uint16_t want;
    } cases[] = {
        {Pitch::kEmpty, 1, Pitch::kEmpty},
        {60, 1, 61},
        {60, -12, 48},
        {119, 1, 119},
        {115, 12, 119},
        {5, -12, 0},
        {127, 1, 127},
        {127, -1, 127},
        {126, 12, 126},
        {125, -12, 125},
        {125, 1, 125},
        {126, -1, 126},
    };
    for (const auto& c : cases) EXPECT_EQ(transposedPitch(c.pitch, c.step), c.want) << c.pitch << " " << c.step;

    // Through the commands, without a selection: offs, cuts and dittos survive all four.
    for (const std::uint16_t code : {std::uint16_t{125}, std::uint16_t{126}, std::uint16_t{127}}) {
        GridBench bench;
        // With an active selection the transposition would work on the selected block. Without one
        // it falls on the single cell handed to `doCommand`.
        bench.edit.selection.setActive(false);
        DUVorudRow cell;
        cell.pitch = code;
        for (int id = 63; id <= 66; ++id) {
            EXPECT_TRUE(bench.grid.doCommand(id, cell));
            EXPECT_EQ(cell.pitch, code) << id;
        }
    }
    // The pattern's cell at the cursor changes, with one checkpoint after the change.
    GridBench bench;
    bench.edit.selection.setActive(false);
    bench.edit.cursor = {0, 0, 4, 0};
    // Unlike `doCommand`, which changes the cell it is given, this works on the pattern's own cell
    // at the cursor. Row 4 of channel 0 holds 48 + 4 = 52, and command 65 adds an octave: 64.
    EXPECT_TRUE(bench.grid.commandAtCursor(65));
    EXPECT_EQ(bench.song.patterns[0]->trackAt(0).cellAt(4).pitch, 64);
    EXPECT_NE(bench.newestEntry().find("Miscellaneous Edit(s)"), std::string::npos);
}

TEST(PatternGridCommandsTest, RepeatedPressesAlternateChannelAndPatternAndGrowBlocks) {
    GridBench bench;
    bench.edit.cursor = {2, 0, 8, 0};
    DUVorudRow cell;
    // The first press selects the cursor's channel 2, the second all 64 channels, and the third
    // goes back to the channel. The last row is 63 each time.
    const struct { int firstTrack, lastTrack; } channel[] = {{2, 2}, {0, 63}, {2, 2}};
    for (const auto& c : channel) {
        bench.grid.doCommand(67, cell);
        EXPECT_EQ(bench.edit.selection.firstTrack, c.firstTrack);
        EXPECT_EQ(bench.edit.selection.lastTrack, c.lastTrack);
        EXPECT_EQ(bench.edit.selection.lastRow, 63);
    }
    // Another id between the presses starts the count again.
    bench.grid.doCommand(71, cell);
    bench.grid.doCommand(67, cell);
    EXPECT_EQ(bench.edit.selection.lastTrack, 2);
}

TEST(PatternGridCommandsTest, ChannelsOfOnePatternMoveWithTheirAnnotationsOnlyUnderAWholePatternSelection) {
    GridBench bench;
    Pattern& p = *bench.song.patterns[0];
    Annotations& notes = p.annotations;
    // Each on rows of its own: annotations starting at one cell replace each other.
    const auto annotate = [&](int first, int last, const char* text) {
        // The row comes from the number of annotations so far, giving rows 0, 2, 4 and 6.
        const auto row = static_cast<std::int16_t>(notes.size() * 2);
        Annotation a({static_cast<std::int16_t>(first), 0, row, 0}, text);
        a.end.track = static_cast<std::int16_t>(last);
        notes.insertSorted(a);
    };
    annotate(0, 0, "before");
    annotate(1, 1, "on");
    annotate(0, 3, "across");
    annotate(63, 63, "last");
    DUVorudRow cell;
    // Rows 0-15 only: nothing moves.
    EXPECT_TRUE(bench.grid.doCommand(307, cell));
    EXPECT_EQ(p.trackAt(1).cellAt(1).pitch, 60);

    // Channel 1 over all 64 rows is what lets the insertion happen: its notes move to channel 2
    // and channel 1 is left empty.
    bench.select(1, 0, 1, 63);
    EXPECT_TRUE(bench.grid.doCommand(307, cell));
    EXPECT_EQ(p.trackAt(1).cellAt(1).pitch, Pitch::kEmpty);
    EXPECT_EQ(p.trackAt(2).cellAt(1).pitch, 60);
    // A track carries its own number, which has to follow when the track moves to another place.
    EXPECT_EQ(p.tracks[2]->index, 2);
    std::map<std::string, std::pair<int, int>> got;
    // Keyed by text, so the order of the list does not matter and a lost annotation shows as a
    // missing key. "on" moves from 1 to 2, "across" has the new channel inside it and grows from
    // 0-3 to 0-4, and "last" is pushed off the end at 63 and is gone.
    for (const Annotation& a : notes.items) got[a.text] = {a.start.track, a.end.track};
    EXPECT_EQ(got,
              (std::map<std::string, std::pair<int, int>>{{"before", {0, 0}}, {"on", {2, 2}}, {"across", {0, 4}}}));

    // Deleting reverses the shift for what is left: "on" returns to 1 and "across" shrinks to 0-3.
    // "last" does not come back.
    EXPECT_TRUE(bench.grid.doCommand(308, cell));  // channel 1 (empty now) goes again
    EXPECT_EQ(p.trackAt(1).cellAt(1).pitch, 60);
    got.clear();
    for (const Annotation& a : notes.items) got[a.text] = {a.start.track, a.end.track};
    EXPECT_EQ(got,
              (std::map<std::string, std::pair<int, int>>{{"before", {0, 0}}, {"on", {1, 1}}, {"across", {0, 3}}}));
    EXPECT_NE(bench.newestEntry().find("Delete Channel."), std::string::npos);
}

TEST(PatternGridCommandsTest, CopyWritesItsMidiFileAfterTheSongsLockSoThatBlocksGoOn) {
    GridBench bench;
    std::string path;
    ASSERT_TRUE(getUserDataPath(path, "Quorvenda.mid"));
    // A file left by an earlier run would make the hook believe that this copy had already been
    // written.
    std::remove(path.c_str());
    std::atomic<bool> blockRan{false};
    // This and `blockRan` start with the values that fail the test, so a hook that is never called
    // cannot go unnoticed.
    bool fileThereDuringHook = true;
    // The hook must run between two steps: the song's lock has been released, and the file has not
    // been written yet. It checks both, the file by trying to open it and the lock from another
    // thread.
    DUVorudPatternUI::midiWriteHook = [&] {
        std::FILE* early = std::fopen(path.c_str(), "rb");
        fileThereDuringHook = early != nullptr;
        if (early) std::fclose(early);
        // A block of a stand-in audio thread: the song's lock waited for 10 ms, as processing waits.
        std::thread audio([&] {
            MutexLock lock(bench.song, 10);
            blockRan = lock.taken();
        });
        // Joined inside the hook, so the copy waits until the attempt on the lock is over.
        audio.join();
    };
    DUVorudRow cell;
    EXPECT_TRUE(bench.grid.doCommand(19, cell));
    // The hook is static and refers to locals of this test, so it must not stay installed when
    // they are gone.
    DUVorudPatternUI::midiWriteHook = nullptr;
    EXPECT_TRUE(blockRan.load());
    EXPECT_FALSE(fileThereDuringHook);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char head[4] = {};
    EXPECT_EQ(std::fread(head, 1, 4, f), 4u);
    std::fclose(f);
    // "MThd" is the tag that opens the header chunk of a standard MIDI file.
    EXPECT_EQ(std::string(head, 4), "MThd");
    std::remove(path.c_str());
}

TEST(PatternGridCommandsTest, TheCellMenuRunsTheChosenGridCommandAndHelpGoesToTheEditor) {
    GridBench bench;
    GridSeam panel;
    // Entries are numbered menu by menu: Help 0, separator 1, Cut 2, the Paste submenu 3, its
    // Paste 4.
    bench.editor.menus.answer = 2;
    bench.grid.contextMenu(panel, {10, 10});
    EXPECT_EQ(bench.editor.menus.shown, (std::vector<std::string>{"Context &Help\tF1", "", "Cu&t\tCtrl+X", "&Paste"}));
    EXPECT_NE(bench.newestEntry().find("Cut to clipboard."), std::string::npos);
    // Row 0 of channel 0 lies inside the bench's selection, so its note must have gone with the
    // cut.
    EXPECT_EQ(bench.song.patterns[0]->trackAt(0).cellAt(0).pitch, Pitch::kEmpty);

    // The child of the submenu is numbered after its parent, so 4 reaches a command that the top
    // level does not show.
    bench.editor.menus.answer = 4;
    bench.grid.contextMenu(panel, {10, 10});
    EXPECT_NE(bench.newestEntry().find("Paste from clipboard."), std::string::npos);

    // Help by the field under the cursor; an effect's page is the effect list.
    const struct {
        int column;
        const char* page;
    } help[] = {{0, "PE_Pitch.htm"}, {2, "PE_Instrument.htm"}, {4, "PE_Volume.htm"}, {6, "FX_list.htm"}};
    for (const auto& h : help) {
        // The field is found from the cursor's column, so the cursor moves first and the columns
        // are updated before help is asked for.
        bench.edit.cursor = {0, static_cast<std::int16_t>(h.column), 0, 0};
        bench.grid.updateColumns();
        DUVorudRow cell;
        EXPECT_TRUE(bench.grid.doCommand(16, cell));
        ASSERT_FALSE(bench.editor.help.empty());
        EXPECT_EQ(bench.editor.help.back(), h.page) << h.column;
    }
}

class GridStatusLines : public Listener {
public:
    void message(std::string_view text, int type, float) override {
        // Other kinds of message are dropped, so the comparison with an exact list does not depend
        // on what else is reported meanwhile.
        if (type == kStatusMessage) lines.emplace_back(text);
    }
    std::vector<std::string> lines;
};

TEST(PatternGridCommandsTest, CopyAudioAndTheEditModeSayWhatBecameOfThem) {
    GridBench bench;
    GridStatusLines status;
    // The earlier listener is kept and put back before `status` goes out of scope, as messages
    // would otherwise go to a destroyed object.
    Listener* previous = setMessageListener(&status);
    DUVorudRow cell;
    EXPECT_TRUE(bench.grid.doCommand(29, cell));
    // The first of the two calls reports panning and the second volume, so the command switches
    // between the modes and the bench starts in volume mode.
    EXPECT_TRUE(bench.grid.doCommand(86, cell));
    EXPECT_TRUE(bench.grid.doCommand(86, cell));
    setMessageListener(previous);
    EXPECT_EQ(status.lines, (std::vector<std::string>{"Copy Audio: the audio has no destination yet.",
                                                      "Panning editing mode.", "Volume editing mode."}));
}

TEST(PatternGridCommandsTest, AnAudioCopyIsScaledToFullScaleOfItsBits) {
    // At 32 bits the loudest sample is brought to 0.5: 0.5 / 0.25 gives a gain of 2. At 16 bits it
    // is brought to 32767, so a peak of 1024 gives 32767 / 1024. A peak of 0 gives a gain of 0 and
    // no division by zero.
    const struct {
        float peak;
        int bits;
        float gain;
    } cases[] = {{0.25f, 32, 2.0f}, {0.5f, 32, 1.0f}, {1024.0f, 16, 32767.0f / 1024.0f}, {0.0f, 32, 0.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(copyGain(c.peak, c.bits), c.gain) << c.peak << " " << c.bits;

    SampleData copy;
    ASSERT_TRUE(copy.resize(2, 32, 44100, 4));
    // The peak is sought over both channels and by size, not sign: 0.2 gives a gain of 0.5 / 0.2 =
    // 2.5. The same gain turns -0.2 into -0.5 and 0.1 into 0.25, which keeps the balance between
    // the channels.
    copy.buffer.channel[0][1] = 0.1f;
    copy.buffer.channel[1][2] = -0.2f;
    EXPECT_TRUE(normaliseCopy(copy));
    EXPECT_FLOAT_EQ(copy.buffer.channel[1][2], -0.5f);
    EXPECT_FLOAT_EQ(copy.buffer.channel[0][1], 0.25f);
    SampleData silent;
    ASSERT_TRUE(silent.resize(1, 32, 44100, 4));
    // Silence has no peak to scale to, and false tells the caller so.
    EXPECT_FALSE(normaliseCopy(silent));
}

}  // namespace
}  // namespace TQ::test
