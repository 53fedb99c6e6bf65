// Child processes of a test program: this program again, running one test alone; a bounded wait
// for it; and the private read-only folder the permission tests run in.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace TQ::test {

// This program again, running the test `name` (Suite.Test) alone with `variable` set to `value`;
// it inherits the environment (X server, data folder), its output goes to `log`. Its pid, 0 on
// failure.
inline pid_t spawnChildTest(const std::string& name, const char* variable, const std::string& value,
                            const std::string& log) {
    setenv(variable, value.c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string filter = "--gtest_filter=" + name;
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    unsetenv(variable);
    return spawned == 0 ? child : 0;
}

// Waits for the child up to `limit`; a child still running then is killed, so that a stuck one
// never holds the whole run. True when it ended by itself (`status` as waitpid gives it).
inline bool waitChild(pid_t child, int& status, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t waited = waitpid(child, &status, WNOHANG);
        if (waited == child) return true;
        if (waited < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

// In a mount namespace of this process's own, `folder` bound read-only over itself. False when
// no namespace can be had (it needs CAP_SYS_ADMIN or an unprivileged user namespace).
inline bool bindReadOnly(const char* folder) {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(folder, folder, nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, folder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace TQ::test
