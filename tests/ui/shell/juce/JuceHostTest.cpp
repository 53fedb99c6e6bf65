// The plug-in library in another host's VST hosting: JUCE loads it, opens its editor in a JUCE
// window under the private X server, and closes it again; the server shows what the test host's
// window test sees.
// JUCE before Xlib, whose macros (None, Bool, Status) clash with its names.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "platform/ThemeColours.h"
#include "tests/platform/x11/XServer.h"

#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace TQ::test {
namespace {

// Runs JUCE's message loop (its timers send the editor's idle) until `done` or the time is up,
// counted by the clock: a check may itself take a while (a screen capture).
bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return done();
}

// True when another client can take Ctrl+Alt+`key` on the root window: nobody holds it.
bool hotKeyFree(KeySym key) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    static bool refused;
    refused = false;
    auto* const kept = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
    });
    XGrabKey(d, XKeysymToKeycode(d, key), ControlMask | Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync,
             GrabModeAsync);
    XSync(d, False);
    XSetErrorHandler(kept);
    XCloseDisplay(d);
    return !refused;
}

class JuceHostTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
    }
};

TEST_F(JuceHostTest, TheEditorOpensInAJuceWindowShowsThePanelsAndClosesCleanly) {
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, QV_PLUGIN_LIBRARY);
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0]->isInstrument);
    EXPECT_GT(found[0]->numOutputChannels, 0);

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin =
        format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;
    // A block through the host's own buses: the speaker set-up ahead of it once wrote past its block.
    plugin->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(plugin->getTotalNumOutputChannels(), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin->processBlock(buffer, midi);
    ASSERT_TRUE(plugin->hasEditor());

    {
        juce::DocumentWindow window("Test Host", juce::Colours::black, 0);
        window.setUsingNativeTitleBar(true);
        window.setContentOwned(plugin->createEditorIfNeeded(), true);
        window.setTopLeftPosition(100, 30);
        window.setVisible(true);
        const auto host = reinterpret_cast<unsigned long>(window.getWindowHandle());
        ASSERT_NE(host, 0u);

        // The toolbar in the host's window; the main window below it once the idle has come.
        ListedWindow toolbar, main;
        ASSERT_TRUE(runUntil([&] { return (toolbar = listed("Toolbar", "-id " + std::to_string(host))).found; }))
            << shellOutput("xwininfo -tree -id " + std::to_string(host));
        EXPECT_EQ(toolbar.width, 365);
        EXPECT_EQ(toolbar.height, 334);
        // The same pixels as in the test host: the toolbar's corner in one theme colour, its body in
        // another, the pattern editor's cell area in its background.
        // The window manager places the main window and the editor paints in their own time, so
        // the loop runs (bounded) until both show; the checks below then print what differs.
        struct Probe {
            bool inMain;
            int x, y;
            int colour;
        };
        const Probe probes[] = {
            {false, 0, 0, 9},
            {false, 37, 200, 8},
            {true, 0, 0, 0},
            {true, 100, 6, 17},  // the toolbar's top row, left of the help the editor opens beside it
        };
        // The window manager may still move the host's window after the toolbar first shows: the
        // toolbar's place is read again with the main window's.
        const std::string inHost = "-id " + std::to_string(host);
        int mainY = toolbar.y + toolbar.height + 10;
        const auto pixel = [&](const Probe& p) { return windowPixel(p.inMain ? main.id : toolbar.id, p.x, p.y); };
        runUntil(
            [&] {
                const ListedWindow now = listed("Toolbar", inHost);
                if (now.found) toolbar = now, mainY = toolbar.y + toolbar.height + 10;
                if (!(main = listed("Quorvenda")).found || main.y != mainY || main.x != toolbar.x) return false;
                // The splash keeps the main window black until a key once the library has loaded.
                if (pixel(probes[2]) == "000000")
                    shellOutput("xdotool windowfocus --sync " + std::to_string(main.id) +
                                " key --clearmodifiers Escape >/dev/null 2>&1");
                for (const Probe& p : probes)
                    if (pixel(p) != rgbHex(themeColours[p.colour])) return false;
                return true;
            },
            120000);  // the library's load comes first
        ASSERT_TRUE(main.found) << shellOutput("xwininfo -tree -root");
        EXPECT_EQ(main.width, 1024);
        EXPECT_EQ(main.height, 768);
        EXPECT_EQ(main.x, toolbar.x);
        EXPECT_EQ(main.y, mainY);
        EXPECT_FALSE(hotKeyFree(XK_r)) << "the open editor holds its hot keys";
        for (const Probe& p : probes)
            EXPECT_EQ(pixel(p), rgbHex(themeColours[p.colour])) << (p.inMain ? "main " : "toolbar ") << p.x << "," << p.y;
    }
    // The window and its editor are gone: the plug-in closed its windows and gave back its keys.
    EXPECT_TRUE(runUntil([] { return !listed("Toolbar").found && !listed("Quorvenda").found; }))
        << "the editor's windows did not go within 10 s";
    EXPECT_FALSE(listed("Toolbar").found);
    EXPECT_FALSE(listed("Quorvenda").found);
    EXPECT_TRUE(hotKeyFree(XK_r));
    EXPECT_TRUE(hotKeyFree(XK_F2));

    plugin->releaseResources();
    plugin.reset();
    EXPECT_FALSE(listed("Quorvenda").found);
}

}  // namespace
}  // namespace TQ::test
