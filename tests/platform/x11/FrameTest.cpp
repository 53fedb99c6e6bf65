// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include "tests/platform/x11/XServer.h"

#include "platform/x11/Connection.h"
#include "platform/x11/Frame.h"
#include "platform/x11/HotKeys.h"
#include "platform/x11/Input.h"
#include "tests/platform/x11/RecordingPanel.h"

#include <X11/keysym.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

namespace TQ::test {
namespace {

using X11::Box;
using X11::Connection;
using X11::FrameWindow;

// Decimal text, the form in which the tests put the id on an xdotool or xprop command line.
std::string windowId(const FrameWindow& f) { return std::to_string(f.handle()); }

// A top-level frame at a known place, mapped and painted.
struct ShownFrame {
    // Shows the frame and pumps until it is both visible and painted at least once, so a test can
    // read pixels straight after construction. The check is an EXPECT because GoogleTest's fatal
    // assertions cannot be used in a constructor; when it fails, the failure is recorded and the
    // test body still runs.
    explicit ShownFrame(Box bounds = {100, 100, 500, 400}, const std::string& title = "Recording",
                        unsigned body = 0x404145)
        : panel(body), frame(panel, 0, bounds, title) {
        frame.show(true);
        EXPECT_TRUE(mapUntilTaken([this] { remap(frame); }, [this] { return frame.visible() && panel.paints > 0; },
                                  Connection::pumpUntil));
    }
    // Static, so that listedByWindowManager can use it with a bare frame that has no ShownFrame at
    // hand.
    static void remap(FrameWindow& f) {
        f.show(false);
        f.show(true);
    }
    // Must stay declared before the frame, which is constructed with it. Members are destroyed in
    // reverse order, so the panel outlives the frame too.
    RecordingPanel panel;
    FrameWindow frame;
};

std::string pixelOf(const FrameWindow& f, int x, int y) { return windowPixel(f.handle(), x, y); }

// Picks one colour channel out of a six-digit pixel text, with i = 0 for red, 1 for green and 2
// for blue. For "404145" and i = 1 it reads the two digits from position 2, "41", and returns 65.
int channel(const std::string& hex, int i) {
    return std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16);
}

// The window manager lists a window once it manages it; on a loaded machine that can take seconds.
// The list is asked for every 100 ms (it runs a program).
bool listedByWindowManager(FrameWindow& frame, const std::string& title) {
    // Has the same shape as Connection::pumpUntil, so it can stand in for it below, but it asks
    // `done` only after each 100 ms of pumping. A timeout of 300 asks three times; a timeout of 0
    // returns false without asking. The time `done` itself takes is not counted.
    const auto everyTenthSecond = [](const std::function<bool()>& done, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 100) {
            Connection::pumpUntil([] { return false; }, 100);
            if (done()) return true;
        }
        return false;
    };
    // The title is searched for in the whole listing, so a window whose title merely contains it
    // would count as well. Tests need titles that are distinct from those of other open windows.
    return mapUntilTaken([&] { ShownFrame::remap(frame); },
                         [&] { return shellOutput("wmctrl -l 2>&1").find(title) != std::string::npos; },
                         everyTenthSecond);
}

class FrameTest : public XTest {};

// Each case compares the whole recorded sequence, in order. A plain press gives m101, a move with
// the button held m1 and a release m200. The second press of a double click gives m181 in place of
// m101, and Shift adds 8 to press and release alike (m109, m208). Buttons 4 and 5 turn the first
// wheel figure, 6 and 7 the second.
TEST_F(FrameTest, PointerInputReachesTheClientAsMouseFlagsAndWheelTurns) {
    ShownFrame shown;
    struct Case {
        const char* actions;
        std::vector<std::string> expected;
    } cases[] = {
        {"mousedown 1 mousemove 210 210 mouseup 1", {"m101", "m1", "m200"}},
        {"click --repeat 2 --delay 50 1", {"m101", "m200", "m181", "m200"}},
        {"mousedown 3 mouseup 3", {"m104", "m200"}},
        {"keydown shift mousedown 1 mouseup 1 keyup shift", {"m109", "m208"}},
        {"click 4 click 5", {"w+1,+0", "w-1,+0"}},
        {"click 6 click 7", {"w+0,-1", "w+0,+1"}},
    };
    for (const Case& c : cases) {
        shown.panel.events.clear();
        xdotool("mousemove 200 200 sleep 0.6");  // also ends any double-click pair
        Connection::pumpUntil([] { return false; }, 50);
        // Cleared a second time because moving the pointer into the frame can itself be recorded.
        // The 50 ms of pumping before this lets such events arrive, so that they stay out of the
        // comparison.
        shown.panel.events.clear();
        xdotool(c.actions);
        // Waits for at least the expected number, so surplus events end the wait too and then fail
        // the comparison below.
        Connection::pumpUntil([&] { return shown.panel.events.size() >= c.expected.size(); }, 2000);
        // What is tested is that nothing follows: no further event within 30 ms.
        Connection::pumpUntil([] { return false; }, 30);
        EXPECT_EQ(shown.panel.events, c.expected) << c.actions;
    }
}

// The rectangle asked for is 5000 by 3000 (5100 - 100, 3100 - 100) and is cut to 4096 by 2160.
// Asking for it again has to answer false, although the size in force differs from the one asked
// for, so a change cannot be judged by comparing the request with the capped size alone.
TEST_F(FrameTest, FrameSizesAreCappedWhetherSetOrTakenFromTheWindow) {
    ShownFrame shown;
    EXPECT_TRUE(shown.frame.setBounds({100, 100, 5100, 3100}));
    EXPECT_EQ(shown.frame.width(), 4096);
    EXPECT_EQ(shown.frame.height(), 2160);
    EXPECT_FALSE(shown.frame.setBounds({100, 100, 5100, 3100}));  // the same rectangle again
    EXPECT_TRUE(shown.frame.setBounds({120, 100, 520, 400}));
    EXPECT_EQ(shown.frame.width(), 400);

    // Sized from outside: the frame takes the window's size, capped.
    xdotool("windowsize " + windowId(shown.frame) + " 5000 3000");
    // Only the width is waited for. The height is checked right after it, so the panel has to
    // learn both in one step.
    EXPECT_TRUE(Connection::pumpUntil([&] { return shown.panel.width == 4096; }, 2000));
    EXPECT_EQ(shown.panel.height, 2160);
    EXPECT_EQ(shown.frame.height(), 2160);
}

TEST_F(FrameTest, ClosingByTheWindowManagerOnlyHidesTheWindow) {
    XServer::get().startWindowManager();
    ShownFrame shown({50, 50, 350, 250}, "Close Me");
    // wmctrl finds the window by its title in the window manager's list, so the close request
    // below would miss a window that is not yet managed.
    ASSERT_TRUE(listedByWindowManager(shown.frame, "Close Me")) << shellOutput("wmctrl -l 2>&1");
    int status = 0;
    shellOutput("wmctrl -c 'Close Me'", &status);
    EXPECT_EQ(status, 0) << shellOutput("wmctrl -l 2>&1");
    EXPECT_TRUE(Connection::pumpUntil([&] { return !shown.frame.visible(); }, 10000));
    // A close request leaves the window itself in existence, which is what allows the same frame
    // to be shown again.
    EXPECT_TRUE(shown.frame.valid());
    shown.frame.show(true);
    EXPECT_TRUE(Connection::pumpUntil([&] { return shown.frame.visible(); }, 3000));
}

TEST_F(FrameTest, TopLevelWindowsTellTheWindowManagerTheirOwnerStateAndDecorations) {
    RecordingPanel hostPanel;
    FrameWindow host(hostPanel, 0, {0, 0, 300, 200}, "Host");
    FrameWindow hostChild(hostPanel, host.handle(), {0, 0, 100, 100}, "Toolbar");
    ShownFrame shown({50, 50, 450, 350}, "Owned");
    // Runs xprop anew at each call, so the checks see what the server holds for the window and not
    // what the frame remembers.
    auto property = [&](const char* name) { return shellOutput("xprop -id " + windowId(shown.frame) + " " + name); };
    // The owner named is the host's top-level window, not the child the editor lives in.
    shown.frame.setTransientFor(hostChild.handle());
    // xprop prints window ids in hexadecimal, unlike the decimal id that goes to its -id option.
    char hostId[32];
    std::snprintf(hostId, sizeof hostId, "0x%lx", host.handle());
    EXPECT_NE(property("WM_TRANSIENT_FOR").find(hostId), std::string::npos) << property("WM_TRANSIENT_FOR");
    shown.frame.setDecorated(false);
    // In the Motif hints the first number says which fields count, here the decorations, and the
    // third is the decorations field, 0 for none.
    EXPECT_EQ(property("_MOTIF_WM_HINTS"), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0\n");

    // Before mapping the state is written directly; afterwards the window manager applies it.
    FrameWindow hidden(hostPanel, 0, {0, 0, 100, 100}, "Hidden");
    // This frame is not shown at any point in the test, so both changes take the direct way and
    // can be checked at once, without pumping. The managed frame further down needs a wait for the
    // same question.
    hidden.setState(FrameWindow::WindowState::KeptAbove, true);
    EXPECT_TRUE(hidden.hasState(FrameWindow::WindowState::KeptAbove));
    hidden.setState(FrameWindow::WindowState::KeptAbove, false);
    EXPECT_FALSE(hidden.hasState(FrameWindow::WindowState::KeptAbove));

    XServer::get().startWindowManager();
    ShownFrame managed({10, 10, 410, 310}, "Managed");
    ASSERT_TRUE(listedByWindowManager(managed.frame, "Managed")) << shellOutput("wmctrl -l 2>&1");
    // The frame starts 400 pixels wide (410 - 10), so a width above 1000 can only come from the
    // maximising.
    managed.frame.setState(FrameWindow::WindowState::Maximised, true);
    EXPECT_TRUE(
        Connection::pumpUntil([&] { return managed.frame.hasState(FrameWindow::WindowState::Maximised); }, 3000));
    // The window manager's new size reaches the frame through the window's configuration.
    EXPECT_TRUE(Connection::pumpUntil([&] { return managed.panel.width > 1000; }, 3000));
    EXPECT_EQ(managed.frame.width(), managed.panel.width);
}

TEST_F(FrameTest, AHostWindowIsFollowedWithoutBeingTakenOver) {
    // The host window belongs to a connection of the test's own, so to the watch it is another
    // client's window.
    Display* host = XOpenDisplay(nullptr);
    ASSERT_NE(host, nullptr);
    const Window w = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 640, 480, 0, 0, 0);
    XMapWindow(host, w);
    XSync(host, False);
    std::vector<std::pair<int, int>> sizes;
    {
        // The callback reports changes only: the starting size is read through size(), and the
        // single resize below has to give exactly one entry, already capped from 5000 by 3000 to
        // 4096 by 2160. The inner scope ends the watch before the connection is checked.
        X11::WindowWatch watch(w, [&](int width, int height) { sizes.emplace_back(width, height); });
        EXPECT_EQ(watch.size(), (Box{0, 0, 640, 480}));
        XResizeWindow(host, w, 5000, 3000);
        XSync(host, False);
        EXPECT_TRUE(Connection::pumpUntil([&] { return !sizes.empty(); }, 2000));
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_EQ(sizes[0], (std::pair<int, int>{4096, 2160}));
        XDestroyWindow(host, w);  // the host goes first: nothing of ours fails
        XSync(host, False);
        // An empty box is how the watch says that its window no longer exists.
        EXPECT_TRUE(Connection::pumpUntil([&] { return watch.size() == Box{}; }, 5000))
            << "the watch did not see the window go within 5 s";
        EXPECT_EQ(watch.size(), Box{});
    }
    // No frame exists in this test, so the watch alone kept the display open, and ending it closes
    // the display. The error count shows that outliving the host's window left no stray X error
    // behind.
    EXPECT_EQ(Connection::display(), nullptr);
    EXPECT_EQ(Connection::untrappedErrors(), 0);
    XCloseDisplay(host);
}

// Fills the area it is given with half-transparent red and counts its calls, so a test can tell a
// paint that skipped the overlay from one that drew it.
class SolidOverlay : public X11::Overlay {
public:
    void drawOverlay(cairo_t* cr, const Box& area) override {
        cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
        cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
        cairo_fill(cr);
        ++draws;
    }
    int draws = 0;
};

TEST_F(FrameTest, OverlaysAreBlendedOverTheBodyAndLeaveNothingAfterTheyGo) {
    ShownFrame shown({0, 0, 200, 150});
    const std::string body = pixelOf(shown.frame, 50, 50);
    EXPECT_EQ(body, "404145");

    SolidOverlay overlay;
    shown.frame.layer().add(&overlay);
    shown.frame.paintNow();
    // State 2 goes with a present overlay. After the removal below, one paint brings it to 1 and
    // the next to 0.
    EXPECT_EQ(shown.frame.layer().drawingState(), 2);
    const std::string blended = pixelOf(shown.frame, 50, 50);
    // Half of the body colour plus half of pure red: 64 / 2 + 128 = 160 for red, 65 / 2 = 32 for
    // green and 69 / 2 = 34 for blue. The tolerance of 2 allows for rounding in the blending.
    const int expected[3] = {0x40 / 2 + 128, 0x41 / 2, 0x45 / 2};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(channel(blended, i), expected[i], 2) << blended;

    // While its owner holds the overlay's lock the paint leaves it out, without waiting.
    std::atomic<bool> held{false}, done{false};
    // The lock is taken on another thread and kept until `done`. The paint must not start before
    // `held` is set, or it could get the lock first and draw the overlay after all.
    std::thread owner([&] {
        MutexLock hold(overlay.overlayLock, kWaitForever);
        held = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::yield();
    const int drawsBefore = overlay.draws;
    const auto start = std::chrono::steady_clock::now();
    shown.frame.paintNow();
    const auto took = std::chrono::steady_clock::now() - start;
    // Set before the checks so that the thread can leave its loop, release the lock and be joined.
    done = true;
    owner.join();
    EXPECT_EQ(overlay.draws, drawsBefore);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    // The plain body colour shows that the skipped overlay is really absent from the picture, and
    // not left over from the paint before.
    EXPECT_EQ(pixelOf(shown.frame, 50, 50), body);

    // The last overlay leaves: one more (empty) picture, then the layer stops drawing.
    shown.frame.paintNow();
    // The paint just before puts the overlay back on the screen after the one that left it out, so
    // the removal has something to clear away.
    shown.frame.layer().remove(&overlay);
    shown.frame.paintNow();
    EXPECT_EQ(shown.frame.layer().drawingState(), 1);
    EXPECT_EQ(pixelOf(shown.frame, 50, 50), body);
    shown.frame.paintNow();
    EXPECT_EQ(shown.frame.layer().drawingState(), 0);
}

TEST_F(FrameTest, KeysArriveWithVirtualKeyCharactersAndModifiers) {
    // Keys for two characters of the code page beyond ASCII, kept mapped (xdotool's own
    // temporary mappings are gone again before a client reads them).
    int status = 0;
    // Done before the frame is created, because the frame opens the display and the keyboard
    // layout is read at that point.
    shellOutput("xmodmap -e 'keycode 200 = eacute' -e 'keycode 201 = EuroSign'", &status);
    ASSERT_EQ(status, 0);
    ShownFrame shown;
    shown.frame.focus();
    ASSERT_TRUE(Connection::pumpUntil([&] { return hasFocus(shown.frame.handle()); }, 5000))
        << "the frame did not take the focus within 5 s";
    // `character` is what the key gives without modifiers and `translated` what it types with
    // them: Shift+4 has '4' and '$', Ctrl+A has 'a' and 1. Keys such as Delete have a virtual key
    // and no character, letters the reverse, while Return and space have both. The euro sign is
    // 0x80, its place in code page 1252.
    struct Case {
        const char* key;
        int virtualKey, character, translated, modifiers;
    } cases[] = {
        {"shift+4", 0, '4', '$', KeyModifier::kShift},
        {"ctrl+a", 0, 'a', 1, KeyModifier::kControl},
        {"alt+F2", 41, 0, 0, KeyModifier::kAlt},
        {"Return", 4, 13, 13, 0},
        {"Delete", 22, 0, 0, 0},
        {"space", 7, ' ', ' ', 0},
        {"Page_Down", 16, 0, 0, 0},
        {"eacute", 0, 0xE9, 0xE9, 0},
        {"EuroSign", 0, 0x80, 0x80, 0},
    };
    for (const Case& c : cases) {
        shown.panel.keys.clear();
        xdotool(std::string("key --clearmodifiers ") + c.key);
        // Waits for the release, which follows the press, so the press is already recorded when
        // the loop below looks for it.
        Connection::pumpUntil(
            [&] {
                for (const KeyCode& k : shown.panel.keys)
                    if (k.released && (k.virtualKey == c.virtualKey) && k.character == c.character) return true;
                return false;
            },
            2000);
        // Searched for by its contents, since the recorded list may hold entries for other keys,
        // such as the modifiers.
        const KeyCode* press = nullptr;
        for (const KeyCode& k : shown.panel.keys)
            if (!k.released && k.virtualKey == c.virtualKey && k.character == c.character) press = &k;
        ASSERT_NE(press, nullptr) << c.key;
        EXPECT_EQ(press->translated, c.translated) << c.key;
        EXPECT_EQ(press->modifiers, c.modifiers) << c.key;
    }

    // A filter ahead of the windows takes the keys it answers true for.
    int filtered = 0;
    // The filter sees presses and releases, so one stroke of q counts 2 and leaves only the two
    // entries of w for the window. Index 0 asks for the keysym without Shift.
    Connection::setKeyFilter([&](XKeyEvent& e) {
        if (XLookupKeysym(&e, 0) != XK_q) return false;
        ++filtered;
        return true;
    });
    shown.panel.keys.clear();
    xdotool("key q w");
    Connection::pumpUntil([&] { return shown.panel.keys.size() >= 2; }, 2000);
    // The filter refers to local variables of this test, so it has to be gone before they are.
    Connection::setKeyFilter(nullptr);
    EXPECT_EQ(filtered, 2);
    ASSERT_EQ(shown.panel.keys.size(), 2u);
    EXPECT_EQ(shown.panel.keys[0].character, 'w');
}

TEST_F(FrameTest, AWindowKeyGoesToItsActionAheadOfTheWindowsWithExactlyItsModifiers) {
    ShownFrame shown;
    shown.frame.focus();
    ASSERT_TRUE(Connection::pumpUntil([&] { return hasFocus(shown.frame.handle()); }, 5000))
        << "the frame did not take the focus within 5 s";
    // Counts presses only; `character` is the key without Shift, so Ctrl+Alt+Shift+K counts as 'k'
    // too.
    const auto pressesOfK = [&] {
        int n = 0;
        for (const KeyCode& k : shown.panel.keys) n += !k.released && k.character == 'k';
        return n;
    };
    int asked = 0;
    bool take = true;
    // The action's answer decides who gets the key: true keeps it from the window, false passes it
    // on. In the first round it takes Ctrl+Alt+K, and the other two strokes reach the window,
    // giving 2 presses. The action is asked once per stroke, as the release does not ask again.
    X11::HotKeys::setWindowKey(KeyBinding::fromText("Ctrl-Alt-k"), [&] {
        ++asked;
        return take;
    });
    // Taken once; alone and with Shift besides it is another key, which the window gets.
    xdotool("key ctrl+alt+k k ctrl+alt+shift+k");
    EXPECT_TRUE(Connection::pumpUntil([&] { return pressesOfK() == 2; }, 2000)) << pressesOfK();
    EXPECT_EQ(asked, 1);
    // An action that declines leaves the key to the window; once removed, nothing is asked.
    take = false;
    xdotool("key ctrl+alt+k");
    EXPECT_TRUE(Connection::pumpUntil([&] { return pressesOfK() == 3; }, 2000)) << pressesOfK();
    EXPECT_EQ(asked, 2);
    // An empty binding with no action removes the key. This has to happen before the test ends,
    // because the action refers to its locals.
    X11::HotKeys::setWindowKey({}, nullptr);
    xdotool("key ctrl+alt+k");
    EXPECT_TRUE(Connection::pumpUntil([&] { return pressesOfK() == 4; }, 2000)) << pressesOfK();
    EXPECT_EQ(asked, 2);
}

// Modifiers in the text do not affect the keysym, letter case does ("R" gives XK_R, "Ctrl-Alt-r"
// gives XK_r), and a text with modifiers but no key gives NoSymbol.
TEST(KeysymOf, AKeyCodeNamesTheKeysymOfItsVirtualKeyOrCharacter) {
    const auto of = [](const char* text) { return X11::keysymOf(KeyBinding::fromText(text)); };
    const struct {
        const char* key;
        KeySym keysym;
    } cases[] = {
        {"Ctrl-Alt-F2", XK_F2}, {"Ctrl-Alt-r", XK_r}, {"R", XK_R},         {"Return", XK_Return},
        {"End", XK_End},        {"5", XK_5},          {"Ctrl-", NoSymbol},
    };
    for (const auto& c : cases) EXPECT_EQ(of(c.key), c.keysym) << c.key;
    KeyCode latin;
    latin.character = 0xE9;  // e acute in code page 1252 and Latin-1 alike
    EXPECT_EQ(X11::keysymOf(latin), static_cast<KeySym>(XK_eacute));
    latin.character = 0x80;  // the euro sign: no Latin-1 keysym
    EXPECT_EQ(X11::keysymOf(latin), static_cast<KeySym>(NoSymbol));
    // Every virtual key that has a keysym finds its way back to itself.
    for (int v = 1; v < KeyCode::kKeyNameCount; ++v) {
        KeyCode key;
        key.virtualKey = static_cast<std::uint8_t>(v);
        const KeySym keysym = X11::keysymOf(key);
        if (keysym != NoSymbol) {
            EXPECT_EQ(X11::virtualKeyOf(keysym), v) << keyName(v);
        }
    }
}

TEST_F(FrameTest, TheKeyboardLayoutIsReadFromTheServer) {
    // Holds the display open without any window; the release at the end of the test gives it back.
    Display* d = Connection::acquire();
    ASSERT_NE(d, nullptr);
    auto layout = X11::readLayout(d);
    ASSERT_NE(layout, nullptr);
    // The key code is asked of the server, so the test does not depend on its numbering. It does
    // expect a layout with '4' and '$' on the same key, the latter with Shift.
    const int four = XKeysymToKeycode(d, XK_4);
    EXPECT_EQ(layout->places[static_cast<unsigned char>('$')].key, four);
    EXPECT_EQ(layout->places[static_cast<unsigned char>('$')].shifted, 1);
    EXPECT_EQ(layout->keys[four].plain, '4');
    EXPECT_EQ(layout->typeWith('4', KeyModifier::kShift), '$');
    EXPECT_EQ(layout->typeWith('a', KeyModifier::kControl), 1);
    // Opening the display published it for the shortcut texts.
    EXPECT_NE(&KeyboardLayout::current(), &KeyboardLayout::us());
    EXPECT_EQ(KeyboardLayout::current().places[static_cast<unsigned char>('$')].key, four);
    Connection::release();
}

// A child window counts just like a top-level one, and the display stays open until the last of
// them is gone. The first check needs a start without any window left over from another test.
TEST_F(FrameTest, TheDisplayIsOpenOnlyWhileWindowsExist) {
    EXPECT_EQ(Connection::display(), nullptr);
    {
        RecordingPanel panel;
        FrameWindow first(panel, 0, {0, 0, 10, 10}, "a");
        EXPECT_NE(Connection::display(), nullptr);
        {
            FrameWindow child(panel, first.handle(), {0, 0, 5, 5}, "b");
            EXPECT_EQ(Connection::windowCount(), 2);
        }
        EXPECT_EQ(Connection::windowCount(), 1);
    }
    EXPECT_EQ(Connection::display(), nullptr);
    EXPECT_EQ(Connection::windowCount(), 0);
}

TEST_F(FrameTest, ErrorsOfOurRequestsNeverEndTheProcess) {
    RecordingPanel panel;
    // A parent that does not exist: no window, and the process goes on.
    FrameWindow orphan(panel, 0x7FFFFF, {0, 0, 10, 10}, "orphan");
    // A failed creation shows only in valid(); the constructor still returns an object.
    EXPECT_FALSE(orphan.valid());
    FrameWindow frame(panel, 0, {0, 0, 10, 10}, "a");
    Display* d = Connection::display();
    ASSERT_NE(d, nullptr);
    XDestroyWindow(d, 0x7FFFFE);  // BadWindow, outside any trap: logged, ignored
    // Xlib buffers requests and errors come back asynchronously. The sync waits until the server
    // has dealt with the destroy request, so its error is counted before the check below.
    XSync(d, False);
    EXPECT_GE(Connection::untrappedErrors(), 1);
}

// A dragging program of the test's own, on a connection of its own: drops a uri-list on a window
// the XDND way, answering the selection request, while `pump` lets the target run.
class DragSource {
public:
    // The 1 by 1 window is not mapped; it only owns the selection and receives the target's
    // replies. If the display cannot be opened both members stay empty and the destructor does
    // nothing, but drop() needs an open display.
    DragSource() {
        d_ = XOpenDisplay(nullptr);
        if (d_) w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    }
    ~DragSource() {
        if (!d_) return;
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }

    struct Outcome {
        bool statusAccepted = false;
        int finished = -1;  // the finish message's accepted bit; -1 when none came
    };

    // Plays the whole exchange: own the selection, send enter and position, wait for the status,
    // send the drop, serve the data and wait for the finish. The enter message carries protocol
    // version 5 in its top byte and the one type offered; the position packs x = 10 and y = 10
    // into one number. If no status comes, the drop is not sent and `finished` stays -1.
    Outcome drop(Window target, const std::string& list) {
        Outcome out;
        XSetSelectionOwner(d_, atom("XdndSelection"), w_, CurrentTime);
        send(target, "XdndEnter", {static_cast<long>(w_), 5L << 24, static_cast<long>(atom("text/uri-list")), 0, 0});
        send(target, "XdndPosition", {static_cast<long>(w_), 0, (10L << 16) | 10, CurrentTime,
                                      static_cast<long>(atom("XdndActionCopy"))});
        bool status = false;
        run([&](XEvent& e) {
            if (e.type != ClientMessage || e.xclient.message_type != atom("XdndStatus")) return false;
            out.statusAccepted = e.xclient.data.l[1] & 1;
            // An assignment, not a comparison: it notes that the status came and ends the run with
            // the same value.
            return status = true;
        });
        if (!status) return out;
        // Sent even when the status refused, so that a test can see how a refusing target
        // finishes.
        send(target, "XdndDrop", {static_cast<long>(w_), 0, CurrentTime, 0, 0});
        run([&](XEvent& e) {
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                // The data must be in the requestor's property before the notify is sent, since
                // the notify tells the target to read it. Returning false afterwards keeps the run
                // going until the finish message.
                XChangeProperty(d_, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                XEvent n{};
                n.xselection = {SelectionNotify, 0, True, d_, r.requestor, r.selection, r.target, r.property, r.time};
                XSendEvent(d_, r.requestor, False, NoEventMask, &n);
                XFlush(d_);
                return false;
            }
            if (e.type != ClientMessage || e.xclient.message_type != atom("XdndFinished")) return false;
            out.finished = e.xclient.data.l[1] & 1;
            return true;
        });
        return out;
    }

private:
    // Atoms are shared by all clients of a server, so the names match those of the target's
    // connection.
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }
    void send(Window to, const char* type, std::array<long, 5> data) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = to;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[static_cast<std::size_t>(i)];
        // With an empty event mask the message goes to the client that created the window, here
        // the frame's own connection.
        XSendEvent(d_, to, False, NoEventMask, &e);
        XFlush(d_);
    }
    // Pumps both sides until `handled` answers true for an event of the source (2 s at most).
    void run(const std::function<bool(XEvent&)>& handled) {
        // Source and target share this thread, so each round first gives the target 10 ms to react
        // and then reads the source's events; 200 rounds make the 2 s. Running out of time is not
        // reported, so callers keep a flag of their own. Events after the handled one stay queued
        // for the next run.
        for (int i = 0; i < 200; ++i) {
            Connection::pumpUntil([] { return false; }, 10);
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (handled(e)) return;
            }
        }
    }
    Display* d_ = nullptr;
    Window w_ = 0;
};

// Only the first item of a list counts, so the two-file case delivers one path, with %20 turned
// into a space. The status comes before the list is fetched and is therefore true for every case
// once a handler is set, the empty list included; only the finish message tells whether there was
// an item.
TEST_F(FrameTest, DroppedFilesReachTheDropHandler) {
    ShownFrame shown;
    std::vector<std::string> dropped;
    DragSource source;
    struct Case {
        const char* list;
        bool accepted;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///tmp/a%20b.zq\r\nfile:///tmp/c.zq\r\n", true, {"/tmp/a b.zq"}},
        {"# dragged\r\nfile://localhost/tmp/%C3%A9.zq\r\n", true, {"/tmp/\xC3\xA9.zq"}},
        {"https://example.org/\r\n", true, {}},  // an item, but no file
        {"", false, {}},
    };
    // No handler: the window refuses.
    DragSource::Outcome refused = source.drop(shown.frame.handle(), "file:///tmp/x.zq\r\n");
    EXPECT_FALSE(refused.statusAccepted);
    EXPECT_EQ(refused.finished, 0);

    shown.frame.setDropHandler([&](const std::string& path) { dropped.push_back(path); });
    for (const Case& c : cases) {
        dropped.clear();
        const DragSource::Outcome out = source.drop(shown.frame.handle(), c.list);
        EXPECT_TRUE(out.statusAccepted) << c.list;
        EXPECT_EQ(out.finished, c.accepted ? 1 : 0) << c.list;
        EXPECT_EQ(dropped, c.paths) << c.list;
    }
}

// Three outcomes are kept apart: a path, an empty text for an item that is no local file, and no
// value when the list has no item at all. In the second case %2f becomes '/', while %zz and the
// cut-off %4 stay as written. In the third, the blank line and the comment are skipped and the
// second file is ignored.
TEST(DroppedFile, TheFirstItemIsTakenAndOnlyALocalFileGivesAPath) {
    struct Case {
        const char* list;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///a/b.zq", "/a/b.zq"},
        {"file:///a%2fb%zz%4", "/a/b%zz%4"},  // a broken escape stays as it is
        {"\r\n#c\r\nfile:///x\r\nfile:///y", "/x"},
        {"file:///a%00b", ""},                 // no path holds a zero byte
        {"file://host", ""},
        {"mailto:someone", ""},
        {"#only a comment\r\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(X11::droppedFile(c.list), c.path) << c.list;
}

}  // namespace
}  // namespace TQ::test
