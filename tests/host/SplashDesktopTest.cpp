// The desktop program's splash as a person sees it: over the editor from the start, a key once
// the library has loaded ends it, the editor's window then holds still (the splash no longer
// draws), and the first start's association question follows.
#include "tests/host/support/DesktopSession.h"
#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace TQ::test::splashdesktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SplashDesktopTest : public desktop::DesktopTest {};

// The window's picture as the server has it.
void capture(const std::string& id, const fs::path& png) {
    shellOutput("import -window " + id + " '" + png.string() + "' 2>/dev/null");
}

// How many pixels differ between two pictures ("" when they cannot be compared).
std::string differing(const fs::path& a, const fs::path& b) {
    std::string n = shellOutput("compare -metric AE '" + a.string() + "' '" + b.string() + "' null: 2>&1");
    while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.pop_back();
    return n;
}

TEST_F(SplashDesktopTest, AKeyAfterLoadingEndsTheSplashTheWindowHoldsStillAndTheQuestionFollows) {
    Installation app(QV_PLUGIN_LIBRARY);
    const pid_t pid = app.start({});
    ASSERT_NE(pid, 0);
    std::string id;
    ASSERT_TRUE(waitUntil(
        "the program's main window showed",
        [&] {
            const std::string ids = shellOutput("xdotool search --onlyvisible --all --pid " + std::to_string(pid) +
                                                " --name '^Quorvenda [0-9]' 2>/dev/null");
            id = ids.substr(0, ids.find('\n'));
            return !id.empty();
        },
        30s))
        << app.lastOutput();

    // Under the splash: the editor's window black at its left edge below the toolbar's row.
    const fs::path splash = app.folder() / "splash.png", after = app.folder() / "after.png",
                   later = app.folder() / "later.png";
    ASSERT_TRUE(waitUntil(
        "the splash covered the editor", [&] { return windowPixel(std::stoul(id), 2, 300) == "000000"; }, 30s));
    capture(id, splash);
    ASSERT_TRUE(waitUntil(
        "the library said its instruments were loaded",
        [&] { return app.lastOutput().find("Instrument library loaded.") != std::string::npos; }, 30s))
        << app.lastOutput();

    // A key; the question follows the fade-out.
    EXPECT_TRUE(dismissSplash(id, true)) << "the first start's association question did not follow the splash";
    desktop::answerAssociationNo();

    // The window then holds still: a picture equals the one taken 2 s later (waited for while
    // the status line may still change), and differs from the splash's.
    std::string changed;
    EXPECT_TRUE(waitUntil(
        "two pictures of the window 2 s apart were equal",
        [&] {
            capture(id, after);
            std::this_thread::sleep_for(2s);
            capture(id, later);
            return (changed = differing(after, later)) == "0";
        },
        30s))
        << changed << " pixels changed";
    const std::string fromSplash = differing(splash, after);
    EXPECT_NE(fromSplash, "0");
    EXPECT_NE(fromSplash, "");
    EXPECT_EQ(app.interrupt(pid), 0) << app.lastOutput();
}

}  // namespace
}  // namespace TQ::test::splashdesktop
