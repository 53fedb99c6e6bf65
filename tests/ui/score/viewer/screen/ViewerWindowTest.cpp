// The song viewer's window in the hosted editor: File entry 4 shows it at 640 x 480, transient for
// the main window; a drag source of the test's own drops a song on it, which loads beside the
// user's song with its channel groups made whole, its reverb set and its folder recorded.
#include "../ViewerSongs.h"
#include "engine/model/SongLoader.h"
#include "platform/Folders.h"
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/support/ReferenceSkip.h"
#include "ui/score/Importer.h"
// The hosted fixture brings Xlib, whose macros clash with the engine's names: it comes last.
#include "tests/ui/shell/windows/HostedEditorTest.h"

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

namespace TQ::test {
namespace {

// A dragging program of the test's own, on a connection of its own: drops a uri-list on a window
// the XDND way, answering the selection request, while the editor's connection is pumped.
class DragSource {
public:
    DragSource() {
        d_ = XOpenDisplay(nullptr);
        if (d_) w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    }
    ~DragSource() {
        if (!d_) return;
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    bool valid() const { return d_ != nullptr; }

    /// The finish message's accepted bit; -1 when no finish came within the waits.
    int drop(::Window target, const std::string& list) {
        XSetSelectionOwner(d_, atom("XdndSelection"), w_, CurrentTime);
        send(target, "XdndEnter", {static_cast<long>(w_), 5L << 24, static_cast<long>(atom("text/uri-list")), 0, 0});
        send(target, "XdndPosition",
             {static_cast<long>(w_), 0, (10L << 16) | 10, CurrentTime, static_cast<long>(atom("XdndActionCopy"))});
        if (!run([&](XEvent& e) { return e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus"); }))
            return -1;
        send(target, "XdndDrop", {static_cast<long>(w_), 0, CurrentTime, 0, 0});
        int finished = -1;
        run([&](XEvent& e) {
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XChangeProperty(d_, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                XEvent n{};
                n.xselection = {SelectionNotify, 0, True, d_, r.requestor, r.selection, r.target, r.property, r.time};
                XSendEvent(d_, r.requestor, False, NoEventMask, &n);
                XFlush(d_);
                return false;
            }
            if (e.type != ClientMessage || e.xclient.message_type != atom("XdndFinished")) return false;
            finished = e.xclient.data.l[1] & 1;
            return true;
        });
        return finished;
    }

private:
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }
    void send(::Window to, const char* type, std::array<long, 5> data) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = to;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[static_cast<std::size_t>(i)];
        XSendEvent(d_, to, False, NoEventMask, &e);
        XFlush(d_);
    }
    // Pumps both sides until `handled` answers true for an event of the source (5 s at most).
    bool run(const std::function<bool(XEvent&)>& handled) {
        for (int i = 0; i < 500; ++i) {
            X11::Connection::pumpUntil([] { return false; }, 10);
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (handled(e)) return true;
            }
        }
        return false;
    }
    Display* d_ = nullptr;
    ::Window w_ = 0;
};

class ViewerWindowTest : public HostedEditorTest {
protected:
    // What the viewer's drop leaves: "Analysis.ini" is the song's folder and an empty line.
    std::string analysisText() {
        std::string analysis;
        EXPECT_TRUE(getUserDataPath(analysis, Importer::kAnalysisFile));
        std::ifstream in(analysis, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// The first file of a fetched package list whose path holds `part` (empty when none).
std::filesystem::path packagedFile(const char* script, const char* folder, const char* what, const std::string& part,
                                   std::string& why) {
    const ReferenceFiles files = fetchReferenceFiles(script, std::filesystem::path(QV_TEST_BUILD_DIR) / folder, what);
    why = files.skipReason;
    for (const std::filesystem::path& f : files.files)
        if (f.string().find(part) != std::string::npos) return f;
    if (why.empty()) why = "the fetched packages hold no " + part;
    return {};
}

TEST_F(ViewerWindowTest, FileEntryFourShowsTheViewerAndADroppedSongLoadsBesideTheUsers) {
    PluginEditor& editor = openEditor();
    ASSERT_TRUE(editor.runFileMenu(4));
    Importer* importer = editor.importer(false);
    ASSERT_NE(importer, nullptr);
    ASSERT_NE(importer->window(), nullptr);
    IWindow& window = *importer->window();
    const auto handle = reinterpret_cast<std::uintptr_t>(window.frame()->getHWND());
    const std::string query = "xwininfo -id " + std::to_string(handle) + " 2>/dev/null";
    ASSERT_TRUE(hosted::idleUntil(
        *host, [&] { return shellOutput(query).find("IsViewable") != std::string::npos; }, 10000))
        << "the viewer's window did not become viewable within 10 s";
    const std::string info = shellOutput(query);
    EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;
    std::ostringstream owner;
    owner << std::hex << "0x" << editor.mainWindowHandle();
    const std::string transient = shellOutput("xprop -id " + std::to_string(handle) + " WM_TRANSIENT_FOR 2>/dev/null");
    EXPECT_NE(transient.find(owner.str()), std::string::npos) << transient << " against " << owner.str();

    Module fixture;
    fixture.channels[62].polyphony = 5;
    fixture.pattern(0)->track(62)->row(0)->pitch = 60;
    const std::string song = root_ + "/songs/groups.zq";
    std::filesystem::create_directories(root_ + "/songs");
    ASSERT_TRUE(ViewerSongs::write(fixture, song));
    DragSource source;
    ASSERT_TRUE(source.valid());
    EXPECT_EQ(source.drop(static_cast<::Window>(handle), "file://" + song + "\r\n"), 1) << "the drop was not finished";
    ASSERT_TRUE(hosted::idleUntil(
        *host, [&] { return importer->song().channels[62].polyphony == 2; }, 10000))
        << "the dropped song's channel 62 did not become a group of 2 within 10 s";
    EXPECT_EQ(importer->song().channels[63].groupLeader, 62);
    EXPECT_EQ(importer->song().reverbType, 1);
    EXPECT_EQ(importer->song().reverbAmount, 128);
    EXPECT_EQ(editor.engine().module->pattern(0)->trackAt(62).cellAt(0).pitch, Pitch::kEmpty);
    std::string analysis;
    ASSERT_TRUE(getUserDataPath(analysis, Importer::kAnalysisFile));
    std::ifstream in(analysis, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), root_ + "/songs/\n");

    // Closing only hides it; the entry shows it again.
    window.show(false);
    ASSERT_TRUE(editor.runFileMenu(4));
    EXPECT_TRUE(hosted::idleUntil(
        *host, [&] { return window.isVisible(); }, 5000))
        << "not shown again";
}

TEST_F(ViewerWindowTest, InManualKeyModeDownAndReturnOpenAModuleOfTheFolderAtOrderEntryZero) {
    PluginEditor& editor = openEditor();
    editor.setKeyboardMode(1, true);
    ASSERT_TRUE(editor.runFileMenu(4));
    Importer& importer = *editor.importer(false);
    ASSERT_NE(importer.window(), nullptr);
    // The folder holds two modules: the one dropped, and one whose first order entry plays
    // pattern 3.
    const std::string folder = root_ + "/modules";
    std::filesystem::create_directories(folder);
    Module dropped;
    ASSERT_TRUE(ViewerSongs::write(dropped, folder + "/a-dropped.zq"));
    Module listed;
    listed.orders[0].pattern[0] = 3;
    listed.usedOrders = 1;
    listed.pattern(3)->track(0)->row(1)->pitch = 50;
    ASSERT_TRUE(ViewerSongs::write(listed, folder + "/b-listed.zq"));
    // Keys the viewer's window receives go to its panel in manual key mode.
    auto* frame = dynamic_cast<X11::FrameClient*>(importer.window()->frame());
    ASSERT_NE(frame, nullptr);
    auto press = [&](int vk) {
        KeyCode k;
        k.virtualKey = static_cast<std::uint8_t>(vk);
        frame->key(k);
    };
    // Down enters the list of the dropped song's folder and moves through it; Return opens the
    // entry. Where the listed module stands depends on what else the list shows: each try starts
    // from a fresh drop and goes one entry further.
    for (int downs = 1; downs <= 4 && importer.song().orders[0].pattern[0] != 3; ++downs) {
        importer.onDrop((folder + "/a-dropped.zq").c_str());
        ASSERT_EQ(importer.viewer().currentPattern(), importer.song().pattern(0));
        for (int k = 0; k < downs; ++k) press(VirtualKey::kDown);
        press(VirtualKey::kReturn);
    }
    ASSERT_EQ(importer.song().orders[0].pattern[0], 3) << "the folder's module was not opened by its keys";
    EXPECT_EQ(importer.song().pattern(3)->trackAt(0).cellAt(1).pitch, 50);
    EXPECT_EQ(importer.viewer().currentPattern(), importer.song().pattern(3));
    EXPECT_EQ(importer.viewer().orderPane().selection, 3);
}

TEST_F(ViewerWindowTest, PackagedModuleAndMidiFileDroppedOnTheWindowLoad) {
    std::string why;
    const std::filesystem::path module =
        packagedFile(QV_FETCH_MODULES, "reference-modules", "modules", "/pingus-1.it", why);
    if (module.empty()) QV_SKIP_COMPARISON(why);
    const std::filesystem::path midi = packagedFile(QV_FETCH_MIDI, "reference-midi", "MIDI files", "openmsx", why);
    if (midi.empty()) QV_SKIP_COMPARISON(why);

    PluginEditor& editor = openEditor();
    ASSERT_TRUE(editor.runFileMenu(4));
    Importer& importer = *editor.importer(false);
    ASSERT_NE(importer.window(), nullptr);
    const auto handle = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(importer.window()->frame()->getHWND()));
    ASSERT_TRUE(hosted::idleUntil(
        *host, [&] { return importer.window()->isVisible(); }, 10000))
        << "the viewer's window was not shown within 10 s";
    DragSource source;
    ASSERT_TRUE(source.valid());
    for (const std::filesystem::path& file : {module, midi}) {
        SCOPED_TRACE(file.string());
        // What each file reads as on its own: the drop must bring the same orders and notes.
        Module expected;
        ASSERT_GE(loadSong(editor.engine(), file.c_str(), &expected), 1);
        {
            MutexLock lock(importer.song(), 1000);
            ASSERT_TRUE(lock.taken());
            importer.song().reverbType = 0;
            importer.song().reverbAmount = 0;
        }
        std::string analysis;
        ASSERT_TRUE(getUserDataPath(analysis, Importer::kAnalysisFile));
        std::filesystem::remove(analysis);
        const std::string folder = file.parent_path().string() + "/";
        EXPECT_EQ(source.drop(handle, "file://" + file.string() + "\r\n"), 1) << "the drop was not finished";
        ASSERT_TRUE(hosted::idleUntil(
            *host, [&] { return importer.folder() == folder; }, 10000))
            << "the dropped file's folder was not recorded within 10 s";
        EXPECT_EQ(importer.song().usedOrders, expected.usedOrders);
        EXPECT_EQ(importer.song().orders[0].pattern[0], expected.orders[0].pattern[0]);
        const int first = expected.orders[0].pattern[0];
        if (first >= 0 && first < kMaxPatterns) {
            int notes = 0;
            int cells = 0;
            for (int c = 0; c < 64; ++c) {
                const auto& want = expected.pattern(first)->trackAt(c);
                const auto& got = importer.song().pattern(first)->trackAt(c);
                ASSERT_EQ(got.rowCount(), want.rowCount()) << "channel " << c;
                for (int r = 0; r < want.rowCount(); ++r, ++cells) notes += got.cellAt(r).pitch == want.cellAt(r).pitch;
            }
            EXPECT_EQ(notes, cells) << "pattern " << first << "'s notes differ";
        }
        EXPECT_EQ(importer.song().reverbType, 1);
        EXPECT_EQ(importer.song().reverbAmount, 128);
        EXPECT_EQ(analysisText(), folder + "\n");
    }
}

// Play through the plug-in as a host drives it: the blocks carry the viewer's song at the level
// the same file has as the user's own song; Stop hands slot 0 back.
TEST_F(ViewerWindowTest, PlayInTheHostSoundsAsTheSameFileAsTheUsersSong) {
    std::string why;
    const std::filesystem::path module =
        packagedFile(QV_FETCH_MODULES, "reference-modules", "modules", "/pingus-1.it", why);
    if (module.empty()) QV_SKIP_COMPARISON(why);
    PluginEditor& editor = openEditor();
    Engine& e = editor.engine();
    ASSERT_TRUE(host->setSampleRate(44100).ok());
    ASSERT_TRUE(host->setBlockSize(512).ok());
    ASSERT_TRUE(host->resume().ok());
    // The master level glides up from silence over the first blocks.
    ASSERT_TRUE(host->processBlocks(150).ok());

    // The mean square of the blocks after `skip` blocks, over `count` blocks.
    const auto meanSquare = [&](int skip, int count) {
        double sum = 0;
        int block = 0;
        host->onBlockOutput([&](const float* const* outputs, std::int32_t channels, std::int32_t frames) {
            if (block++ < skip) return;
            for (int c = 0; c < std::min(channels, 2); ++c)
                for (int i = 0; i < frames; ++i) sum += double{outputs[c][i]} * outputs[c][i];
        });
        EXPECT_TRUE(host->processBlocks(skip + count).ok());
        host->onBlockOutput({});
        return sum / (double(count) * 512 * 2);
    };
    constexpr int kSecond = 44100 / 512;

    ASSERT_TRUE(editor.runFileMenu(4));
    Importer& importer = *editor.importer(false);
    ASSERT_EQ(importer.loadSong(module.string()), 2);
    const bool userTiming = e.module->speedMode;
    importer.playOrder(0, 0);
    ASSERT_TRUE(importer.playingViewerSong());
    const double viewer = meanSquare(kSecond, 10 * kSecond);
    importer.stop();
    EXPECT_FALSE(importer.playingViewerSong());
    const Module* played = nullptr;
    ASSERT_TRUE(e.playedSong(played, 1000));
    EXPECT_NE(played, &importer.song());
    EXPECT_EQ(e.module->speedMode, userTiming);
    // The notes end; the reverb rings out (waited for, bounded).
    int waited = 0;
    while (meanSquare(0, 20) > 1e-10 && waited < 40) ++waited;
    ASSERT_LT(waited, 40) << "the viewer's song did not fall silent after Stop within 800 blocks";

    // The same file as the user's song, with the reverb the viewer gives every song.
    ASSERT_EQ(loadSong(e, module.c_str()), 2);
    e.module->reverbType = 1;
    e.module->reverbAmount = 128;
    ASSERT_TRUE(e.playSong(0, 0));
    ASSERT_TRUE(e.playedSong(played, 1000));
    EXPECT_EQ(played, e.module);
    const double own = meanSquare(kSecond, 10 * kSecond);
    ASSERT_GT(own, 1e-8);
    EXPECT_NEAR(10 * std::log10(viewer / own), 0.0, 0.5) << viewer << " against " << own;
}

// Drops while the host's audio thread plays the viewer's song: each drop first hands slot 0 back
// to the user's song, so no block plays a song that is being replaced.
TEST_F(ViewerWindowTest, DropsWhileTheHostPlaysTheViewersSongHandPlaybackBackFirst) {
    PluginEditor& editor = openEditor();
    ASSERT_TRUE(host->setSampleRate(44100).ok());
    ASSERT_TRUE(host->setBlockSize(512).ok());
    ASSERT_TRUE(host->resume().ok());
    ASSERT_TRUE(editor.runFileMenu(4));
    Importer& importer = *editor.importer(false);
    ASSERT_NE(importer.window(), nullptr);
    const auto handle = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(importer.window()->frame()->getHWND()));
    // Two songs of notes over an order list of two patterns.
    std::string paths[2];
    std::filesystem::create_directories(root_ + "/songs");
    for (int k = 0; k < 2; ++k) {
        Module source;
        source.orders[0].pattern[0] = 0;
        source.orders[1].pattern[0] = 1;
        source.usedOrders = 2;
        for (int r = 0; r < 64; r += 2) ViewerSongs::put(*source.pattern(k), k, r, 40 + r % 12);
        paths[k] = root_ + "/songs/played-" + std::to_string(k) + ".zq";
        ASSERT_TRUE(ViewerSongs::write(source, paths[k]));
    }
    ASSERT_EQ(importer.loadSong(paths[0]), 2);
    DragSource source;
    ASSERT_TRUE(source.valid());

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        while (running.load()) {
            if (!host->processBlocks(4).ok()) break;
            blocks.fetch_add(4);
        }
    });
    struct Join {
        std::atomic<bool>& running;
        std::thread& audio;
        ~Join() {
            running.store(false);
            if (audio.joinable()) audio.join();
        }
    } join{running, audio};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("drop " + std::to_string(i));
        importer.playOrder(0, 0);
        ASSERT_TRUE(importer.playingViewerSong());
        const int before = blocks.load();
        ASSERT_TRUE(hosted::idleUntil(
            *host, [&] { return blocks.load() >= before + 8; }, 10000))
            << "the host ran no blocks of the viewer's song within 10 s";
        const int next = (i + 1) % 2;
        EXPECT_EQ(source.drop(handle, "file://" + paths[next] + "\r\n"), 1) << "the drop was not finished";
        const std::string name = "played-" + std::to_string(next) + ".zq";
        ASSERT_TRUE(hosted::idleUntil(
            *host, [&] { return std::string(importer.song().title) == name; }, 10000))
            << name << " was not loaded within 10 s";
        const Module* on = nullptr;
        ASSERT_TRUE(editor.engine().playedSong(on, 1000));
        EXPECT_NE(on, &importer.song()) << "a drop left slot 0 on the replaced song";
    }
    running.store(false);
    audio.join();
    EXPECT_EQ(host->nonFiniteSamples(), 0);
    // The last drop was the first song: the second's notes are gone.
    EXPECT_EQ(importer.song().pattern(0)->trackAt(0).cellAt(0).pitch, 40);
    EXPECT_EQ(importer.song().pattern(1)->trackAt(1).cellAt(0).pitch, Pitch::kEmpty);
}

}  // namespace
}  // namespace TQ::test
