// The device watcher reports changes of the watched folder from its own thread.
#include "platform/alsa/DeviceWatcher.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace TQ::System::Audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Watches a private temporary folder, adds and removes a file in it, and waits for the callback's
// counter to rise each time; a folder that doesn't exist must leave the watcher not watching.
TEST(DeviceWatcher, NodesComingAndGoingAreReported) {
    const fs::path dir = fs::temp_directory_path() / ("qv-snd-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::atomic<int> changes{0};
    {
        // The inner scope ends the watcher before the folder is removed and before `changes` goes.
        DeviceWatcher watcher([&] { ++changes; }, dir.string());
        ASSERT_TRUE(watcher.watching());
        auto waitFor = [&](int n) {
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (changes.load() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
            return changes.load() >= n;
        };
        std::ofstream(dir / "pcmC1D0p") << "";
        EXPECT_TRUE(waitFor(1));
        // Waiting for one more than the count seen, not for 2, avoids assuming that creating the
        // file gave exactly one report.
        const int seen = changes.load();
        fs::remove(dir / "pcmC1D0p");
        EXPECT_TRUE(waitFor(seen + 1));
    }
    fs::remove_all(dir);
    DeviceWatcher nothing([] {}, (dir / "missing").string());
    EXPECT_FALSE(nothing.watching());
}

}  // namespace
}  // namespace TQ::System::Audio
