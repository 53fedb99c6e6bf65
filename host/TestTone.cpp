/*
 * Builds a short sine tone, mixes it into the device's buffers and records its progress in one
 * process-wide atomic. The message thread replaces or edits the samples through the caller's
 * underAudioLock, while the audio thread consumes them in render by moving the position forward.
 * What a press does depends on the state it finds, and sample memory is allocated and freed
 * outside the lock.
 */
#include "host/TestTone.h"

#include <cmath>
#include <numbers>

namespace TQ::Host {

namespace {
std::atomic<int> gState{TestTone::kIdle};
}

int TestTone::state() noexcept { return gState.load(std::memory_order_acquire); }

std::vector<float> makeTestTone(double sampleRate) {
    const auto length = static_cast<long>(sampleRate);
    if (length <= 0) return {};
    std::vector<float> tone(static_cast<std::size_t>(length));
    const double step = 2.0 * std::numbers::pi / (sampleRate / 440.0);
    const long fadeIn = length / 10;
    const long fadeOut = length / 4;
    for (long i = 0; i < length; ++i) {
        double gain = 0.5;
        // At 48000 Hz the rise covers samples 0 to 4799, and the fall starts at 36000 and ends on
        // 0.5 / 12000. Below ten samples fadeIn is 0 and this branch is not entered, so nothing is
        // divided by zero.
        if (i < fadeIn) gain *= static_cast<double>(i) / fadeIn;
        if (i >= length - fadeOut) gain *= static_cast<double>(length - i) / fadeOut;
        tone[static_cast<std::size_t>(i)] = static_cast<float>(gain * std::sin(step * static_cast<double>(i)));
    }
    return tone;
}

void TestTone::press(double sampleRate, const std::function<void(const std::function<void()>&)>& underAudioLock) {
    bool faded = false;
    underAudioLock([&] {
        // A tone already in kFading fails this test, so a further press goes on to build a new
        // one.
        if (!playing() || gState.load() != kPlaying) return;
        // Cut the rest: a ramp to silence that is over after its first eighth.
        const long rest = static_cast<long>(samples_.size()) - position_;
        const long audible = rest / 8;
        for (long i = 0; i < rest; ++i) {
            float& s = samples_[static_cast<std::size_t>(position_ + i)];
            s = i < audible ? s * (1.0f - static_cast<float>(i) / static_cast<float>(rest)) : 0.0f;
        }
        gState.store(kFading);
        faded = true;
    });
    if (faded) return;

    // The new tone is made here, off the audio thread; the old one is freed here after the swap.
    std::vector<float> tone = sampleRate > 0 ? makeTestTone(sampleRate) : std::vector<float>{};
    underAudioLock([&] {
        samples_.swap(tone);
        position_ = 0;
        // A rate of 0 gives an empty tone, which leaves the state idle.
        gState.store(samples_.empty() ? kIdle : kPlaying);
    });
}

void TestTone::stop(const std::function<void(const std::function<void()>&)>& underAudioLock) {
    std::vector<float> old;
    underAudioLock([&] {
        samples_.swap(old);
        position_ = 0;
        gState.store(kIdle);
    });
}

void TestTone::finish() noexcept {
    // Moving to the end makes playing() false while the buffer stays allocated.
    position_ = static_cast<long>(samples_.size());
    gState.store(kIdle, std::memory_order_release);
}

void TestTone::render(float* const* channels, int numChannels, int numFrames) noexcept {
    if (!playing()) return;
    const long left = static_cast<long>(samples_.size()) - position_;
    // With 100 samples left and 512 frames asked for, 100 are mixed and the other frames stay
    // untouched.
    const int n = static_cast<int>(left < numFrames ? left : numFrames);
    const float* src = samples_.data() + position_;
    for (int c = 0; c < numChannels; ++c) {
        if (!channels[c]) continue;
        for (int i = 0; i < n; ++i) channels[c][i] += src[i];
    }
    position_ += n;
    // Ended: the main window's upkeep may run again.
    if (!playing()) gState.store(kIdle, std::memory_order_release);
}

}  // namespace TQ::Host
