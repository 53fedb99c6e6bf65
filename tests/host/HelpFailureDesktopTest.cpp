// The desktop program's help panel when its browser cannot run, as a person meets it: the
// browser killed, not installed beside the library, or its library broken. Each time the panel
// says why, and the program quits with status 0 and without an X error; a killed browser plays
// on under F5 and starts again at the next help request (F1).
#include "tests/host/support/DesktopSession.h"
#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace TQ::test::helpfailuredesktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HelpFailureDesktopTest : public desktop::DesktopTest {};

// The build's help browser beside the installation's library, as the installer puts it.
void installHelper(const Installation& app) {
    fs::copy_file(fs::path(QV_TEST_BUILD_DIR) / "bin" / "quorvenda-help", app.folder() / "quorvenda-help");
}

// Whether the help panel in the program's window `id` reads `text` (OCR, enlarged).
bool panelReads(const Installation& app, const std::string& id, const std::string& text) {
    const ListedWindow panel = listed("Help", "-id " + id);
    if (!panel.found) return false;
    const std::string png = (app.folder() / "help.png").string();
    shellOutput("import -window " + std::to_string(panel.id) + " -resize 200% '" + png + "' 2>/dev/null");
    return shellOutput("tesseract '" + png + "' - 2>/dev/null").find(text) != std::string::npos;
}

// No X error reached the program's output (ours are logged as "X error", Xlib's own as "X Error").
bool noXError(const std::string& output) {
    return output.find("X error") == std::string::npos && output.find("X Error") == std::string::npos;
}

TEST_F(HelpFailureDesktopTest, AKilledBrowserIsNamedPlayGoesOnAndTheNextHelpRequestStartsItAgain) {
    Installation app(QV_PLUGIN_LIBRARY);
    installHelper(app);
    const pid_t pid = app.start({});
    std::string id;
    ASSERT_TRUE(desktop::readyToType(app, pid, id));
    std::vector<pid_t> browsers;
    ASSERT_TRUE(waitUntil(
        "the welcome page was served to a running help browser",
        [&] {
            browsers = descendantsNamed(pid, "quorvenda-help");
            return !browsers.empty() && app.lastOutput().find("Request: qvhelp:Welcome.htm") != std::string::npos;
        },
        30s))
        << app.lastOutput();
    for (pid_t browser : browsers) kill(browser, SIGKILL);
    EXPECT_TRUE(waitUntil(
        "the panel reads why the help is gone", [&] { return panelReads(app, id, "signal 9"); }, 20s))
        << app.lastOutput();

    // F5 plays: the row readout right of Play and Stop leaves "Row 000".
    xdotool("windowactivate --sync " + id);
    const std::string png = (app.folder() / "readout.png").string();
    const auto readout = [&] {
        shellOutput("import -window " + id + " -crop 110x28+130+2 -resize 400% -negate '" + png + "' 2>/dev/null");
        return shellOutput("tesseract '" + png + "' - --psm 7 2>/dev/null");
    };
    std::string read;
    xdotool("key --clearmodifiers F5");
    EXPECT_TRUE(waitUntil(
        "the row readout advanced",
        [&] {
            read = readout();
            return read.find("Row") != std::string::npos && read.find("Row 000") == std::string::npos;
        },
        10s))
        << read;
    xdotool("key --clearmodifiers F8");

    // The next help request (F1 on the cursor's field) starts a new browser, which serves its page.
    const std::size_t served = app.lastOutput().size();
    xdotool("key --clearmodifiers F1");
    EXPECT_TRUE(waitUntil(
        "a new help browser served the field's page",
        [&] {
            const std::vector<pid_t> now = descendantsNamed(pid, "quorvenda-help");
            return !now.empty() && now != browsers && app.lastOutput().find("Request: ", served) != std::string::npos;
        },
        30s))
        << app.lastOutput();
    EXPECT_EQ(app.interrupt(pid), 0) << app.lastOutput();
    EXPECT_TRUE(noXError(app.lastOutput())) << app.lastOutput();
}

// Starts the program (with the helper beside the library when `installed`, and a broken browser
// library on the loader's path when `brokenLibrary`) and waits for the panel to read `reason`;
// the program then quits with status 0 and no X error.
void namesWhyThereIsNoHelp(bool installed, bool brokenLibrary, const std::string& reason) {
    Installation app(QV_PLUGIN_LIBRARY);
    if (installed) installHelper(app);
    std::vector<std::string> environment;
    if (brokenLibrary) {
        // A file of the browser library's name that is no library: the helper's loader gives up.
        fs::create_directories(app.folder() / "broken");
        std::ofstream(app.folder() / "broken" / "libwebkit2gtk-4.1.so.0") << "not a library";
        environment.push_back("LD_LIBRARY_PATH=" + (app.folder() / "broken").string());
    }
    const pid_t pid = app.start({}, environment);
    std::string id;
    ASSERT_TRUE(desktop::readyToType(app, pid, id));
    EXPECT_TRUE(waitUntil(
        "the panel reads why there is no help", [&] { return panelReads(app, id, reason); }, 20s))
        << app.lastOutput();
    EXPECT_EQ(app.interrupt(pid), 0) << app.lastOutput();
    EXPECT_TRUE(noXError(app.lastOutput())) << app.lastOutput();
}

TEST_F(HelpFailureDesktopTest, NoBrowserInstalledIsNamedInThePanel) {
    // The reason names the helper's path, so the panel may wrap the words apart.
    namesWhyThereIsNoHelp(false, false, "installed");
}

TEST_F(HelpFailureDesktopTest, ABrokenBrowserLibraryIsNamedInThePanel) { namesWhyThereIsNoHelp(true, true, "broken"); }

}  // namespace
}  // namespace TQ::test::helpfailuredesktop
