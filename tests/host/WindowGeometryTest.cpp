// The desktop program's window on a 1280 x 800 screen (QV_TEST_SCREEN, tests/host/CMakeLists.txt)
// with openbox and the tests' JACK server: it opens inside the screen, every size the window
// manager gives it is drawn by the editor at that size (also after sizing back), maximising keeps
// its frame, and full screen is left with Escape.
#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace TQ::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;

// The library's preferences in a data folder of the test's own say the file association has been
// answered: its question is a box that only a user would close.
class AnsweredPreferences {
public:
    AnsweredPreferences() {
        char pattern[] = "/tmp/qv-host-geometry-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        root_ = pattern;
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        fs::create_directories(root_ + "/Quorvenda");
        std::ofstream(root_ + "/Quorvenda/Quorvenda.ini") << "<preferences fileformat=\"2\"/>\n";
    }
    ~AnsweredPreferences() {
        if (!saved_.empty()) setenv("XDG_DATA_HOME", saved_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

private:
    std::string root_, saved_;
};

// A window's size and place, the window manager's frame extents and its states.
struct Shown {
    int x = 0, y = 0, width = 0, height = 0;
    long left = 0, right = 0, top = 0, bottom = 0;
    bool framed = false, maximised = false, fullScreen = false, decorated = true;

    bool insideScreen() const {
        return framed && x - left >= 0 && y - top >= 0 && x + width + right <= kScreenWidth &&
               y + height + bottom <= kScreenHeight;
    }
    std::string describe() const {
        return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," +
               std::to_string(y) + ", frame " + std::to_string(left) + "," + std::to_string(right) + "," +
               std::to_string(top) + "," + std::to_string(bottom) + (maximised ? ", maximised" : "") +
               (fullScreen ? ", full screen" : "") + (decorated ? "" : ", no decorations");
    }
};

Shown shownOf(unsigned long window) {
    Shown s;
    QuietDisplay d;
    if (!d) return s;
    Display* display = d;
    XWindowAttributes a{};
    Window child = 0;
    if (!XGetWindowAttributes(display, window, &a) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &s.x, &s.y, &child))
        return s;
    s.width = a.width;
    s.height = a.height;
    const auto property = [&](const char* name, Atom type,
                              const std::function<void(const long*, unsigned long)>& read) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actual, &format,
                               &count, &after, &data) == Success &&
            data && format == 32)
            read(reinterpret_cast<const long*>(data), count);
        if (data) XFree(data);
    };
    property("_NET_FRAME_EXTENTS", XA_CARDINAL, [&](const long* e, unsigned long n) {
        if (n != 4) return;
        s.framed = true;
        s.left = e[0], s.right = e[1], s.top = e[2], s.bottom = e[3];
    });
    property("_NET_WM_STATE", XA_ATOM, [&](const long* atoms, unsigned long n) {
        for (unsigned long i = 0; i < n; ++i) {
            const Atom atom = static_cast<Atom>(atoms[i]);
            s.maximised |= atom == XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
            s.fullScreen |= atom == XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        }
    });
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    property("_MOTIF_WM_HINTS", motif, [&](const long* h, unsigned long n) {
        if (n >= 3 && (h[0] & 2)) s.decorated = h[2] != 0;
    });
    return s;
}

// How many colours the server shows in the window (0 when it cannot be read).
int coloursShown(const std::string& window) {
    const std::string out =
        shellOutput("import -window " + window + " png:- 2>/dev/null | convert - -format %k info: 2>/dev/null");
    return out.empty() ? 0 : std::atoi(out.c_str());
}

class HostWindowGeometryTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
    }
};

TEST_F(HostWindowGeometryTest, TheWindowFitsTheScreenAndEverySizeItTakesShowsTheEditor) {
    AnsweredPreferences preferences;
    Installation app(QV_PLUGIN_LIBRARY);
    const pid_t pid = app.start({});
    ASSERT_NE(pid, 0);
    std::string id;
    ASSERT_TRUE(waitUntil(
        "the program's window is shown",
        [&] {
            const std::string ids = shellOutput("xdotool search --onlyvisible --all --pid " + std::to_string(pid) +
                                                " --name '^Quorvenda [0-9]' 2>/dev/null");
            id = ids.substr(0, ids.find('\n'));
            return !id.empty();
        },
        30s))
        << app.lastOutput();
    const unsigned long window = std::stoul(id);
    Shown s;
    EXPECT_TRUE(waitUntil(
        "the framed window lies inside the 1280 x 800 screen", [&] { return (s = shownOf(window)).insideScreen(); },
        10s))
        << s.describe();

    // The splash covers the editor until a key once the library has loaded; pressed again while
    // the panel's edge stays black under it, until the edge keeps one colour through a second.
    ASSERT_TRUE(waitUntil(
        "the library loaded", [&] { return app.lastOutput().find("Instrument library loaded.") != std::string::npos; },
        30s));
    ASSERT_TRUE(waitUntil(
        "the splash went",
        [&] {
            const std::string before = windowPixel(window, 2, 300);
            if (before == "000000") dismissSplash(id, false);
            std::this_thread::sleep_for(1s);
            return before != "000000" && windowPixel(window, 2, 300) == before;
        },
        30s));

    // The editor's panel at the window's left edge below the toolbar's row, in the picture the window shows: the same colour
    // after every change, and the grid's many colours with it (a covered or stale frame is one).
    std::string panel;
    ASSERT_TRUE(waitUntil(
        "the editor drew its panel in the window",
        [&] {
            panel = windowPixel(window, 2, 300);
            return coloursShown(id) > 8 && panel != "000000";
        },
        20s));
    const auto drawnAt = [&](int width, int height) {
        const Shown now = shownOf(window);
        const bool sized = width ? now.width == width && now.height == height : now.width > 1024;
        return sized && windowPixel(window, 2, 300) == panel && coloursShown(id) > 8;
    };
    struct Step {
        const char* what;
        std::string command;
        int width, height;  // 0: larger than at first (the window manager's choice)
        bool maximised;
    } steps[] = {
        {"at 800 x 600", "xdotool windowsize " + id + " 800 600", 800, 600, false},
        {"back at 1024 x 700", "xdotool windowsize " + id + " 1024 700", 1024, 700, false},
        {"maximised", "wmctrl -i -r " + id + " -b add,maximized_vert,maximized_horz", 0, 0, true},
        {"restored", "wmctrl -i -r " + id + " -b remove,maximized_vert,maximized_horz", 1024, 700, false},
    };
    for (const Step& step : steps) {
        shellOutput(step.command + " >/dev/null 2>&1");
        EXPECT_TRUE(waitUntil(
            std::string("the editor drew its panel ") + step.what, [&] { return drawnAt(step.width, step.height); },
            10s))
            << shownOf(window).describe();
        s = shownOf(window);
        EXPECT_EQ(s.maximised, step.maximised) << step.what;
        EXPECT_FALSE(s.fullScreen) << step.what << ": " << s.describe();
        EXPECT_TRUE(s.decorated) << step.what << ": " << s.describe();
    }

    // Full screen from the window manager; Escape in the editor leaves it.
    shellOutput("wmctrl -i -r " + id + " -b add,fullscreen >/dev/null 2>&1");
    EXPECT_TRUE(waitUntil(
        "the window covers the screen and the editor with it", [&] { return drawnAt(kScreenWidth, kScreenHeight); },
        10s))
        << shownOf(window).describe();
    // Keys go to the editor's frame under the pointer in the focused window.
    shellOutput("xdotool windowactivate --sync " + id + " mousemove --window " + id + " 300 300 >/dev/null 2>&1");
    pressKeys({XK_Escape});
    EXPECT_TRUE(waitUntil(
        "Escape left full screen", [&] { return !shownOf(window).fullScreen; }, 10s))
        << shownOf(window).describe();
    EXPECT_TRUE(waitUntil(
        "the editor drew its panel after full screen", [&] { return drawnAt(1024, 700); }, 10s))
        << shownOf(window).describe();
    EXPECT_TRUE(shownOf(window).decorated);

    kill(pid, SIGINT);
    EXPECT_EQ(app.wait(pid, 10s), 0) << app.lastOutput();
}

}  // namespace
}  // namespace TQ::test
