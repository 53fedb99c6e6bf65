/*
 * Streams captured audio to disk through a single-producer, single-consumer ring. The pushing side
 * advances head_ and the writer thread advances tail_; both run freely and are reduced modulo the
 * ring size only when indexing. Opening resets the counters before the writer starts, and closing
 * shuts out pushes before it asks the writer for a last pass.
 */
#include "engine/core/AudioCapture.h"

#include "engine/support/MessageSink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace TQ {

AudioCapture::AudioCapture() = default;

AudioCapture::~AudioCapture() { close(); }

bool AudioCapture::open(const std::string& path) {
    if (active_.load()) return true;
    if (!ring_) ring_ = std::make_unique<float[]>(kRingFloats);
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        postMessage("ERROR: Capture file " + path + " could not be opened: " + std::strerror(errno), 1, 1.0f);
        return false;
    }
    head_.store(0);
    tail_.store(0);
    lost_.store(0);
    writeFailed_ = false;
    stopping_.store(false);
    writer_ = std::thread([this] { write(); });
    // Set last, so a push that sees it finds the ring, counters and file ready.
    active_.store(true);
    return true;
}

void AudioCapture::close() {
    if (!writer_.joinable()) return;
    // After this no block starts a push; one under way is waited for (it never blocks).
    active_.store(false);
    while (pushing_.load()) std::this_thread::yield();
    // Set only once no push is under way, so the writer's last pass sees the final head_.
    stopping_.store(true);
    signal_.release();
    writer_.join();
    if (writeFailed_) postMessage("ERROR: Capture file write failed; the capture is incomplete.", 1, 1.0f);
    if (std::fclose(file_) != 0 && !writeFailed_) postMessage("ERROR: Capture file could not be closed.", 1, 1.0f);
    file_ = nullptr;
    if (const std::uint64_t lost = lost_.load(); lost > 0)
        postMessage("WARNING: Capture lost " + std::to_string(lost) + " frames (the disk did not keep up).", 1, 1.0f);
}

void AudioCapture::push(const float* left, const float* right, int frames) {
    // Raised before active_ is checked: either close() sees this push and waits, or the push sees
    // the capture inactive.
    pushing_.store(true);
    if (!active_.load() || frames <= 0 || !left) {
        pushing_.store(false);
        return;
    }
    if (!right) right = left;
    std::uint32_t head = head_.load(std::memory_order_relaxed);
    const std::uint32_t tail = tail_.load(std::memory_order_acquire);
    // Unsigned subtraction survives counter wrap: head 6 and tail 4294967294 give 8 floats in use.
    const std::uint32_t room = (kRingFloats - (head - tail)) / 2;
    const int taken = static_cast<int>(std::min<std::uint32_t>(room, static_cast<std::uint32_t>(frames)));
    for (int i = 0; i < taken; ++i) {
        ring_[head++ % kRingFloats] = left[i];
        ring_[head++ % kRingFloats] = right[i];
    }
    head_.store(head, std::memory_order_release);
    if (taken < frames) lost_.fetch_add(static_cast<std::uint64_t>(frames - taken), std::memory_order_relaxed);
    if (taken > 0 && !wake_.exchange(true, std::memory_order_acq_rel)) signal_.release();
    pushing_.store(false);
}

void AudioCapture::write() {
    for (;;) {
        // Cleared before head_ is read, so a push that this pass misses can signal again.
        wake_.store(false, std::memory_order_release);
        // Read before head_, so the last pass covers everything pushed before the stop.
        const bool last = stopping_.load();
        std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        const std::uint32_t head = head_.load(std::memory_order_acquire);
        while (tail != head) {
            // The stretch up to the ring's end, then the rest from its start.
            const std::uint32_t at = tail % kRingFloats;
            // With 10 floats waiting at 1048570, this writes 6, then 4 from index 0.
            const std::uint32_t n = std::min(head - tail, kRingFloats - at);
            if (!writeFailed_ && std::fwrite(&ring_[at], sizeof(float), n, file_) != n) writeFailed_ = true;
            tail += n;
            tail_.store(tail, std::memory_order_release);
        }
        if (last) return;
        signal_.try_acquire_for(std::chrono::milliseconds(50));
    }
}

}  // namespace TQ
