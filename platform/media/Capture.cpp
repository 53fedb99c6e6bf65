/*
 * Turns float stereo sound and window pictures into the blocks and pictures an Mp4Writer stores,
 * between a start and a stop. Audio takes one of two paths through the shared buffer audio_:
 * writeAudio() fills and sends a block in one call, while lockAudioBuffer(), writeAudioFrames()
 * and writeAudioSample() fill it in pieces and must be called in that order. The writer's count of
 * audio blocks sets the length of the next block.
 */
#include "platform/media/Capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace TQ::DirectX {

std::int16_t captureSample(float value) {
    const double scaled = static_cast<double>(value) * 16384.0;
    // NaN fails both comparisons below and would reach lround(), which has no defined result for
    // it.
    if (std::isnan(scaled)) return 0;
    // Saturated: a louder song clips instead of wrapping into a full-scale click.
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return static_cast<std::int16_t>(std::lround(scaled));
}

void convertCaptureAudio(const float* left, const float* right, int count, std::int16_t* out) {
    if (count <= 0) return;
    if (!left || !right) {
        // Four bytes a frame: two channels of 16 bits.
        std::memset(out, 0, static_cast<std::size_t>(count) * 4);
        return;
    }
    for (int i = 0; i < count; ++i) {
        out[2 * i] = captureSample(left[i]);
        out[2 * i + 1] = captureSample(right[i]);
    }
}

bool Capture::start(const std::string& path, int width, int height, int sampleRate) {
    // Opening the writer again would abandon the file in progress and delete its temporary, so a
    // running recording is refused first.
    if (recording_) {
        error_ = "already recording";
        return false;
    }
    error_.clear();
    if (!writer_.open(path, width, height, sampleRate, &error_)) return false;
    rate_ = sampleRate;
    // Sized once for the longest block, because lengths can differ by a frame: at 22,050 Hz they
    // alternate between 367 and 368.
    audio_.assign(static_cast<std::size_t>(Media::maxBlockFrames(sampleRate)) * 2, 0);
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    locked_ = false;
    recording_ = true;
    return true;
}

bool Capture::startForWindow(const std::string& path, std::uint64_t window, int sampleRate) {
    if (recording_) {
        error_ = "already recording";
        return false;
    }
    if (!grab_.open(window, &error_)) return false;
    grabbing_ = true;
    return start(path, grab_.width(), grab_.height(), sampleRate);
}

bool Capture::writeAudio(const float* left, const float* right, int count) {
    if (!recording_) return true;
    // One block at most: the buffer is never written past, and a short block ends in silence.
    const int frames = std::clamp(count, 0, blockFrames());
    std::fill(audio_.begin(), audio_.end(), std::int16_t{0});
    convertCaptureAudio(left, right, frames, audio_.data());
    // The block has overwritten whatever was being filled through a cursor, so that sequence ends
    // and needs a new lockAudioBuffer().
    locked_ = false;
    return writer_.writeAudioBlock(audio_.data(), blockFrames());
}

std::uint8_t* Capture::lockAudioBuffer() {
    if (!recording_) return nullptr;
    std::fill(audio_.begin(), audio_.end(), std::int16_t{0});
    locked_ = true;
    return reinterpret_cast<std::uint8_t*>(audio_.data());
}

bool Capture::writeAudioFrames(std::uint8_t*& cursor, const float* left, const float* right, int count) {
    if (!recording_ || !locked_ || !cursor) return false;
    auto* begin = reinterpret_cast<std::uint8_t*>(audio_.data());
    const std::size_t capacity = static_cast<std::size_t>(blockFrames()) * 4;
    // A cursor at the very end is accepted and leaves no room; one that is not on a frame boundary
    // would split samples or swap channels and is refused.
    if (cursor < begin || cursor > begin + capacity || (cursor - begin) % 4 != 0) return false;
    const std::size_t offset = static_cast<std::size_t>(cursor - begin);
    // At 48,000 Hz a block is 800 frames or 3,200 bytes, so a cursor at byte 3,000 has room for 50
    // frames.
    const int room = static_cast<int>((capacity - offset) / 4);
    const int frames = std::clamp(count, 0, room);
    convertCaptureAudio(left, right, frames, reinterpret_cast<std::int16_t*>(cursor));
    cursor += static_cast<std::ptrdiff_t>(frames) * 4;
    return frames == count;
}

bool Capture::writeAudioSample() {
    if (!recording_ || !locked_) return false;
    locked_ = false;
    return writer_.writeAudioBlock(audio_.data(), blockFrames());
}

bool Capture::writePicture(const std::uint8_t* bgra, std::ptrdiff_t stride) {
    if (!recording_) return true;
    return writer_.writePicture(bgra, stride);
}

bool Capture::grabWindow(std::uint64_t window) {
    if (!recording_) return true;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(writer_.width()) * 4;
    // Without a grabber (a recording started by size) or a window to see, the picture is black.
    if (grabbing_) grab_.grab(window, pixels_.data(), stride);
    else std::fill(pixels_.begin(), pixels_.end(), std::uint8_t{0});
    return writePicture(pixels_.data(), stride);
}

bool Capture::stop() {
    std::fputs("Video Stop.\n", stdout);
    std::fflush(stdout);
    if (!recording_) return false;
    // Cleared before finish(), so the object counts as stopped even when saving fails.
    recording_ = false;
    locked_ = false;
    if (!writer_.finish(&error_)) {
        std::fprintf(stderr, "Failed to save video: %s\n", error_.c_str());
        return false;
    }
    return true;
}

}  // namespace TQ::DirectX
