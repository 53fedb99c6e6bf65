// "Install Quorvenda VST Plugin..." as a user meets it: the program runs with the test plug-in,
// which raises request 8 ("request:8"), under a home and a VST_PATH of the test's own; the
// message boxes and the folder chooser are answered with keys.
#include "tests/host/support/ProgramUnderTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace TQ::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInstalled = "Quorvenda VST plugin installed.";
constexpr const char* kFailed = "Quorvenda VST plugin install failed.";

class PluginInstallScreenTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr) << "support/PrivateJack.cpp sets it";
        home_ = (app_.folder() / "home").string();
        std::filesystem::create_directories(home_);
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (!oldHome_.empty()) setenv("HOME", oldHome_.c_str(), 1);
        unsetenv("VST_PATH");
        XTest::TearDown();
    }
    std::string folder(const std::string& name) {
        const std::string f = (app_.folder() / name).string();
        std::filesystem::create_directories(f);
        return f;
    }
    // The first window whose name begins with `prefix` (JUCE names its boxes in UTF-8, which
    // only xdotool's search reads; the chooser's name holds a line end), or "".
    static std::string windowStarting(const std::string& prefix) {
        std::string out = shellOutput("xdotool search --name '^" + prefix + "' 2>/dev/null");
        if (const auto end = out.find('\n'); end != std::string::npos) out.resize(end);
        return out;
    }
    // Waits for the window and gives it the focus, as a user's click does.
    ::testing::AssertionResult focusBox(const std::string& name) {
        std::string id;
        if (!waitFor([&] { return !(id = windowStarting(name)).empty(); }, 30s))
            return ::testing::AssertionFailure() << "no window named \"" << name << "\" showed within 30 s\n"
                                                 << app_.lastOutput();
        const unsigned long window = std::stoul(id);
        auto asked = std::chrono::steady_clock::time_point();
        return waitUntil(
            "the window \"" + name + "\" took the focus",
            [&] {
                if (hasFocus(window)) return true;
                if (std::chrono::steady_clock::now() - asked > 1s) {
                    activateWindow(window);
                    asked = std::chrono::steady_clock::now();
                }
                return false;
            },
            10s);
    }
    // Answers the box named `name` with Return (its only or default button).
    ::testing::AssertionResult answer(const std::string& name) {
        auto focused = focusBox(name);
        if (!focused) return focused;
        shellOutput("xdotool key --clearmodifiers Return");
        return waitUntil(
            "the box \"" + name + "\" closed", [&] { return windowStarting(name).empty(); }, 10s);
    }
    void quit(pid_t pid) {
        const int code = app_.interrupt(pid);
        EXPECT_EQ(code, 0) << app_.lastOutput();
    }

    Installation app_;
    std::string home_, oldHome_;
};

TEST_F(PluginInstallScreenTest, OneWritableFolderInstallsWithoutAChooser) {
    const std::string vst = folder("vst");
    setenv("VST_PATH", vst.c_str(), 1);
    const pid_t pid = app_.start({"request:8"});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(answer(kInstalled));
    int status = -1;
    shellOutput("cmp '" + (app_.folder() / "Quorvenda.so").string() + "' '" + vst + "/Quorvenda.so'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(app_.lastOutput().find("VST Plugin Path: " + vst + "\n"), std::string::npos) << app_.lastOutput();
    quit(pid);
}

TEST_F(PluginInstallScreenTest, TwoFoldersShowTheChooserAndCancellingItShowsTheFailure) {
    const std::string a = folder("a"), b = folder("b");
    setenv("VST_PATH", (a + ":" + b).c_str(), 1);
    const pid_t pid = app_.start({"request:8"});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(focusBox("Either select your VST plugins folder, or make a new one"));
    // The suggested folder is made for the user to pick.
    struct stat s {};
    EXPECT_EQ(stat((home_ + "/.vst").c_str(), &s), 0);
    shellOutput("xdotool key --clearmodifiers Escape");
    ASSERT_TRUE(answer(kFailed));
    EXPECT_FALSE(std::filesystem::exists(a + "/Quorvenda.so"));
    EXPECT_FALSE(std::filesystem::exists(b + "/Quorvenda.so"));
    quit(pid);
}

}  // namespace
}  // namespace TQ::test
