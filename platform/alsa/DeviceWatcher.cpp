/*
 * Runs a callback after entries of a watched folder are created, deleted, moved or change
 * attributes. A thread sleeps in poll on two descriptors, inotify for changes and an eventfd for
 * stopping; the destructor signals the eventfd and joins the thread before it closes either.
 */
#include "platform/alsa/DeviceWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace TQ::System::Audio {

DeviceWatcher::DeviceWatcher(std::function<void()> changed, const std::string& folder) : changed_(std::move(changed)) {
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotifyFd_ < 0 || stopFd_ < 0 ||
        inotify_add_watch(inotifyFd_, folder.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) <
            0) {
        // The -1 makes watching() answer false, and with no thread started the destructor has
        // nothing to join.
        if (inotifyFd_ >= 0) ::close(inotifyFd_);
        inotifyFd_ = -1;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

DeviceWatcher::~DeviceWatcher() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void DeviceWatcher::run() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) return;
        // The descriptor is non-blocking, so reading until it is empty folds a burst of waiting
        // events into one callback.
        bool any = false;
        while (::read(inotifyFd_, buffer, sizeof buffer) > 0) any = true;
        if (any && changed_) changed_();
    }
}

}  // namespace TQ::System::Audio
