// The splash over the plug-in's editor in the test host while the instrument library loads: held
// before its first sample, the library keeps the splash up, black at the main window's corners,
// through keys and clicks that reach nothing else; let go, the library loads while the splash
// draws, and then a key ends it.
#include "tests/ui/shell/windows/HostedEditorTest.h"

#include "engine/core/Engine.h"
#include "engine/instruments/Library.h"
#include "platform/Mutex.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace TQ::test {
namespace splashwindow {

// The library's worker chains its bank under the song's lock before it loads anything. A plug-in
// made with that lock taken by the test's thread (which is also the editor's and the blocks', so
// they take it again freely) starts a worker that waits there until the test lets go.
std::unique_ptr<MutexLock> heldSong;

Vst::AEffect* createWithTheLibraryHeld(Vst::HostCallback callback) {
    Vst::AEffect* effect = DUVorudPlugin::create(callback);
    if (auto* plugin = static_cast<DUVorudPlugin*>(Vst::AudioEffectX::fromEffect(effect)))
        heldSong = std::make_unique<MutexLock>(*plugin->engine().module, kWaitForever);
    return effect;
}

// Whether the window's four corner pixels, read off the server as a person sees them, are black.
bool cornersBlack(unsigned long window, int width, int height) {
    char name[] = "/tmp/qv-corners-XXXXXX.png";
    const int fd = mkstemps(name, 4);
    if (fd < 0) return false;
    close(fd);
    shellOutput("import -window " + std::to_string(window) + " " + name + " 2>/dev/null");
    std::string format;
    for (const auto& [x, y] : {std::pair{1, 1}, {width - 2, 1}, {1, height - 2}, {width - 2, height - 2}})
        format += "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}] ";
    const std::string pixels = shellOutput("convert " + std::string(name) + " -format '" + format + "' info: 2>&1");
    unlink(name);
    std::istringstream in(pixels);
    int black = 0;
    for (std::string p; in >> p;) black += p.rfind("000000", 0) == 0 ? 1 : 0;
    return black == 4;
}

// Once the server has sent the connection every event of the input before (XSync), an idle
// that leaves none of them queued has handled them all (the splash's own repaints come later).
void takeEventsSent() {
    if (Display* d = X11::Connection::display()) XSync(d, False);
}
bool eventsHandled() {
    Display* d = X11::Connection::display();
    return !d || XEventsQueued(d, QueuedAlready) == 0;
}

class SplashWindowTest : public HostedEditorTest {
protected:
    void TearDown() override {
        // A worker still waiting for the song must get it before the engine joins it.
        heldSong.reset();
        HostedEditorTest::TearDown();
    }
};

TEST_F(SplashWindowTest, ALibraryHeldBeforeItsFirstSampleKeepsTheSplashThroughKeysAndClicksThenAKeyEndsIt) {
    PluginEditor& editor = openEditor({}, &createWithTheLibraryHeld, false);
    Engine& e = editor.engine();
    ASSERT_TRUE(heldSong && heldSong->taken());
    ASSERT_TRUE(e.libraryLoading());
    ASSERT_NE(e.library(), nullptr);
    EXPECT_EQ(e.library()->samplesLoaded(), 0);
    X11::FrameWindow& window = editor.mainWindow()->client().window();
    const unsigned long id = window.handle();
    const int w = window.width(), h = window.height();
    ASSERT_TRUE(editor.splashVisible());
    EXPECT_TRUE(hosted::idleUntil(
        *host, [&] { return cornersBlack(id, w, h); }, 10000))
        << "the splash's veil did not cover the main window's corners";

    // A note key, Play Song, the space bar and a click in the middle: the splash takes them all.
    const std::string before = chunkDump();
    xdotool("windowfocus --sync " + std::to_string(id));
    xdotool("key --clearmodifiers z F5 space");
    xdotool("mousemove --window " + std::to_string(id) + " " + std::to_string(w / 2) + " " + std::to_string(h / 2) +
            " click 1");
    takeEventsSent();
    EXPECT_TRUE(hosted::idleUntil(*host, eventsHandled, 5000)) << "the keys and the click were not handled";
    EXPECT_TRUE(editor.splashVisible());
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(chunkDump(), before) << "a key reached the pattern";
    EXPECT_TRUE(cornersBlack(id, w, h)) << "the splash went";
    EXPECT_TRUE(e.libraryLoading());

    // Let go, the library loads while the splash draws; once it has, a key ends the splash.
    heldSong.reset();
    EXPECT_TRUE(hosted::idleUntil(
        *host, [&] { return !e.libraryLoading(); }, 120000))
        << "the library did not load within two minutes";
    EXPECT_GT(e.library()->samplesLoaded(), 0);
    EXPECT_TRUE(editor.splashVisible());
    xdotool("key --clearmodifiers space");
    EXPECT_TRUE(hosted::idleUntil(
        *host, [&] { return !editor.splashVisible(); }, 5000))
        << "a key after loading did not dismiss the splash";
    EXPECT_TRUE(hosted::idleUntil(
        *host, [&] { return !editor.splash().isVisible(); }, 10000))
        << "the splash did not fade out";
    EXPECT_TRUE(hosted::idleUntil(
        *host, [&] { return !cornersBlack(id, w, h); }, 10000))
        << "the editor did not show again";
}

}  // namespace splashwindow
}  // namespace TQ::test
