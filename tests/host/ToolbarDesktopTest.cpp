// A person works the desktop program's toolbar: a click on channel 2's header mutes it (Ctrl+S
// saves it, the song tool reads it back), a click on Play makes the program's outputs sound (as
// jack_rec records them from the tests' JACK server) and moves the row readout.
#include "tests/engine/sound/SineModules.h"
#include "tests/host/support/DesktopSession.h"
#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

namespace TQ::test::toolbardesktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ToolbarDesktopTest : public desktop::DesktopTest {};

// The program's two outputs recorded by jack_rec for `seconds`, as sox measures the RMS level in
// dBFS (-200 for silence or no recording).
double recordedLevel(const fs::path& file, double seconds) {
    fs::remove(file);
    shellOutput("jack_rec -f '" + file.string() + "' -d " + std::to_string(seconds) +
                " Quorvenda:out_1 Quorvenda:out_2 >/dev/null 2>&1");
    const std::string stats = shellOutput("sox '" + file.string() + "' -n stats 2>&1");
    const std::size_t at = stats.find("RMS lev dB");
    if (at == std::string::npos) return -200.0;
    std::istringstream words(stats.substr(at + 10));
    double level = -200.0;
    return words >> level ? level : -200.0;
}

TEST_F(ToolbarDesktopTest, AClickOnAChannelHeaderMutesItAndCtrlSSavesTheMute) {
    const fs::path qvtool = fs::path(QV_TEST_BUILD_DIR) / "bin" / "qvtool";
    ASSERT_TRUE(fs::exists(qvtool)) << "build qvtool first: it writes the song";
    Installation app(QV_PLUGIN_LIBRARY);
    const std::string song = (app.folder() / "song.zq").string();
    int status = -1;
    shellOutput("'" + qvtool.string() + "' convert '" + QV_TEST_DATA_DIR + "/tools/clip-note.xml' '" + song + "' 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    const auto dump = [&] { return shellOutput("'" + qvtool.string() + "' dump '" + song + "' 2>&1"); };
    const std::regex muted(R"(<channel index="2"[^>]* mute="1")");
    ASSERT_FALSE(std::regex_search(dump(), muted));

    const pid_t pid = app.start({"song.zq"});
    std::string id;
    ASSERT_TRUE(desktop::readyToType(app, pid, id));
    xdotool("windowactivate --sync " + id);
    // The first key ends the splash if it still shows; Escape enters nothing either way.
    xdotool("key --clearmodifiers Escape");
    // Channel headers (default style) lie just above the cells, which start at y 52; channels are
    // 14 characters of 12 pixels from x 42: channel 2's header at x 450, y 44. A click the
    // starting editor did not take yet is tried again (a taken one toggled the mute and was saved).
    std::string saved;
    bool mutedSaved = false;
    for (int attempt = 0; attempt < 5 && !mutedSaved; ++attempt) {
        xdotool("mousemove --window " + id + " 450 44 click 1");
        xdotool("key --clearmodifiers ctrl+s");
        mutedSaved = waitUntil(
            "the saved song holds channel 2's mute",
            [&] {
                saved = dump();
                return std::regex_search(saved, muted);
            },
            3s);
    }
    EXPECT_TRUE(mutedSaved) << saved << app.lastOutput();
    // The notes are as they were.
    EXPECT_NE(saved.find("<track index=\"3\">\n   <row index=\"5\" pitch=\"60\">"), std::string::npos) << saved;
    EXPECT_EQ(app.interrupt(pid), 0) << app.lastOutput();
}

// A click on the toolbar's Play starts the song: the outputs sound and the row readout leaves
// "Row 000" (read off the window with tesseract).
TEST_F(ToolbarDesktopTest, AClickOnPlaySoundsAndAdvancesTheRowReadout) {
    const fs::path qvtool = fs::path(QV_TEST_BUILD_DIR) / "bin" / "qvtool";
    ASSERT_TRUE(fs::exists(qvtool)) << "build qvtool first: it writes the song";
    Installation app(QV_PLUGIN_LIBRARY);
    // A looped sine module: its notes sound from row 0.
    test::Bytes{test::sineOctavesIt(4)}.write(app.folder() / "sine.it");
    const std::string song = (app.folder() / "song.zq").string();
    int status = -1;
    shellOutput("'" + qvtool.string() + "' convert '" + (app.folder() / "sine.it").string() + "' '" + song + "' 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    const pid_t pid = app.start({"song.zq"});
    std::string id;
    ASSERT_TRUE(desktop::readyToType(app, pid, id));
    xdotool("windowactivate --sync " + id);
    xdotool("key --clearmodifiers Escape");
    // The readout right of Play and Stop (default style): x 130 to 240 of the toolbar's row.
    const std::string png = (app.folder() / "readout.png").string();
    const auto readout = [&] {
        shellOutput("import -window " + id + " -crop 110x28+130+2 -resize 400% -negate '" + png + "' 2>/dev/null");
        return shellOutput("tesseract '" + png + "' - --psm 7 2>/dev/null");
    };
    std::string read;
    ASSERT_TRUE(waitUntil(
        "the readout shows \"Row 000\"", [&] { return (read = readout()).find("Row 000") != std::string::npos; }, 10s))
        << read;
    ASSERT_TRUE(waitUntil(
        "the program's outputs are on the JACK server",
        [] { return shellOutput("jack_lsp 2>/dev/null").find("Quorvenda:out_2") != std::string::npos; }, 30s))
        << app.lastOutput();
    EXPECT_LT(recordedLevel(app.folder() / "before.wav", 0.5), -60.0) << "silent until Play";
    bool advanced = false;
    for (int attempt = 0; attempt < 3 && !advanced; ++attempt) {
        xdotool("mousemove --window " + id + " 88 16 click 1");
        advanced = waitUntil(
            "the row readout advanced",
            [&] {
                read = readout();
                return read.find("Row") != std::string::npos && read.find("Row 000") == std::string::npos;
            },
            4s);
    }
    EXPECT_TRUE(advanced) << read << app.lastOutput();
    double level = -200.0;
    EXPECT_TRUE(waitUntil(
        "the recording of the outputs is loud",
        [&] { return (level = recordedLevel(app.folder() / "play.wav", 0.5)) > -40.0; }, 10s))
        << level << " dBFS";
    EXPECT_EQ(app.interrupt(pid), 0) << app.lastOutput();
}

}  // namespace
}  // namespace TQ::test::toolbardesktop
