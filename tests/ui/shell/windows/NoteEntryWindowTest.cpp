// Keys typed through the X server into the plug-in's main window, opened by the test host: they
// enter a note, a volume and an effect into the song that the host then takes as the chunk, and
// solo, mute and show the code listing while the song plays.
// GoogleTest and the engine before Xlib, whose macros (None, Bool, Status) clash with their names.
#include <gtest/gtest.h>

#include "engine/core/Plugin.h"
#include "engine/model/Module.h"
#include "tests/platform/x11/XServer.h"
#include "tests/support/VstTestHost.h"
#include "ui/panels/ListingUI.h"
#include "ui/shell/PluginEditor.h"

#include "platform/x11/Connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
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
    // By the clock: a condition may itself take a while (a picture read off the window).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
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
        // Any key ends the splash.
        xdotool("key --clearmodifiers space");
        EXPECT_TRUE(idleUntil(
            *host, [&] { return !editor.splashVisible(); }, 5000))
            << "the splash did not end";

        return editor;
    }

    // Whether the title is read off the editor's main window as a person sees it: OCR of the box
    // around it (window coordinates), enlarged.
    bool titleRead(PluginEditor& editor, const Rect& box, const std::string& title) {
        const unsigned long window = editor.mainWindow()->client().window().handle();
        const std::string png = root_ + "/title.png";
        shellOutput("import -window " + std::to_string(window) + " -crop " + std::to_string(box.width()) + "x" +
                    std::to_string(box.height()) + "+" + std::to_string(box.left) + "+" + std::to_string(box.top) +
                    " -resize 400% '" + png + "' 2>/dev/null");
        // Light text on dark and dark on light: read as it is and inverted.
        for (const char* invert : {"", " -negate"}) {
            shellOutput("mogrify" + std::string(invert) + " '" + png + "' 2>/dev/null");
            if (shellOutput("tesseract '" + png + "' - --psm 7 2>/dev/null").find(title) != std::string::npos)
                return true;
        }
        return false;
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

TEST_F(NoteEntryWindowTest, KeysTypedInTheMainWindowEnterANoteAVolumeAndAnEffectIntoTheChunk) {
    PluginEditor& editor = openEditor();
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

    const std::string dump = chunkDump();
    EXPECT_NE(dump.find("<row index=\"0\" pitch=\"48\" volume=\"48\" effect=\"A0F\">"), std::string::npos) << dump;
}

TEST_F(NoteEntryWindowTest, ChannelKeysSoloAndMuteWhileTheSongPlaysAndTheListingShowsItsTwoPages) {
    PluginEditor& editor = openEditor();
    DUVorudPatternEditorUI& panel = *editor.patternPanel();
    Module& song = *editor.engine().module;
    song.pattern(0)->track(0)->row(0)->pitch = 48;
    ASSERT_TRUE(editor.engine().playSong(0, 0));
    panel.setCursor(Position{0, 0, 0, 0});
    const auto played = [&] { return host->processBlocks(4).ok(); };
    ASSERT_TRUE(played());
    // Alt+0 solos the cursor's channel, Alt+3 toggles channel index 2 (muted by the solo).
    xdotool("key --clearmodifiers alt+0");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return played() && song.channels[0].solo != 0; }, 5000))
        << "channel 0 was not soloed within 5 s";
    xdotool("key --clearmodifiers alt+3");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return played() && (song.channels[2].active & 1) != 0; }, 5000))
        << "channel 2 did not play again within 5 s";
    const std::string dump = chunkDump();
    EXPECT_NE(dump.find("<channel index=\"0\" solo=\"1\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("<channel index=\"2\" mute=\"1\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("<channel index=\"1\" mute=\"1\""), std::string::npos) << dump;

    // Alt+Shift+= shows the code listing; Tab its synthesizer page; Escape hides it.
    auto* listing = static_cast<DUVorudListingUI*>(panel.listing);
    // The listing's title: its top left corner.
    const auto listingTitle = [&] {
        const Rect r = listing->getRect();
        return Rect{r.left, r.top, r.left + 300, r.top + 28};
    };
    xdotool("key --clearmodifiers alt+shift+equal");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return listing->mode() == DUVorudListingUI::kCodeListing; }, 5000))
        << "the listing did not show within 5 s";
    EXPECT_TRUE(idleUntil(
        *host, [&] { return titleRead(editor, listingTitle(), "Code Listing:"); }, 10000))
        << "\"Code Listing:\" was not read off the window within 10 s";
    xdotool("key --clearmodifiers Tab");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return listing->mode() == DUVorudListingUI::kSynthState; }, 5000))
        << "Tab did not show the synthesizer's state within 5 s";
    EXPECT_TRUE(idleUntil(
        *host, [&] { return titleRead(editor, listingTitle(), "Synth State:"); }, 10000))
        << "\"Synth State:\" was not read off the window within 10 s";
    xdotool("key --clearmodifiers Escape");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return !listing->isVisible(); }, 5000))
        << "Escape did not hide the listing";
    editor.engine().stop();
}

TEST_F(NoteEntryWindowTest, TheFormulaAndMacroPopupsTakeTypedCodeIntoTheChunk) {
    PluginEditor& editor = openEditor();
    DUVorudPatternEditorUI& panel = *editor.patternPanel();
    const Module& song = *editor.engine().module;
    panel.setCursor(Position{0, 0, 4, 0});
    // "=" opens the cell's formulas; the pitch formula 60, stored and run by Return.
    xdotool("key --clearmodifiers equal");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.formulaEditor->isVisible(); }, 5000))
        << "the formula popup did not open within 5 s";
    EXPECT_TRUE(idleUntil(
        *host,
        [&] {
            // The caption, right-aligned in the popup's top bar.
            const Rect r = panel.formulaEditor->getRect();
            return titleRead(editor, Rect{r.left + r.width() * 6 / 10, r.top, r.right, r.top + 24}, "Cell Formulas");
        },
        10000))
        << "\"Cell Formulas\" was not read off the window within 10 s";
    xdotool("key --clearmodifiers 6 0 Return");
    const auto cell = [&] { return song.patterns[0]->trackAt(0).cellAt(4); };
    EXPECT_TRUE(idleUntil(
        *host, [&] { return !panel.formulaEditor->isVisible() && cell().pitch == 60; }, 5000))
        << "the formula did not set pitch 60 within 5 s";
    // Ctrl+Shift+= opens the macros: the first takes the text, Escape (twice: the completion's
    // proposal first) stores it.
    xdotool("key --clearmodifiers ctrl+shift+equal");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.macroEditor->isVisible(); }, 5000))
        << "the macro popup did not open within 5 s";
    // The macro and event popups' caption: in the tab at the left of their top bar.
    const auto caption = [&](Control* popup) {
        const Rect r = popup->getRect();
        return Rect{r.left, r.top, r.left + r.width() * 4 / 10, r.top + 24};
    };
    EXPECT_TRUE(idleUntil(
        *host, [&] { return titleRead(editor, caption(panel.macroEditor), "Effect Macros"); }, 10000))
        << "\"Effect Macros\" was not read off the window within 10 s";
    xdotool("key --clearmodifiers x asterisk 2 Escape");
    if (panel.macroEditor->isVisible()) xdotool("key --clearmodifiers Escape");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return !panel.macroEditor->isVisible(); }, 5000));
    // Ctrl+Alt+= opens the event handlers' popup.
    xdotool("key --clearmodifiers ctrl+alt+equal");
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panel.eventEditor->isVisible(); }, 5000))
        << "the event popup did not open within 5 s";
    EXPECT_TRUE(idleUntil(
        *host, [&] { return titleRead(editor, caption(panel.eventEditor), "MIDI Events"); }, 10000))
        << "\"MIDI Events\" was not read off the window within 10 s";
    xdotool("key --clearmodifiers Escape");
    if (panel.eventEditor->isVisible()) xdotool("key --clearmodifiers Escape");
    const std::string dump = chunkDump();
    EXPECT_NE(dump.find("<formula expression=\"1\">60</formula>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("<formula expression=\"0\">x*2</formula>"), std::string::npos) << dump;
}

}  // namespace
}  // namespace TQ::test::entrywindow
