// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include "tests/platform/x11/XServer.h"

#include "platform/Dpi.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/Connection.h"
#include "platform/x11/HotKeys.h"
#include "platform/x11/X11Desktop.h"
#include "tests/platform/x11/RecordingPanel.h"

#include <X11/keysym.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace TQ::test {
namespace {

using X11::Connection;

class DesktopTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        frame = std::make_unique<X11::FrameWindow>(panel, 0, X11::Box{0, 0, 50, 50}, "owner");
    }
    void TearDown() override { X11::Clipboard::get().relinquish(); }

    // Runs a command in the background while our pump answers the X traffic it causes.
    std::string runPumping(const std::string& command) {
        std::string out;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            out = shellOutput(command);
            done = true;
        });
        Connection::pumpUntil([&] { return done.load(); }, 5000);
        worker.join();
        return out;
    }

    RecordingPanel panel;
    std::unique_ptr<X11::FrameWindow> frame;
};

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (const char c : bytes) std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c)), out += b;
    return out;
}

// Puts text on the clipboard with xclip and waits until xclip (which goes to the background
// first) owns it.
void xclipIn(const std::string& printfText, const std::string& utf8) {
    shellOutput("printf '" + printfText + "' | xclip -selection clipboard >/dev/null 2>&1");
    for (int i = 0; i < 200 && shellOutput("xclip -o -selection clipboard 2>/dev/null") != utf8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(DesktopTest, ClipboardTextGoesBothWaysInTheCodePage) {
    auto& desktop = X11::desktop();
    std::string text;
    // Another client's text, tab and line break included.
    xclipIn("x\\ty\\n", "x\ty\n");
    ASSERT_TRUE(desktop.getClipboardText(text));
    EXPECT_EQ(text, "x\ty\n");
    // Characters the code page lacks arrive as "?"; ours leave as UTF-8.
    xclipIn("\\316\\251\\303\\251", "\xCE\xA9\xC3\xA9");  // "Ω" "é"
    ASSERT_TRUE(desktop.getClipboardText(text));
    EXPECT_EQ(text, "?\xE9");

    ASSERT_TRUE(desktop.setClipboardText("\xE9"));
    EXPECT_EQ(hex(runPumping("xclip -o -selection clipboard")), "c3a9");
    EXPECT_EQ(hex(runPumping("xclip -o -selection clipboard -t STRING")), "e9");
    ASSERT_TRUE(desktop.getClipboardText(text));  // our own text, without asking the server
    EXPECT_EQ(text, "\xE9");

    // A text larger than one request goes in pieces.
    const std::string big(600 * 1024, 'q');
    ASSERT_TRUE(desktop.setClipboardText(big));
    EXPECT_EQ(runPumping("xclip -o -selection clipboard | wc -c"), "614400\n");
    ASSERT_TRUE(desktop.setClipboardText(""));
    EXPECT_EQ(runPumping("xclip -o -selection clipboard | wc -c"), "0\n");
}

TEST_F(DesktopTest, AMuteClipboardOwnerCostsAtMostOneSecond) {
    // A client that takes the clipboard and never answers.
    Display* mute = XOpenDisplay(nullptr);
    ASSERT_NE(mute, nullptr);
    const Window w = XCreateSimpleWindow(mute, DefaultRootWindow(mute), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(mute, XInternAtom(mute, "CLIPBOARD", False), w, CurrentTime);
    XSync(mute, False);
    std::string text = "unchanged";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(X11::desktop().getClipboardText(text));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_EQ(text, "unchanged");
    XCloseDisplay(mute);
}

TEST_F(DesktopTest, HotKeysRunTheirActionAndATakenKeyIsRefusedQuietly) {
    int pressed = 0;
    // (Ctrl+Alt+F keys switch consoles in the server's default key map, which takes the press itself.)
    const int id = X11::HotKeys::add(KeyModifier::kControl | KeyModifier::kAlt, XK_r, [&] { ++pressed; });
    ASSERT_NE(id, 0);
    // With Num Lock on too, and the plain key does nothing.
    pressKeys({XK_Control_L, XK_Alt_L, XK_r});
    pressKeys({XK_r});
    pressKeys({XK_Num_Lock});
    pressKeys({XK_Control_L, XK_Alt_L, XK_r});
    pressKeys({XK_Num_Lock});
    Connection::pumpUntil([&] { return pressed >= 2; }, 2000);
    // What is tested is that nothing follows: no third press within 50 ms.
    Connection::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(pressed, 2);

    // Ctrl+Alt+T held by another client first: BadAccess, trapped, the process goes on.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_t), ControlMask | Mod1Mask, DefaultRootWindow(other), True,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    const int errorsBefore = Connection::untrappedErrors();
    EXPECT_EQ(X11::HotKeys::add(KeyModifier::kControl | KeyModifier::kAlt, XK_t, [] {}), 0);
    EXPECT_EQ(Connection::untrappedErrors(), errorsBefore);
    EXPECT_EQ(X11::HotKeys::count(), 1);
    XCloseDisplay(other);

    X11::HotKeys::remove(id);
    EXPECT_EQ(X11::HotKeys::count(), 0);
    // Gone: another client may take the key now.
    Display* after = XOpenDisplay(nullptr);
    std::atomic<int> error{0};
    static std::atomic<int>* seen = nullptr;
    seen = &error;
    XSetErrorHandler([](Display*, XErrorEvent* e) { return *seen = e->error_code, 0; });
    XGrabKey(after, XKeysymToKeycode(after, XK_r), ControlMask | Mod1Mask, DefaultRootWindow(after), True,
             GrabModeAsync, GrabModeAsync);
    XSync(after, False);
    EXPECT_EQ(error.load(), 0);
    XCloseDisplay(after);
}

TEST_F(DesktopTest, PointerAndKeyboardStateComeFromTheServer) {
    auto& desktop = X11::desktop();
    desktop.setCursorPos({321, 234});
    EXPECT_EQ(desktop.getCursorPos(), (ScreenPoint{321, 234}));
    shellOutput("xdotool keydown shift keydown ctrl mousedown 3");
    EXPECT_EQ(desktop.getModifierKeys(), KeyModifier::kShift | KeyModifier::kControl);
    EXPECT_EQ(desktop.getMouseButtons(), 4 | 8 | 16);
    shellOutput("xdotool mouseup 3 keyup ctrl keyup shift");
    EXPECT_EQ(desktop.getModifierKeys(), 0);
    EXPECT_FALSE(desktop.isCapsLockOn());
    shellOutput("xdotool key Caps_Lock");
    EXPECT_TRUE(desktop.isCapsLockOn());
    shellOutput("xdotool key Caps_Lock");

    // Drag cursors go to the frame under the pointer; other values change nothing.
    frame->show(true);
    Connection::pumpUntil([&] { return panel.paints > 0; }, 2000);
    shellOutput("xdotool mousemove 10 10");
    Connection::pumpUntil([] { return X11::pointerFrame() != nullptr; }, 2000);
    ASSERT_EQ(X11::pointerFrame(), frame.get());
    CursorSet cursors;
    const auto previous = System::setDesktop(&desktop);
    cursors.set(CursorSet::kCopy);
    cursors.set(3);
    cursors.set(CursorSet::kMove);
    System::setDesktop(previous);
    EXPECT_EQ(Connection::untrappedErrors(), 0);
}

TEST_F(DesktopTest, TheDpiIsReadFromTheServerResources) {
    frame.reset();  // the display closes; the next window opens it again and reads the setting
    struct Case {
        const char* resources;
        int dpi;
    } cases[] = {{"Xft.dpi: 144", 144}, {"Xft.dpi: 120.4", 120}, {"", 96}};
    for (const Case& c : cases) {
        int status = 0;
        if (*c.resources) shellOutput(std::string("echo '") + c.resources + "' | xrdb -load -", &status);
        else shellOutput("xrdb -load /dev/null", &status);
        ASSERT_EQ(status, 0);
        X11::FrameWindow w(panel, 0, {0, 0, 10, 10}, "dpi");
        EXPECT_EQ(getScreenDpi(), c.dpi) << c.resources;
    }
    // The default control style's sizes at 144 dpi.
    shellOutput("echo 'Xft.dpi: 144' | xrdb -load -");
    X11::FrameWindow w(panel, 0, {0, 0, 10, 10}, "dpi");
    EXPECT_EQ(scaleToDpi(12), 18);
    EXPECT_EQ(scaleToDpi(15), 23);
    EXPECT_EQ(scaleToDpi(12) / 4, 4);
    shellOutput("xrdb -load /dev/null");
    setScreenDpi(96);
}

}  // namespace
}  // namespace TQ::test
