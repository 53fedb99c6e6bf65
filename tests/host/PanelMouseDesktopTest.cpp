// A person moves a block of a song with the mouse in the desktop program: the program and the
// library installed side by side, started with a song of notes on rows 0-3 of channels 0 and 1,
// the block selected and dragged two rows down through the X server, Ctrl+S; then Ctrl+Z and
// Ctrl+S. The song tool reads each saved file back.
#include "tests/host/support/DesktopSession.h"
#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace TQ::test::panelmousedesktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PanelMouseDesktopTest : public desktop::DesktopTest {};

// The pattern part of a dump: what the mouse edits change.
std::string patterns(const std::string& dump) {
    const auto from = dump.find(" <pattern ");
    return from == std::string::npos ? std::string() : dump.substr(from);
}

TEST_F(PanelMouseDesktopTest, ABlockDraggedTwoRowsDownIsSavedByCtrlSAndCtrlZPutsItBack) {
    const fs::path qvtool = fs::path(QV_TEST_BUILD_DIR) / "bin" / "qvtool";
    ASSERT_TRUE(fs::exists(qvtool)) << "build qvtool first: it writes the song";
    Installation app(QV_PLUGIN_LIBRARY);
    const std::string song = (app.folder() / "song.zq").string();
    int status = -1;
    shellOutput(
        "'" + qvtool.string() + "' convert '" + QV_TEST_DATA_DIR + "/tools/mouse-block.xml' '" + song + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    const auto dump = [&] { return shellOutput("'" + qvtool.string() + "' dump '" + song + "' 2>&1"); };
    const std::string before = patterns(dump());
    ASSERT_NE(before.find("<track index=\"0\">\n   <row index=\"0\" pitch=\"60\""), std::string::npos) << before;

    const pid_t pid = app.start({"song.zq"});
    std::string id;
    ASSERT_TRUE(desktop::readyToType(app, pid, id));
    xdotool("windowactivate --sync " + id);
    // The first key ends the splash if it still shows; Escape enters nothing either way.
    xdotool("key --clearmodifiers Escape");

    // The panel's cells in the main window (default style): below the 52-pixel channel headers,
    // 16-pixel rows; channel 0's pitch field at x 60, channel 1's last field at x 370.
    const auto at = [&](int x, int row) {
        return "mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(52 + 16 * row + 8) + " ";
    };
    // Clicks reach the cells once the splash has gone and the association question's command has
    // ended: a click on row 5 until the cursor (white) shows there.
    // The cursor is a white cell at the left of channel 0's pitch: white on row 5 alone (the
    // splash, while it shows, is white elsewhere too).
    const std::string picture = (app.folder() / "window.png").string();
    const auto cursorOnRow5 = [&] {
        std::string format;
        for (int row = 0; row < 8; ++row) format += "%[hex:p{54," + std::to_string(52 + 16 * row + 3) + "}] ";
        const std::string pixels = shellOutput("import -window " + id + " '" + picture + "' && convert '" + picture +
                                               "' -format '" + format + "' info: 2>/dev/null");
        std::size_t white = 0;
        for (std::size_t i = pixels.find("FFFFFF"); i != std::string::npos; i = pixels.find("FFFFFF", i + 1)) ++white;
        return white == 1 && pixels.find("FFFFFF") == 5 * 7;  // "RRGGBB " per row
    };
    bool clicked = false;
    for (int attempt = 0; attempt < 5 && !clicked; ++attempt) {
        xdotool(at(60, 5) + "click 1");
        clicked = waitFor(cursorOnRow5, 2s);
    }
    ASSERT_TRUE(clicked) << "a click on row 5 did not put the cursor there within five tries of 2 s";
    // Rows 0-3 of channels 0 and 1 selected by a drag over them: shown in the selection's blue on
    // channel 1's row 2, not on row 5.
    xdotool(at(60, 0) + "mousedown 1 " + at(64, 1) + at(370, 3) + "mouseup 1");
    const unsigned long window = std::stoul(id);
    ASSERT_TRUE(waitUntil(
        "the drag's selection showed",
        [&] {
            return windowPixel(window, 300, 52 + 16 * 2 + 3) == "305270" &&
                   windowPixel(window, 150, 52 + 16 * 5 + 3) != "305270";
        },
        10s));
    // Grabbed at its top-left cell and dropped on row 2.
    xdotool(at(60, 0) + "mousedown 1 " + at(60, 1) + at(60, 2) + "mouseup 1");
    xdotool("key --clearmodifiers ctrl+s");
    const std::string moved[] = {"<track index=\"0\">\n   <row index=\"2\" pitch=\"60\" volume=\"40\">",
                                 "<row index=\"5\" pitch=\"65\" effect=\"300\">", "<row index=\"8\" pitch=\"67\">",
                                 "<track index=\"1\">\n   <row index=\"2\" pitch=\"48\">",
                                 "<row index=\"3\" pitch=\"50\" volume=\"30\">"};
    std::string saved;
    EXPECT_TRUE(waitUntil(
        "the saved song holds the block on rows 2-5 and nothing on row 0",
        [&] {
            saved = patterns(dump());
            for (const std::string& cell : moved)
                if (saved.find(cell) == std::string::npos) return false;
            return saved.find("<row index=\"0\" ") == std::string::npos;
        },
        10s))
        << saved << app.lastOutput();

    xdotool("key --clearmodifiers ctrl+z");
    xdotool("key --clearmodifiers ctrl+s");
    EXPECT_TRUE(waitUntil(
        "the saved song holds the block on rows 0-3 again", [&] { return (saved = patterns(dump())) == before; }, 10s))
        << saved << app.lastOutput();
    EXPECT_EQ(app.interrupt(pid), 0) << app.lastOutput();
}

}  // namespace
}  // namespace TQ::test::panelmousedesktop
