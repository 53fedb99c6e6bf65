// Keys typed through the X server into the plug-in's main window, opened by the test host, enter a
// note, a volume and an effect into the song that the host then takes as the chunk.
// GoogleTest and the engine before Xlib, whose macros (None, Bool, Status) clash with their names.
#include <gtest/gtest.h>

#include "engine/core/Plugin.h"
#include "engine/model/Module.h"
#include "tests/platform/x11/XServer.h"
#include "tests/support/VstTestHost.h"
#include "ui/shell/PluginEditor.h"

#include "platform/x11/Connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TQ::test::entrywindow {
namespace {

using X11::Connection;

// The host's own top-level window, which the editor's toolbar takes as its parent.
class ParentWindow {
public:
    ParentWindow() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 30, 420, 380, 0, 0, 0x202020);
        XStoreName(display_, window_, "Test Host");
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~ParentWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    Window handle() const { return window_; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// Idles the editor as a host does until `done` or the time is up.
bool idleUntil(VstTestHost& host, const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        host.idleEditor();
        if (done()) return true;
        if (Connection::display()) Connection::waitForEvent(20);
        else usleep(20000);
    }
    host.idleEditor();
    return done();
}

class NoteEntryWindowTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        installPluginEditor();
        char folder[] = "/tmp/qv-entry-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        if (const char* old = std::getenv("XDG_DATA_HOME")) savedData_ = old;
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        // The file association is answered: its question would wait for a person.
        std::filesystem::create_directories(root_ + "/Quorvenda");
        std::ofstream(root_ + "/Quorvenda/Quorvenda.ini") << "<preferences fileformat=\"2\"/>\n";
    }
    void TearDown() override {
        host.reset();
        parent.reset();
        if (savedData_) setenv("XDG_DATA_HOME", savedData_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        XTest::TearDown();
    }

    std::unique_ptr<VstTestHost> host;
    std::unique_ptr<ParentWindow> parent;
    std::string root_;
    std::optional<std::string> savedData_;
};

TEST_F(NoteEntryWindowTest, KeysTypedInTheMainWindowEnterANoteAVolumeAndAnEffectIntoTheChunk) {
    VstHostSettings settings;
    settings.product = "Test Host";
    host = std::make_unique<VstTestHost>(settings);
    ASSERT_TRUE(host->create(&DUVorudPlugin::create).ok());
    auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host->effect()));
    PluginEditor& editor = *dynamic_cast<PluginEditor*>(plugin->getEditor());
    editor.engine().stopLibrary();
    parent = std::make_unique<ParentWindow>();
    ASSERT_TRUE(host->openEditor(parent->handle()));
    ASSERT_TRUE(idleUntil(
        *host, [&] { return editor.mainWindow() && editor.mainWindow()->shown(); }, 10000))
        << "the main window was not shown within 10 s";
    X11::FrameWindow& window = editor.mainWindow()->client().window();
    const std::string query = "xwininfo -id " + std::to_string(window.handle()) + " 2>/dev/null";
    ASSERT_TRUE(mapUntilTaken(
        [&] {
            window.show(false);
            window.show(true);
        },
        [&] { return shellOutput(query).find("IsViewable") != std::string::npos; },
        [&](const std::function<bool()>& done, int timeoutMs) { return idleUntil(*host, done, timeoutMs); }))
        << "the main window did not become viewable";
    // Any key ends the splash.
    xdotool("key --clearmodifiers space");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return !editor.splashVisible(); }, 5000))
        << "the splash did not end";

    DUVorudPatternEditorUI& panel = *editor.patternPanel();
    const Pattern& shown = *editor.engine().module->patterns[0];
    const auto cell = [&] { return shown.trackAt(0).cellAt(0); };
    struct Step {
        Position at;
        const char* keys;
        std::function<bool(const DUVorudRow&)> stored;
        const char* what;
    } steps[] = {
        {{0, 0, 0, 0}, "z", [](const DUVorudRow& c) { return c.pitch == 48; }, "C-4 in row 0"},
        {{0, 4, 0, 0}, "4 8", [](const DUVorudRow& c) { return c.volume == 48; }, "volume 48"},
        {{0, 6, 0, 0}, "a", [](const DUVorudRow& c) { return c.effect.command == 'A'; }, "effect command A"},
        {{0, 7, 0, 0}, "0 f", [](const DUVorudRow& c) { return c.effect.low == 'F'; }, "effect parameter 0F"},
    };
    for (const Step& s : steps) {
        panel.setCursor(s.at);
        xdotool(std::string("key --clearmodifiers ") + s.keys);
        EXPECT_TRUE(idleUntil(
            *host, [&] { return s.stored(cell()); }, 5000))
            << "not stored within 5 s: " << s.what;
    }

    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(host->getChunk(chunk).ok());
    const std::string song = root_ + "/chunk.zq";
    std::ofstream(song, std::ios::binary)
        .write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    int status = -1;
    const std::string dump = shellOutput(std::string(QV_QVTOOL) + " dump '" + song + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << dump;
    EXPECT_NE(dump.find("<row index=\"0\" pitch=\"48\" volume=\"48\" effect=\"A0F\">"), std::string::npos) << dump;
}

}  // namespace
}  // namespace TQ::test::entrywindow
