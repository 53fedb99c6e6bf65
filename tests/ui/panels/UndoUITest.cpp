// The undo popup over an engine's song: its history hooked into the process and the engine (and
// unhooked when the editor closes, so a later save writes nowhere), the keys and the pick, the
// commands with the playlists rebuilt after a restored row count, and whether the song counts as
// modified across a save.
#include "ui/panels/UndoUI.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace TQ {
namespace {

namespace fs = std::filesystem;

KeyCode pressed(int virtualKey, bool released = false) {
    KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(virtualKey);
    k.released = released ? 1 : 0;
    return k;
}

// The editor as the popup sees it: the pattern editor's shown pattern.
struct FakePatternEditor : PatternEditorSeam {
    int editedPattern() override { return shown; }
    int shown = 0;
};

class UndoUITest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine = new Engine(Engine::LiveLink::none, Engine::Instruments::onDemand); }
    static void TearDownTestSuite() {
        delete engine;
        engine = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(engine->module, nullptr);
        song().patterns[0]->clear();
        song().patterns[1]->clear();
        editor.patternEditor = &pattern;
    }

    static Module& song() { return *engine->module; }
    static int cellVolume(int p) { return song().patterns[p]->trackAt(0).cellAt(0).volume; }
    static void setVolume(int p, int v) { song().patterns[p]->track(0)->row(0)->volume = static_cast<std::int16_t>(v); }

    static inline Engine* engine = nullptr;
    DUVorudEditor editor;
    FakePatternEditor pattern;
};

TEST_F(UndoUITest, StartsHiddenWithTheOriginalVersionAndHooksTheHistoryIn) {
    song().patterns[0]->index = 0;
    DUVorudUndoUI popup(&editor, &song(), engine);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(DUVorudClass::kUndoHistory, popup.getKind());
    ASSERT_EQ(1, popup.history.count());
    EXPECT_STREQ("000: Original version.", popup.history.entries[0]->text);
    EXPECT_EQ(nullptr, popup.history.pendingSnapshot);
    EXPECT_EQ(&popup.history, engine->undo);
    ASSERT_NE(Global::instance(), nullptr);
    EXPECT_EQ(&popup.history, Global::instance()->undo);
    EXPECT_FALSE(popup.isSongModified());

    // A reset starts over the same way, whatever was stored or waiting.
    popup.history.checkpoint(song().patterns[1].get(), "Cut");
    popup.history.checkpoint(nullptr, "Insert Channel");
    popup.selectedEntry = 1;
    popup.popupAtCursor();
    popup.reset();
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(0, popup.selectedEntry);
    ASSERT_EQ(1, popup.history.count());
    EXPECT_STREQ("000: Original version.", popup.history.entries[0]->text);
}

TEST_F(UndoUITest, AClosedEditorLeavesNoHistoryForALaterSave) {
    const fs::path folder = fs::path(::testing::TempDir()) / "undo-ui-close";
    fs::create_directories(folder);
    auto popup = std::make_unique<DUVorudUndoUI>(&editor, &song(), engine);
    // Another editor's history that came later stays where it is when the first one goes.
    {
        DUVorudUndoUI later(&editor, &song(), engine);
        popup = nullptr;
        EXPECT_EQ(&later.history, engine->undo);
    }
    EXPECT_EQ(nullptr, engine->undo);
    EXPECT_EQ(nullptr, Global::instance()->undo);

    popup = std::make_unique<DUVorudUndoUI>(&editor, &song(), engine);
    popup = nullptr;  // the host closed the editor
    EXPECT_EQ(nullptr, engine->undo);
    EXPECT_EQ(nullptr, Global::instance()->undo);
    // Saving now must not record into the freed history (under ASan: no use after free).
    EXPECT_TRUE(saveSong(*engine, (folder / "closed.zq").c_str(), 0x61));
    fs::remove_all(folder);
}

TEST_F(UndoUITest, ASaveEndsTheModificationsAndTheNextEditStartsThem) {
    const fs::path folder = fs::path(::testing::TempDir()) / "undo-ui-save";
    fs::create_directories(folder);
    DUVorudUndoUI popup(&editor, &song(), engine);
    EXPECT_FALSE(popup.isSongModified());
    popup.history.checkpoint(song().patterns[0].get(), "Cut");
    EXPECT_TRUE(popup.isSongModified());
    ASSERT_TRUE(saveSong(*engine, (folder / "song.zq").c_str(), 0x61));
    EXPECT_STREQ("000: Saved version.", popup.history.entries[0]->text);
    EXPECT_FALSE(popup.isSongModified());
    popup.history.checkpoint(song().patterns[0].get(), "Miscellaneous Edit(s)");
    EXPECT_TRUE(popup.isSongModified());
    fs::remove_all(folder);
}

TEST_F(UndoUITest, KeysMoveTheSelectionWithinTheEntriesAndEnterPicks) {
    struct Case {
        int entries;  // listed
        int from;
        int virtualKey;
        int expected;
        int answer;
        bool visible;
    };
    const Case cases[] = {
        {5, 2, VirtualKey::kUp, 1, 0, true},       {5, 0, VirtualKey::kUp, 0, 0, true},
        {5, 3, VirtualKey::kDown, 4, 0, true},     {5, 4, VirtualKey::kDown, 4, 0, true},
        {5, 3, VirtualKey::kHome, 0, 0, true},     {5, 1, VirtualKey::kEnd, 4, 0, true},
        {3, 0, VirtualKey::kPageDown, 2, 0, true}, {30, 4, VirtualKey::kPageDown, 14, 0, true},
        {30, 4, VirtualKey::kPageUp, 0, 0, true},  {30, 25, VirtualKey::kPageUp, 15, 0, true},
        {5, 9, VirtualKey::kDelete, 4, 0, true},  // any other key keeps it on an entry
        {5, 2, VirtualKey::kEscape, 2, 0, false},  {5, 2, VirtualKey::kReturn, 2, 1, false},
        {5, 3, VirtualKey::kEnter, 3, 1, false},
    };
    DUVorudUndoUI popup(&editor, &song(), engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, from " << c.from << ", key " << c.virtualKey);
        popup.reset();
        for (int i = 1; i < c.entries; ++i) popup.history.checkpoint(song().patterns[0].get(), "edit");
        ASSERT_EQ(c.entries, popup.history.count());
        popup.popupAtCursor();
        ASSERT_TRUE(popup.isVisible());
        ASSERT_TRUE(popup.isActive());
        popup.selectedEntry = c.from;
        EXPECT_EQ(c.answer, popup.onKey(pressed(c.virtualKey)).asInt());
        EXPECT_EQ(c.expected, popup.selectedEntry);
        EXPECT_EQ(c.visible, popup.isVisible());
    }
    // A released key does nothing.
    popup.popupAtCursor();
    popup.selectedEntry = 1;
    EXPECT_EQ(0, popup.onKey(pressed(VirtualKey::kReturn, true)).asInt());
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(1, popup.selectedEntry);
}

TEST_F(UndoUITest, APickedEntryIsRestoredAndTheListFollowsIt) {
    DUVorudUndoUI popup(&editor, &song(), engine);
    // Two edits that store their checkpoint before the change, as the grid's commands do.
    for (int v : {10, 20}) {
        popup.history.checkpoint(song().patterns[0].get(), "Clear selection.");
        setVolume(0, v);
    }
    ASSERT_EQ(3, popup.history.count());
    pattern.shown = 0;
    ASSERT_TRUE(popup.undoCommand(DUVorudUndoUI::kCommandHistory));
    ASSERT_TRUE(popup.isVisible());
    popup.onKey(pressed(VirtualKey::kDown));
    ASSERT_EQ(1, popup.onKey(pressed(VirtualKey::kEnter)).asInt());  // the first edit's entry
    ASSERT_TRUE(popup.restoreSelected());
    EXPECT_EQ(-1, cellVolume(0)) << "the pattern as that entry stored it, before its edit";
    EXPECT_EQ(2, popup.selectedEntry) << "the song as it was went in front";
    EXPECT_STREQ("000: Latest version.", popup.history.entries[0]->text);

    // Picking the newest entry gives the last edit back.
    popup.selectedEntry = 0;
    ASSERT_TRUE(popup.restoreSelected());
    EXPECT_EQ(20, cellVolume(0));
}

TEST_F(UndoUITest, UndoAndRedoStepOneEditAndRebuildThePlaylistsAcrossARowCountChange) {
    DUVorudUndoUI popup(&editor, &song(), engine);
    pattern.shown = 1;
    ModulePattern& p = *song().patterns[1];
    engine->refreshPlaylists(1 | 4, -1, false);
    ASSERT_NE(engine->patternPlaylist(1), nullptr);
    const int fullLength = engine->patternPlaylist(1)->count;

    // Pattern options applied (their checkpoint before the change), then a cell edited.
    popup.history.checkpoint(&p, "Apply Pattern Options");
    p.setRowCount(16);
    engine->refreshPlaylists(1 | 4, -1, false);
    const int shortLength = engine->patternPlaylist(1)->count;
    ASSERT_LT(shortLength, fullLength);
    popup.history.checkpoint(&p, "Clear selection.");
    setVolume(1, 33);

    struct Step {
        int command;
        int volume;
        int rows;
    };
    // Each entry holds the pattern as it was when stored; the oldest is pattern 0's.
    const Step steps[] = {
        {DUVorudUndoUI::kUndo, -1, 16}, {DUVorudUndoUI::kUndo, -1, 64}, {DUVorudUndoUI::kUndo, -1, 64},
        {DUVorudUndoUI::kUndo, -1, 64}, {DUVorudUndoUI::kRedo, -1, 64}, {DUVorudUndoUI::kRedo, -1, 16},
        {DUVorudUndoUI::kRedo, 33, 16}, {DUVorudUndoUI::kRedo, 33, 16},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        EXPECT_TRUE(popup.undoCommand(s.command));
        EXPECT_EQ(s.volume, cellVolume(1));
        EXPECT_EQ(s.rows, p.rowCount());
        EXPECT_EQ(s.rows == 16 ? shortLength : fullLength, engine->patternPlaylist(1)->count);
    }
    EXPECT_FALSE(popup.undoCommand(38));
    EXPECT_FALSE(popup.undoCommand(47));
}

TEST_F(UndoUITest, AUserCheckpointStoresTheShownPattern) {
    DUVorudUndoUI popup(&editor, &song(), engine);
    pattern.shown = 1;
    song().patterns[1]->index = 1;
    EXPECT_TRUE(popup.undoCommand(DUVorudUndoUI::kUndoCheckpoint));
    ASSERT_EQ(2, popup.history.count());
    const std::string text = popup.history.entries[0]->text;
    EXPECT_EQ(0u, text.rfind("001: User Checkpoint (", 0)) << text;
}

TEST_F(UndoUITest, TheListDrawsOneLinePerEntryWithTheSelectionHighlighted) {
    DUVorudUndoUI popup(&editor, &song(), engine);
    for (int i = 0; i < 3; ++i) popup.history.checkpoint(song().patterns[0].get(), "edit");
    popup.popupAtCursor();
    popup.selectedEntry = 2;
    const Rect r = popup.getRect();
    D2DDrawContext ctx(r.right + 10, r.bottom + 10, 0, 5);
    popup.draw(&ctx);
    // Line i's box: below the title, one font size high; the selected line's box is grey.
    const int margin = popup.getStyle()->border;
    const int line = popup.getStyle()->fontSize;
    const int top = r.top + margin + popup.titleHeight();
    auto grey = [&](int i) {
        return Inspection::readPixel(&ctx, r.right - margin - 2, top + i * line + line / 2) == themeColours[10];
    };
    EXPECT_FALSE(grey(0));
    EXPECT_FALSE(grey(1));
    EXPECT_TRUE(grey(2));
    EXPECT_FALSE(grey(3));

    // One step undone: the newest entry's text is grey, the others' white.
    popup.history.cursor = 1;
    popup.selectedEntry = 3;
    popup.draw(&ctx);
    auto brightestText = [&](int i) {
        int brightest = 0;
        for (int y = top + i * line; y < top + (i + 1) * line; ++y)
            for (int x = r.left + 2 * margin; x < r.right - margin; ++x)
                brightest = std::max(brightest, static_cast<int>(Inspection::readPixel(&ctx, x, y) >> 24));
        return brightest;
    };
    EXPECT_LE(brightestText(0), 0x80);
    EXPECT_EQ(0xFF, brightestText(1));
    EXPECT_EQ(0xFF, brightestText(2));
}

}  // namespace
}  // namespace TQ
