// A fixture for window tests of the plug-in's editor in the test host: a data folder of its own
// (the file association answered), the host's own top-level window the editor's toolbar takes as
// its parent, idling as a host does, the editor opened and made viewable with its splash ended,
// the host's chunk as a song file or a dump, and text read off the window.
// GoogleTest and the engine before Xlib, whose macros (None, Bool, Status) clash with their names.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/Plugin.h"
#include "engine/model/Module.h"
#include "tests/platform/x11/XServer.h"
#include "tests/support/VstTestHost.h"
#include "ui/shell/PluginEditor.h"

#include "platform/x11/Connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TQ::test {

// The host's own top-level window, which the editor's toolbar takes as its parent.
class HostParentWindow {
public:
    HostParentWindow() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 30, 420, 380, 0, 0, 0x202020);
        XStoreName(display_, window_, "Test Host");
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~HostParentWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    HostParentWindow(const HostParentWindow&) = delete;
    HostParentWindow& operator=(const HostParentWindow&) = delete;
    Window handle() const { return window_; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

namespace hosted {

// Idles the editor as a host does until `done` or the time is up, by the clock: a condition may
// itself take a while (a picture read off the window).
inline bool idleUntil(VstTestHost& host, const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        host.idleEditor();
        if (done()) return true;
        if (X11::Connection::display()) X11::Connection::waitForEvent(20);
        else usleep(20000);
    }
    host.idleEditor();
    return done();
}

}  // namespace hosted

class HostedEditorTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        installPluginEditor();
        char folder[] = "/tmp/qv-hosted-XXXXXX";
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

    // The test host with the plug-in (holding `chunk` when given), its editor open in the host's
    // window, viewable, the splash ended by a key once the library has loaded and faded out. With
    // `endSplash` false the plug-in (made by `entry`) is left under its splash; with `closeHelp`
    // false the help's welcome stays beside the editor.
    PluginEditor& openEditor(const std::vector<std::uint8_t>& chunk = {},
                             Vst::PluginEntry entry = &DUVorudPlugin::create, bool endSplash = true,
                             bool closeHelp = true) {
        VstHostSettings settings;
        settings.product = "Test Host";
        host = std::make_unique<VstTestHost>(settings);
        EXPECT_TRUE(host->create(entry).ok());
        auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(host->effect()));
        PluginEditor& editor = *dynamic_cast<PluginEditor*>(plugin->getEditor());
        if (endSplash) editor.engine().stopLibrary();
        if (!chunk.empty()) host->setChunk(chunk);
        parent = std::make_unique<HostParentWindow>();
        EXPECT_TRUE(host->openEditor(parent->handle()));
        EXPECT_TRUE(hosted::idleUntil(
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
            [&](const std::function<bool()>& done, int timeoutMs) {
                return hosted::idleUntil(*host, done, timeoutMs);
            }))
            << "the main window did not become viewable";
        if (!endSplash) return editor;
        // Once the library the editor's first update started has loaded, any key ends the splash.
        EXPECT_TRUE(hosted::idleUntil(
            *host, [&] { return !editor.engine().libraryLoading(); }, 120000))
            << "the library did not load within two minutes";
        xdotool("key --clearmodifiers space");
        EXPECT_TRUE(hosted::idleUntil(
            *host, [&] { return !editor.splash().isVisible(); }, 10000))
            << "the splash did not end and fade out";
        // The hand-over opens the help's welcome beside the editor: tests that look at the
        // editor alone close it as the live link's "HELP 0" closes it.
        if (!closeHelp) return editor;
        hosted::idleUntil(
            *host, [] { return false; }, 50);
        if (editor.mainWindow()) editor.mainWindow()->showHelp(nullptr, 0);
        return editor;
    }

    // The host's chunk, written as a song file `name`.zq in the test's folder.
    std::string chunkSong(const std::string& name) {
        std::vector<std::uint8_t> chunk;
        EXPECT_TRUE(host->getChunk(chunk).ok());
        const std::string song = root_ + "/" + name + ".zq";
        std::ofstream(song, std::ios::binary)
            .write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        return song;
    }

    // The host's chunk as qvtool dumps it.
    std::string chunkDump() {
        const std::string song = chunkSong("chunk");
        int status = -1;
        const std::string dump = shellOutput(std::string(QV_QVTOOL) + " dump '" + song + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << dump;
        return dump;
    }

    // Whether the title is read off the editor's main window as a person sees it: OCR of the box
    // around it (window coordinates), enlarged; light text on dark and dark on light alike.
    bool titleRead(PluginEditor& editor, const Rect& box, const std::string& title) {
        const unsigned long window = editor.mainWindow()->client().window().handle();
        const std::string png = root_ + "/title.png";
        shellOutput("import -window " + std::to_string(window) + " -crop " + std::to_string(box.width()) + "x" +
                    std::to_string(box.height()) + "+" + std::to_string(box.left) + "+" + std::to_string(box.top) +
                    " -resize 400% '" + png + "' 2>/dev/null");
        for (const char* invert : {"", " -negate"}) {
            shellOutput("mogrify" + std::string(invert) + " '" + png + "' 2>/dev/null");
            if (shellOutput("tesseract '" + png + "' - --psm 7 2>/dev/null").find(title) != std::string::npos)
                return true;
        }
        return false;
    }

    std::unique_ptr<VstTestHost> host;
    std::unique_ptr<HostParentWindow> parent;
    std::string root_;
    std::optional<std::string> savedData_;
};

}  // namespace TQ::test
