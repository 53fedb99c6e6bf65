// The desktop program while the library waits for the user (its first start's question, the
// file dialog): the program's own loop goes on, so its window follows a resize and Ctrl+C
// ends it within two seconds with status 0, closing what the library showed. The program and the
// library copied into a folder of their own with a fresh settings folder, under the private X
// server with openbox and the tests' JACK server (dummy backend).
#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"
#include "platform/ThemeColours.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace TQ::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first visible window whose name matches the pattern ("" when none). The server is this test
// program's own: the library's windows carry no process id to search by.
std::string visibleWindowOf(const std::string& pattern) {
    const std::string ids = shellOutput("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
    return ids.substr(0, ids.find('\n'));
}

// A pixel of a picture file, as "rrggbb".
std::string pixelOf(const fs::path& png, int x, int y) {
    std::string hex = shellOutput("convert '" + png.string() + "' -format '%[hex:p{" + std::to_string(x) + "," +
                                  std::to_string(y) + "}]' info:");
    if (hex.size() > 6) hex.resize(6);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// Whether the window has taken the size, by the server's account.
bool sized(const std::string& window, int width, int height) {
    const std::string info = shellOutput("xwininfo -id " + window + " 2>/dev/null");
    return info.find("Width: " + std::to_string(width) + "\n") != std::string::npos &&
           info.find("Height: " + std::to_string(height) + "\n") != std::string::npos;
}

// Sizes the program's window as a window manager does and waits until the program has taken the
// size and the editor's frame inside it has followed: the program's loop handed the change on and
// the editor's idle ran, while the library waits for the user.
::testing::AssertionResult followsResize(const std::string& main, int width, int height) {
    shellOutput("xdotool windowsize " + main + " " + std::to_string(width) + " " + std::to_string(height));
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (!waitFor([&] { return sized(main, width, height); }, 5s))
        return ::testing::AssertionFailure() << "the program's window did not take the size " << size << " within 5 s";
    ListedWindow client;
    if (!waitFor([&] { return (client = listed("Client", "-id " + main)).width == width && client.height == height; },
                 5s))
        return ::testing::AssertionFailure() << "the editor's frame did not follow to " << size
                                             << " within 5 s: " << client.width << " x " << client.height;
    return ::testing::AssertionSuccess();
}

// Whether a picture of the window holds more than one colour: after a resize it was drawn again,
// not left black.
::testing::AssertionResult repainted(const std::string& window, const fs::path& png) {
    std::string colours;
    const bool drawn = waitFor(
        [&] {
            shellOutput("import -window " + window + " '" + png.string() + "' 2>/dev/null");
            colours = shellOutput("convert '" + png.string() + "' -format %k info: 2>/dev/null");
            return std::atoi(colours.c_str()) > 1;
        },
        5s);
    if (drawn) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window's picture held one colour 5 s after the resize (" << colours
                                         << " colours)";
}

class ModalWaitScreenTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr) << "support/PrivateJack.cpp sets it";
    }

    // The program started with the library on a fresh settings folder, its main window shown and
    // the first start's question up; `main` and `question` get their windows.
    ::testing::AssertionResult startWithTheQuestionUp(Installation& app, pid_t& pid, std::string& main,
                                                      std::string& question) {
        pid = app.start({});
        if (!pid) return ::testing::AssertionFailure() << "the program did not start";
        if (!waitFor([&] { return !(main = visibleWindowOf("^Quorvenda [0-9]")).empty(); }, 30s))
            return ::testing::AssertionFailure() << "the program's main window did not show within 30 s\n"
                                                 << app.lastOutput();
        // The question follows the splash, which a key ends once the library has loaded.
        if (!waitFor([&] { return app.lastOutput().find("Instrument library loaded.") != std::string::npos; }, 30s))
            return ::testing::AssertionFailure() << "the library did not load within 30 s\n" << app.lastOutput();
        dismissSplash(main, true);
        if (!waitFor([&] { return !(question = visibleWindowOf("^File Association$")).empty(); }, 30s))
            return ::testing::AssertionFailure() << "the first start's question did not show within 30 s\n"
                                                 << app.lastOutput();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ModalWaitScreenTest, TheFirstStartsQuestionIsInSightWhileTheProgramFollowsAResizeAndQuitsOnInterrupt) {
    Installation app(QV_PLUGIN_LIBRARY);
    pid_t pid = 0;
    std::string main, question;
    ASSERT_TRUE(startWithTheQuestionUp(app, pid, main, question));

    // In sight: the screen's picture shows the box's own background at its corner, over the
    // program's window and inside the screen.
    const ListedWindow box = listed("File Association");
    ASSERT_TRUE(box.found);
    EXPECT_TRUE(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1920 && box.y + box.height <= 1200)
        << box.width << "x" << box.height << " at " << box.x << "," << box.y;
    const fs::path screen = app.folder() / "screen.png";
    const std::string background = rgbHex(themeColours[8]);
    EXPECT_TRUE(waitUntil(
        "the screen's picture showed the question's background at its corner",
        [&] {
            shellOutput("import -window root '" + screen.string() + "'");
            return pixelOf(screen, box.x + 3, box.y + 3) == background;
        },
        5s))
        << pixelOf(screen, box.x + 3, box.y + 3);

    // The program's loop runs: its window takes a new size and the editor's frame in it follows.
    EXPECT_TRUE(followsResize(main, 1200, 900));
    EXPECT_TRUE(repainted(main, app.folder() / "resized.png"));

    // Ctrl+C ends it at once, well, with the question still up.
    ASSERT_FALSE(visibleWindowOf("^File Association$").empty());
    kill(pid, SIGINT);
    EXPECT_EQ(app.wait(pid, 2s), 0) << app.lastOutput();
    EXPECT_TRUE(readFile(app.settingsFile()).find("<FILTERGRAPH") != std::string::npos);
}

TEST_F(ModalWaitScreenTest, WithTheFileDialogUpTheProgramFollowsAResizeAndAnInterruptEndsItAndTheDialog) {
    Installation app(QV_PLUGIN_LIBRARY);
    pid_t pid = 0;
    std::string main, question;
    ASSERT_TRUE(startWithTheQuestionUp(app, pid, main, question));
    // "No" (its right button), then Ctrl+O in the editor's window asks for a song to open.
    const ListedWindow box = listed("File Association");
    shellOutput("xdotool mousemove --window " + question + " " + std::to_string(box.width * 2 / 3) + " " +
                std::to_string(box.height * 2 / 3) + " click 1");
    ASSERT_TRUE(waitUntil(
        "the question was answered", [&] { return visibleWindowOf("^File Association$").empty(); }, 5s));
    const ListedWindow client = listed("Client", "-id " + main);
    ASSERT_TRUE(client.found) << shellOutput("xwininfo -tree -id " + main);
    std::string dialog;
    for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
        shellOutput("xdotool windowfocus --sync " + std::to_string(client.id) + " key --clearmodifiers ctrl+o");
        waitFor([&] { return !(dialog = visibleWindowOf("^Open Project...$")).empty(); }, 5s);
    }
    ASSERT_FALSE(dialog.empty()) << "the file dialog did not show within 15 s";

    EXPECT_TRUE(followsResize(main, 1100, 850));
    EXPECT_TRUE(repainted(main, app.folder() / "resized.png"));

    kill(pid, SIGINT);
    EXPECT_EQ(app.wait(pid, 2s), 0) << app.lastOutput();
    EXPECT_TRUE(waitUntil(
        "the file dialog went with the program", [&] { return visibleWindowOf("^Open Project...$").empty(); }, 5s));
}

TEST_F(ModalWaitScreenTest, WithTheCellMenuOpenTheProgramFollowsAResizeAndAnInterruptEndsIt) {
    Installation app(QV_PLUGIN_LIBRARY);
    pid_t pid = 0;
    std::string main, question;
    ASSERT_TRUE(startWithTheQuestionUp(app, pid, main, question));
    const ListedWindow box = listed("File Association");
    shellOutput("xdotool mousemove --window " + question + " " + std::to_string(box.width * 2 / 3) + " " +
                std::to_string(box.height * 2 / 3) + " click 1");
    ASSERT_TRUE(waitUntil(
        "the question was answered", [&] { return visibleWindowOf("^File Association$").empty(); }, 5s));
    // A right click on a cell of the pattern opens the cell menu; clicked again while none shows:
    // a click before the grid is drawn finds no cell.
    const ListedWindow client = listed("Client", "-id " + main);
    ASSERT_TRUE(client.found) << shellOutput("xwininfo -tree -id " + main);
    std::string menu;
    for (int attempt = 0; attempt < 3 && menu.empty(); ++attempt) {
        shellOutput("xdotool mousemove --window " + std::to_string(client.id) + " 300 250 click 3");
        waitFor([&] { return !(menu = visibleWindowOf("^Menu$")).empty(); }, 5s);
    }
    ASSERT_FALSE(menu.empty()) << "the cell menu did not show within 15 s";

    EXPECT_TRUE(followsResize(main, 1150, 880));
    EXPECT_TRUE(repainted(main, app.folder() / "resized.png"));

    kill(pid, SIGINT);
    EXPECT_EQ(app.wait(pid, 2s), 0) << app.lastOutput();
    EXPECT_TRUE(waitUntil(
        "the menu went with the program", [&] { return visibleWindowOf("^Menu$").empty(); }, 5s));
}

}  // namespace
}  // namespace TQ::test
