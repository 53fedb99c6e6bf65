// The detection overlay as a person sees it over a tutorial's video: once video tutorial 1 (with
// its stored detections) has loaded, "VFRM 2" from another program over the live socket draws
// that frame's boxes in their class colours over the help page, "VFRM 5" moves them on with the
// people in the clip, and another page takes them away.
#include "tests/engine/core/live/LiveTestSupport.h"
#include "tests/ui/shell/windows/HostedEditorTest.h"

#include "platform/x11/ShapedWindow.h"
#include "ui/visuals/help/HelpBrowser.h"
#include "ui/visuals/vision/DetectionClasses.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace TQ::test::helpoverlay {
namespace {

using hosted::idleUntil;

// One message to the engine's live socket, as another program sends it.
bool sendLive(const std::string& text) {
    const std::string path = linkPath("QuorvendaLive");
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool sent = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    close(fd);
    return sent;
}

// A window's picture as the screen shows it (what lies over it included), 8-bit RGB.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    std::uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[i])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[i + 1])) << 8 |
               static_cast<unsigned char>(rgb[i + 2]);
    }
    // Whether a pixel of the box (inclusive) is the colour (0xRRGGBBAA), give or take rounding.
    bool shows(int left, int top, int right, int bottom, std::uint32_t rgba) const {
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) {
                const std::uint32_t p = at(x, y);
                bool close = true;
                for (int shift : {16, 8, 0})
                    close = close && std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                              static_cast<int>((rgba >> (shift + 8)) & 0xFF)) <= 12;
                if (close) return true;
            }
        return false;
    }
};

Picture grab(unsigned long window, int width, const std::string& folder) {
    const std::string file = folder + "/frame.rgb";
    std::remove(file.c_str());
    shellOutput("import -window " + std::to_string(window) + " -depth 8 'rgb:" + file + "' 2>/dev/null");
    Picture p;
    std::ifstream in(file, std::ios::binary);
    p.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The window's height as the server has it now (the editor's layout may have changed it).
    if (!p.rgb.empty() && p.rgb.size() % (static_cast<std::size_t>(width) * 3) == 0) {
        p.width = width;
        p.height = static_cast<int>(p.rgb.size() / (static_cast<std::size_t>(width) * 3));
    }
    return p;
}

// Where a stored record's box edges fall in an overlay `width` x `height` (as the overlay draws
// it: the centre and size are fractions of the picture).
struct Edges {
    int left, top, right, bottom;
};
Edges edgesOf(double x, double y, double w, double h, int width, int height) {
    const auto pixel = [](double v) { return static_cast<int>(v + 0.5); };
    return {pixel((x - w / 2) * width) - 1, pixel((y - h / 2) * height), pixel((x + w / 2) * width) + 1,
            pixel((y + h / 2) * height)};
}

class HelpOverlayTest : public HostedEditorTest {
protected:
    void TearDown() override {
        HostedEditorTest::TearDown();
        HelpBrowser::setDefaultHelper("");
    }
};

TEST_F(HelpOverlayTest, VideoFramesBySocketDrawTheirBoxesInClassColoursOverThePage) {
    HelpBrowser::setDefaultHelper(std::string(QV_TEST_BUILD_DIR) + "/bin/quorvenda-help");
    PluginEditor& editor = openEditor();
    ASSERT_TRUE(host->setSampleRate(44100).ok());
    ASSERT_TRUE(host->setBlockSize(512).ok());
    ASSERT_TRUE(host->resume().ok());  // the socket's events reach the editor through blocks
    X11MainFrame& main = *editor.mainWindow();
    const int errors = X11::Connection::untrappedErrors();
    // Tells the frame by the live socket until the editor took it and the overlay shows.
    const auto tellFrame = [&](int frame) {
        auto told = std::chrono::steady_clock::time_point();
        return idleUntil(
            *host,
            [&] {
                if (std::chrono::steady_clock::now() - told > std::chrono::seconds(1)) {
                    told = std::chrono::steady_clock::now();
                    if (!sendLive("VFRM " + std::to_string(frame))) return false;
                }
                host->processBlocks(1);  // the socket's events reach the editor through blocks
                return editor.vision().detections().currentFrame() == static_cast<std::uint32_t>(frame) &&
                       main.help() && main.help()->overlayWindow() && main.help()->overlayWindow()->visible();
            },
            20000);
    };

    // Tutorial 1 as the Help menu loads it: asked first, Return takes the interactive version.
    std::thread asked([] {
        unsigned long box = 0;
        EXPECT_TRUE(focusWindowNamed("Load interactive tutorial...? ", box, std::chrono::seconds(15)));
        if (box) shellOutput("xdotool key Return >/dev/null 2>&1");
    });
    editor.loadTutorial(std::string("Tutorial1.zip"));
    asked.join();
    ASSERT_EQ(editor.vision().detections().frameCount(), 20u) << "the tutorial's detections loaded";
    ASSERT_TRUE(idleUntil(
        *host,
        [&] {
            return main.help() && main.help()->isVisible() &&
                   main.help()->view().shownAddress() == "qvhelp:~tqmotmp.htm" && main.help()->view().socket().plug() &&
                   viewable(main.help()->view().socket().plug());
        },
        30000))
        << "the tutorial's page with its video showed in the panel: not within 30 s";
    HelpFrame& help = *main.help();
    const int width = help.width();
    const X11::Box box = HelpFrame::overlayBox(width);
    // The clip's frames 2 and 5: a person walking from the left, one standing on the right, a
    // ball rising in the middle.
    const Edges walking2 = edgesOf(0.180, 0.5, 0.2, 0.4, box.width(), box.height());
    const Edges walking5 = edgesOf(0.300, 0.5, 0.2, 0.4, box.width(), box.height());
    const Edges standing = edgesOf(0.800, 0.5, 0.15, 0.35, box.width(), box.height());
    const Edges ball2 = edgesOf(0.5, 0.840, 0.1, 0.1, box.width(), box.height());
    const std::uint32_t person = AI::classColour(0), ball = AI::classColour(32);
    const int middle = box.height() / 2;
    const auto leftEdge = [&](const Picture& p, const Edges& e, std::uint32_t colour) {
        return p.shows(e.left - 1, middle - 2, e.left + 2, middle + 2, colour);
    };
    const auto topEdge = [&](const Picture& p, const Edges& e, std::uint32_t colour) {
        const int x = (e.left + e.right) / 2;
        return p.shows(x - 2, e.top - 2, x + 2, e.top + 1, colour);
    };

    Picture before = grab(help.handle(), width, root_);
    ASSERT_EQ(before.width, width) << "the panel's picture was read";
    EXPECT_FALSE(leftEdge(before, walking2, person)) << "nothing of the overlay shows before a frame is told";

    // The page tells its video's first frame once it shows, maybe after the socket's: a frame
    // not taken is told again each second, as a program following a clip would.
    ASSERT_TRUE(tellFrame(2)) << "the socket's frame selected stored frame 2 and the overlay showed: not within 20 s";
    Picture shown;
    EXPECT_TRUE(idleUntil(
        *host,
        [&] {
            shown = grab(help.handle(), width, root_);
            return leftEdge(shown, walking2, person) && leftEdge(shown, standing, person) &&
                   topEdge(shown, ball2, ball);
        },
        30000))
        << "frame 2's boxes showed over the page in their class colours: not within 30 s";
    // Only the boxes cover the page: the walking person's middle is not theirs.
    const int insideX = (walking2.left + walking2.right) / 2;
    EXPECT_FALSE(shown.shows(insideX - 2, middle - 2, insideX + 2, middle + 2, person));

    ASSERT_TRUE(tellFrame(5)) << "the socket's frame selected stored frame 5: not within 20 s";
    EXPECT_TRUE(idleUntil(
        *host,
        [&] {
            shown = grab(help.handle(), width, root_);
            return editor.vision().detections().currentFrame() == 5 && leftEdge(shown, walking5, person) &&
                   !leftEdge(shown, walking2, person);
        },
        10000))
        << "the walking person's box moved on with frame 5: not within 10 s";

    // Another page has no video under the boxes: they go.
    main.showHelp("res://Welcome.htm", 6);
    EXPECT_FALSE(help.overlayWindow()->visible());
    EXPECT_TRUE(idleUntil(
        *host, [&] { return help.view().shownAddress() == "qvhelp:Welcome.htm"; }, 60000))
        << "the welcome page loaded: not within 60 s";
    EXPECT_TRUE(idleUntil(
        *host,
        [&] {
            shown = grab(help.handle(), width, root_);
            return !leftEdge(shown, walking5, person);
        },
        20000))
        << "the welcome page showed without the boxes: not within 20 s";
    EXPECT_EQ(X11::Connection::untrappedErrors(), errors) << "no X error";
}

}  // namespace
}  // namespace TQ::test::helpoverlay
