// The library's "Audio..." command reaching the program: the test plug-in, given "request:3" as
// its argument text, raises request 3; the program's upkeep opens the "Audio Settings" dialog,
// and closing it stores the device state in the settings file. The program runs from a folder of
// its own with the test plug-in as "Quorvenda.so", under the private X server with openbox and the
// tests' JACK server.
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace TQ::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// The id of the first window whose whole name is `name`, or "".
std::string windowNamed(const std::string& name) {
    std::string out = shellOutput("xdotool search --name '^" + name + "$' 2>/dev/null");
    if (const auto end = out.find('\n'); end != std::string::npos) out.resize(end);
    return out;
}

class AudioSettingsRequestTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr) << "run through ctest: the JACK fixture sets it";
        char name[] = "/tmp/qv-host-audio.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        fs::copy_file(QV_HOST_PROGRAM, folder_ / "Quorvenda");
        fs::copy_file(QV_TEST_PLUGIN, folder_ / "Quorvenda.so");
        fs::create_directories(folder_ / "config");
    }
    void TearDown() override {
        if (pid_ > 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    void start(const std::vector<std::string>& args) {
        const std::string program = (folder_ / "Quorvenda").string();
        const std::string out = (folder_ / "out.txt").string();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.emplace_back(*e);
        env.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
        std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    std::string settings() const { return readFile(folder_ / "config" / "Quorvenda" / "Quorvenda.settings"); }
    std::string output() const { return readFile(folder_ / "out.txt"); }

    fs::path folder_;
    pid_t pid_ = 0;
};

TEST_F(AudioSettingsRequestTest, RequestThreeOpensTheDialogAndClosingItStoresTheDeviceState) {
    start({"request:3"});
    ASSERT_FALSE(HasFatalFailure());
    std::string dialog;
    ASSERT_TRUE(waitUntil([&] { return !(dialog = windowNamed("Audio Settings")).empty(); }, 10s)) << output();
    // The request word was taken: one dialog, not one a second.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(shellOutput("xdotool search --name '^Audio Settings$' 2>/dev/null | wc -l"), "1\n");
    EXPECT_EQ(settings().find("audioDeviceState"), std::string::npos);

    int status = 0;
    // As the window manager's close button does.
    const std::string closed = shellOutput("wmctrl -i -c " + dialog + " 2>&1", &status);
    ASSERT_EQ(status, 0) << closed << shellOutput("wmctrl -l 2>&1");
    EXPECT_TRUE(waitUntil([&] { return windowNamed("Audio Settings").empty(); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return settings().find("audioDeviceState") != std::string::npos; }, 5s)) << settings();

    // The program goes on and quits cleanly.
    kill(pid_, SIGINT);
    int code = -1;
    if (waitUntil([&] { return waitpid(pid_, &code, WNOHANG) == pid_; }, 10s)) {
        pid_ = 0;
        EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << output();
    } else {
        ADD_FAILURE() << "still running 10 s after SIGINT";
    }
}

}  // namespace
}  // namespace TQ::test
