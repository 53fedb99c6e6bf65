// The desktop program as a user starts it, for tests that drive it from outside: the program and
// a library (the test plug-in by default, as "Quorvenda.so") copied into a folder of their own with
// a settings folder of its own, started there with its output in a file of its own.
#pragma once

#include "tests/platform/x11/XServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace TQ::test {

/// The splash covers the desktop program's editor until a key once its library has loaded:
/// Escape, which after the splash enters nothing. The first start's association question follows
/// the splash's fade-out: with `questionFollows`, pressed again every 5 s (while no question
/// shows) until it shows or `limit` passes; answers whether it showed. Without, pressed once.
inline bool dismissSplash(const std::string& windowId, bool questionFollows,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    using namespace std::chrono_literals;
    const auto press = [&] {
        shellOutput("xdotool windowactivate --sync " + windowId + " key --clearmodifiers Escape >/dev/null 2>&1");
    };
    press();
    if (!questionFollows) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitFor([] { return listed("File Association").found; }, 5s)) return true;
        if (!listed("File Association").found) press();
    }
    return listed("File Association").found;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Where a program's threads are, for a test that finds it not answering: each thread's state and
/// kernel wait from /proc, and its stack when gdb may attach (as root, or where the system lets a
/// process trace its siblings).
inline std::string threadsOf(pid_t pid) {
    std::string text = "threads of " + std::to_string(pid) + ":\n";
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string stat = readFile(task.path() / "stat");
        // "tid (name) S ...": the name may hold spaces; the state follows its closing parenthesis.
        const std::size_t close = stat.rfind(')');
        const std::string name = stat.substr(0, close == std::string::npos ? 0 : close + 1);
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        text += "  " + name + " " + state + " " + readFile(task.path() / "wchan") + "\n";
    }
    text += shellOutput("timeout 20 gdb -q -batch -p " + std::to_string(pid) +
                        " -ex 'thread apply all bt 25' 2>&1 | grep -E '^(Thread|#)' | head -400");
    return text;
}

/// Whether `signal` waits to be taken by the process (sent, not yet delivered to a thread).
inline bool signalPending(pid_t pid, int signal) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    for (const char* field : {"\nShdPnd:", "\nSigPnd:"}) {
        const std::size_t at = status.find(field);
        if (at == std::string::npos) continue;
        const unsigned long long mask = std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16);
        if (mask >> (signal - 1) & 1) return true;
    }
    return false;
}

/// The device is open and JUCE has connected the program's ports: its second output reaches the
/// device's second playback port.
inline bool secondOutputReachesTheDevice() {
    return shellOutput("jack_lsp -c 2>/dev/null").find("Quorvenda:out_2\n   system:playback_2") != std::string::npos;
}

/// Waits until the device is open and connected (`secondOutputReachesTheDevice`); a failure
/// shows the last lines the test's JACK server wrote (support/PrivateJack.cpp keeps them).
inline ::testing::AssertionResult waitForTheDevice(std::chrono::seconds limit = std::chrono::seconds(30)) {
    ::testing::AssertionResult waited =
        waitUntil("the program's second output was connected to the device", secondOutputReachesTheDevice, limit);
    if (waited) return waited;
    std::string said;
    if (const char* log = std::getenv("QV_TEST_JACK_LOG")) said = shellOutput("tail -n 40 '" + std::string(log) + "'");
    return waited << "\nthe test's JACK server said:\n" << said;
}

/// The id of the first window whose whole name is `name`, or "".
inline std::string windowNamed(const std::string& name) {
    std::string out = shellOutput("xdotool search --name '^" + name + "$' 2>/dev/null");
    if (const auto end = out.find('\n'); end != std::string::npos) out.resize(end);
    return out;
}

/// One copy of the program in a folder of its own; the programs it started, with whatever they
/// started themselves (a slave copy), are killed and the folder removed when it goes.
class Installation {
public:
    /// `library`: the file installed as "Quorvenda.so" (none when empty).
    explicit Installation(const std::string& library = QV_TEST_PLUGIN) {
        char name[] = "/tmp/qv-host-test.XXXXXX";
        if (!mkdtemp(name)) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        folder_ = name;
        std::filesystem::copy_file(QV_HOST_PROGRAM, folder_ / "Quorvenda");
        if (!library.empty()) std::filesystem::copy_file(library, folder_ / "Quorvenda.so");
        std::filesystem::create_directories(folder_ / "config");
    }
    ~Installation() {
        for (pid_t pid : running_) stop(pid);
        stopCopies();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path settingsFile() const { return folder_ / "config" / "Quorvenda" / "Quorvenda.settings"; }
    std::string log() const { return readFile(folder_ / "plugin.log"); }
    /// What a program started here wrote to out-N.txt (the first one started writes out-0.txt).
    std::string output(int n = 0) const { return readFile(outputFile(n)); }
    /// What the newest program started here wrote.
    std::string lastOutput() const { return started_ ? output(static_cast<int>(started_ - 1)) : std::string(); }
    /// How many programs were started (the newest one's output is out-<starts - 1>.txt).
    std::size_t starts() const { return started_; }

    /// Starts the program with `args` in the installation's folder; its output goes to out-N.txt.
    /// `environment`: "NAME=value" entries that replace the test's own of that name. Its process
    /// id, or 0 when it could not start.
    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
        const std::string program = (folder_ / "Quorvenda").string();
        // Numbered by starts, not by programs still running: a later start never overwrites the
        // output of one that has ended.
        const std::string out = outputFile(static_cast<int>(started_)).string();
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + (folder_ / "config").string()};
        env.insert(env.end(), environment.begin(), environment.end());
        const auto replaced = [&](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        };
        for (char** e = environ; *e; ++e)
            if (!replaced(*e)) env.emplace_back(*e);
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
        pid_t pid = 0;
        const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed) return 0;
        running_.push_back(pid);
        ++started_;
        return pid;
    }

    /// Waits for the program to end; its exit status, or -1 when it did not end in time (it is
    /// then killed).
    int wait(pid_t pid, std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        std::erase(running_, pid);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /// Whether the program still runs (it has not ended yet).
    bool running(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == 0) return true;
        std::erase(running_, pid);
        return false;
    }

    /// How many processes run the installation's program (the ones started here and their slaves).
    std::size_t copiesRunning() const { return copies().size(); }

    /// Asks the program to quit as a terminal's Ctrl+C does.
    int interrupt(pid_t pid) {
        kill(pid, SIGINT);
        return wait(pid, std::chrono::seconds(10));
    }

private:
    std::filesystem::path outputFile(int n) const { return folder_ / ("out-" + std::to_string(n) + ".txt"); }
    static void stop(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Copies the programs started here started themselves (a slave lives on after its master and
    // is no child of the test): found by their program file, which no other installation shares,
    // so that a failed test leaves none running.
    void stopCopies() const {
        for (const pid_t pid : copies()) kill(pid, SIGKILL);
    }
    // The processes whose program file is the installation's, zombies aside (they have none).
    std::vector<pid_t> copies() const {
        const std::filesystem::path program = folder_ / "Quorvenda";
        std::vector<pid_t> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            std::error_code unreadable;
            if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) != program) continue;
            const std::string name = entry.path().filename().string();
            if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return found;
    }
    std::filesystem::path folder_;
    std::vector<pid_t> running_;
    std::size_t started_ = 0;
};

}  // namespace TQ::test
