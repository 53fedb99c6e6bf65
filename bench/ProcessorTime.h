// Processor time for the benchmarks that set our work beside an outside program's: the calling
// thread's own, that of the child processes waited for so far, and the processor time and peak
// memory of one child process.
#pragma once

#include "tests/support/RunProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double childSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

/// Runs the shell command `command` once per iteration of `state`: the child processes' processor
/// seconds in all, or a negative value when any run failed.
template <class State>
double childSecondsOfRuns(State& state, const std::string& command) {
    double cpu = 0.0;
    bool ran = true;
    for (auto _ : state) {
        const double before = childSeconds();
        ran = ran && std::system(command.c_str()) == 0;
        cpu += childSeconds() - before;
    }
    return ran ? cpu : -1.0;
}

/// The same for a program run from an argument vector: no shell reads its paths or arguments.
template <class State>
double childSecondsOfRuns(State& state, const std::vector<std::string>& argv) {
    double cpu = 0.0;
    bool ran = true;
    for (auto _ : state) {
        const double before = childSeconds();
        ran = ran && TQ::test::runProgram(argv).exitCode == 0;
        cpu += childSeconds() - before;
    }
    return ran ? cpu : -1.0;
}

/// What one child process cost, from its own resource usage (wait4): nothing of earlier children
/// or of this process is counted.
struct ChildCost {
    bool ran = false;      // it started and exited with status 0
    double seconds = 0.0;  // user and system processor time
    double peakMiB = 0.0;  // its largest resident set
};

/// Runs `argv` (argv[0] found on PATH) with its standard streams on /dev/null and waits for it.
inline ChildCost runCosted(const std::vector<std::string>& argv) {
    ChildCost cost;
    if (argv.empty()) return cost;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return cost;
    int status = 0;
    rusage usage{};
    pid_t waited;
    do waited = wait4(child, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    if (waited != child) return cost;
    cost.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    cost.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return cost;
}

}  // namespace bench
