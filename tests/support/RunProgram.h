// Outside programs that tests and benchmarks measure against (sox, espeak-ng, ...), run from an
// argument vector: no shell ever reads a path or an argument, so a folder name with spaces or
// quotes is passed on as it is. Temporary files are made by mkstemp in the caller's own folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace TQ::test {

/// The full path of `name` found on PATH (an executable regular file), or "" when there is none.
inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (name.empty() || path == nullptr) return {};
    const std::string folders(path);
    for (std::size_t at = 0; at <= folders.size();) {
        std::size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > at ? folders.substr(at, end - at) : ".";
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

struct ProgramRun {
    bool started = false;
    int exitCode = -1;   // -1: it ended by a signal or did not start
    std::string output;  // what it wrote to its standard output (bytes, not only text)
};

/// Runs `argv` (argv[0] found on PATH) with its standard input from /dev/null and its errors
/// discarded, collects its standard output and waits for it (so its processor time counts among
/// this process's children).
inline ProgramRun runProgram(const std::vector<std::string>& argv) {
    ProgramRun run;
    if (argv.empty()) return run;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    run.started = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(out[0]);
    int status = 0;
    pid_t waited;
    do waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    run.exitCode = waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/// The calling test's own folder: the data folder the test launcher makes for each test process
/// (tests/tools/own-data-home.sh), else TMPDIR, else /tmp.
inline std::string ownFolder() {
    for (const char* variable : {"XDG_DATA_HOME", "TMPDIR"})
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
    return "/tmp";
}

/// A new, empty file of this process alone (mkstemp: a fresh name, mode 0600) in `folder`, named
/// after `stem`; "" when none could be made. The caller removes it.
inline std::string makeTempFile(const std::string& folder, const std::string& stem) {
    std::string pattern = folder + "/" + stem + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return {};
    close(fd);
    return pattern;
}

}  // namespace TQ::test
