// The audio settings' test tone: one second of 440 Hz at half scale, faded in and out, mixed into
// every output channel. A second press while it plays cuts it: the rest fades to silence within an
// eighth of its length. The tone's state is process-wide so that the main window's upkeep can
// stand aside while a tone plays; it returns to idle once the tone has ended.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

namespace TQ::Host {

class TestTone {
public:
    /// The tone's state: what the main window's timer reads.
    enum State : int { kIdle = 0, kFading = 1, kPlaying = 2 };

    /// The process-wide state; any thread.
    static int state() noexcept;

    /// The test button. Message thread; allocates. `sampleRate` is the open device's (0: none).
    /// `underAudioLock` runs the swap of the tone with the audio thread held off.
    void press(double sampleRate, const std::function<void(const std::function<void()>&)>& underAudioLock);

    /// Adds the tone to every channel and advances it. Audio thread; no allocation, no wait.
    void render(float* const* channels, int numChannels, int numFrames) noexcept;

    /// Drops the tone (device stopped or changed): the state returns to idle.
    void stop(const std::function<void(const std::function<void()>&)>& underAudioLock);

    /// Ends the tone where it is (its device stopped): the state returns to idle. Under the audio
    /// lock; no allocation.
    void finish() noexcept;

    /// Whether a tone has samples left; under the audio lock or on the audio thread.
    bool playing() const noexcept { return position_ < static_cast<long>(samples_.size()); }

private:
    std::vector<float> samples_;
    long position_ = 0;
};

/// One second of the tone at `sampleRate`: 440 Hz at amplitude 0.5, a linear fade-in over its
/// first tenth and a fade-out over its last quarter.
std::vector<float> makeTestTone(double sampleRate);

}  // namespace TQ::Host
