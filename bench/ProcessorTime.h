// Processor time for the benchmarks that set our work beside an outside program's: the calling
// thread's own, and that of the child processes waited for so far.
#pragma once

#include "tests/support/RunProgram.h"

#include <sys/resource.h>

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

}  // namespace bench
