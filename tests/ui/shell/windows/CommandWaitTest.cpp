// No host call waits for the user: a command that asks (the first start's association question,
// "New..." from its key) suspends on the editor's command fiber, the host's calls return at once
// while the box is up, keys meanwhile start nothing, and closing the editor answers the box as
// cancelled and keeps the song. Under the private Xvfb with openbox, driven by the test host.
// GoogleTest and the engine before Xlib, whose macros (None, Bool, Status) clash with their names.
#include <gtest/gtest.h>

#include "engine/core/Plugin.h"
#include "tests/platform/x11/XServer.h"
#include "tests/support/VstTestHost.h"
#include "ui/shell/PluginEditor.h"

#include "platform/Mutex.h"
#include "platform/x11/Connection.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

namespace TQ::test {
namespace {

using X11::Connection;
using namespace std::chrono_literals;

// The host's own top-level window, on a connection of the host's.
class OwnerWindow {
public:
    OwnerWindow() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 30, 420, 380, 0, 0, 0x202020);
        XStoreName(display_, window_, "Test Host");
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~OwnerWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    Window handle() const { return window_; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// A data folder of the test's own (XDG_DATA_HOME), with the preferences given (none: a first start).
class FreshData {
public:
    explicit FreshData(const std::optional<std::string>& preferences) {
        char pattern[] = "/tmp/qv-wait-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();  // never the user's own files
        root_ = pattern;
        if (const char* old = getenv("XDG_DATA_HOME")) saved_ = old;
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        std::filesystem::create_directories(root_ + "/Quorvenda");
        if (preferences) std::ofstream(root_ + "/Quorvenda/Quorvenda.ini") << *preferences;
    }
    ~FreshData() {
        if (saved_) setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::string root_;
    std::optional<std::string> saved_;
};

// A window property's 32-bit items (atoms, windows).
std::vector<unsigned long> propertyItems(unsigned long window, const char* name, Atom type) {
    QuietDisplay d;
    std::vector<unsigned long> items;
    Atom got = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (d &&
        XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 64, False, type, &got, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        const auto* values = reinterpret_cast<unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

Atom internedAtom(const char* name) {
    QuietDisplay d;
    return d ? XInternAtom(d, name, False) : 0;
}

struct AskingCase {
    const char* name;
    const char* product;                     // "Quorvenda": the own host
    std::optional<std::string> preferences;  // none: a first start
    std::vector<Vst::VstKeyCode> keys;       // sent with effEditKeyDown after the splash
    const char* caption;                     // of the box the keys' command asks
};

class CommandWaitTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        installPluginEditor();
    }
};

TEST_F(CommandWaitTest, WithABoxUpIdlesReturnAtOnceKeysStartNothingAndClosingAnswersItAndKeepsTheSong) {
    const Vst::VstKeyCode anyKey{'x', 0, 0}, ctrlN{'n', 0, KeyModifier::kControl};
    const AskingCase cases[] = {
        // The first start in the own host: the key that ends the splash brings the question.
        {"first start's question", "Quorvenda", std::nullopt, {anyKey}, "File Association"},
        // Another host: the splash ends on a key, then "New..." asks before it erases the song.
        {"a key's question", "Test Host", "<preferences fileformat=\"2\"/>\n", {anyKey, ctrlN}, "New..."},
    };
    for (const AskingCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshData data(c.preferences);
        VstHostSettings settings;
        settings.product = c.product;
        VstTestHost host(settings);
        ASSERT_TRUE(host.create(&DUVorudPlugin::create).ok());
        auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host.effect()));
        PluginEditor& editor = *dynamic_cast<PluginEditor*>(plugin->getEditor());
        editor.engine().stopLibrary();
        Engine& e = editor.engine();
        OwnerWindow parent;
        ASSERT_TRUE(host.openEditor(parent.handle()));
        ASSERT_TRUE(waitUntil(
            "the editor showed its main window",
            [&] { return host.idleEditor(), editor.mainWindow() != nullptr && editor.mainWindow()->shown(); }, 10s));
        // The song the box must not lose.
        {
            MutexLock lock(*e.module, 1000);
            ASSERT_TRUE(lock.taken());
            e.module->tempo = 131.0;
        }
        const int orders = e.module->usedOrders;
        // The splash takes keys once the library the editor's first update started has loaded.
        ASSERT_TRUE(waitUntil(
            "the library loaded", [&] { return host.idleEditor(), !e.libraryLoading(); }, 120s));

        // The first key ends the splash; the next come once it has faded out (the idles measured
        // below are the box's, not the fade's).
        for (const Vst::VstKeyCode& key : c.keys) {
            if (&key != &c.keys.front()) {
                ASSERT_TRUE(waitUntil(
                    "the splash faded out", [&] { return host.idleEditor(), !editor.splash().isVisible(); }, 10s));
            }
            host.dispatch(Vst::EffectOpcode::editKeyDown, key.character, key.virt, nullptr, key.modifier);
        }
        unsigned long box = 0;
        ASSERT_TRUE(waitUntil(
            std::string("the box \"") + c.caption + "\" showed while the host idled",
            [&] { return host.idleEditor(), (box = visibleWindowNamed(c.caption)) != 0; }, 10s));
        EXPECT_TRUE(editor.commandWaiting());

        // The host's idle returns at once while the box waits. A wait for the user would hold an
        // idle until the box is answered; a busy machine may delay a few by a scheduling slice:
        // 95 of 100 idles within 50 ms, and none near a second.
        std::vector<std::chrono::nanoseconds> took;
        for (int i = 0; i < 100; ++i) {
            const auto start = std::chrono::steady_clock::now();
            host.idleEditor();
            took.push_back(std::chrono::steady_clock::now() - start);
            Connection::waitForEvent(2);
        }
        std::sort(took.begin(), took.end());
        const auto ms = [](std::chrono::nanoseconds t) { return std::chrono::duration<double, std::milli>(t).count(); };
        EXPECT_LT(took[94], 50ms) << "the 95th of 100 idles took " << ms(took[94]) << " ms";
        EXPECT_LT(took.back(), 1s) << "the longest of 100 idles took " << ms(took.back()) << " ms";
        std::printf("idles with \"%s\" up: 95th %.2f ms, longest %.2f ms\n", c.caption, ms(took[94]), ms(took.back()));

        // Over its owner, kept above, inside the screen.
        const std::vector<unsigned long> owner = propertyItems(box, "WM_TRANSIENT_FOR", XA_WINDOW);
        const Window expectedOwner =
            std::string(c.product) == "Quorvenda" ? parent.handle() : editor.mainWindow()->client().window().handle();
        EXPECT_EQ(owner, std::vector<unsigned long>{expectedOwner});
        const std::vector<unsigned long> states = propertyItems(box, "_NET_WM_STATE", XA_ATOM);
        EXPECT_NE(std::find(states.begin(), states.end(), internedAtom("_NET_WM_STATE_ABOVE")), states.end());
        const ListedWindow shown = listed(c.caption);
        ASSERT_TRUE(shown.found);
        EXPECT_TRUE(shown.x >= 0 && shown.y >= 0 && shown.x + shown.width <= 1920 && shown.y + shown.height <= 1200)
            << shown.width << "x" << shown.height << " at " << shown.x << "," << shown.y;

        // Another command's key is not taken while the box waits.
        EXPECT_EQ(host.dispatch(Vst::EffectOpcode::editKeyDown, 'n', 0, nullptr, KeyModifier::kControl), 0);

        host.closeEditor();
        EXPECT_FALSE(editor.commandWaiting());
        EXPECT_EQ(Connection::windowCount(), 0) << "a window of ours was left after the close";
        EXPECT_TRUE(waitUntil(
            "the box went with the editor", [&] { return visibleWindowNamed(c.caption) == 0; }, 5s));
        EXPECT_EQ(e.module->tempo, 131.0);
        EXPECT_EQ(e.module->usedOrders, orders);
        // An unanswered question is asked again at the next start.
        if (!c.preferences) {
            EXPECT_EQ(editor.preferences().fileformat, 0);
        }
    }
}

// A menu opened by a command (as a click in the grid opens one) waits on the fiber too: the run
// returns with the menu up, the host's idles go on, keys start nothing, and closing the editor
// chooses nothing and removes the menu with its grabs.
TEST_F(CommandWaitTest, APopupMenuOfACommandWaitsOnTheFiberAndClosingChoosesNothing) {
    FreshData data(std::string("<preferences fileformat=\"2\"/>\n"));
    VstTestHost host;
    ASSERT_TRUE(host.create(&DUVorudPlugin::create).ok());
    auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host.effect()));
    PluginEditor& editor = *dynamic_cast<PluginEditor*>(plugin->getEditor());
    editor.engine().stopLibrary();
    OwnerWindow parent;
    ASSERT_TRUE(host.openEditor(parent.handle()));
    ASSERT_TRUE(waitUntil(
        "the editor made its main window", [&] { return host.idleEditor(), editor.mainWindow() != nullptr; }, 10s));
    VSTMenu menu({10, 10, 110, 30});
    menu.addItem("a", 0, 1);
    menu.addItem("b", 0, 2);
    int chosen = 0;
    bool ended = false;
    ASSERT_TRUE(editor.runCommand([&] {
        chosen = editor.mainWindow()->popupMenu(menu);
        ended = true;
    }));
    EXPECT_FALSE(ended) << "the run came back only with the choice";
    EXPECT_TRUE(editor.commandWaiting());
    EXPECT_FALSE(editor.runCommand([] {})) << "a second command started while the menu waits";
    // Its grab taken and held across idles that each return at once.
    QuietDisplay d;
    ASSERT_TRUE(waitUntil(
        "the menu took the keyboard",
        [&] {
            host.idleEditor();
            const int r = XGrabKeyboard(d, DefaultRootWindow(static_cast<Display*>(d)), False, GrabModeAsync,
                                        GrabModeAsync, CurrentTime);
            if (r == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
            XSync(d, False);
            return r == AlreadyGrabbed;
        },
        10s));
    for (int i = 0; i < 20; ++i) host.idleEditor();
    EXPECT_FALSE(ended);
    host.closeEditor();
    EXPECT_TRUE(ended);
    EXPECT_EQ(chosen, -1);
    EXPECT_EQ(Connection::windowCount(), 0) << "a window of ours was left after the close";
    const int r =
        XGrabKeyboard(d, DefaultRootWindow(static_cast<Display*>(d)), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    EXPECT_EQ(r, GrabSuccess) << "the menu's keyboard grab outlived it";
    XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
}

}  // namespace
}  // namespace TQ::test
