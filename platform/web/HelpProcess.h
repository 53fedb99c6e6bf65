// The help browser's process: the helper program quorvenda-help, started beside the library with
// one end of a socketpair as its link (descriptor 3) and quitting when the link closes. It is a
// process of its own because the browser's toolkit cannot live in a host's process: it aborts
// beside another version of itself, cannot be unloaded, and a page's crash would take the host
// down. SIGCHLD belongs to the host, so the child is reaped by its pid alone (waitpid).
#pragma once

#include "platform/web/HelpLink.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace TQ::Web {

/// The helper's file name, looked for beside the library.
inline constexpr const char* kHelperName = "quorvenda-help";

/// The helper beside the file that holds this code (the library, or a program linking it
/// statically); empty when that file cannot be found.
std::string helperBesideLibrary();

class HelpProcess {
public:
    HelpProcess() = default;
    ~HelpProcess();
    HelpProcess(const HelpProcess&) = delete;
    HelpProcess& operator=(const HelpProcess&) = delete;

    /// Starts the program at `path` with its link. False with the reason in `why` when it is
    /// missing or not executable, or the socketpair or spawn failed.
    bool start(const std::string& path, std::string* why);
    /// Whether the helper still runs (reaps it, without waiting, once it ended).
    bool running();
    /// How the helper ended, for the panel and the log ("ended with status 1", "killed by
    /// signal 9"); empty while it runs or before it started.
    const std::string& ending() const { return ending_; }
    pid_t pid() const { return pid_; }
    HelpLink& link() { return *link_; }
    /// Closes the link (the helper quits on its own), waits up to `graceMs` for it, then kills
    /// and reaps it.
    void stop(int graceMs = 1000);

private:
    void noteEnding(int status);

    pid_t pid_ = -1;
    std::unique_ptr<HelpLink> link_ = std::make_unique<HelpLink>();
    std::string ending_;
};

}  // namespace TQ::Web
