// A private socket folder for the whole test process, made before any engine serves, and small
// helpers to run socat and wait for conditions.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace TQ::test {

// socat as the build found it; the tests that talk to the engine's sockets through it skip without it.
#ifdef QV_SOCAT
inline const char* const kSocat = QV_SOCAT;
#define QV_NEEDS_SOCAT() (void)0
#else
inline const char* const kSocat = "";
#define QV_NEEDS_SOCAT() GTEST_SKIP() << "socat is not installed (scripts/setup installs it)"
#endif

/// The folder given to the process as $XDG_RUNTIME_DIR (its "quorvenda" folder holds the links).
inline const std::string& runtimeFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/qv-live-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        std::string path = made ? made : "/tmp";
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        return path;
    }();
    return folder;
}

// Set before main: no thread may read the environment while it changes.
inline const bool runtimeFolderSet = !runtimeFolder().empty();

// Each test process makes its own folder: it goes at exit, sockets and all.
struct RuntimeFolderRemoval {
    ~RuntimeFolderRemoval() {
        std::error_code ignored;
        if (runtimeFolder() != "/tmp") std::filesystem::remove_all(runtimeFolder(), ignored);
    }
};
inline const RuntimeFolderRemoval runtimeFolderRemoval;

inline std::string linkPath(const char* name) { return runtimeFolder() + "/quorvenda/" + name; }

inline bool waitFor(const std::function<bool()>& condition, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Runs a shell command and answers its standard output.
inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

}  // namespace TQ::test

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace TQ::test {

/// A child program whose standard output goes to a file; ended (by its own id) on destruction.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::string& outputFile) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, 1);
            std::vector<char*> argv;
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

private:
    pid_t pid_ = -1;
};

/// Sends the bytes of `message` to a link with socat as one message and answers what came back
/// on the connection within `waitSeconds`.
inline std::string socatSend(const std::string& socat, const std::string& path, const std::string& message,
                             const char* waitSeconds = "0.3", const std::string& prefix = "") {
    const std::string file = runtimeFolder() + "/message";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << message;
    }
    ::chmod(file.c_str(), 0644);
    return run(prefix + socat + " -t " + waitSeconds + " - UNIX-CONNECT:" + path + ",type=5 < " + file + " 2>&1");
}

}  // namespace TQ::test
