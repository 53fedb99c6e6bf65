// Keys typed through the X server into the plug-in's main window, opened by the test host: F3 shows
// the channel strips, where a volume is typed; F2 the pattern options, where a label is typed and
// Return applies it; "?" shows the information bar. The host's chunk holds both edits.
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

namespace TQ::test::channelswindow {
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

class ChannelsWindowTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        installPluginEditor();
        char folder[] = "/tmp/qv-strips-XXXXXX";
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

    // The test host with the plug-in, its editor open in the host's window, viewable, the splash
    // ended by a key.
    PluginEditor& openEditor() {
        VstHostSettings settings;
        settings.product = "Test Host";
        host = std::make_unique<VstTestHost>(settings);
        EXPECT_TRUE(host->create(&DUVorudPlugin::create).ok());
        auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host->effect()));
        PluginEditor& editor = *dynamic_cast<PluginEditor*>(plugin->getEditor());
        editor.engine().stopLibrary();
        parent = std::make_unique<ParentWindow>();
        EXPECT_TRUE(host->openEditor(parent->handle()));
        EXPECT_TRUE(idleUntil(
            *host, [&] { return editor.mainWindow() && editor.mainWindow()->shown(); }, 10000))
            << "the main window was not shown within 10 s";
        X11::FrameWindow& window = editor.mainWindow()->client().window();
        const std::string query = "xwininfo -id " + std::to_string(window.handle()) + " 2>/dev/null";
        EXPECT_TRUE(mapUntilTaken(
            [&] {
                window.show(false);
                window.show(true);
            },
            [&] { return shellOutput(query).find("IsViewable") != std::string::npos; },
            [&](const std::function<bool()>& done, int timeoutMs) { return idleUntil(*host, done, timeoutMs); }))
            << "the main window did not become viewable";
        xdotool("key --clearmodifiers space");
        EXPECT_TRUE(idleUntil(
            *host, [&] { return !editor.splashVisible(); }, 5000))
            << "the splash did not end";
        return editor;
    }

    // The host's chunk as qvtool dumps it.
    std::string chunkDump() {
        std::vector<std::uint8_t> chunk;
        EXPECT_TRUE(host->getChunk(chunk).ok());
        const std::string song = root_ + "/chunk.zq";
        std::ofstream(song, std::ios::binary)
            .write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        int status = -1;
        const std::string dump = shellOutput(std::string(QV_QVTOOL) + " dump '" + song + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << dump;
        return dump;
    }

    std::unique_ptr<VstTestHost> host;
    std::unique_ptr<ParentWindow> parent;
    std::string root_;
    std::optional<std::string> savedData_;
};

TEST_F(ChannelsWindowTest, F3TypesAVolumeF2ALabelAndQuestionMarkShowsTheInformationBar) {
    PluginEditor& editor = openEditor();
    DUVorudPatternEditorUI& panel = *editor.patternPanel();
    const Module& song = *editor.engine().module;
    ASSERT_NE(panel.channels, nullptr);
    ASSERT_NE(panel.patternOptions, nullptr);
    ASSERT_NE(panel.infoBar, nullptr);
    ASSERT_NE(song.channels[0].volume, 100) << "the new song's channel 0 already has the volume typed";
    panel.setCursor(Position{0, 0, 0, 0});

    // Five rows down the strip is its volume slider; the digits count once typed.
    xdotool("key --clearmodifiers F3");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.channels->isVisible() && panel.channels->isActive(); }, 5000))
        << "F3 did not show the channel strips within 5 s";
    xdotool("key --clearmodifiers Down Down Down Down Down 1 0 0");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return song.channels[0].volume == 100; }, 5000))
        << "channel 0's volume is not 100 within 5 s: " << song.channels[0].volume;

    // F2 reaches the options dialog over the strips; the label box has the focus.
    xdotool("key --clearmodifiers F2");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.patternOptions->isVisible() && panel.patternOptions->isActive(); }, 5000))
        << "F2 did not show the pattern options within 5 s";
    xdotool("key --clearmodifiers End BackSpace BackSpace BackSpace I n t r o Return");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return !panel.patternOptions->isVisible() && song.patterns[0]->label == "Intro"; }, 5000))
        << "Return did not apply the label within 5 s: \"" << song.patterns[0]->label << '"';

    xdotool("key --clearmodifiers question");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.infoBar->isVisible(); }, 5000))
        << "? did not show the information bar within 5 s";

    const std::string dump = chunkDump();
    const std::size_t at = dump.find("<channel index=\"0\"");
    ASSERT_NE(at, std::string::npos) << dump;
    EXPECT_NE(dump.substr(at, dump.find('>', at) - at).find("volume=\"100\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("label=\"Intro\""), std::string::npos) << dump;
}

}  // namespace
}  // namespace TQ::test::channelswindow
