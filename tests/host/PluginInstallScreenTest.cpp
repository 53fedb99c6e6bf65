// "Install Quorvenda VST Plugin..." as a user meets it: the program runs with the test plug-in,
// which raises request 8 ("request:8"), under a home and a VST_PATH of the test's own; the
// message boxes and the folder chooser are answered with keys.
#include "tests/host/support/ProgramUnderTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace TQ::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInstalled = "Quorvenda VST plugin installed.";
constexpr const char* kFailed = "Quorvenda VST plugin install failed.";
constexpr const char* kChooser = "Either select your VST plugins folder, or make a new one";
constexpr const char* kCannotInstall = "Install Quorvenda VST plugin";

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
    // Answers the box named `name` with `key`, again while it stays (a key can come before the
    // box's own focus has settled).
    ::testing::AssertionResult answer(const std::string& name, const std::string& key = "Return") {
        auto focused = focusBox(name);
        if (!focused) return focused;
        return waitUntil(
            "the box \"" + name + "\" closed after " + key,
            [&] {
                const std::string id = windowStarting(name);
                if (id.empty()) return true;
                shellOutput("xdotool windowfocus --sync " + id + " key --clearmodifiers " + key + " >/dev/null 2>&1");
                return waitFor([&] { return windowStarting(name).empty(); }, 300ms);
            },
            10s);
    }
    // Picks `path` in the folder chooser as a person types it.
    ::testing::AssertionResult chooseFolder(const std::string& path) {
        auto focused = focusBox(kChooser);
        if (!focused) return focused;
        shellOutput("xdotool key --clearmodifiers ctrl+l; xdotool key ctrl+a; xdotool type --delay 20 " +
                    shellQuoted(path) + " >/dev/null 2>&1");
        // Return again while it stays: the first can go to the path's completion.
        return waitUntil(
            "the chooser took " + path,
            [&] {
                const std::string id = windowStarting(kChooser);
                if (id.empty()) return true;
                shellOutput("xdotool windowfocus --sync " + id + " key Return >/dev/null 2>&1");
                return waitFor([&] { return windowStarting(kChooser).empty(); }, 300ms);
            },
            15s);
    }
    // A folder this user cannot write to: root writes anywhere but into sysfs.
    std::string unwritableFolder() {
        if (geteuid() == 0) return "/sys/kernel";
        const std::string f = folder("locked");
        chmod(f.c_str(), 0555);
        return f;
    }
    // The plug-in's path in `folder`, as the installer prints its target.
    static std::string targetIn(const std::string& f) { return f + "/Quorvenda.so"; }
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
    ASSERT_TRUE(focusBox(kChooser));
    // The suggested folder is made for the user to pick.
    struct stat s {};
    EXPECT_EQ(stat((home_ + "/.vst").c_str(), &s), 0);
    ASSERT_TRUE(answer(kChooser, "Escape"));
    ASSERT_TRUE(answer(kFailed));
    EXPECT_FALSE(std::filesystem::exists(a + "/Quorvenda.so"));
    EXPECT_FALSE(std::filesystem::exists(b + "/Quorvenda.so"));
    quit(pid);
}

TEST_F(PluginInstallScreenTest, AnUnwritableFolderAsksAndNoLetsThePersonPickAWritableOne) {
    const std::string locked = unwritableFolder(), vst = folder("chosen");
    setenv("VST_PATH", locked.c_str(), 1);
    const pid_t pid = app_.start({"request:8"});
    ASSERT_NE(pid, 0);
    // The one folder cannot take the copy: the chooser follows.
    ASSERT_TRUE(chooseFolder(locked));
    ASSERT_TRUE(answer(kCannotInstall, "n"));
    ASSERT_TRUE(chooseFolder(vst));
    ASSERT_TRUE(answer(kInstalled));
    int status = -1;
    shellOutput("cmp '" + (app_.folder() / "Quorvenda.so").string() + "' '" + targetIn(vst) + "'", &status);
    EXPECT_EQ(status, 0);
    // The two tries in order (other lines, such as a missing help browser's, fall between).
    const std::string out = app_.lastOutput();
    std::istringstream lines(out);
    std::string line, tries;
    while (std::getline(lines, line))
        if (line.rfind("Install to: ", 0) == 0) tries += line + "\n";
    EXPECT_EQ(tries, "Install to: " + targetIn(locked) + "\nInstall to: " + targetIn(vst) + "\n") << out;
    quit(pid);
}

TEST_F(PluginInstallScreenTest, YesOpensThePluginsFolderWithTheUsersOpenerByItsArguments) {
    const std::string locked = unwritableFolder(), stubs = folder("stubs"),
                      opened = (app_.folder() / "opened").string();
    // The user's opener: writes each argument on a line of its own.
    {
        std::ofstream stub(stubs + "/xdg-open");
        stub << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << opened << ".part'\nmv '" << opened
             << ".part' '" << opened << "'\n";
    }
    chmod((stubs + "/xdg-open").c_str(), 0755);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (stubs + ":" + path).c_str(), 1);
    setenv("VST_PATH", locked.c_str(), 1);
    const pid_t pid = app_.start({"request:8"});
    setenv("PATH", path.c_str(), 1);
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(chooseFolder(locked));
    ASSERT_TRUE(answer(kCannotInstall, "y"));
    EXPECT_TRUE(waitUntil(
        "the opener ran", [&] { return std::filesystem::exists(opened); }, 15s));
    EXPECT_EQ(readFile(opened), app_.folder().string() + "\n");
    quit(pid);
}

}  // namespace
}  // namespace TQ::test
