/*
 * Finds, starts, watches and ends the helper program, one child at a time. Starting ends any
 * earlier child, makes a socket pair, passes one end to the new child and keeps the other in a
 * HelpLink. The child's state is then polled without waiting, and stopping allows a grace period
 * before SIGKILL. pid_ is positive only while a child is still to be collected, and ending_ keeps
 * the reason the last one ended until the next start.
 */
#include "platform/web/HelpProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace TQ::Web {

namespace {
// The descriptor the helper finds its link on.
constexpr int kChildLinkFd = 3;
}  // namespace

std::string helperBesideLibrary() {
    Dl_info info{};
    // Looks up the loaded object that holds this very function, so a library at /opt/a/libx.so
    // yields /opt/a/ followed by kHelperName. A failed lookup or a path without a slash yields an
    // empty string, which start() reports as not installed.
    if (dladdr(reinterpret_cast<void*>(&helperBesideLibrary), &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1) + kHelperName;
}

HelpProcess::~HelpProcess() { stop(); }

bool HelpProcess::start(const std::string& path, std::string* why) {
    stop();
    // Cleared after stop(), which may just have recorded how the previous helper ended.
    ending_.clear();
    const auto fail = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    struct stat st {};
    // The regular-file test matters because a directory can pass the X_OK check too.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return fail("the help browser " + (path.empty() ? std::string(kHelperName) : path) + " is not installed");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return fail(std::string("no link for the help browser: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy: only the link crosses into the helper.
    posix_spawn_file_actions_adddup2(&actions, pair[1], kChildLinkFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The host may ignore or block signals; the helper starts with the defaults.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string linkArg = std::to_string(kChildLinkFd);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--link"), linkArg.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number directly, so the message below is built from rc and not
    // from errno.
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (rc != 0) {
        ::close(pair[0]);
        return fail("the help browser did not start: " + std::string(std::strerror(rc)));
    }
    pid_ = pid;
    // The parent's copy of the child's end is closed by now. Were it still open, this link would
    // not see end of stream when the helper exits.
    link_ = std::make_unique<HelpLink>(pair[0]);
    return true;
}

void HelpProcess::noteEnding(int status) {
    // The dynamic loader's own status when a library the program needs is missing or unusable.
    constexpr int kLoaderFailed = 127;
    if (WIFSIGNALED(status)) ending_ = "the help browser was ended by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) == kLoaderFailed)
        ending_ = "the help browser could not start: a library it needs is missing or broken (status 127)";
    else ending_ = "the help browser quit with status " + std::to_string(WEXITSTATUS(status));
    // The child has been collected, so its number may be reused by the system and must not be
    // waited for or signalled again.
    pid_ = -1;
}

bool HelpProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // With WNOHANG, zero means the child exists and has not changed state.
    if (r == 0) return true;
    if (r == pid_) noteEnding(status);
    else {
        // Someone else reaped it (a host that waits for every child): it is gone all the same.
        ending_ = "the help browser ended";
        pid_ = -1;
    }
    return false;
}

void HelpProcess::stop(int graceMs) {
    link_->close();
    if (pid_ <= 0) return;
    // Checks about every 10 ms, so a graceMs of 50 gives up to five checks. running() collects the
    // child and records its ending, which is why an early return needs no more work.
    for (int waited = 0; waited < graceMs; waited += 10) {
        if (!running()) return;
        const timespec tenMs{0, 10'000'000};
        ::nanosleep(&tenMs, nullptr);
    }
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait may block. It collects the killed child,
    // which would otherwise remain as a zombie.
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) noteEnding(status);
    pid_ = -1;
}

}  // namespace TQ::Web
