// The Keyboard Shortcuts panel: what it shows for a command, recording and assigning a key, and
// the scheme file it saves.
#include "tests/ui/shell/documents/DocumentsFixture.h"

#include "tests/support/RecordingDrawContext.h"
#include "ui/shell/DUVorudCommandScheme.h"
#include "ui/shell/KeyboardShortcuts.h"

#include <algorithm>

namespace TQ::test {
namespace {

// Drives the shortcuts panel by handing it key codes and timer ticks, then reads the outcome from
// its row list, its public state and the text it draws into a recording context. A command path is
// selected first, because recording, removing and listing shortcuts act on the selected command.
// The panel edits one shared default scheme, which the fixture reloads around each test so that
// changes do not leak into the next.
KeyCode virtualKey(int vk, std::uint8_t modifiers = 0) {
    KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(vk);
    k.modifiers = modifiers;
    return k;
}

// The letter goes in both as the character and as the translated code, with Ctrl as a modifier
// flag and no virtual key.
KeyCode ctrlLetter(char c) {
    KeyCode k;
    k.character = c;
    k.translated = static_cast<std::uint8_t>(c);
    k.modifiers = KeyModifier::kControl;
    return k;
}

// Codes for the virtualKey helper. This kControl is the Ctrl key itself, distinct from the
// KeyModifier::kControl flag that says Ctrl is held.
constexpr int kEnter = 19, kEscape = 6, kControl = 55;

class KeyboardShortcutsTest : public DocumentsTest {
protected:
    // The base fixture comes first because the panel is built on its editor, and the scheme is
    // reset before the panel can read it.
    void SetUp() override {
        DocumentsTest::SetUp();
        DUVorudCommandScheme::Default().loadDefaults();
        panel = std::make_unique<DUVorudKeyboardUI2>(editor);
        Rect r{0, 0, 800, 600};
        panel->setBounds(r);
    }
    // Undoes SetUp in reverse: the panel holds on to the editor it was given, so it goes before
    // the base fixture is torn down.
    void TearDown() override {
        panel.reset();
        DUVorudCommandScheme::Default().loadDefaults();
        DocumentsTest::TearDown();
    }
    // Draws the panel afresh on each call and keeps what stands between the first and last quote
    // of every text line, so quotes inside a text survive. A line with fewer than two quotes is
    // skipped.
    std::vector<std::string> texts() {
        test_support::RecordingDrawContext ctx;
        panel->draw(&ctx);
        std::vector<std::string> out;
        for (const std::string& line : ctx.only({"drawTextAt "})) {
            const std::size_t a = line.find('"'), b = line.rfind('"');
            if (a != std::string::npos && b > a) out.push_back(line.substr(a + 1, b - a - 1));
        }
        return out;
    }
    // Matches a whole drawn text, not a part of one: a panel drawing "Ctrl-k" does not satisfy a
    // check for "Ctrl-".
    bool shows(const std::string& text) {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    std::unique_ptr<DUVorudKeyboardUI2> panel;
};

TEST_F(KeyboardShortcutsTest, ACommandShowsItsLabelPathShortcutsAndTheCommandsSharingItsKeys) {
    ASSERT_TRUE(panel->selectPath("PatternEditor.Pattern.SelectAll"));
    for (const char* text : {"Select all", "(PatternEditor.Pattern.SelectAll)", "Ctrl-a", "(new shortcut)",
                             "Related commands / possible conflicts:", "PatternEditor.Pattern.SelectChannel (Ctrl-a)",
                             "[Enter] Record shortcut", "[Backspace] Remove shortcut"})
        EXPECT_TRUE(shows(text)) << text;
    // The scheme itself: its name, "(scheme)" and only the new row.
    ASSERT_TRUE(panel->selectPath(""));
    EXPECT_TRUE(shows("Default"));
    EXPECT_TRUE(shows("(scheme)"));
    EXPECT_EQ(panel->rows(), std::vector<std::string>{"(new shortcut)"});
}

TEST_F(KeyboardShortcutsTest, AKeyIsRecordedConfirmedAndAssignedThenSavedToAFile) {
    ASSERT_TRUE(panel->selectPath("PatternEditor.Pattern.SelectAll"));
    // Row 0 is the existing "Ctrl-a". Recording on the last row adds a shortcut, which is why
    // "Ctrl-a" is still listed after the assignment.
    panel->listRow = 1;  // "(new shortcut)"
    panel->onKey(virtualKey(kEnter));
    EXPECT_EQ(panel->countdown, DUVorudKeyboardUI2::kRecordTicks);
    EXPECT_TRUE(shows("Please enter a shortcut using the keyboard..."));
    // Ctrl alone, then the whole combination.
    panel->onKey(virtualKey(kControl, KeyModifier::kControl));
    EXPECT_TRUE(shows("Ctrl-"));
    panel->onKey(ctrlLetter('k'));
    EXPECT_TRUE(shows("Ctrl-k"));
    // Two seconds after the last key the panel asks.
    for (int i = 0; i < DUVorudKeyboardUI2::kRecordTicks; ++i) panel->onTimer();
    // Zero means the recording has ended and waits for an answer, while -1, seen after a cancel,
    // means none is under way. Enter therefore confirms here, though it started the recording
    // above.
    EXPECT_EQ(panel->countdown, 0);
    EXPECT_TRUE(shows("Assign [Ctrl-k] to current command?"));
    EXPECT_TRUE(shows("Press [Enter] to confirm, [Esc] to cancel."));
    panel->onKey(virtualKey(kEnter));
    EXPECT_EQ(panel->rows(), (std::vector<std::string>{"Ctrl-a", "Ctrl-k", "(new shortcut)"}));
    EXPECT_TRUE(panel->recorded.empty());

    // Queues the path that the save dialog will return.
    desktop.files = {file("keys.xml")};
    panel->saveScheme();
    EXPECT_EQ(status(), "Saving keyboard scheme... complete.");
    EXPECT_EQ(desktop.dialogs.back().title, "Save Keyboard Scheme...");
    const std::string saved = readFile(file("keys.xml"));
    EXPECT_NE(saved.find("command=\"PatternEditor.Pattern.SelectAll\" shortcut=\"Ctrl-k\""), std::string::npos) << saved;
    // Well-formed in its own code page, and read back whole by the diagnostic tool.
    int exitCode = -1;
    // The exit code is that of xmllint, the last command in the pipeline, and its messages are
    // merged into the output so that a failure can print them.
    const std::string checked = commandOutput("iconv -f CP1252 -t UTF-8 '" + file("keys.xml") + "' | xmllint --noout - 2>&1", exitCode);
    EXPECT_EQ(exitCode, 0) << checked;
    const std::string loaded = commandOutput(std::string(QV_QVTOOL) + " scheme load '" + file("keys.xml") + "' 2>&1", exitCode);
    EXPECT_EQ(exitCode, 0) << loaded;
    EXPECT_NE(loaded.find("shortcut=\"Ctrl-k\""), std::string::npos) << loaded.substr(0, 200);
    // Read back as a scheme file.
    DUVorudCommandScheme::Default().loadDefaults();
    ASSERT_TRUE(DUVorudCommandScheme::Default().loadFile(file("keys.xml").c_str()));
    // The defaults were reloaded just before, which dropped "Ctrl-k" from memory, so the second
    // shortcut can only come from the file. Two rather than three also shows that "Ctrl-a" was not
    // doubled by the load.
    EXPECT_EQ(DUVorudCommandScheme::Default().find("PatternEditor.Pattern.SelectAll")->shortcuts.size(), 2u);
    // A file that cannot be written is reported as failed and nothing else.
    desktop.files = {file("missing/keys.xml")};
    panel->saveScheme();
    EXPECT_EQ(newestLine(), "ERROR: Saving keyboard scheme... failed.");
    // The earlier save left this very text in the status, so the failed one must have replaced it.
    EXPECT_NE(status(), "Saving keyboard scheme... complete.");
    // The folder is remembered from the chosen path even though the save failed.
    EXPECT_EQ(panel->folder, file("missing"));
}

TEST_F(KeyboardShortcutsTest, EscapeCancelsRecordingThenClosesAndDefaultsAnsweredNoChangeNothing) {
    ASSERT_TRUE(panel->selectPath("PatternEditor.Pattern.SelectAll"));
    panel->onKey(virtualKey(kEnter));
    panel->onKey(ctrlLetter('j'));
    panel->onKey(virtualKey(kEscape));
    // The first Escape only drops the recording and leaves the panel open; with nothing being
    // recorded, the second one closes it.
    EXPECT_EQ(panel->countdown, -1);
    EXPECT_TRUE(panel->recorded.empty());
    EXPECT_TRUE(panel->visible);
    panel->onKey(virtualKey(kEscape));
    EXPECT_FALSE(panel->visible);
    // Backspace removes the selected shortcut; "Defaults" answered No leaves it removed.
    panel->listRow = 0;
    // Code 1 is Backspace. Row 0 is "Ctrl-a", the command's only shortcut, so just the new row
    // remains. The panel still takes keys after it has been closed.
    panel->onKey(virtualKey(1));
    EXPECT_EQ(panel->rows(), std::vector<std::string>{"(new shortcut)"});
    desktop.answers = {MessageBoxAnswer::kNo};
    panel->loadDefaults();
    // Had the defaults been loaded, "Ctrl-a" would be back in front of this row.
    EXPECT_EQ(panel->rows(), std::vector<std::string>{"(new shortcut)"});
    EXPECT_EQ(desktop.boxes.back(), "Load Defaults: Reset keyboard shortcuts to default settings?");
}

}  // namespace
}  // namespace TQ::test
