// The plug-in's editor in X windows under a private server: the test host hands it a window of
// its own as the parent, drives open, idle and close, and checks what the server shows.
// GoogleTest and the engine before Xlib, whose macros (None, Bool, Status) clash with their names.
#include <gtest/gtest.h>

#include "engine/core/Global.h"
#include "engine/core/Plugin.h"
#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/ZipEntryList.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "engine/model/SongLoader.h"
#include "tests/engine/sound/SineModules.h"
#include "tests/platform/x11/XServer.h"
#include "tests/support/EngineProbe.h"
#include "tests/support/RecordingDrawContext.h"
#include "tests/ui/shell/ChildProcess.h"
#include "tests/ui/shell/windows/SplashEnd.h"

#include "platform/ThemeColours.h"
#include "platform/Dpi.h"
#include "platform/SystemTime.h"
#include "platform/x11/Connection.h"
#include "platform/x11/HotKeys.h"
#include "platform/x11/X11Desktop.h"
#include "tests/support/VstTestHost.h"
#include "ui/shell/PluginEditor.h"

#include "platform/Folders.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace TQ::test {
namespace {

using X11::Connection;

// How many entries of an archive carry `name`, read with the product's own zip reader.
int zipEntriesNamed(const std::string& archive, const std::string& name) {
    ZipEntryList list;
    if (!ZipEntryList::load(archive.c_str(), list)) return -1;
    return static_cast<int>(std::count_if(list.entries.begin(), list.entries.end(),
                                          [&](const ZipEntryList::Entry& e) { return e.name == name; }));
}

// One entry's bytes, empty when the archive or the entry cannot be read.
std::string zipEntryText(const std::string& archive, const char* name) {
    FileBuffer zip, entry;
    if (!zip.load(archive.c_str()) || !zip.extractZipEntry(entry, name)) return {};
    return std::string(entry.data, entry.size);
}

// The host's own window: a top-level window on a connection of the host's, as a host makes it.
class HostWindow {
public:
    explicit HostWindow(int width = 420, int height = 380) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        // At the top of the screen, so that the main window below the toolbar fits on it.
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 30, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, 0x202020);
        XStoreName(display_, window_, "Test Host");
        XSizeHints place{};
        place.flags = USPosition | PWinGravity;
        place.x = 100;
        place.y = 30;
        place.win_gravity = StaticGravity;
        XSetWMNormalHints(display_, window_, &place);
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
        for (int i = 0; i < 1000 && !mapped(); ++i) usleep(10000);
    }
    ~HostWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    Window handle() const { return window_; }
    void resize(int width, int height) {
        XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_, False);
    }

private:
    bool mapped() {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable;
    }
    Display* display_ = nullptr;
    Window window_ = 0;
};

// True once another client holds the keyboard (a menu's grab), tried for up to `ms`.
bool waitForKeyboardGrab(int ms) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool held = false;
    for (int waited = 0; waited < ms && !held; waited += 10) {
        const int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        held = r == AlreadyGrabbed;
        if (r == GrabSuccess) {
            XUngrabKeyboard(d, CurrentTime);
            XSync(d, False);
        }
        if (!held) usleep(10000);
    }
    XCloseDisplay(d);
    return held;
}

// Idles the editor as a host does until `done` or the time is up.
bool idleUntil(VstTestHost& host, const std::function<bool()>& done, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        host.idleEditor();
        if (done()) return true;
        // The library's own copy of the layer has the display open, not this program's.
        if (Connection::display()) Connection::waitForEvent(20);
        else usleep(20000);
    }
    host.idleEditor();
    return done();
}

// A data folder of the test's own (XDG_DATA_HOME), put back afterwards.
class ScratchData {
public:
    ScratchData() {
        char pattern[] = "/tmp/qv-data-XXXXXX";
        const char* made = mkdtemp(pattern);
        // Without a folder of its own the test would read and write the user's real files.
        if (!made) {
            std::perror("mkdtemp");
            std::abort();
        }
        root = made;
        if (const char* old = getenv("XDG_DATA_HOME")) saved_ = old;
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        folder = root + "/Quorvenda";
        // The file association has been answered: its question is a modal box that only a user
        // would close.
        write("Quorvenda.ini", "<preferences fileformat=\"2\"/>\n");
    }
    ~ScratchData() {
        if (saved_) setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string file(const std::string& name) const { return folder + "/" + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
    void write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(folder);
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string root, folder;

private:
    std::optional<std::string> saved_;
};

class EditorWindowTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        installPluginEditor();
    }
    void TearDown() override { host.reset(); }

    // The plug-in linked into this program, as the product's entry makes it.
    PluginEditor& start(const std::string& product = "Test Host") {
        VstHostSettings settings;
        settings.product = product;
        host = std::make_unique<VstTestHost>(settings);
        const auto result = host->create(&DUVorudPlugin::create);
        EXPECT_TRUE(result.ok()) << result.message;
        auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host->effect()));
        PluginEditor& editor = *dynamic_cast<PluginEditor*>(plugin->getEditor());
        // These tests read the status line: the built-in library's background load would post
        // its own lines over it.
        editor.engine().stopLibrary();
        return editor;
    }

    // Each test's editor keeps its files (preferences, recent files, recovery) in a folder of its own.
    ScratchData data;
    std::unique_ptr<VstTestHost> host;
};

TEST_F(EditorWindowTest, TheToolbarOpensInTheHostWindowAndTheMainWindowBelowItAfterTheFirstIdle) {
    PluginEditor& editor = start();
    EXPECT_TRUE(host->effect()->flags & Vst::EffectFlags::hasEditor);
    const Vst::ERect rect = host->editorRect();
    EXPECT_EQ(rect.right - rect.left, 365);
    EXPECT_EQ(rect.bottom - rect.top, 334);

    HostWindow parent;
    ASSERT_TRUE(host->openEditor(parent.handle()));
    EXPECT_TRUE(editor.isOpen());
    Connection::pumpUntil([] { return false; }, 100);
    const ListedWindow toolbar = listed("Toolbar", "-id " + std::to_string(parent.handle()));
    ASSERT_TRUE(toolbar.found) << shellOutput("xwininfo -tree -id " + std::to_string(parent.handle()));
    EXPECT_EQ(toolbar.width, 365);
    EXPECT_EQ(toolbar.height, 334);
    EXPECT_FALSE(listed("Quorvenda").found) << "the main window waits for the first idle";

    ASSERT_TRUE(idleUntil(*host, [&] { return editor.mainWindow() && editor.mainWindow()->shown(); }));
    ASSERT_TRUE(splashend::endSplash(*host, editor));
    ListedWindow main;
    idleUntil(*host, [&] { return (main = listed("Quorvenda")).found && main.y > 0; });
    ASSERT_TRUE(main.found);
    EXPECT_EQ(main.width, 1024);
    EXPECT_EQ(main.height, 768);
    EXPECT_EQ(main.x, toolbar.x);
    EXPECT_EQ(main.y, toolbar.y + toolbar.height + 10);
    // Kept above the host's own window, which the window manager holds in a frame of its own.
    char owner[32];
    std::snprintf(owner, sizeof owner, "0x%lx", parent.handle());
    const Window mainWindow = editor.mainWindow()->client().window().handle();
    EXPECT_NE(shellOutput("xprop -id " + std::to_string(mainWindow) + " WM_TRANSIENT_FOR").find(owner),
              std::string::npos);

    // The toolbar's frame: the corner in one theme colour, the body in another.
    struct Probe {
        unsigned long window;
        int x, y;
        int colour;
    } probes[] = {
        {editor.toolbarWindow()->window().handle(), 0, 0, 9},
        {editor.toolbarWindow()->window().handle(), 37, 200, 8},  // the thumbnail's frame
        // The pattern editor in its background colour, left of and above the cells.
        {editor.mainWindow()->client().window().handle(), 0, 0, 0},
        {editor.mainWindow()->client().window().handle(), 1000, 10, 17},  // the toolbar's full-screen button
    };
    // Painted on the idles that follow the show.
    EXPECT_TRUE(idleUntil(
        *host,
        [&] {
            return std::all_of(std::begin(probes), std::end(probes), [](const Probe& p) {
                return windowPixel(p.window, p.x, p.y) == rgbHex(themeColours[p.colour]);
            });
        },
        10000))
        << "the toolbar and the main window did not paint their frames within 10 s";
    for (const Probe& p : probes)
        EXPECT_EQ(windowPixel(p.window, p.x, p.y), rgbHex(themeColours[p.colour])) << p.x << "," << p.y;
}

// The main window once the server reports it viewable (mapped again should openbox miss the map).
bool mainWindowViewable(VstTestHost& host, PluginEditor& editor) {
    if (!idleUntil(host, [&] { return editor.mainWindow() && editor.mainWindow()->shown(); })) return false;
    X11::FrameWindow& window = editor.mainWindow()->client().window();
    const std::string query = "xwininfo -id " + std::to_string(window.handle()) + " 2>/dev/null";
    return mapUntilTaken(
        [&] {
            window.show(false);
            window.show(true);
        },
        [&] { return shellOutput(query).find("IsViewable") != std::string::npos; },
        [&](const std::function<bool()>& done, int timeoutMs) { return idleUntil(host, done, timeoutMs); });
}

TEST_F(EditorWindowTest, ClicksAndKeysReachThePatternEditor) {
    PluginEditor& editor = start();
    HostWindow parent;
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(mainWindowViewable(*host, editor));
    // The splash takes clicks until a key dismisses it and it has faded out.
    xdotool("key --clearmodifiers space");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return !editor.splash().isVisible(); }, 10000));
    const X11::Box main = editor.mainWindow()->getBounds();
    const std::string centre = std::to_string(main.left + 300) + " " + std::to_string(main.top + 300);
    DUVorudPatternEditorUI& pattern = *editor.patternPanel();
    // What reached the grid's mouse handling, as flags ("m101": a left press), and its wheel
    // ("s+1": a vertical turn away from the user, "s+0+1" a horizontal one to the right).
    auto events = [&] {
        std::vector<std::string> out;
        for (const auto& e : pattern.gridMouse) {
            char line[16];
            std::snprintf(line, sizeof line, "m%x", static_cast<unsigned>(e.flags));
            out.emplace_back(line);
        }
        for (const auto& w : pattern.gridWheels) {
            char line[32];
            if (w.horizontal == 0) std::snprintf(line, sizeof line, "s%+g", w.vertical);
            else std::snprintf(line, sizeof line, "s%+g%+g", w.vertical, w.horizontal);
            out.emplace_back(line);
        }
        return out;
    };

    struct Case {
        std::string actions;
        std::vector<std::string> expected;
    } cases[] = {
        {"mousedown 1 mousemove_relative 10 10 mouseup 1", {"m101", "m1", "m200"}},
        {"click --repeat 2 --delay 50 1", {"m101", "m200", "m181", "m200"}},
        // Both wheels: a vertical turn away from the user, a horizontal one to the right.
        {"click 4", {"s+1"}},
        {"click 7", {"s+0+1"}},
    };
    for (const Case& c : cases) {
        xdotool("mousemove " + centre + " sleep 0.6");  // also ends any double-click pair
        idleUntil(
            *host, [] { return false; }, 50);
        pattern.gridMouse.clear();
        pattern.gridWheels.clear();
        xdotool(c.actions);
        idleUntil(
            *host, [&] { return pattern.gridMouse.size() + pattern.gridWheels.size() >= c.expected.size(); }, 2000);
        EXPECT_EQ(events(), c.expected) << c.actions;
    }

    // Keys typed in the main window, and keys the host hands over.
    // On a pitch field: in the effect column a shifted character goes on without its Shift.
    // ("$" is the pattern images' key: a character no command takes.)
    pattern.setCursor({0, 0, 0, 0});
    pattern.gridKeys.clear();
    xdotool("key --clearmodifiers shift+5");
    auto typed = [&](bool released) -> const KeyCode* {
        for (const KeyCode& k : pattern.gridKeys)
            if (k.character == '5' && static_cast<bool>(k.released) == released) return &k;
        return nullptr;
    };
    ASSERT_TRUE(idleUntil(
        *host, [&] { return typed(true) != nullptr; }, 2000));
    const KeyCode* press = typed(false);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->translated, '%');
    EXPECT_EQ(press->modifiers, KeyModifier::kShift);

    pattern.gridKeys.clear();
    EXPECT_EQ(host->dispatch(Vst::EffectOpcode::editKeyDown, 'a', 0, nullptr, KeyModifier::kControl), 1);
    EXPECT_EQ(host->dispatch(Vst::EffectOpcode::editKeyUp, 'a', 0, nullptr, KeyModifier::kControl), 1);
    ASSERT_EQ(pattern.gridKeys.size(), 2u);
    EXPECT_EQ(pattern.gridKeys[0].character, 'a');
    EXPECT_EQ(pattern.gridKeys[0].modifiers, KeyModifier::kControl);
    EXPECT_EQ(pattern.gridKeys[1].released, 1);
    // While a drop list's popup is open every key is ignored.
    editor.blocked = true;
    EXPECT_EQ(host->dispatch(Vst::EffectOpcode::editKeyDown, 'b'), 0);
    editor.blocked = false;
    EXPECT_EQ(pattern.gridKeys.size(), 2u);
}

// The main window's cell area as the server shows it equals the picture qvtool edit draws of the
// plug-in's own song (its chunk) at the window's size.
TEST_F(EditorWindowTest, TheMainWindowShowsWhatTheEditRunDrawsOfTheSameSong) {
    PluginEditor& editor = start();
    HostWindow parent;
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(mainWindowViewable(*host, editor));
    ASSERT_TRUE(splashend::endSplash(*host, editor));
    X11::FrameWindow& window = editor.mainWindow()->client().window();
    const int width = window.width(), height = window.height();
    // The panel's picture reaches the window whole: its toolbar's full-screen button at the
    // right shows once the first one has.
    ASSERT_TRUE(idleUntil(
        *host, [&] { return windowPixel(window.handle(), width - 16, 10) == rgbHex(themeColours[17]); }, 10000))
        << "the pattern editor did not paint its picture within 10 s";

    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(host->getChunk(chunk).ok());
    const std::string song = data.root + "/shown.zq", script = data.root + "/shown.script";
    const std::string screen = data.root + "/screen.png", drawn = data.root + "/drawn.png";
    Bytes{chunk}.write(song);
    std::ofstream(script) << "png " << drawn << "\n";
    shellOutput("import -window " + std::to_string(window.handle()) + " '" + screen + "'");
    int status = -1;
    const std::string run = shellOutput("env -u DISPLAY XDG_RUNTIME_DIR='" + data.root + "' " + QV_QVTOOL + " edit '" +
                                            song + "' '" + data.root + "/out.zq' --script '" + script + "' --size " +
                                            std::to_string(width) + "x" + std::to_string(height) + " 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << run;
    // The cell area: the frame above the status bar.
    const Control::Style& style = *Control::defaultStyle();
    const int cells = height - 2 * style.border - style.fontSize - 2;
    const std::string area = std::to_string(width) + "x" + std::to_string(cells) + "+0+0";
    const std::string differing =
        shellOutput("compare -metric AE -extract " + area + " '" + screen + "' '" + drawn + "' null: 2>&1");
    EXPECT_EQ(differing.substr(0, differing.find_first_of(" \n")), "0") << differing;
}

TEST_F(EditorWindowTest, HotKeysHideAndShowTheMainWindowAndATakenOneIsSkipped) {
    // Another client holds Ctrl+Alt+T first: the editor lives on without it.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const unsigned ctrlAlt = ControlMask | Mod1Mask;
    XGrabKey(other, XKeysymToKeycode(other, XK_t), ctrlAlt, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    PluginEditor& editor = start();
    HostWindow parent;
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(idleUntil(*host, [&] { return editor.mainWindow() && editor.mainWindow()->shown(); }));
    EXPECT_EQ(editor.hotKeyCount(), 2);  // R and F2

    // Ctrl+Alt+F2 is a console switch in the server's default key map: R does the same.
    for (bool shownAfter : {false, true}) {
        pressKeys({XK_Control_L, XK_Alt_L, XK_r});
        // The window's own state follows once the window manager's answers have arrived.
        EXPECT_TRUE(idleUntil(
            *host, [&] { return editor.isShown() == shownAfter && editor.mainWindow()->shown() == shownAfter; },
            10000));
        EXPECT_EQ(editor.isShown(), shownAfter);
        EXPECT_EQ(editor.mainWindow()->shown(), shownAfter);
    }
    XCloseDisplay(other);
}

TEST_F(EditorWindowTest, CloseLeavesNoWindowOrGrabAndOpenCyclesAreClean) {
    PluginEditor& editor = start();
    HostWindow parent;
    DUVorudPatternEditorUI* first = nullptr;
    for (int cycle = 0; cycle < 20; ++cycle) {
        const double opened = getTimeSeconds();
        ASSERT_TRUE(host->openEditor(parent.handle()));
        ASSERT_TRUE(idleUntil(*host, [&] { return editor.mainWindow() != nullptr; }));
        // The splash, never dismissed, covers every opening: each draws a frame of it before the
        // close (its 3-D picture may still be rendering then).
        EXPECT_TRUE(idleUntil(
            *host, [&] { return editor.splash().secondsSinceFrame() < getTimeSeconds() - opened; }, 10000))
            << "no splash frame in opening " << cycle;
        // The panels survive close and open.
        if (cycle == 0) first = editor.patternPanel();
        EXPECT_EQ(editor.patternPanel(), first);
        host->closeEditor();
        EXPECT_FALSE(editor.isOpen());
        EXPECT_EQ(Connection::windowCount(), 0);
        EXPECT_EQ(X11::HotKeys::count(), 0);
    }
    EXPECT_EQ(Connection::display(), nullptr);
    EXPECT_FALSE(listed("Toolbar").found);
    EXPECT_FALSE(listed("Quorvenda").found);
}

TEST_F(EditorWindowTest, InTheOwnHostTheMainFrameFillsTheHostWindowAndFollowsIt) {
    PluginEditor& editor = start("Quorvenda");
    const Vst::ERect rect = host->editorRect();
    EXPECT_EQ(rect.right, scaleToDpi(1024));
    HostWindow parent(1024, 768);
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(idleUntil(*host, [&] { return editor.mainWindow() != nullptr; }));
    EXPECT_FALSE(editor.toolbarWindow()->window().visible());
    X11::FrameWindow& client = editor.mainWindow()->client().window();
    EXPECT_FALSE(client.topLevel());
    parent.resize(800, 600);
    EXPECT_TRUE(idleUntil(*host, [&] { return client.width() == 800 && client.height() == 600; }));
    // The own host's hiding is its own business: the hot key's hide does nothing here.
    editor.hideMainWindow();
    EXPECT_TRUE(editor.isShown());
}

TEST_F(EditorWindowTest, AChangedScreenSettingGivesTheDefaultStyleAnew) {
    PluginEditor& editor = start();
    HostWindow parent;
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(idleUntil(*host, [&] { return editor.mainWindow() != nullptr; }));
    // The screen's setting is put back however the test ends: later tests measure at 96.
    struct Restore {
        ~Restore() { shellOutput("xrdb -load /dev/null"); }
    } restore;
    const int before = editor.dpiChanges();
    shellOutput("echo 'Xft.dpi: 144' | xrdb -load -");
    EXPECT_TRUE(idleUntil(*host, [&] { return editor.dpiChanges() == before + 1; }));
    EXPECT_EQ(getScreenDpi(), 144);
    const Control::Style* style = Control::defaultStyle();
    EXPECT_EQ(style->unit, 18);
    EXPECT_EQ(style->fontSize, 23);
    EXPECT_EQ(style->border, 4);
    EXPECT_EQ(style->captionHeight, 2);
    shellOutput("xrdb -load /dev/null");
    EXPECT_TRUE(idleUntil(*host, [&] { return editor.dpiChanges() == before + 2; }));
    EXPECT_EQ(getScreenDpi(), 96);
    host->closeEditor();
}

TEST_F(EditorWindowTest, TheDesktopAndTimersAreTheEditorsOnlyWhileItIsOpen) {
    System::Desktop fake;
    System::Desktop* const kept = System::setDesktop(&fake);
    struct Put {
        System::Desktop* kept;
        ~Put() { System::setDesktop(kept); }
    } put{kept};
    struct Silent : Timer {
        void onTimer() override {}
    } timer;
    start();
    EXPECT_EQ(&System::desktop(), &fake) << "an editor never opened replaces nothing";
    HostWindow parent;
    ASSERT_TRUE(host->openEditor(parent.handle()));
    EXPECT_EQ(&System::desktop(), &X11::desktop());
    EXPECT_TRUE(timer.start(10));
    timer.stop();
    host->closeEditor();
    EXPECT_EQ(&System::desktop(), &fake);
    EXPECT_FALSE(timer.start(10)) << "the editor's timers went with its windows";
}

TEST_F(EditorWindowTest, WidgetTimersFireFromTheIdlePumpWhileWindowsExist) {
    struct Counting : Timer {
        void onTimer() override { ++fired; }
        int fired = 0;
    } timer;
    PluginEditor& editor = start();
    EXPECT_FALSE(timer.start(10)) << "no window, no pump: nothing would fire";
    HostWindow parent;
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(idleUntil(*host, [&] { return editor.mainWindow() != nullptr; }));
    ASSERT_TRUE(timer.start(10));
    EXPECT_TRUE(idleUntil(*host, [&] { return timer.fired >= 3; }, 2000));
    timer.stopAfterFire = true;
    const int before = timer.fired;
    // However slow the machine, the timer fires once more and stops; then nothing fires.
    EXPECT_TRUE(idleUntil(*host, [&] { return !timer.isRunning(); }, 5000));
    // What is tested is that nothing follows: no further firing within 50 ms of idling.
    idleUntil(*host, [] { return false; }, 50);
    EXPECT_EQ(timer.fired, before + 1);
    EXPECT_FALSE(timer.isRunning());
}

// A host that asks calls the idle when it is due: at once while events wait, on the display's
// beat while something changes (playback here), else at the next widget timer, never more than
// the quiet beat away. Each answer is the host's whole instruction, so each state is asked.
TEST_F(EditorWindowTest, TheIdleScheduleAsksForTheDisplayBeatOnlyWhileSomethingChanges) {
    PluginEditor& editor = start("Quorvenda");
    Vst::EditorIdleSchedule schedule;
    const auto ask = [&] {
        schedule = {};
        schedule.dueMs = -2;
        return host->dispatch(Vst::EffectOpcode::vendorSpecific, Vst::EditorIdleSchedule::kVendorIndex, 0, &schedule) ==
               1;
    };
    ASSERT_TRUE(ask()) << "an editor answers before it opens";
    EXPECT_EQ(schedule.dueMs, PluginEditor::kBusyIdleMs) << "no windows yet: the old beat";

    HostWindow parent(1024, 768);
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(idleUntil(*host, [&] { return editor.mainWindow() && editor.mainWindow()->shown(); }));
    ASSERT_TRUE(ask());
    ASSERT_NE(Connection::display(), nullptr);
    EXPECT_EQ(schedule.descriptor, ConnectionNumber(Connection::display()));

    // The splash repaints on the display's beat until a key dismisses it once the library has
    // loaded; after its fade-out and the first updates (the recovery copy, the paints), nothing
    // changes: the status line the welcome left stays up without the beat.
    if (editor.splashVisible()) {
        EXPECT_GE(schedule.dueMs, 0);
        EXPECT_LE(schedule.dueMs, PluginEditor::kBusyIdleMs) << "the splash shows";
    }
    editor.engine().waitForLibrary();
    KeyCode dismiss;
    dismiss.virtualKey = 'X';
    dismiss.character = 'x';
    dismiss.translated = 'x';
    editor.keyDown(dismiss);
    EXPECT_TRUE(idleUntil(
        *host, [&] { return ask() && schedule.dueMs > PluginEditor::kBusyIdleMs; }, 8000))
        << "still due in " << schedule.dueMs << " ms; splash " << editor.splashVisible() << ", status \""
        << sharedStatusText() << "\", mode " << static_cast<int>(editor.engine().transport().mode());
    EXPECT_LE(schedule.dueMs, PluginEditor::kQuietIdleMs);

    struct Silent : Timer {
        void onTimer() override {}
    } timer;
    ASSERT_TRUE(timer.start(60));
    ASSERT_TRUE(ask());
    EXPECT_GE(schedule.dueMs, 0);
    EXPECT_LE(schedule.dueMs, 60) << "a widget timer is due first";
    timer.stop();

    // An event for the main window: due at once until an idle has taken it.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window target = editor.mainWindow()->client().window().handle();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(other, "_QUORVENDA_TEST", False);
    event.xclient.format = 32;
    XSendEvent(other, target, False, NoEventMask, &event);
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_TRUE(waitUntil(
        "the event reached the editor's connection", [] { return Connection::waitForEvent(0); },
        std::chrono::seconds(5)));
    ASSERT_TRUE(ask());
    EXPECT_EQ(schedule.dueMs, 0);
    // A slow machine may see the window's own events arrive meanwhile: idles take them all.
    EXPECT_TRUE(idleUntil(
        *host, [&] { return ask() && schedule.dueMs > 0; }, 5000))
        << "the idles took the events";

    // Quiet, the schedule was longer than the beat; playing, it is the beat once nothing waits.
    ASSERT_TRUE(editor.engine().playPattern(0, 0, 0));
    EXPECT_TRUE(idleUntil(
        *host, [&] { return ask() && schedule.dueMs > 0; }, 5000))
        << "the idles took the events";
    EXPECT_EQ(schedule.dueMs, PluginEditor::kBusyIdleMs) << "the pattern follows playback";
    editor.engine().stop();
}

TEST_F(EditorWindowTest, TheMainFramesMenusAnswerInTheWidgetsNumbering) {
    PluginEditor& editor = start();
    HostWindow parent;
    ASSERT_TRUE(host->openEditor(parent.handle()));
    ASSERT_TRUE(idleUntil(*host, [&] { return editor.mainWindow() && editor.mainWindow()->shown(); }));
    ASSERT_TRUE(splashend::endSplash(*host, editor));
    // a 0, the greyed entry 1, "more" 2, c 3, then the submenu's x 4 and y 5.
    VSTMenu menu({10, 10, 110, 30});
    menu.addItem("a", 0, 1);
    menu.addItem("greyed", VSTMenu::kGreyed, 2);
    VSTMenu* more = menu.addSubmenu("more", 0, {});
    more->addItem("x", 0, 3);
    more->addItem("y", 0, 4);
    menu.addItem("c", 0, 5);
    struct Case {
        const char* keys;
        int answer;
    } cases[] = {
        {"Down Down Right Down Return", 5},  // past the greyed entry, into the submenu
        {"Up Return", 3},
        {"Escape", -1},
    };
    for (const Case& c : cases) {
        std::atomic<bool> answered{false};
        std::thread keys([&] {
            // The keys go once the menu holds the keyboard (a loaded machine took over 5 s to show
            // it). Should they miss it anyway, Escapes close the menu: the test fails on the
            // answer instead of waiting forever.
            EXPECT_TRUE(waitForKeyboardGrab(20000)) << c.keys;
            xdotool(std::string("key ") + c.keys);
            for (int i = 1; i <= 100 && !answered.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (i % 40 == 0 && !answered.load()) xdotool("key Escape Escape");
            }
        });
        EXPECT_EQ(editor.mainWindow()->popupMenu(menu), c.answer) << c.keys;
        answered.store(true);
        keys.join();
    }
}

TEST_F(EditorWindowTest, RememberedPlacesAreUsedWhenEnoughOfThemLiesOnTheScreen) {
    const X11::Box byDefault{10, 10, 1034, 778};
    struct Case {
        X11::Box remembered;
        bool kept;
    } cases[] = {
        {{200, 150, 1224, 918}, true},     // on the screen
        {{0, 0, 0, 0}, false},             // nothing remembered
        {{-1004, -748, 20, 20}, true},     // 20 x 20 pixels in the top-left corner
        {{-1005, -748, 19, 20}, false},    // one column short
        {{1900, 1180, 2924, 1948}, true},  // 20 x 20 in the bottom-right corner
        {{1901, 1100, 2925, 1868}, false},
        {{-3000, -3000, -1976, -2232}, false},
    };
    for (const Case& c : cases) {
        const X11::Box got = PluginEditor::placement(c.remembered, byDefault, 1920, 1200);
        EXPECT_EQ(got, c.kept ? c.remembered : byDefault) << c.remembered.left << "," << c.remembered.top;
    }
}

TEST_F(EditorWindowTest, TheLibraryHasAnEditorThatOpensAndClosesInTheTestHost) {
    VstTestHost library;
    const auto loaded = library.load(QV_PLUGIN_LIBRARY);
    ASSERT_TRUE(loaded.ok()) << loaded.message;
    EXPECT_TRUE(library.effect()->flags & Vst::EffectFlags::hasEditor);
    HostWindow parent;
    ASSERT_TRUE(library.openEditor(parent.handle()));
    EXPECT_TRUE(idleUntil(library, [] { return listed("Quorvenda").found; }));
    EXPECT_TRUE(listed("Toolbar", "-id " + std::to_string(parent.handle())).found);
    library.closeEditor();
    EXPECT_FALSE(listed("Quorvenda").found);
    EXPECT_FALSE(listed("Toolbar").found);
}


// ---- The editor's keys, commands, start-up and files, each test in a data folder of its own.

// The desktop with Caps Lock held on, over the X desktop for everything else.
class CapsLockDesktop : public System::Desktop {
public:
    bool isCapsLockOn() override { return true; }
    int getModifierKeys() override { return X11::desktop().getModifierKeys(); }
};

class EditorTest : public EditorWindowTest {
protected:
    // The editor opened in a host window, its main window shown, the splash ended.
    PluginEditor& openEditor(const std::string& product = "Test Host") {
        PluginEditor& editor = start(product);
        parent = std::make_unique<HostWindow>();
        EXPECT_TRUE(host->openEditor(parent->handle()));
        EXPECT_TRUE(idleUntil(*host, [&] { return editor.mainWindow() != nullptr; }));
        return editor;
    }
    Engine& engine(PluginEditor& editor) { return editor.engine(); }
    void TearDown() override {
        host.reset();
        parent.reset();
    }

    std::unique_ptr<HostWindow> parent;
};

KeyCode functionKey(int number, std::uint8_t modifiers = 0) {
    KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(39 + number);
    k.modifiers = modifiers;
    return k;
}

KeyCode characterKey(char c, std::uint8_t modifiers = 0) {
    KeyCode k;
    k.character = c;
    k.translated = static_cast<std::uint8_t>(c);
    k.modifiers = modifiers;
    return k;
}

void press(PluginEditor& editor, KeyCode key) { editor.keyDown(key); }

// Once the library has loaded, any key dismisses the splash (and is taken by it); keys reach the
// editor again while it fades out, and the editor's updates hand over after the fade (a second).
void endSplash(PluginEditor& editor) {
    editor.engine().waitForLibrary();
    press(editor, characterKey('x'));
    EXPECT_FALSE(editor.splashVisible());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (editor.splash().isVisible() && std::chrono::steady_clock::now() < deadline) {
        editor.idle();
        if (X11::Connection::display()) X11::Connection::waitForEvent(20);
    }
    EXPECT_FALSE(editor.splash().isVisible()) << "the splash did not fade out within 10 s";
    editor.idle();  // the hand-over runs at the update after the fade
}

TEST_F(EditorTest, TheSameKeyAgainCountsUpAndAnyOtherKeyRestartsTheCount) {
    PluginEditor& editor = openEditor();
    endSplash(editor);
    struct Case {
        std::vector<KeyCode> keys;
        std::vector<int> repeats;
    } cases[] = {
        {{functionKey(8), functionKey(8)}, {0, 1}},
        {{functionKey(8), characterKey('q'), functionKey(8)}, {0, 0, 0}},
        {{functionKey(8), functionKey(8), functionKey(8)}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        press(editor, characterKey('w'));
        std::vector<int> repeats;
        for (KeyCode k : c.keys) {
            editor.keyDown(k);
            repeats.push_back(k.repeat);
        }
        EXPECT_EQ(repeats, c.repeats);
    }
}

TEST_F(EditorTest, FunctionKeysPlayAndStopTheShownPatternAndAltMutesChannels) {
    PluginEditor& editor = openEditor();
    ASSERT_TRUE(host->setSampleRate(44100).ok());
    ASSERT_TRUE(host->setBlockSize(512).ok());
    ASSERT_TRUE(host->resume().ok());
    endSplash(editor);
    Engine& e = engine(editor);

    // F5 typed in the main window plays the shown pattern on slot 0, whose row then advances
    // and is followed.
    ASSERT_TRUE(mainWindowViewable(*host, editor));
    xdotool("key --clearmodifiers F5");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return e.transport().mode() == TransportMode::pattern; }, 3000));
    ASSERT_TRUE(host->processBlocks(60).ok());
    EXPECT_GT((*e.slots())[0].rowIndex, 0);
    // An update that finds the song taken (the library's loader) follows at the next.
    EXPECT_TRUE(idleUntil(
        *host, [&] { return editor.patternPanel()->shownRow == (*e.slots())[0].rowIndex; }, 3000))
        << editor.patternPanel()->shownRow << " vs " << (*e.slots())[0].rowIndex;
    // F8 (virtual key 47) from the host stops.
    EXPECT_EQ(host->dispatch(Vst::EffectOpcode::editKeyDown, 0, 47), 1);
    EXPECT_NE(e.transport().mode(), TransportMode::pattern);

    // Alt+F3 mutes the third channel in the song and the mixer, then plays it again.
    struct Step {
        int song;
        bool mixerPlays;
    } steps[] = {{2, false}, {3, true}};
    for (const Step& s : steps) {
        EXPECT_EQ(host->dispatch(Vst::EffectOpcode::editKeyDown, 0, 42, nullptr, KeyModifier::kAlt), 1);
        EXPECT_EQ(e.module->channels[2].active, s.song);
        EXPECT_EQ((e.services()->channels[2].active & 1) != 0, s.mixerPlays);
    }
}

TEST_F(EditorTest, OctaveCommandsStopAtTheirLimits) {
    PluginEditor& editor = openEditor();
    EXPECT_EQ(editor.baseOctave, 4);
    for (int i = 0; i < 8; ++i) editor.doCommand(15);  // BaseOctaveUp
    EXPECT_EQ(editor.baseOctave, 8);
    for (int i = 0; i < 12; ++i) editor.doCommand(14);  // BaseOctaveDown
    EXPECT_EQ(editor.baseOctave, 0);
    const std::pair<int, int> set[] = {{12, 9}, {-3, 0}, {5, 5}};
    for (auto [asked, got] : set) {
        editor.setBaseOctave(asked);
        EXPECT_EQ(editor.baseOctave, got) << asked;
        EXPECT_EQ(editor.patternPanel()->baseOctave, got);
    }
}

TEST_F(EditorTest, CapsLockPlaysNotesOnTheCurrentChannelUntilReleasedWithoutShift) {
    PluginEditor& editor = openEditor();
    endSplash(editor);
    Engine& e = engine(editor);
    editor.currentInstrument = 1;
    CapsLockDesktop caps;
    System::Desktop* previous = System::setDesktop(&caps);

    KeyCode z = characterKey('z');
    editor.keyDown(z);
    EXPECT_EQ(e.heldKeyChannel(1, 48), 1);  // channel 0 + 1
    KeyCode again = characterKey('z');
    editor.keyDown(again);  // held: no second note
    EXPECT_EQ(e.heldKeyChannel(1, 48), 1);
    KeyCode up = characterKey('z');
    up.released = 1;
    editor.keyUp(up);
    EXPECT_EQ(e.heldKeyChannel(1, 48), 0);

    KeyCode shifted = characterKey('Z', KeyModifier::kShift);
    editor.keyDown(shifted);
    KeyCode shiftedUp = characterKey('Z', KeyModifier::kShift);
    shiftedUp.released = 1;
    editor.keyUp(shiftedUp);
    EXPECT_EQ(e.heldKeyChannel(1, 48), 1) << "Shift+release keeps the note";

    // A character that is no note does nothing else; a function key still runs its command.
    const int octave = editor.baseOctave;
    KeyCode other = characterKey('/');
    editor.keyDown(other);
    EXPECT_EQ(editor.baseOctave, octave);
    KeyCode f5 = functionKey(5);
    editor.keyDown(f5);
    EXPECT_EQ(e.transport().mode(), TransportMode::pattern);
    System::setDesktop(previous);
}

TEST_F(EditorTest, SongCodeRunsCommandsButNeverQuitsOrSavesAndZoomsOnlyInRange) {
    PluginEditor& editor = openEditor();
    endSplash(editor);
    Engine& e = engine(editor);
    FormulaContext& c = e.services()->formulaContext;
    struct Case {
        const char* name;
        int refused;
        TransportMode mode;
    } cases[] = {
        {"Quit", 1, TransportMode::idle},
        {"SaveProject", 1, TransportMode::idle},
        {"NoSuchPart.PlaySong", 0, TransportMode::idle},
        {"PlaySong", 0, TransportMode::pattern},
    };
    for (const Case& k : cases) {
        e.stop();
        EngineProbe::transport(e).setMode(TransportMode::idle);
        editor.refusedActions = 0;
        c.pushActionText(k.name);
        // The editor takes the action at an update; a loaded machine may need more than one.
        idleUntil(*host, [&] { return c.actionCount == 0 && (k.refused != 0 || e.transport().mode() == k.mode); });
        EXPECT_EQ(editor.refusedActions, k.refused) << k.name;
        EXPECT_EQ(e.transport().mode(), k.mode) << k.name;
        EXPECT_EQ(c.actionCount, 0);
    }
    // A key typed by code that is a refused command's key is dropped as well (Ctrl+S), also when
    // it carries a virtual key the editor clears before acting on it.
    const std::pair<const char*, std::uint8_t> saves[] = {{"Ctrl+S", 0}, {"Ctrl+S vk 60", 60}, {"Ctrl+S vk 255", 255}};
    for (auto [name, vk] : saves) {
        editor.refusedActions = 0;
        KeyCode save = characterKey('s', KeyModifier::kControl);
        save.virtualKey = vk;
        std::uint8_t block[Formula::Action::kBlockSize];
        std::memcpy(block, &save, sizeof block);
        c.pushActionBlock(block);
        // Taken at an update of the editor's (a slow run may need more than one idle).
        EXPECT_TRUE(idleUntil(*host, [&] { return editor.refusedActions != 0; })) << name;
        EXPECT_EQ(editor.refusedActions, 1) << name;
    }

    const std::pair<float, int> zooms[] = {{0.5f, 8}, {0.1f, 8}, {3.0f, 8}, {2.0f, 32}, {0.125f, 2}};
    for (auto [asked, zoom] : zooms) {
        c.zoom = asked;
        // Taken at an update of the editor's, as the actions above.
        EXPECT_TRUE(idleUntil(*host, [&] { return c.zoom == -1.0f; })) << asked;
        EXPECT_EQ(editor.patternPanel()->zoom, zoom) << asked;
        EXPECT_EQ(c.zoom, -1.0f);
    }

    // A selection code asks for reaches the pattern editor, corners in order; then none.
    const Selection& shown = editor.patternPanel()->edit.selection;
    using Request = decltype(c.selection);  // the X headers take the type's name as a macro
    c.selection = {5, 9, 2, 3, 0, Request::kSet};
    EXPECT_TRUE(idleUntil(*host, [&] { return c.selection.flag == Request::kNone; }));
    EXPECT_TRUE(shown.active());
    EXPECT_EQ(std::tuple(shown.firstTrack, shown.firstRow, shown.lastTrack, shown.lastRow), std::tuple(2, 3, 5, 9));
    c.selection.flag = Request::kClear;
    EXPECT_TRUE(idleUntil(*host, [&] { return c.selection.flag == Request::kNone; }));
    EXPECT_FALSE(shown.active());
}

TEST_F(EditorTest, TheStartArgumentSwitchesConcertModeAndNamesAFileToOpen) {
    struct Case {
        const char* argument;
        bool concert;
        std::vector<std::string> loads;
    } cases[] = {
        {"-concert", true, {}},
        {"-CONCERT x.zq", true, {"x.zq"}},
        {"song.zq", false, {"song.zq"}},
    };
    for (const Case& c : cases) {
        PluginEditor& editor = openEditor();
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.argument);
        host->dispatch(Vst::EffectOpcode::vendorSpecific, -3, 0, text);
        host->idleEditor();
        EXPECT_EQ(editor.concertController != nullptr, c.concert) << c.argument;
        EXPECT_EQ(engine(editor).services()->concert != 0, c.concert) << c.argument;
        EXPECT_EQ(editor.loadRequests, c.loads) << c.argument;
        auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host->effect()));
        EXPECT_STREQ(plugin->argumentText(), "") << "cleared after handling";
        engine(editor).services()->concert = 0;
        host.reset();
    }
}

TEST_F(EditorTest, RecentFilesAreReadFourAtMostAndWrittenBack) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
    } cases[] = {
        {"a.zq\r\nb.zq\r\nc.zq\r\nd.zq\r\ne.zq\r\n", {"a.zq", "b.zq", "c.zq", "d.zq"}},
        {"a.zq\n\nc.zq\nd.zq\ne.zq\n", {"a.zq", "c.zq", "d.zq"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        data.write("Quorvenda.mru", c.text);
        PluginEditor& editor = start();
        EXPECT_EQ(editor.recentFiles, c.entries);
        editor.recentFiles.insert(editor.recentFiles.begin(), "/new one.zq");
        host.reset();
        std::string expected = "/new one.zq\n";
        for (const std::string& e : c.entries) expected += e + "\n";
        EXPECT_EQ(data.read("Quorvenda.mru"), expected);
    }
}

TEST_F(EditorTest, TheEndSavesTheSongsSettingsAsTheNextSongsDefaults) {
    struct Case {
        double tempo, speed;
        const char* written;
        double nextTempo;
    } cases[] = {
        {137.5, 3, "defaulttempo=\"137.000000\" defaultresolution=\"3\"", 137},
        {137.9999, 4, "defaulttempo=\"138.000000\" defaultresolution=\"4\"", 138},
        // A tempo set by code past what playback runs at is kept as the most it does.
        {1e300, 5, "defaulttempo=\"512.000000\" defaultresolution=\"5\"", 512},
    };
    for (const Case& c : cases) {
        PluginEditor& editor = start();
        editor.engine().module->tempo = c.tempo;
        editor.engine().module->speed = c.speed;
        host.reset();
        EXPECT_NE(data.read("Quorvenda.ini").find(c.written), std::string::npos) << data.read("Quorvenda.ini");
        EXPECT_EQ(0u, data.read("Quorvenda.ini").find("<preferences "));
        EXPECT_NE(data.read("Quorvenda.ini").find("\n<scheme"), std::string::npos);
        PluginEditor& next = start();
        EXPECT_EQ(next.engine().module->tempo, c.nextTempo);
        EXPECT_EQ(next.engine().module->speed, c.speed);
        host.reset();
    }
}

TEST_F(EditorTest, TheFirstIdleKeepsTheSongForRecoveryAndANormalEndRemovesIt) {
    PluginEditor& editor = openEditor();
    (void)editor;
    ASSERT_TRUE(data.exists("~recovery.xml"));
    EXPECT_EQ(shellOutput("iconv -f CP1252 -t UTF-8 '" + data.file("~recovery.xml") +
                          "' | xmllint --noout - 2>&1 && echo valid"),
              "valid\n");
    host.reset();
    EXPECT_FALSE(data.exists("~recovery.xml"));
    EXPECT_TRUE(data.exists("Quorvenda.mru"));
    // The preferences, then the keyboard scheme, which the diagnostic tool reads back.
    const std::string ini = data.read("Quorvenda.ini");
    EXPECT_EQ(ini.rfind("<preferences ", 0), 0u) << ini.substr(0, 80);
    EXPECT_NE(ini.find("\n<scheme "), std::string::npos);
    int status = -1;
    const std::string scheme = shellOutput(std::string(QV_QVTOOL) + " scheme load '" + data.file("Quorvenda.ini") + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(scheme.rfind("<scheme name=\"Default\">", 0), 0u) << scheme.substr(0, 80);
}

TEST_F(EditorTest, AfterAnAbnormalEndTheRecoveryArchiveIsMadeAnewWithTheNewerSong) {
    const std::string newer = "<module title=\"Newer\">\n</module>\n";
    const struct {
        bool olderArchive;
        bool archiveBlocked;  // a folder stands at the archive's name: the song cannot be packed
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        std::filesystem::create_directories(data.folder);
        if (c.archiveBlocked) {
            std::filesystem::create_directories(data.file("~recovery.zq") + "/inside");
            data.write("~recovery.xml", newer);
            start();
            host->idleEditor();
            host.reset();
            // Neither the autosave nor the normal end touched the song it could not pack.
            EXPECT_EQ(data.read("~recovery.xml"), newer);
            std::filesystem::remove_all(data.file("~recovery.zq"));
            std::filesystem::remove(data.file("~recovery.xml"));
            continue;
        }
        if (c.olderArchive) {
            // An older archive holding its own song, as an earlier end left it.
            data.write("old.xml", "<module title=\"Older\">\n</module>\n");
            ASSERT_EQ(addFileToZip(data.file("old.xml").c_str(), data.file("~recovery.zq").c_str(), "Module.xml"), 1);
        }
        data.write("~recovery.xml", newer);
        start();
        EXPECT_EQ(zipEntriesNamed(data.file("~recovery.zq"), "Module.xml"), 1);
        EXPECT_EQ(zipEntryText(data.file("~recovery.zq"), "Module.xml"), newer);
        host.reset();
        std::filesystem::remove(data.file("~recovery.zq"));
    }
}

TEST_F(EditorTest, CtrlF4HidesTheMainWindowAndCtrlAltTFlipsAlwaysOnTop) {
    PluginEditor& editor = openEditor();
    ASSERT_TRUE(mainWindowViewable(*host, editor));
    endSplash(editor);
    const bool before = editor.preferences().alwaysontop;
    KeyCode t = characterKey('t', KeyModifier::kControl | KeyModifier::kAlt);
    editor.keyDown(t);
    EXPECT_NE(editor.preferences().alwaysontop, before);
    EXPECT_TRUE(idleUntil(*host, [&] {
        return editor.mainWindow()->client().window().hasState(X11::FrameWindow::WindowState::KeptAbove) != before;
    }));
    const std::string id = std::to_string(editor.mainWindow()->client().window().handle());
    EXPECT_TRUE(idleUntil(*host, [&] {
        return (shellOutput("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos) != before;
    }));
    KeyCode f4 = functionKey(4, KeyModifier::kControl);
    editor.keyDown(f4);
    EXPECT_FALSE(editor.isShown());
}

TEST_F(EditorTest, CtrlAltKSwitchesManualKeyModeOffAndOnAgain) {
    PluginEditor& editor = openEditor();
    ASSERT_TRUE(mainWindowViewable(*host, editor));
    endSplash(editor);
    // The instrument library's loader writes the status line too, from its own thread.
    engine(editor).waitForLibrary();
    ASSERT_EQ(editor.preferences().keyboardmode, 1);
    for (int expected : {0, 1}) {
        xdotool("key --clearmodifiers ctrl+alt+k");
        EXPECT_TRUE(idleUntil(
            *host, [&] { return editor.preferences().keyboardmode == expected; }, 3000))
            << expected;
    }
    Log::Reader log(engine(editor).services()->log);
    EXPECT_STREQ(log.statusText(), "Manual key mode enabled.");
}

TEST_F(EditorTest, KeysFromTheHostGetTheCharacterTheyTypeWithShift) {
    PluginEditor& editor = openEditor();
    endSplash(editor);
    DUVorudPatternEditorUI& pattern = *editor.patternPanel();
    const struct {
        int character;
        std::uint8_t modifiers;
        int translated;
        // ("$" is the pattern images' key: a shifted character no command takes.)
    } cases[] = {{'5', KeyModifier::kShift, '%'}, {'a', KeyModifier::kShift, 'A'}, {'a', 0, 'a'}, {'/', 0, '/'}};
    for (const auto& c : cases) {
        pattern.gridKeys.clear();
        host->dispatch(Vst::EffectOpcode::editKeyDown, c.character, 0, nullptr, c.modifiers);
        ASSERT_EQ(pattern.gridKeys.size(), 1u);
        EXPECT_EQ(pattern.gridKeys[0].translated, c.translated) << static_cast<char>(c.character);
    }
}

TEST_F(EditorTest, InTheOwnHostAnAnsweredAssociationQuestionIsNeverAskedAgain) {
    PluginEditor& editor = openEditor("Quorvenda");
    // A question asked anyway is answered at once and counted, instead of waiting for a user.
    struct AnsweringFrame : VSTMainFrame {
        int messageBox(const char*, const char*, int) override {
            ++asked;
            return 0;
        }
        int asked = 0;
    } answering;
    VSTMainFrame* const real = editor.mainFrame;
    answering.editor = real ? real->editor : nullptr;
    editor.mainFrame = &answering;
    endSplash(editor);
    editor.mainFrame = real;
    EXPECT_EQ(answering.asked, 0);
    host->idleEditor();
    EXPECT_FALSE(listed("File Association").found);
    EXPECT_EQ(editor.preferences().fileformat, 2);
    host.reset();
    EXPECT_NE(data.read("Quorvenda.ini").find("fileformat=\"2\""), std::string::npos);
}

TEST_F(EditorTest, ASampleFindsAnInstrumentThatPlaysItAndAnInstrumentItsLowestSample) {
    PluginEditor& editor = openEditor();
    Module& song = *engine(editor).module;
    // Only the keys given play a sample; every other key of these instruments plays none.
    auto keys = [&](int instrument, std::vector<std::pair<int, int>> played) {
        Instrument* record = song.instruments.instrumentAt(instrument - 1);
        ASSERT_NE(record, nullptr);
        for (int key = 0; key < 120; ++key) record->keymap.row(key)->instrument = 0;
        for (auto [key, sample] : played) record->keymap.row(key)->instrument = static_cast<std::int16_t>(sample);
    };
    keys(5, {{60, 150}, {61, 1500}});
    keys(7, {});
    keys(40, {{10, 1500}});
    keys(99, {{20, 150}});
    const struct {
        int current, sample;
        bool taken;
        int instrument;  // current afterwards
    } cases[] = {
        {7, 150, true, 99},    // the current one, then the one numbered like the sample (99 at most)
        {5, 150, true, 5},     // the current one first
        {7, 1500, true, 5},    // then 1 to 98 in order
        {7, 1777, true, 7},    // none: nothing changes but the sample
        {7, 0, false, 7},      // out of range: ignored
        {7, 2001, false, 7},
    };
    for (const auto& c : cases) {
        editor.currentInstrument = c.current;
        editor.currentSample = 9;
        EXPECT_EQ(editor.selectSample(c.sample, true), c.taken) << c.sample;
        EXPECT_EQ(editor.currentInstrument, c.instrument) << c.current << " " << c.sample;
        EXPECT_EQ(editor.currentSample, c.taken ? c.sample : 9) << c.sample;
    }

    // An instrument picked with its sample: the lowest key's, unless a key plays the current one.
    keys(12, {{50, 170}, {30, 160}});
    const std::pair<int, int> samples[] = {{1, 160}, {170, 170}};
    for (auto [before, after] : samples) {
        editor.currentInstrument = 1;
        editor.currentSample = before;
        EXPECT_TRUE(editor.selectInstrument(12, true));
        EXPECT_EQ(editor.currentSample, after) << before;
    }
}

// A set list that holds items when asked to and records what the commands did with it.
struct RecordingSetList : SetListSeam {
    bool hasItems() const override { return items; }
    void next() override { calls.push_back("next"); }
    void clear() override { calls.push_back("clear"); }
    void step() override { ++steps; }
    bool playCards(const TitleCard& first, const TitleCard& second) override {
        cards = {first, second};
        calls.push_back("cards");
        return true;
    }
    bool items = false;
    int steps = 0;
    std::vector<std::string> calls;
    std::vector<TitleCard> cards;
};

TEST_F(EditorTest, TheSetListTakesPlaySongStopAndTheVideosTitleCards) {
    PluginEditor& editor = openEditor();
    endSplash(editor);
    Engine& e = engine(editor);
    auto owned = std::make_unique<RecordingSetList>();
    RecordingSetList& list = *owned;
    editor.setListControl = std::move(owned);

    // PlayVideo without Shift: the opening card plays the song, the closing one names the product.
    EXPECT_TRUE(editor.doCommand(7));
    ASSERT_EQ(list.cards.size(), 2u);
    EXPECT_EQ(list.cards[0].file, "*");
    EXPECT_EQ(list.cards[0].caption, "Quorvenda Overture");
    EXPECT_EQ(list.cards[0].tagline, "every cell can hold code");
    EXPECT_EQ(list.cards[0].flags, 137);
    EXPECT_EQ(list.cards[1].file, "");
    EXPECT_EQ(list.cards[1].caption, "Quorvenda");
    EXPECT_EQ(list.cards[1].tagline, "NOTES | CODE | MUSIC");
    EXPECT_EQ(list.cards[1].flags, 30);

    // With items, PlaySong moves the list on instead of playing, Stop empties it, and every
    // update steps it.
    list.items = true;
    list.calls.clear();
    EngineProbe::transport(e).setMode(TransportMode::idle);
    EXPECT_TRUE(editor.doCommand(6));
    EXPECT_NE(e.transport().mode(), TransportMode::pattern);
    EXPECT_TRUE(editor.doCommand(10));
    EXPECT_EQ(list.calls, (std::vector<std::string>{"next", "clear"}));
    const int steps = list.steps;
    host->idleEditor();
    EXPECT_EQ(list.steps, steps + 1);
    list.items = false;
    host->idleEditor();
    EXPECT_EQ(list.steps, steps + 1);
}

TEST_F(EditorTest, ContextCommandsGoToThePatternEditorItsGridOrTheRoot) {
    PluginEditor& editor = openEditor();
    endSplash(editor);
    DUVorudPatternEditorUI& pattern = *editor.patternPanel();
    const struct {
        const char* context;
        int id;
        bool handled;
        int horizontal;  // the pattern editor's layout afterwards
    } cases[] = {
        {"PatternEditor", 321, true, 1},           // ToggleLayout, the panel's own
        {"PatternEditor", 321, true, 0},           // and back
        {"PatternEditor", 323, true, 1},           // HorizontalMode
        {"PatternEditor", 323, true, 1},           // already horizontal: handled, nothing changes
        {"PatternEditor", 322, true, 0},           // VerticalMode
        {"PatternEditor", 40, true, 0},            // PatternOptions: the dialog opens
        {"PatternEditor.Pattern", 321, false, 0},  // the grid's commands: none of the panel's
        {"patterneditor", 15, true, 0},            // names are compared exactly: the root's BaseOctaveUp
        {nullptr, 14, true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editor.doContextCommand(c.id, c.context), c.handled) << (c.context ? c.context : "null") << c.id;
        EXPECT_EQ(pattern.edit.horizontal, c.horizontal) << (c.context ? c.context : "null") << c.id;
    }
    EXPECT_EQ(editor.baseOctave, 4);  // up, then down
    EXPECT_TRUE(pattern.patternOptions && pattern.patternOptions->isVisible());
}

// The desktop with Num Lock on, over the X desktop for everything else.
class NumLockDesktop : public System::Desktop {
public:
    bool isNumLockOn() override { return true; }
    bool isCapsLockOn() override { return false; }
    int getModifierKeys() override { return X11::desktop().getModifierKeys(); }
};

TEST_F(EditorTest, TheNumberPadTypesDigitsWithNumLockAndEscapeReturnsToThePatternEditor) {
    PluginEditor& editor = openEditor();
    endSplash(editor);
    DUVorudPatternEditorUI& pattern = *editor.patternPanel();
    NumLockDesktop numLock;
    const struct {
        System::Desktop* desktop;
        int character;
    } cases[] = {{&numLock, '5'}, {&X11::desktop(), 0}};
    for (const auto& c : cases) {
        System::Desktop* previous = System::setDesktop(c.desktop);
        pattern.gridKeys.clear();
        KeyCode pad5;
        pad5.virtualKey = 29;  // NumPad 5
        editor.keyDown(pad5);
        System::setDesktop(previous);
        ASSERT_EQ(pattern.gridKeys.size(), 1u);
        EXPECT_EQ(pattern.gridKeys[0].character, c.character);
    }

    // Escape in another panel gives the keys back to the pattern editor; there it is its own key.
    PanelSeam other(&editor, "Other");
    editor.focusedView = &other;
    KeyCode escape;
    escape.virtualKey = 6;
    editor.keyDown(escape);
    EXPECT_EQ(editor.focusedView, &pattern);
    EXPECT_TRUE(other.keys.empty());
    pattern.gridKeys.clear();
    editor.keyDown(escape);
    ASSERT_EQ(pattern.gridKeys.size(), 1u);
    EXPECT_EQ(pattern.gridKeys[0].virtualKey, 6);
}

TEST_F(EditorTest, TheHelpWritesNoFileTwoEditorsCouldShare) {
    // The help's pages are served from memory: no archive, folder or page is written for them.
    start();
    for (const auto& entry : std::filesystem::directory_iterator(data.folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind("~help", 0), 0u) << name;
        EXPECT_NE(name, "Tovanel.chm");
        EXPECT_NE(name, "include.css");
        EXPECT_NE(name, "CodeReference.htm");
    }
    host.reset();
}

// A person at the keyboard: every key typed into the main window through the X server.
TEST_F(EditorTest, KeysTypedInTheMainWindowPlayStopMuteHideShowAndKeepItOnTop) {
    PluginEditor& editor = openEditor();
    Engine& e = engine(editor);
    // The song as a host hands it over: a sine played from row 0, given back as the chunk.
    const std::string module = data.root + "/sine.it";
    Bytes{sineOctavesIt(2)}.write(module);
    ASSERT_EQ(loadSong(e, module.c_str()), 2);
    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(host->getChunk(chunk).ok());
    ASSERT_NE(host->setChunk(chunk), 0);
    ASSERT_TRUE(host->setSampleRate(44100).ok());
    ASSERT_TRUE(host->setBlockSize(512).ok());
    ASSERT_TRUE(host->resume().ok());
    // The master level glides up from silence over the first blocks, as in any host.
    ASSERT_TRUE(host->processBlocks(150).ok());
    ASSERT_TRUE(mainWindowViewable(*host, editor));
    // Any key ends the splash.
    engine(editor).waitForLibrary();  // the splash takes keys once the library has loaded
    xdotool("key --clearmodifiers space");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return !editor.splash().isVisible(); }, 10000));

    // F5 plays the shown pattern: slot 0's rows advance and the blocks carry the sine.
    double power = 0;
    host->onBlockOutput([&](const float* const* outputs, std::int32_t count, std::int32_t frames) {
        for (int c = 0; c < std::min(count, 2); ++c)
            for (int i = 0; i < frames; ++i) power += double{outputs[c][i]} * outputs[c][i];
    });
    xdotool("key --clearmodifiers F5");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return e.transport().mode() == TransportMode::pattern; }, 3000));
    ASSERT_TRUE(host->processBlocks(60).ok());
    host->onBlockOutput({});
    EXPECT_GT((*e.slots())[0].rowIndex, 0);
    // The mean power over the 60 blocks (about 1e-3 as measured) is far from silence.
    EXPECT_GT(power / (60.0 * 512 * 2), 1e-4);
    // An update that finds the song taken (the library's loader) follows at the next.
    EXPECT_TRUE(idleUntil(
        *host, [&] { return editor.patternPanel()->shownRow == (*e.slots())[0].rowIndex; }, 3000))
        << editor.patternPanel()->shownRow << " vs " << (*e.slots())[0].rowIndex;
    xdotool("key --clearmodifiers F8");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return e.transport().mode() != TransportMode::pattern; }, 3000));

    // Alt+F3 mutes the third channel in the song and the mixer, then plays it again.
    const struct {
        int song;
        bool mixerPlays;
    } steps[] = {{2, false}, {3, true}};
    for (const auto& s : steps) {
        xdotool("key --clearmodifiers alt+F3");
        EXPECT_TRUE(idleUntil(*host, [&] { return e.module->channels[2].active == s.song; }, 3000)) << s.song;
        EXPECT_EQ((e.services()->channels[2].active & 1) != 0, s.mixerPlays) << s.song;
    }

    // Ctrl+Alt+T keeps the window above the others (the window manager's state says so).
    const bool before = editor.preferences().alwaysontop;
    const std::string id = std::to_string(editor.mainWindow()->client().window().handle());
    auto above = [&] { return shellOutput("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos; };
    xdotool("key --clearmodifiers ctrl+alt+t");
    EXPECT_TRUE(idleUntil(*host, [&] { return editor.preferences().alwaysontop != before && above() != before; }, 5000));

    // Ctrl+F4 hides the main window; Ctrl+Alt+F2 shows it again (with the server's console
    // switches off, so that the keys reach clients as they do on a desktop).
    xdotool("key --clearmodifiers ctrl+F4");
    EXPECT_TRUE(idleUntil(*host, [&] { return !editor.isShown() && !editor.mainWindow()->shown(); }, 5000));
    int status = -1;
    shellOutput("setxkbmap -option srvrkeys:none", &status);
    ASSERT_EQ(status, 0);
    xdotool("key --clearmodifiers ctrl+alt+F2");
    EXPECT_TRUE(idleUntil(*host, [&] { return editor.isShown() && editor.mainWindow()->shown(); }, 5000));
}

// A song archive marked by its tempo, written by the archive's own writer.
void writeTempoSong(const std::string& path, double tempo) {
    Module song;
    song.tempo = tempo;
    SongHost host(&song);
    ASSERT_TRUE(saveSong(host, path.c_str(), 0x61)) << path;
}

double tempoOfArchive(const std::string& path) {
    Module song;
    SongHost host(&song);
    if (loadSong(host, path.c_str(), &song) != kLoadDone) return -1.0;
    return song.tempo;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A person at the keyboard on another thread: waits (bounded) for the file dialog program's
// window titled `title`, types `path` into it, and when `box` is given, presses `box` (xdotool
// keys) in the editor's own box of the same title that follows it.
std::thread answerFileDialog(const std::string& title, const std::string& path, const std::string& box = "") {
    return std::thread([=] {
        using namespace std::chrono_literals;
        unsigned long w = 0;
        const ::testing::AssertionResult focused = focusWindowNamed(title, w, 15s);
        if (!focused) return ADD_FAILURE() << focused.message();
        // The dialog lists its folder after it shows; keys typed meanwhile can go to the list's
        // search or the path's completion.
        EXPECT_TRUE(pictureSettled(w, 20s)) << title;
        shellOutput("xdotool key ctrl+a; xdotool type --delay 20 " + shellQuoted(path) + " >/dev/null 2>&1");
        // Return again while the dialog stays: the first can go to its completion popup.
        const std::string id = std::to_string(w);
        for (int i = 0; i < 60 && viewable(w); ++i) {  // at most about 20 s on a busy machine
            shellOutput("xdotool windowfocus --sync " + id + " key Return >/dev/null 2>&1");
            waitFor([&] { return !viewable(w); }, 300ms);
        }
        // Still there: cancelled, so that the test fails instead of waiting forever.
        if (viewable(w)) {
            ADD_FAILURE() << "the " << title << " dialog stayed after Return";
            shellOutput("xdotool windowfocus " + id + " key Escape >/dev/null 2>&1");
        }
        if (box.empty()) return;
        unsigned long b = 0;
        EXPECT_TRUE(waitUntil(
            "the editor's own \"" + title + "\" box showed",
            [&] { return (b = visibleWindowNamed(title)) != 0 && b != w; }, 15s));
        if (b && b != w)
            shellOutput("xdotool windowfocus --sync " + std::to_string(b) + " key " + box + " >/dev/null 2>&1");
    });
}

// Presses `keys` in the editor's own box titled `title` once it shows and has the focus (bounded).
std::thread answerBox(const std::string& title, const std::string& keys) {
    return std::thread([=] {
        unsigned long b = 0;
        EXPECT_TRUE(focusWindowNamed(title, b, std::chrono::seconds(15)));
        if (b) shellOutput("xdotool key " + keys + " >/dev/null 2>&1");
    });
}

// The File menu's keys as a person uses them, with the real file dialog program and the editor's
// own boxes: open, play, stop, save, save under another archive's name, start anew.
TEST_F(EditorTest, APersonOpensPlaysSavesOverwritesOnlyWhenToldAndStartsAnew) {
    PluginEditor& editor = openEditor();
    Engine& e = engine(editor);
    ASSERT_TRUE(mainWindowViewable(*host, editor));
    engine(editor).waitForLibrary();  // the splash takes keys once the library has loaded
    xdotool("key --clearmodifiers space");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return !editor.splash().isVisible(); }, 10000));
    const std::string main = std::to_string(editor.mainWindow()->client().window().handle());
    // Keys go to the main window, wherever a closed dialog left the focus.
    auto keys = [&](const std::string& k) { xdotool("windowfocus --sync " + main + " key --clearmodifiers " + k); };
    auto statusText = [&] {
        Log::Reader r(e.services()->log);
        return std::string(r.statusText());
    };
    auto newestLine = [&] {
        Log::Reader r(e.services()->log);
        return std::string(r.line(0));
    };
    const std::string song = data.root + "/first.zq", other = data.root + "/other.zq";
    // The song to open is made by the diagnostic tool, as a user's other tools would hand it over.
    writeTempoSong(data.root + "/made.zq", 131.0);
    int converted = -1;
    shellOutput(std::string(QV_QVTOOL) + " convert '" + data.root + "/made.zq' '" + song + "'", &converted);
    ASSERT_EQ(converted, 0);
    writeTempoSong(other, 97.0);

    std::thread person = answerFileDialog("Open Project...", song);
    keys("ctrl+o");
    EXPECT_TRUE(idleUntil(*host, [&] { return statusText() == "Loading... complete."; }, 20000)) << statusText();
    person.join();
    EXPECT_EQ(e.module->tempo, 131.0);
    // The pattern editor names the song, and the host's chunk holds the song the file holds.
    EXPECT_EQ(editor.patternPanel()->songName(), "first.zq");
    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(host->getChunk(chunk).ok());
    Bytes{chunk}.write(data.root + "/chunk.zq");
    int dumpedFile = -1, dumpedChunk = -1;
    const std::string fromFile = shellOutput(std::string(QV_QVTOOL) + " dump '" + song + "'", &dumpedFile);
    const std::string fromChunk =
        shellOutput(std::string(QV_QVTOOL) + " dump '" + data.root + "/chunk.zq'", &dumpedChunk);
    EXPECT_EQ(dumpedFile, 0);
    EXPECT_EQ(dumpedChunk, 0);
    EXPECT_NE(fromFile.find("tempo=\"131."), std::string::npos) << fromFile.substr(0, 200);
    EXPECT_EQ(fromChunk, fromFile);

    ASSERT_TRUE(host->setSampleRate(44100).ok());
    ASSERT_TRUE(host->resume().ok());
    keys("F5");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return e.transport().mode() == TransportMode::pattern; }, 3000));
    keys("F8");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return e.transport().mode() != TransportMode::pattern; }, 3000));

    keys("ctrl+s");
    EXPECT_TRUE(idleUntil(*host, [&] { return newestLine() == "Saving... complete (updated)."; }, 5000)) << newestLine();
    EXPECT_EQ(tempoOfArchive(song), 131.0);

    // Another archive's name without its extension: asked about, No keeps it byte for byte.
    const std::string kept = fileBytes(other);
    const std::string typed = other.substr(0, other.size() - 3);
    person = answerFileDialog("Save Project...", typed, "Tab Return");
    keys("ctrl+shift+s");
    EXPECT_TRUE(idleUntil(*host, [&] { return statusText() == "Saving... aborted."; }, 20000)) << statusText();
    person.join();
    EXPECT_EQ(fileBytes(other), kept);
    person = answerFileDialog("Save Project...", typed, "Return");
    keys("ctrl+shift+s");
    EXPECT_TRUE(idleUntil(*host, [&] { return statusText() == "Saving... complete."; }, 20000)) << statusText();
    person.join();
    EXPECT_EQ(tempoOfArchive(other), 131.0);
    EXPECT_EQ(e.songPath, other);
    EXPECT_EQ(std::count(editor.recentFiles.begin(), editor.recentFiles.end(), song), 1);
    EXPECT_EQ(std::count(editor.recentFiles.begin(), editor.recentFiles.end(), other), 1);

    person = answerBox("New...", "Return");
    keys("ctrl+n");
    EXPECT_TRUE(idleUntil(*host, [&] { return newestLine() == "Project cleared."; }, 20000)) << newestLine();
    person.join();
    EXPECT_EQ(e.module->usedOrders, 32);
}

// A person who presses another command's keys in the main window while a box the first command
// asks is up: the box stays the only thing answering, no second command starts inside it.
TEST_F(EditorTest, KeysPressedInTheMainWindowWhileAKeysBoxIsUpStartNoSecondCommand) {
    PluginEditor& editor = openEditor();
    Engine& e = engine(editor);
    ASSERT_TRUE(mainWindowViewable(*host, editor));
    engine(editor).waitForLibrary();  // the splash takes keys once the library has loaded
    xdotool("key --clearmodifiers space");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return !editor.splash().isVisible(); }, 10000));
    const std::string main = std::to_string(editor.mainWindow()->client().window().handle());
    const int orders = e.module->usedOrders;
    std::atomic<bool> done{false};
    std::string opened;
    std::thread person([&] {
        // Save As in the main window while "New..." asks; then No in the box; a save dialog that
        // opened all the same is cancelled, so that the test ends either way.
        opened = shellOutput(
            "b=$(timeout 15 xdotool search --sync --onlyvisible --name '^New...$' | head -1); "
            "[ -n \"$b\" ] || exit 1; xdotool windowfocus --sync " +
            main +
            // What is tested is that nothing follows: no second command's dialog within a second
            // of each key.
            " key --clearmodifiers ctrl+shift+s; sleep 1; xdotool windowfocus --sync \"$b\" key Tab "
            "Return; sleep 1; w=$(xdotool search --onlyvisible --name '^Save Project...$' | head -1); "
            "[ -n \"$w\" ] && echo opened && xdotool windowfocus --sync \"$w\" key Escape; exit 0");
        done = true;
    });
    xdotool("windowfocus --sync " + main + " key --clearmodifiers ctrl+n");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return done.load(); }, 30000));
    person.join();
    // What is tested is that nothing follows: no save starts within 200 ms of idling.
    idleUntil(
        *host, [] { return false; }, 200);
    EXPECT_EQ(opened, "");
    Log::Reader r(e.services()->log);
    EXPECT_EQ(std::string(r.statusText()).rfind("Saving", 0), std::string::npos) << r.statusText();
    EXPECT_EQ(e.module->usedOrders, orders);
}

// Run as a child process by the kill test below, on its X server and in its data folder: an
// editor whose song plays at 137 beats a minute idles until its recovery copy is on disk, says so in the
// file QV_EDITOR_CHILD_READY names and idles on until it is killed (or 30 s have passed).
TEST(EditorChild, IdlesUntilKilled) {
    const char* ready = std::getenv("QV_EDITOR_CHILD_READY");
    if (!ready) GTEST_SKIP() << "runs only as the child of the kill test";
    VstHostSettings settings;
    settings.product = "Test Host";
    VstTestHost host(settings);
    ASSERT_TRUE(host.create(&DUVorudPlugin::create).ok());
    auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host.effect()));
    auto& editor = *dynamic_cast<PluginEditor*>(plugin->getEditor());
    editor.engine().module->tempo = 137.0;
    HostWindow parent;
    ASSERT_TRUE(host.openEditor(parent.handle()));
    std::string recovery;
    ASSERT_TRUE(getUserDataPath(recovery, "~recovery.xml"));
    ASSERT_TRUE(idleUntil(host, [&] { return std::filesystem::exists(recovery); }));
    std::ofstream(ready) << "ready\n";
    for (int i = 0; i < 1500; ++i) {
        host.idleEditor();
        usleep(20000);
    }
}

TEST_F(EditorTest, AKilledEditorsSongIsPackedAnewAtTheNextStart) {
    const std::string ready = data.root + "/ready", log = data.root + "/child.log";
    for (bool olderArchive : {false, true}) {
        if (olderArchive) {
            data.write("old.xml", "<module title=\"Older\">\n</module>\n");
            ASSERT_EQ(addFileToZip(data.file("old.xml").c_str(), data.file("~recovery.zq").c_str(), "Module.xml"), 1);
        }
        const pid_t child = spawnChildTest("EditorChild.IdlesUntilKilled", "QV_EDITOR_CHILD_READY", ready, log);
        ASSERT_NE(child, 0);
        // A loaded machine running a sanitizer build takes its time to start the child.
        bool up = false;
        for (int i = 0; i < 3000 && !up; ++i) {
            up = std::filesystem::exists(ready);
            if (!up) usleep(20000);
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(up) << data.read("../child.log");
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::string newer = "tempo=\"137.";
        ASSERT_NE(data.read("~recovery.xml").find(newer), std::string::npos) << data.read("~recovery.xml");

        // The next start packs the lost song into a new archive, alone.
        start();
        const std::string archive = data.file("~recovery.zq");
        EXPECT_EQ(zipEntriesNamed(archive, "Module.xml"), 1);
        const std::string song = zipEntryText(archive, "Module.xml");
        EXPECT_NE(song.find(newer), std::string::npos) << olderArchive;
        EXPECT_EQ(song.find("Older"), std::string::npos) << olderArchive;
        EXPECT_FALSE(data.exists("~recovery.xml"));
        host.reset();
        std::filesystem::remove(archive);
        std::filesystem::remove(ready);
    }
}

// Run as a child process by the recovery test below, in the own host's place: opens the song
// "opened.zq" of the folder QV_EDITOR_CHILD_CHANGED names, changes it (tempo and a note), keeps the
// host's chunk of the changed song as "lost.zq", and idles its editor until the recovery copy is
// on disk; then says "ready" and idles on until it is killed (or 30 s have passed).
TEST(EditorChild, ChangesASongAndIdlesUntilKilled) {
    const char* folder = std::getenv("QV_EDITOR_CHILD_CHANGED");
    if (!folder) GTEST_SKIP() << "runs only as the child of the recovery test";
    const std::string root = folder;
    VstHostSettings settings;
    settings.product = "Quorvenda";
    VstTestHost host(settings);
    ASSERT_TRUE(host.create(&DUVorudPlugin::create).ok());
    auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host.effect()));
    auto& editor = *dynamic_cast<PluginEditor*>(plugin->getEditor());
    editor.engine().stopLibrary();
    ASSERT_TRUE(editor.load((root + "/opened.zq").c_str(), false));
    {
        Module& song = *editor.engine().module;
        MutexLock lock(song, 1000);
        ASSERT_TRUE(lock.taken());
        song.tempo = 141.0;
        DUVorudRow* cell = song.pattern(0)->track(1)->row(3);
        ASSERT_NE(cell, nullptr);
        cell->pitch = 62;
        cell->volume = 40;
    }
    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(host.getChunk(chunk).ok());
    Bytes{chunk}.write(root + "/lost.zq");
    HostWindow parent(1024, 768);
    ASSERT_TRUE(host.openEditor(parent.handle()));
    std::string recovery;
    ASSERT_TRUE(getUserDataPath(recovery, "~recovery.xml"));
    ASSERT_TRUE(idleUntil(host, [&] { return std::filesystem::exists(recovery); }));
    std::ofstream(root + "/ready") << "ready\n";
    for (int i = 0; i < 1500; ++i) {
        host.idleEditor();
        usleep(20000);
    }
}

TEST_F(EditorTest, AKilledOwnHostsChangedSongIsRecoveredAtTheNextStart) {
    writeTempoSong(data.root + "/opened.zq", 118.0);
    const std::string ready = data.root + "/ready";
    const pid_t child = spawnChildTest("EditorChild.ChangesASongAndIdlesUntilKilled", "QV_EDITOR_CHILD_CHANGED",
                                       data.root, data.root + "/child.log");
    ASSERT_NE(child, 0);
    bool up = false;
    for (int i = 0; i < 3000 && !up; ++i) {
        up = std::filesystem::exists(ready);
        if (!up) usleep(20000);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(up) << data.read("../child.log");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The next start in the own host: once the splash has gone the lost song comes back.
    PluginEditor& editor = openEditor("Quorvenda");
    endSplash(editor);
    Engine& e = engine(editor);
    auto logged = [&](const char* text) {
        Log::Reader r(e.services()->log);
        for (int i = 0; i < 8; ++i)
            if (r.line(i) && std::strcmp(r.line(i), text) == 0) return true;
        return false;
    };
    EXPECT_TRUE(logged("File recovered."));
    EXPECT_FALSE(data.exists("~recovery.zq"));
    EXPECT_EQ(e.module->tempo, 141.0);
    // Its song dumps as the lost one's did, and is no recent file of the user's.
    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(host->getChunk(chunk).ok());
    Bytes{chunk}.write(data.root + "/recovered.zq");
    int lostStatus = -1, recoveredStatus = -1;
    const std::string lost = shellOutput(std::string(QV_QVTOOL) + " dump '" + data.root + "/lost.zq'", &lostStatus);
    const std::string recovered =
        shellOutput(std::string(QV_QVTOOL) + " dump '" + data.root + "/recovered.zq'", &recoveredStatus);
    EXPECT_EQ(lostStatus, 0);
    EXPECT_EQ(recoveredStatus, 0);
    EXPECT_NE(lost.find("tempo=\"141."), std::string::npos) << lost.substr(0, 200);
    EXPECT_EQ(recovered, lost);
    EXPECT_TRUE(editor.recentFiles.empty() || editor.recentFiles.front().find("~recovery") == std::string::npos);
}

// The recovery copy replaces only a song nobody has worked on yet: the new engine's own order list
// (patterns 0 to 31) is no work, a note or another order list is.
TEST_F(EditorTest, TheRecoveryCopyIsOfferedOnlyOverAnUntouchedSong) {
    struct Case {
        const char* name;
        std::function<void(Module&)> change;
        bool recovered;
    };
    const Case cases[] = {
        {"as the engine started it", [](Module&) {}, true},
        {"an empty order list", [](Module& song) { song.clearOrderList(); }, true},
        {"a note", [](Module& song) { song.pattern(0)->track(0)->row(0)->pitch = 60; }, false},
        {"another order", [](Module& song) { song.orders[3].pattern[0] = 7; }, false},
        {"a second column", [](Module& song) { song.orders[0].pattern[1] = 1; }, false},
    };
    for (const Case& c : cases) {
        writeTempoSong(data.file("~recovery.zq"), 141.0);
        PluginEditor& editor = openEditor("Quorvenda");
        {
            MutexLock lock(*editor.engine().module, 1000);
            ASSERT_TRUE(lock.taken());
            c.change(*editor.engine().module);
        }
        endSplash(editor);
        // (The tempo tells nothing here: the previous editor's end made 141 the default tempo.)
        {
            Log::Reader log(editor.engine().services()->log);
            EXPECT_EQ(log.line(0) && std::strcmp(log.line(0), "File recovered.") == 0, c.recovered) << c.name;
        }
        EXPECT_EQ(data.exists("~recovery.zq"), !c.recovered) << c.name;
        host.reset();
        parent.reset();
        std::filesystem::remove(data.file("~recovery.zq"));
    }
}

TEST_F(EditorTest, AWindowKeptAboveStepsAsideWhileTheHostShowsAModalDialog) {
    PluginEditor& editor = openEditor();
    ASSERT_TRUE(mainWindowViewable(*host, editor));
    endSplash(editor);
    editor.engine().setAlwaysOnTop(1 != 0);
    // The host's dialog, as toolkits make one: owned by the host's window, in the modal state.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window dialog = XCreateSimpleWindow(d, DefaultRootWindow(d), 200, 200, 200, 100, 0, 0, 0x404040);
    XSetTransientForHint(d, dialog, parent->handle());
    Atom modal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
    XChangeProperty(d, dialog, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&modal), 1);
    XMapWindow(d, dialog);
    XSync(d, False);
    EXPECT_TRUE(idleUntil(*host, [&] { return !editor.mainWindow()->shown(); }));
    EXPECT_TRUE(editor.isShown()) << "the user did not hide it";
    // Kept above no more while the dialog is up: the window comes back all the same.
    editor.engine().setAlwaysOnTop(0 != 0);
    EXPECT_TRUE(idleUntil(*host, [&] { return editor.mainWindow()->shown(); }));
    editor.engine().setAlwaysOnTop(1 != 0);
    EXPECT_TRUE(idleUntil(*host, [&] { return !editor.mainWindow()->shown(); }));
    XDestroyWindow(d, dialog);
    XCloseDisplay(d);
    EXPECT_TRUE(idleUntil(*host, [&] { return editor.mainWindow()->shown(); }));
}

TEST_F(EditorTest, PlaybackMapsAreRebuiltForTheAskedParts) {
    PluginEditor& editor = openEditor();
    Engine& e = engine(editor);
    e.waitForLibrary();  // its loader writes the status line this test reads
    // Patterns 3 and 0 get new lengths their maps do not know yet.
    ASSERT_NE(e.module->pattern(3), nullptr);
    ASSERT_NE(e.module->pattern(0), nullptr);
    // Slot 0 plays pattern 0.
    EXPECT_TRUE(editor.doCommand(8));
    ASSERT_EQ((*e.slots())[0].patternNumber(), 0);
    e.module->pattern(3)->setRowCount(20);
    e.module->pattern(0)->setRowCount(24);
    const int before3 = e.patternPlaylist(3)->count, before0 = e.patternPlaylist(0)->count;
    ASSERT_NE(before3, 20);
    ASSERT_NE(before0, 24);
    // Pattern 3 alone.
    e.refreshPlaylists(2, 3, false);
    EXPECT_EQ(e.patternPlaylist(3)->count, 20);
    EXPECT_EQ(e.patternPlaylist(0)->count, before0);
    // No pattern given: those the slots play.
    e.refreshPlaylists(2, -1, false);
    EXPECT_EQ(e.patternPlaylist(0)->count, 24);
    // RebuildSync: the song's and every pattern's, with its two status lines.
    e.module->pattern(3)->setRowCount(12);
    EXPECT_TRUE(editor.doCommand(13));
    EXPECT_EQ(e.patternPlaylist(3)->count, 12);
    Log::Reader log(e.services()->log);
    EXPECT_STREQ(log.statusText(), "Building Sync Data... completed.");
}

// Run as a child process by the read-only test below: an editor made in the data folder named by
// QV_EDITOR_CHILD_READONLY ends after the folder became read-only in a mount namespace of its
// own. Exit status 0: the save failed and said so; 1: it did not; 77: no namespace to be had.
TEST(EditorChild, EndsOnAReadOnlyFolder) {
    const char* folder = std::getenv("QV_EDITOR_CHILD_READONLY");
    if (!folder) GTEST_SKIP() << "runs only as the child of the read-only test";
    VstHostSettings settings;
    settings.product = "Test Host";
    auto host = std::make_unique<VstTestHost>(settings);
    ASSERT_TRUE(host->create(&DUVorudPlugin::create).ok());
    if (!bindReadOnly(folder)) _exit(77);
    struct Lines : Listener {
        void message(std::string_view text, int, float) override { lines.emplace_back(text); }
        std::vector<std::string> lines;
    } lines;
    Listener* previous = setMessageListener(&lines);
    host.reset();
    setMessageListener(previous);
    bool reported = false;
    for (const std::string& line : lines.lines) {
        std::fprintf(stderr, "%s\n", line.c_str());
        reported = reported || (line.rfind("ERROR: ", 0) == 0 && line.find("preferences") != std::string::npos);
        if (line == "Preferences saved as default.") _exit(1);
    }
    _exit(reported ? 0 : 1);
}

TEST_F(EditorTest, AnEndOnAReadOnlyFolderKeepsTheOldPreferencesAndSaysSo) {
    const std::string old = "<preferences fileformat=\"2\" defaulttempo=\"77\"/>\n";
    data.write("Quorvenda.ini", old);
    const std::string log = data.root + "/child.log";
    const pid_t child = spawnChildTest("EditorChild.EndsOnAReadOnlyFolder", "QV_EDITOR_CHILD_READONLY", data.folder, log);
    ASSERT_NE(child, 0);
    // A child stuck in the save must not hold the whole run.
    int status = 0;
    if (!waitChild(child, status)) FAIL() << "the editor did not end within 30 s";
    ASSERT_TRUE(WIFEXITED(status)) << data.read("../child.log");
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for this user (unshare -m is not permitted)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << data.read("../child.log");
    EXPECT_EQ(data.read("Quorvenda.ini"), old);
}

TEST(LoadTimeStateTest, ThemeColoursHoldTheDarkPresetBeforeAnyEditor) {
    EXPECT_EQ(themeColours[11], 0xFFFFFFFFu);
    EXPECT_EQ(themeColours[0], 0x101010FFu);
}

// "... to Video" as a person uses it: armed, F5 plays and records, F8 stops and the export dialog
// takes the file's place. The file holds H.264 at 60 pictures a second at the main window's size
// (made even) and AAC at the engine's rate, whose sound is the song's as `qvtool play` renders
// it, 6 dB lower (the recorder keeps that much headroom).
TEST_F(EditorTest, AVideoExportHoldsTheMainWindowAndTheSongsSoundAtSixtyPicturesASecond) {
    PluginEditor& editor = openEditor();
    Engine& e = engine(editor);
    const std::string module = data.root + "/sine.it";
    Bytes{sineOctavesIt(2)}.write(module);
    ASSERT_EQ(loadSong(e, module.c_str()), 2);
    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(host->getChunk(chunk).ok());
    ASSERT_NE(host->setChunk(chunk), 0);
    ASSERT_TRUE(host->setSampleRate(48000).ok());
    ASSERT_TRUE(host->setBlockSize(512).ok());
    ASSERT_TRUE(host->resume().ok());
    // The master level glides up from silence over the first blocks, as in any host.
    ASSERT_TRUE(host->processBlocks(150).ok());
    ASSERT_TRUE(mainWindowViewable(*host, editor));
    engine(editor).waitForLibrary();  // the splash takes keys once the library has loaded
    xdotool("key --clearmodifiers space");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return !editor.splash().isVisible(); }, 10000));
    const unsigned long mainId = editor.mainWindow()->client().window().handle();
    const std::string main = std::to_string(mainId);
    auto keys = [&](const std::string& k) { xdotool("windowfocus --sync " + main + " key --clearmodifiers " + k); };
    auto statusText = [&] {
        Log::Reader r(e.services()->log);
        return std::string(r.statusText());
    };
    int width = 0, height = 0;
    {
        QuietDisplay d;
        XWindowAttributes a{};
        ASSERT_TRUE(d && XGetWindowAttributes(d, mainId, &a));
        width = a.width;
        height = a.height;
    }

    editor.armExport(3);
    keys("F5");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return editor.videoFrames.load() >= 120; }, 120000))
        << editor.videoFrames.load() << " pictures; " << statusText();
    const std::string video = data.root + "/export.mp4";
    std::thread person = answerFileDialog("Export video...", video);
    keys("F8");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return statusText() == "Exporting... complete."; }, 30000))
        << statusText();
    person.join();

    int status = -1;
    const std::string probed = shellOutput(
        "ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate,channels -of "
        "default=nw=1 '" +
            video + "'",
        &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(probed.find("codec_name=h264\nwidth=" + std::to_string((width + 1) & ~1) +
                          "\nheight=" + std::to_string((height + 1) & ~1) + "\nr_frame_rate=60/1"),
              std::string::npos)
        << probed << " for a window of " << width << " x " << height;
    EXPECT_NE(probed.find("codec_name=aac\nsample_rate=48000\nchannels=2"), std::string::npos) << probed;

    // The sound from 1.0 s to 1.5 s beside the tool's render of the same song: by then the master
    // level, which glides up when playing starts, has settled (the tool renders it settled).
    const std::string ours = data.root + "/ours.wav", theirs = data.root + "/theirs.wav";
    shellOutput("ffmpeg -v error -y -i '" + video + "' -vn -ss 1.0 -t 0.5 '" + ours + "'", &status);
    ASSERT_EQ(status, 0);
    shellOutput(std::string(QV_QVTOOL) + " play '" + module + "' '" + data.root + "/whole.wav' --rate 48000 && sox '" +
                    data.root + "/whole.wav' '" + theirs + "' trim 1.0 0.5",
                &status);
    ASSERT_EQ(status, 0);
    auto rms = [&](const std::string& wav) {
        const std::string out = shellOutput("sox '" + wav + "' -n remix 1 stat 2>&1");
        const auto at = out.find("RMS     amplitude");
        return at == std::string::npos ? -1.0 : std::atof(out.c_str() + out.find(':', at) + 1);
    };
    // The strongest bin of sox's spectrum.
    auto dominant = [&](const std::string& wav) {
        std::istringstream lines(shellOutput("sox '" + wav + "' -n remix 1 stat -freq 2>&1"));
        double best = 0, frequency = -1, f = 0, power = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            if (fields >> f >> power && fields.eof() && power > best) best = power, frequency = f;
        }
        return frequency;
    };
    const double ourRms = rms(ours), theirRms = rms(theirs);
    ASSERT_GT(ourRms, 0.0);
    ASSERT_GT(theirRms, 0.0);
    EXPECT_NEAR(20 * std::log10(ourRms / theirRms), -6.02, 0.5);
    EXPECT_GT(dominant(theirs), 0.0);
    EXPECT_EQ(dominant(ours), dominant(theirs));
}

}  // namespace
}  // namespace TQ::test
