// A device callback that counts the audio thread's heap allocations over a stretch of blocks.
#pragma once

#include "platform/alsa/MultiEndpointDevice.h"
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace TQ::System::Audio {

class AudioLoopCounter : public DeviceCallback {
public:
    static constexpr int kFirst = 5;   // after the thread's first blocks
    static constexpr int kLast = 200;  // the count covers every block between

    void aboutToStart() override {}
    void process(const float* const*, int, float* const* outputs, int numOutputs, int frames) override {
        const int b = ++blocks_;
        if (b == kFirst) count_.emplace();
        for (int c = 0; c < numOutputs; ++c)
            for (int f = 0; f < frames; ++f) outputs[c][f] = 0.1f;
        if (b == kLast) {
            allocations.store(count_->stop());
            done.store(true);
        }
    }
    void stopped() override {}

    std::atomic<bool> done{false};
    std::atomic<int> allocations{-1};

private:
    int blocks_ = 0;                                  // audio thread only
    std::optional<TQ::test::AllocationCount> count_;  // made on the audio thread, in place
};

/// Runs a counter on the opened `device` until its count is taken (20 s at most), then closes the
/// device; the audio thread's allocations over the counted blocks, or none when the count never ended.
inline std::optional<int> audioLoopAllocations(MultiEndpointDevice& device) {
    AudioLoopCounter counter;
    device.start(&counter);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!counter.done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    device.close();
    if (!counter.done.load()) return std::nullopt;
    return counter.allocations.load();
}

}  // namespace TQ::System::Audio
