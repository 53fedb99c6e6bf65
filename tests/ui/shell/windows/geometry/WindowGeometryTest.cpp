// The editor's windows on a small screen (1280 x 800, openbox): where they open, what they show
// after the window manager or the host sizes them, and full screen and the ways out of it.
// GoogleTest and the engine before Xlib, whose macros (None, Bool, Status) clash with their names.
#include <gtest/gtest.h>

#include "engine/core/Plugin.h"
#include "tests/platform/x11/XServer.h"
#include "tests/support/VstTestHost.h"
#include "tests/ui/shell/windows/SplashEnd.h"

#include "platform/ThemeColours.h"
#include "platform/x11/Connection.h"
#include "ui/shell/PluginEditor.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

namespace TQ::test {
namespace {

// Before the program's X server starts: the screen these tests are about.
[[maybe_unused]] const bool smallScreen = (setenv("QV_TEST_SCREEN", "1280x800", 1), true);
constexpr int kScreenWidth = 1280, kScreenHeight = 800;

using X11::Connection;

// A data folder of the test's own (XDG_DATA_HOME) whose preferences say the file association
// has been answered (its question would wait for a user).
class ScratchData {
public:
    ScratchData() {
        char pattern[] = "/tmp/qv-geometry-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        root_ = pattern;
        if (const char* old = getenv("XDG_DATA_HOME")) saved_ = old;
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        std::filesystem::create_directories(root_ + "/Quorvenda");
        std::ofstream(root_ + "/Quorvenda/Quorvenda.ini") << "<preferences fileformat=\"2\"/>\n";
    }
    ~ScratchData() {
        if (!saved_.empty()) setenv("XDG_DATA_HOME", saved_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::string root_, saved_;
};

// The host's window: a top-level window on a connection of the host's own.
class HostWindow {
public:
    HostWindow(int x, int y, int width, int height) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, 0x202020);
        XStoreName(display_, window_, "Test Host");
        XSizeHints place{};
        place.flags = USPosition | PWinGravity;
        place.x = x;
        place.y = y;
        place.win_gravity = StaticGravity;
        XSetWMNormalHints(display_, window_, &place);
        XMapWindow(display_, window_);
        XSync(display_, False);
        waitFor(
            [&] {
                XWindowAttributes a{};
                return XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable;
            },
            std::chrono::seconds(10));
    }
    ~HostWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    Window handle() const { return window_; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// How many colours the server shows in the window (0 when it cannot be read).
int coloursShown(unsigned long window) {
    const std::string out = shellOutput("import -window " + std::to_string(window) +
                                        " png:- 2>/dev/null | convert - -format %k info: 2>/dev/null");
    return out.empty() ? 0 : std::atoi(out.c_str());
}

// The window's size and place on the screen, and the frame the window manager put around it.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    long left = 0, right = 0, top = 0, bottom = 0;
    bool insideScreen() const {
        return x - left >= 0 && y - top >= 0 && x + width + right <= kScreenWidth &&
               y + height + bottom <= kScreenHeight;
    }
    std::string describe() const {
        return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," +
               std::to_string(y) + " in a frame of " + std::to_string(left) + "," + std::to_string(right) + "," +
               std::to_string(top) + "," + std::to_string(bottom);
    }
};

Geometry geometryOf(unsigned long window) {
    Geometry g;
    QuietDisplay d;
    if (!d) return g;
    XWindowAttributes a{};
    Window child = 0;
    if (!XGetWindowAttributes(d, window, &a) ||
        !XTranslateCoordinates(d, window, DefaultRootWindow(static_cast<Display*>(d)), 0, 0, &g.x, &g.y, &child))
        return g;
    g.width = a.width;
    g.height = a.height;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 4) {
        const auto* e = reinterpret_cast<const long*>(data);
        g.left = e[0], g.right = e[1], g.top = e[2], g.bottom = e[3];
    }
    if (data) XFree(data);
    return g;
}

class WindowGeometryTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        installPluginEditor();
    }
    void TearDown() override {
        host.reset();
        XTest::TearDown();
    }

    PluginEditor& start(const std::string& product) {
        VstHostSettings settings;
        settings.product = product;
        host = std::make_unique<VstTestHost>(settings);
        const auto result = host->create(&DUVorudPlugin::create);
        EXPECT_TRUE(result.ok()) << result.message;
        auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host->effect()));
        PluginEditor& editor = *dynamic_cast<PluginEditor*>(plugin->getEditor());
        editor.engine().stopLibrary();
        return editor;
    }

    // Idles the editor as a host does until `done`; the failure names the condition.
    ::testing::AssertionResult idleUntil(const std::string& condition, const std::function<bool()>& done,
                                         int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            host->idleEditor();
            if (done()) return ::testing::AssertionSuccess();
            if (Connection::display()) Connection::waitForEvent(20);
        }
        host->idleEditor();
        if (done()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << condition << ": not within " << timeoutMs / 1000 << " s";
    }

    // The panel shows in the window: its background at the corner and the grid's many colours.
    ::testing::AssertionResult panelShown(const std::string& when, unsigned long window) {
        return idleUntil("the pattern editor shows in its window " + when, [&] {
            // Below the toolbar's row, at the left edge: the panel's background.
            return windowPixel(window, 2, 300) == rgbHex(themeColours[0]) && coloursShown(window) > 8;
        });
    }

    ScratchData data;
    std::unique_ptr<VstTestHost> host;
};

TEST_F(WindowGeometryTest, OnASmallScreenTheEditorsWindowsLieInsideItAndTheToolbarIsPainted) {
    PluginEditor& editor = start("Test Host");
    HostWindow parent(100, 30, 420, 380);
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(
        idleUntil("the main window is shown", [&] { return editor.mainWindow() && editor.mainWindow()->shown(); }));
    const Window main = editor.mainWindow()->client().window().handle();
    const Window toolbar = editor.toolbarWindow()->window().handle();
    Geometry g;
    EXPECT_TRUE(idleUntil("the framed main window lies inside the screen", [&] {
        g = geometryOf(main);
        return g.top > 0 && g.insideScreen();
    })) << g.describe();
    // Where it belongs below the toolbar, as long as the screen leaves it: shortened, not moved
    // (but for the manager's bottom border, which lies below the place it was given).
    const Geometry bar = geometryOf(toolbar);
    EXPECT_EQ(g.x, bar.x) << g.describe();
    EXPECT_NEAR(g.y, bar.y + bar.height + 10, g.bottom) << g.describe();
    EXPECT_EQ(g.width, 1024);
    EXPECT_LT(g.height, 768);

    // The toolbar's frame shows in the host's window: painted, not one colour.
    EXPECT_TRUE(idleUntil("the toolbar frame is painted", [&] { return coloursShown(toolbar) > 1; }));
    EXPECT_TRUE(idleUntil("the host's window shows the toolbar", [&] { return coloursShown(parent.handle()) > 2; }));

    // The host sizes the toolbar's frame: drawn whole at each size, its corner and body in their
    // colours (a frame left at its old size would show its old body's edge or nothing there).
    X11::FrameWindow& frame = editor.toolbarWindow()->window();
    for (const auto& [w, h] : {std::pair{300, 240}, std::pair{410, 370}}) {
        xdotool("windowsize " + std::to_string(toolbar) + " " + std::to_string(w) + " " + std::to_string(h));
        // Its body's colour at the left edge, top and low down (the buttons, meters and thumbnail
        // lie right of it); low down, not at the last rows, which at the larger size reach past the
        // host's 380-pixel window and are not on the screen to be read.
        EXPECT_TRUE(idleUntil("the toolbar frame is drawn at " + std::to_string(w) + " x " + std::to_string(h), [&] {
            return frame.width() == w && frame.height() == h && windowPixel(toolbar, 0, 0) == rgbHex(themeColours[9]) &&
                   windowPixel(toolbar, 2, h - 60) == rgbHex(themeColours[9]);
        }));
    }
}

TEST_F(WindowGeometryTest, InTheOwnHostEverySizeTheHostWindowTakesIsDrawnAtThatSize) {
    PluginEditor& editor = start("Quorvenda");
    HostWindow parent(0, 0, 1024, 700);
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(idleUntil("the client frame is made", [&] { return editor.mainWindow() != nullptr; }));
    X11::FrameWindow& client = editor.mainWindow()->client().window();
    ASSERT_TRUE(splashend::endSplash(*host, editor));
    ASSERT_TRUE(panelShown("at first", client.handle()));

    struct Step {
        const char* what;
        std::function<void()> act;
        int width, height;  // 0: the screen's work area, less the frame
    } steps[] = {
        {"at 800 x 600", [&] { xdotool("windowsize " + std::to_string(parent.handle()) + " 800 600"); }, 800, 600},
        {"back at 1024 x 700", [&] { xdotool("windowsize " + std::to_string(parent.handle()) + " 1024 700"); }, 1024,
         700},
        {"maximised",
         [&] {
             shellOutput("wmctrl -i -r " + std::to_string(parent.handle()) + " -b add,maximized_vert,maximized_horz");
         },
         0, 0},
        {"restored",
         [&] {
             shellOutput("wmctrl -i -r " + std::to_string(parent.handle()) +
                         " -b remove,maximized_vert,maximized_horz");
         },
         1024, 700},
    };
    for (const Step& step : steps) {
        step.act();
        const auto sized = [&] {
            if (step.width) return client.width() == step.width && client.height() == step.height;
            const Geometry g = geometryOf(parent.handle());
            return client.width() == kScreenWidth - g.left - g.right && client.width() > 1024;
        };
        EXPECT_TRUE(idleUntil(std::string("the client frame took the host window's size ") + step.what, sized))
            << client.width() << "x" << client.height();
        EXPECT_TRUE(panelShown(step.what, client.handle()));
    }
}

TEST_F(WindowGeometryTest, FullScreenIsLeftWithEscapeAndWithTheCommandThatEnteredIt) {
    PluginEditor& editor = start("Test Host");
    HostWindow parent(100, 30, 420, 380);
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(
        idleUntil("the main window is shown", [&] { return editor.mainWindow() && editor.mainWindow()->shown(); }));
    X11::FrameWindow& main = editor.mainWindow()->client().window();
    ASSERT_TRUE(idleUntil("the main window is viewable and framed", [&] { return geometryOf(main.handle()).top > 0; }));
    ASSERT_TRUE(splashend::endSplash(*host, editor));
    const int width = main.width(), height = main.height();
    const auto fullScreen = [&] { return main.width() == kScreenWidth && main.height() == kScreenHeight; };
    const auto framedAgain = [&] { return main.width() == width && main.height() == height && !editor.isFullScreen(); };

    // Maximised by the window manager: larger, drawn, framed, and not full screen.
    const std::string id = std::to_string(main.handle());
    shellOutput("wmctrl -i -r " + id + " -b add,maximized_vert,maximized_horz");
    EXPECT_TRUE(idleUntil("the maximised main window is larger",
                          [&] { return main.width() > width && main.height() > height; }))
        << main.width() << "x" << main.height();
    EXPECT_TRUE(panelShown("maximised", main.handle()));
    EXPECT_FALSE(editor.isFullScreen());
    EXPECT_GT(geometryOf(main.handle()).top, 0) << "the title bar stays";
    shellOutput("wmctrl -i -r " + id + " -b remove,maximized_vert,maximized_horz");
    EXPECT_TRUE(idleUntil("the restored main window has its size again", framedAgain))
        << main.width() << "x" << main.height();

    for (const char* way : {"Escape", "the command again"}) {
        editor.toggleFullScreen();
        EXPECT_TRUE(
            idleUntil("the main window covers the screen", [&] { return fullScreen() && editor.isFullScreen(); }))
            << main.width() << "x" << main.height();
        EXPECT_TRUE(panelShown("full screen", main.handle()));
        if (std::string(way) == "Escape") {
            xdotool("windowactivate --sync " + std::to_string(main.handle()));
            pressKeys({XK_Escape});
        } else {
            editor.toggleFullScreen();
        }
        EXPECT_TRUE(idleUntil(std::string("full screen was left with ") + way, framedAgain))
            << main.width() << "x" << main.height();
        EXPECT_TRUE(panelShown(std::string("after leaving full screen with ") + way, main.handle()));
    }
}

}  // namespace
}  // namespace TQ::test
