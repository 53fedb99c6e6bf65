// The raw capture of an engine's output: while it is open, block processing copies each block's
// interleaved stereo floats into a lock-free ring, and a writer thread of the capture's own
// writes them to the file. The audio thread never waits and never touches the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

namespace TQ {

class AudioCapture {
public:
    /// Room for about ten seconds of stereo at 48 kHz; frames that find it full are lost (and
    /// counted).
    static constexpr std::uint32_t kRingFloats = 1u << 20;

    AudioCapture();
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    /// Creates (or truncates) `path` and starts the writer. True when a capture is open
    /// afterwards (also when one already was: it stays as it is). A failed open is logged.
    /// User-interface thread.
    bool open(const std::string& path);
    /// Lets the writer write what the ring holds, then closes the file; the frames lost, if
    /// any, are logged. User-interface thread.
    void close();
    bool isOpen() const { return active_.load(); }

    /// Copies `frames` frames of the two channels (a null right channel repeats the left one).
    /// Audio thread: never waits, never allocates.
    void push(const float* left, const float* right, int frames);

    /// Frames that found the ring full since the capture opened.
    std::uint64_t lostFrames() const { return lost_.load(std::memory_order_relaxed); }

private:
    void write();

    std::unique_ptr<float[]> ring_;
    std::atomic<std::uint32_t> head_{0};  // next float the audio thread writes
    std::atomic<std::uint32_t> tail_{0};  // next float the writer takes
    std::atomic<bool> active_{false};     // the audio thread may push
    std::atomic<bool> pushing_{false};    // the audio thread is inside push
    std::atomic<bool> stopping_{false};
    std::atomic<bool> wake_{false};
    // Counting: the store and a mode change may both release it before the writer takes it.
    std::counting_semaphore<> signal_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::FILE* file_ = nullptr;
    bool writeFailed_ = false;
    std::thread writer_;
};

}  // namespace TQ
