// The editor's documents with the undo popup's history of the song: Open asks about unsaved work
// only when the history shows edits since the song was opened or saved, and a save after the
// popup is gone (the editor closed) records into no history.
#include "tests/ui/shell/documents/DocumentsFixture.h"
#include "ui/panels/UndoUI.h"

namespace TQ::test {
namespace {

TEST_F(DocumentsTest, OpenAsksAboutUnsavedWorkWhenTheUndoHistoryShowsEdits) {
    writeSong(file("a.zq"), 101);
    auto popup = std::make_unique<DUVorudUndoUI>(editor, engine().module, &engine());
    pattern_.modified = true;  // the history answers now, not the pattern editor
    EXPECT_FALSE(editor->isSongModified());
    desktop.files = {file("a.zq")};
    EXPECT_TRUE(editor->openDialog());
    EXPECT_TRUE(desktop.boxes.empty()) << desktop.boxes.front();

    // An edit: Open asks, and Cancel opens nothing.
    popup->history.checkpoint(engine().module->patterns[0].get(), "Clear selection.");
    EXPECT_TRUE(editor->isSongModified());
    desktop.answers = {MessageBoxAnswer::kCancel};
    EXPECT_FALSE(editor->openDialog());
    ASSERT_EQ(1u, desktop.boxes.size());
    EXPECT_EQ("Open...: Save previous document before opening?", desktop.boxes.back());

    // Saved: nothing left to ask about.
    ASSERT_TRUE(editor->save(false));
    EXPECT_FALSE(editor->isSongModified());
    EXPECT_STREQ("000: Saved version.", popup->history.entries[0]->text);

    // The editor closes; a later save finds no history to record into.
    popup = nullptr;
    EXPECT_EQ(nullptr, engine().undo);
    EXPECT_TRUE(editor->save(false));
}

}  // namespace
}  // namespace TQ::test
