// A device callback that counts the audio thread's heap allocations over a stretch of blocks.
#pragma once

#include "platform/alsa/MultiEndpointDevice.h"
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <optional>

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

}  // namespace TQ::System::Audio
