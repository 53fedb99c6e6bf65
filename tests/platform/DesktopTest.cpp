/*
 * Exercises the desktop functions in two situations: with no desktop installed, where they must
 * give neutral answers and write to the log, and with a recording fake installed through
 * System::setDesktop. The fake lives on its test's stack, so the desktop that was active before
 * has to be put back before that test returns.
 */
#include "platform/Desktop.h"
#include "platform/ProgrammingError.h"
#include "tests/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TQ;

namespace {

// A desktop that records what it is asked.
class FakeDesktop : public System::Desktop {
public:
    // Nine differs from the zero answered without a desktop, so the test can tell that the call
    // reached the fake.
    int getModifierKeys() override { return 9; }
    void setDragCursor(int which) override { cursors.push_back(which); }
    bool getClipboardText(std::string& out) override {
        out = clipboard;
        return true;
    }
    bool setClipboardText(std::string_view text) override {
        clipboard = text;
        return true;
    }
    std::vector<int> cursors;
    std::string clipboard;
};

}  // namespace

// Cancel is the answer wherever that button exists, No stands in for it on a Yes/No box, and Abort
// is taken when the choice is Abort, Retry or Ignore. A box with only OK can answer nothing else.
TEST(Desktop, MessageBoxWithoutAWindowLogsAndAnswersTheMostCautiousButton) {
    struct Case {
        int type, answer;
    };
    const Case cases[] = {
        {MessageBoxType::kOk, MessageBoxAnswer::kOk},
        {MessageBoxType::kOkCancel, MessageBoxAnswer::kCancel},
        {MessageBoxType::kYesNoCancel, MessageBoxAnswer::kCancel},
        {MessageBoxType::kYesNo, MessageBoxAnswer::kNo},
        {MessageBoxType::kRetryCancel, MessageBoxAnswer::kCancel},
        {MessageBoxType::kCancelTryContinue, MessageBoxAnswer::kCancel},
        {MessageBoxType::kAbortRetryIgnore, MessageBoxAnswer::kAbort},
        {MessageBoxType::kYesNo | 0x30, MessageBoxAnswer::kNo},  // an icon does not change the buttons
    };
    for (const Case& c : cases) EXPECT_EQ(c.answer, System::cautiousAnswer(c.type)) << c.type;

    test::LogCapture log;
    testing::internal::CaptureStderr();
    // The text goes to two places: stderr gets it with a newline, the log as one line without it.
    // Both captures must begin before this call.
    EXPECT_EQ(MessageBoxAnswer::kNo, messageBox("Save changes?", "Quorvenda", MessageBoxType::kYesNo));
    EXPECT_EQ("Quorvenda: Save changes?\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::vector<std::string>{"Quorvenda: Save changes?"}, log.lines);
}

TEST(Desktop, ServicesWithoutADisplayAnswerNothingAndSayOnceTheyAreNotThereYet) {
    test::LogCapture log;
    // The marker value shows that a failed read leaves the caller's string alone.
    std::string text = "unchanged";
    EXPECT_FALSE(getClipboardText(text));
    EXPECT_EQ("unchanged", text);
    EXPECT_FALSE(setClipboardText("x"));
    EXPECT_EQ(0, getModifierKeys());
    EXPECT_EQ(0, getMouseButtons());
    EXPECT_EQ(ScreenPoint{}, getCursorPos());
    pumpMessages();
    ASSERT_FALSE(log.lines.empty());
    for (const std::string& line : log.lines) EXPECT_NE(std::string::npos, line.find("not available yet")) << line;
    // The first round of calls has used up the notices, so repeating two of them must not add to
    // this count.
    const std::size_t count = log.lines.size();
    EXPECT_FALSE(getClipboardText(text));
    EXPECT_EQ(0, getModifierKeys());
    EXPECT_EQ(count, log.lines.size());  // each service says it once
}

TEST(Desktop, AnInstalledDesktopServesAndCursorSetIgnoresUnknownCursors) {
    FakeDesktop fake;
    System::Desktop* previous = System::setDesktop(&fake);
    EXPECT_EQ(9, getModifierKeys());
    // Storing an empty text succeeds, and reading it back must overwrite the "x" below; an empty
    // clipboard is not a failure.
    EXPECT_TRUE(setClipboardText(""));
    std::string text = "x";
    EXPECT_TRUE(getClipboardText(text));
    EXPECT_EQ("", text);
    CursorSet cursors;
    // Five values go in and two calls come out, kMove and then kCopy, so the other three must
    // never reach setDragCursor.
    for (int which : {0, 1, 2, 3, -1}) cursors.set(which);
    EXPECT_EQ((std::vector<int>{CursorSet::kMove, CursorSet::kCopy}), fake.cursors);
    System::setDesktop(previous);
    EXPECT_EQ(&System::desktop(), previous);
}
