// The help in the desktop program, its browser installed beside the library: the welcome page
// shows beside the editor at start, and F1 with the cursor on an A effect shows that effect's
// page; the requests are printed and the pages' titles read off the window.
#include "tests/host/support/DesktopSession.h"
#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace TQ::test::helpdesktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HelpDesktopTest : public desktop::DesktopTest {};

// The environment the program's browser needs here: its sandbox stays on unless this machine
// cannot make the sandbox's namespaces, which the test then says.
std::vector<std::string> browserEnvironment() {
    int status = -1;
    const std::string why = shellOutput("bwrap --unshare-all --ro-bind / / true 2>&1", &status);
    if (status == 0) return {};
    std::fprintf(stderr, "NOTE: bwrap cannot make namespaces here (%s): the help browser's sandbox is off\n",
                 why.c_str());
    return {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"};
}

TEST_F(HelpDesktopTest, TheWelcomeShowsAtStartAndF1OnAnAEffectShowsItsPage) {
    const fs::path qvtool = fs::path(QV_TEST_BUILD_DIR) / "bin" / "qvtool";
    const fs::path helper = fs::path(QV_TEST_BUILD_DIR) / "bin" / "quorvenda-help";
    ASSERT_TRUE(fs::exists(qvtool)) << "build qvtool first: it writes the song";
    ASSERT_TRUE(fs::exists(helper)) << "build quorvenda-help first";
    Installation app(QV_PLUGIN_LIBRARY);
    fs::copy_file(helper, app.folder() / "quorvenda-help");
    // A song whose first cell holds an A effect.
    const std::string xml = (app.folder() / "song.xml").string(), song = (app.folder() / "song.zq").string();
    std::ofstream(xml) << "<module version=\"1.000000\" tempo=\"120.000000\" speed=\"6\">\n"
                          " <pattern index=\"0\" length=\"16\">\n  <track index=\"0\">\n"
                          "   <row index=\"0\" effect=\"A06\">\n   </row>\n  </track>\n </pattern>\n</module>\n";
    int status = -1;
    shellOutput("'" + qvtool.string() + "' convert '" + xml + "' '" + song + "' 2>&1", &status);
    ASSERT_EQ(status, 0);

    const pid_t pid = app.start({"song.zq"}, browserEnvironment());
    std::string id;
    ASSERT_TRUE(desktop::readyToType(app, pid, id));
    xdotool("windowactivate --sync " + id);
    // The help panel is the right part of the main window; its default width at this screen's scale.
    const auto helpReads = [&](const std::string& text, std::string& read) {
        const std::string geometry = shellOutput("xdotool getwindowgeometry " + id + " 2>/dev/null");
        const std::size_t at = geometry.find("Geometry: ");
        if (at == std::string::npos) return false;
        const int width = std::stoi(geometry.substr(at + 10));
        const int height = std::stoi(geometry.substr(geometry.find('x', at) + 1));
        const std::string png = (app.folder() / "help.png").string();
        shellOutput("import -window " + id + " -crop 340x" + std::to_string(height) + "+" +
                    std::to_string(std::max(0, width - 340)) + "+0 -resize 200% '" + png + "' 2>/dev/null");
        read = shellOutput("tesseract '" + png + "' - 2>/dev/null");
        return read.find(text) != std::string::npos;
    };
    std::string read;
    EXPECT_TRUE(waitUntil(
        "the welcome page was asked for",
        [&] { return app.lastOutput().find("Request: qvhelp:Welcome.htm") != std::string::npos; }, 60s))
        << app.lastOutput();
    EXPECT_TRUE(waitUntil(
        "\"Welcome to Quorvenda\" was read off the help panel", [&] { return helpReads("Welcome to Quorvenda", read); },
        30s))
        << read;

    // The cursor starts on row 0's note: six fields to the right is the effect.
    xdotool("key --clearmodifiers Escape Right Right Right Right Right Right F1");
    EXPECT_TRUE(waitUntil(
        "F1 asked for the A effect's page",
        [&] { return app.lastOutput().find("Request: qvhelp:FX_Axx.htm") != std::string::npos; }, 30s))
        << app.lastOutput();
    EXPECT_TRUE(waitUntil(
        "\"Pattern Resolution\" was read off the help panel", [&] { return helpReads("Pattern Resolution", read); },
        30s))
        << read;
    EXPECT_EQ(app.interrupt(pid), 0) << app.lastOutput();
    EXPECT_EQ(app.lastOutput().find("X Error"), std::string::npos) << app.lastOutput();
}

}  // namespace
}  // namespace TQ::test::helpdesktop
