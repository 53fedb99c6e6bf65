// Tells its owner that sound devices may have come or gone: inotify on /dev/snd, read on a thread
// of its own. The owner debounces (the device type waits 500 ms for the burst of changes a card
// makes) and rescans.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace TQ::System::Audio {

class DeviceWatcher {
public:
    /// Starts watching `folder`; `changed` runs on the watcher's thread. Without the folder or
    /// inotify the watcher does nothing.
    DeviceWatcher(std::function<void()> changed, const std::string& folder = "/dev/snd");
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    bool watching() const { return inotifyFd_ >= 0; }

private:
    void run();

    std::function<void()> changed_;
    int inotifyFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace TQ::System::Audio
