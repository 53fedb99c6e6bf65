// Waits for the user inside a command's fiber: the box, menu, path entry or program is shown (or
// started) and the fiber suspends at once; the host's idle (pump, then resume) delivers the
// answer. Cancelled waits answer as the user's cancel, close what they showed and leave nothing.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include "tests/platform/x11/XServer.h"

#include "platform/Desktop.h"
#include "platform/Fiber.h"
#include "platform/x11/Connection.h"
#include "platform/x11/Menu.h"
#include "platform/x11/MessageBox.h"
#include "platform/x11/PathEntry.h"
#include "platform/x11/Programs.h"
#include "tests/platform/x11/RecordingPanel.h"

namespace TQ::test {
namespace {

using System::Fiber;
using X11::Connection;

// One idle of a host: our events, then the suspended command.
bool idle(Fiber& fiber) {
    Connection::pump();
    const bool ended = fiber.resume();
    if (!ended) Connection::waitForEvent(10);
    return ended;
}

// Idles until `done` holds or 5 s have passed.
bool idleUntil(Fiber& fiber, const std::function<bool()>& done) {
    return waitFor([&] { return idle(fiber), done(); }, std::chrono::seconds(5));
}

class UserWaitTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        xdotool("mousemove 1500 1000");  // the pointer away from where menus open
        // A window of ours holds the display, as the editor's frames do.
        frame = std::make_unique<X11::FrameWindow>(panel, 0, X11::Box{0, 0, 50, 50}, "owner");
    }
    RecordingPanel panel;
    std::unique_ptr<X11::FrameWindow> frame;
};

// What each kind of wait shows, how a person answers it, and what it answers then and when its
// owner closes instead.
struct WaitCase {
    const char* name;
    std::function<int(const std::function<void()>& shown)> ask;
    const char* keys;
    int answered;
    int cancelled;
};

std::vector<WaitCase> waitCases(Window owner) {
    return {
        {"message box",
         [owner](const std::function<void()>& shown) {
             return X11::runMessageBox("Save the changes?", "Question", MessageBoxType::kYesNoCancel, owner,
                                       [shown](Window, const std::vector<X11::Box>&) { shown(); });
         },
         "Tab Return", MessageBoxAnswer::kNo, MessageBoxAnswer::kCancel},
        {"yes-no box",
         [owner](const std::function<void()>& shown) {
             return X11::runMessageBox("Associate?", "Question", MessageBoxType::kYesNo, owner,
                                       [shown](Window, const std::vector<X11::Box>&) { shown(); });
         },
         "Return", MessageBoxAnswer::kYes, MessageBoxAnswer::kNo},
        {"popup menu",
         [](const std::function<void()>& shown) {
             X11::PopupMenu menu;
             for (const char* t : {"a", "b", "c"}) menu.addItem(0, t);
             return menu.popup(100, 100, [shown](Window) { shown(); });
         },
         "Down Down Return", 1, -1},
        {"path entry",
         [owner](const std::function<void()>& shown) {
             std::string path = "/tmp/song";
             const bool accepted = X11::runPathEntry("Save Project...", path, owner, [shown](Window) { shown(); });
             return accepted ? static_cast<int>(path.size()) : -1;
         },
         "BackSpace Return", 8, -1},
    };
}

TEST_F(UserWaitTest, AWaitInAFiberReturnsToTheHostAtOnceAndTheAnswerArrivesThroughItsIdles) {
    for (const WaitCase& c : waitCases(frame->handle())) {
        SCOPED_TRACE(c.name);
        const int windows = Connection::windowCount();
        Fiber fiber;
        bool shown = false;
        int answer = 0;
        ASSERT_FALSE(fiber.run([&] { answer = c.ask([&] { shown = true; }); }))
            << "the run came back only with the answer";
        ASSERT_TRUE(idleUntil(fiber, [&] { return shown; })) << "the wait's window was not shown within 5 s";
        EXPECT_TRUE(fiber.waiting());
        EXPECT_GT(Connection::windowCount(), windows);
        xdotool(std::string("key ") + c.keys);
        ASSERT_TRUE(idleUntil(fiber, [&] { return !fiber.busy(); })) << "the keys did not answer within 5 s";
        EXPECT_EQ(answer, c.answered);
        EXPECT_EQ(Connection::windowCount(), windows) << "a window of the wait was left";
    }
}

TEST_F(UserWaitTest, CancelledWaitsAnswerAsTheCancelCloseTheirWindowAndLaterOnesShowNothing) {
    for (const WaitCase& c : waitCases(frame->handle())) {
        SCOPED_TRACE(c.name);
        const int windows = Connection::windowCount();
        Fiber fiber;
        bool shown = false, shownAgain = false;
        int answer = 0, later = 0;
        ASSERT_FALSE(fiber.run([&] {
            answer = c.ask([&] { shown = true; });
            later = c.ask([&] { shownAgain = true; });
        }));
        ASSERT_TRUE(idleUntil(fiber, [&] { return shown; })) << "the wait's window was not shown within 5 s";
        fiber.cancelWaits();
        EXPECT_TRUE(fiber.finish(10)) << "the cancelled waits did not let the work end";
        EXPECT_EQ(answer, c.cancelled);
        EXPECT_EQ(later, c.cancelled);
        EXPECT_FALSE(shownAgain);
        EXPECT_EQ(Connection::windowCount(), windows) << "a window of the wait was left";
    }
    // Destroyed while a box is up (a plug-in unloaded): the box goes with it.
    const int windows = Connection::windowCount();
    int answer = 0;
    {
        Fiber fiber;
        bool shown = false;
        ASSERT_FALSE(fiber.run([&] { answer = waitCases(frame->handle())[0].ask([&] { shown = true; }); }));
        ASSERT_TRUE(idleUntil(fiber, [&] { return shown; }));
    }
    EXPECT_EQ(answer, MessageBoxAnswer::kCancel);
    EXPECT_EQ(Connection::windowCount(), windows);
}

TEST_F(UserWaitTest, AProgramRunInAFiberIsWaitedForByIdlesAndACancelledDialogIsEnded) {
    Fiber fiber;
    X11::ProgramResult result;
    ASSERT_FALSE(fiber.run([&] { result = X11::runProgram({"sh", "-c", "sleep 0.2; echo chosen"}); }));
    ASSERT_TRUE(idleUntil(fiber, [&] { return !fiber.busy(); })) << "the program's end was not seen within 5 s";
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "chosen\n");

    // A dialog the user never answers, its owner closing: ended, answered as cancelled.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(fiber.run([&] { result = X11::runProgram({"sleep", "30"}, X11::OnCancel::end); }));
    idle(fiber);
    fiber.cancelWaits();
    EXPECT_TRUE(fiber.finish(10));
    EXPECT_TRUE(result.cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the dialog was waited for";
}

}  // namespace
}  // namespace TQ::test
