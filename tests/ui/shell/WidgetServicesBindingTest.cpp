/*
 * Checks that bindWidgetServices connects the toolkit's widgets to the command scheme and to the
 * message listener. A text box receives key presses after shortcuts were moved, and a list box
 * search has to arrive as a status message. The services are process-wide, so the fixture puts the
 * earlier ones back.
 */
#include "ui/shell/WidgetServicesBinding.h"

#include "engine/support/MessageSink.h"
#include "tests/support/FakeClipboard.h"
#include "tests/ui/shell/ShellTestSupport.h"
#include "ui/toolkit/ListBox.h"
#include "ui/toolkit/TextBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TQ::test {
namespace {

class WidgetServices : public DefaultSchemeTest {
protected:
    void SetUp() override {
        DefaultSchemeTest::SetUp();
        // Setting null returns the services in force, which TearDown needs, and leaves none
        // behind, so the tests meet only what bindWidgetServices installs.
        previousCommands = setKeyCommands(nullptr);
        previousStatus = setStatusLine(nullptr);
        bindWidgetServices();
    }
    void TearDown() override {
        setKeyCommands(previousCommands);
        setStatusLine(previousStatus);
    }
    KeyCommands* previousCommands = nullptr;
    StatusLine* previousStatus = nullptr;
};

// Presses as the keyboard gives them: Control turns a letter into its control byte.
KeyCode typed(char c) { return keyPress(c, 0, 0, c); }
// For z the mask gives 26, the byte of Ctrl+Z.
KeyCode withControl(char c) { return keyPress(c, 0, KeyModifier::kControl, c & 0x1F); }
constexpr int kF11 = 50, kF12 = 51;

TEST_F(WidgetServices, TextBoxesFollowTheUsersShortcuts) {
    test_support::FakeClipboard clipboard;
    clipboard.text = "pasted";
    scheme().removeShortcut("PatternEditor.Undo", pressOf("Ctrl-z"));
    command("PatternEditor.Undo").addShortcut(pressOf("F12"));
    scheme().removeShortcut("Paste", pressOf("Ctrl-v"));
    command("Paste").addShortcut(pressOf("F11"));

    DUVorudTextBox box({0, 0, 200, 12}, 20, "", false);
    box.onKey(typed('a'));
    // The old keys no longer undo or paste, so the text stays as typed.
    box.onKey(withControl('z'));
    box.onKey(withControl('v'));
    EXPECT_EQ(box.getText(), "a");
    box.onKey(keyPress(0, kF11, 0, 0));
    EXPECT_EQ(box.getText(), "apasted");
    // Undo takes back the whole paste in one step.
    box.onKey(keyPress(0, kF12, 0, 0));
    EXPECT_EQ(box.getText(), "a");
}

TEST_F(WidgetServices, SearchCountsReachTheMessageListener) {
    struct Capture : Listener {
        void message(std::string_view text, int type, float) override {
            lines.emplace_back(text);
            types.push_back(type);
        }
        std::vector<std::string> lines;
        std::vector<int> types;
    } capture;
    Listener* previous = setMessageListener(&capture);
    DUVorudListBox list({0, 0, 300, 80});
    for (const char* row : {"apple", "Banana", "berry", "cherry"}) list.addItem(row, 0, 0);
    // The search ignores case: berry and cherry contain the text, which makes two.
    list.applySearch("ER");
    // The capture is local to this test, so the earlier listener returns before it goes out of
    // scope.
    setMessageListener(previous);
    EXPECT_EQ(capture.lines, std::vector<std::string>{"2 results found."});
    EXPECT_EQ(capture.types, std::vector<int>{kStatusMessage});
}

}  // namespace
}  // namespace TQ::test
