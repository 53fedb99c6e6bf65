// The recorder of a window's picture and a stereo stream into an MP4 file: one picture and one
// picture's worth of audio (sample rate / 60 frames) per call, each stamped by counters, so the
// file plays at 60 pictures per second however fast the caller was. The editor's video export
// and the program's capture mode drive it; one object records one file.
#pragma once

#include "platform/media/Mp4Writer.h"
#include "platform/media/WindowGrab.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TQ::System {

/// What capture mode needs of a recorder (tests and the fuzz target record into memory).
class ICapture {
public:
    virtual ~ICapture() = default;
    /// Begins the file at `path`: pictures width x height, audio at `sampleRate`. False when the
    /// file or an encoder cannot be opened (lastError() says why).
    virtual bool start(const std::string& path, int width, int height, int sampleRate) = 0;
    /// The same at the size the window has now. False when the display or the window is missing.
    virtual bool startForWindow(const std::string& path, std::uint64_t window, int sampleRate) = 0;
    /// Appends one picture's audio: `count` frames (at most one block; more are dropped, fewer
    /// are followed by silence); a missing array writes silence. True when not recording.
    virtual bool writeAudio(const float* left, const float* right, int count) = 0;
    /// Appends the window's picture as the screen shows it now. True when not recording.
    virtual bool grabWindow(std::uint64_t window) = 0;
    /// Ends and finishes the file; false when it could not be saved.
    virtual bool stop() = 0;
    virtual const std::string& lastError() const = 0;
};

}  // namespace TQ::System

namespace TQ::DirectX {

/// Pictures per second, and the duration of every picture and audio block in 100-ns units.
inline constexpr int captureFrameRate = Media::kFrameRate;
inline constexpr std::int64_t captureFrameDuration = 10'000'000 / captureFrameRate;

/// The 16-bit sample of a float: times 16,384 (6 dB of headroom), rounded half away from zero,
/// saturated to the 16-bit range (so 2.0 and more give 32,767), NaN giving 0.
std::int16_t captureSample(float value);
/// Converts `count` frames into `out` (left, right, interleaved); silence when either is missing.
void convertCaptureAudio(const float* left, const float* right, int count, std::int16_t* out);

class Capture final : public System::ICapture {
public:
    Capture() = default;

    bool start(const std::string& path, int width, int height, int sampleRate) override;
    bool startForWindow(const std::string& path, std::uint64_t window, int sampleRate) override;
    bool writeAudio(const float* left, const float* right, int count) override;
    bool grabWindow(std::uint64_t window) override;
    bool stop() override;
    const std::string& lastError() const override { return error_; }

    /// The audio buffer of the next block, zeroed (null when not recording). The cursor starts at
    /// the returned address; writeAudioFrames moves it and never writes past the buffer.
    std::uint8_t* lockAudioBuffer();
    /// Converts `count` frames at the cursor and moves it on by 4 bytes a frame. False when not
    /// recording, the cursor is null or not in the locked buffer, or frames had to be dropped.
    bool writeAudioFrames(std::uint8_t*& cursor, const float* left, const float* right, int count);
    /// Hands the locked buffer over as the next block (what was not written stays silent).
    bool writeAudioSample();
    /// Appends a picture held in memory (width x height as started, 4 bytes a pixel).
    bool writePicture(const std::uint8_t* bgra, std::ptrdiff_t stride);

    bool recording() const { return recording_; }
    int width() const { return writer_.width(); }
    int height() const { return writer_.height(); }
    int sampleRate() const { return rate_; }
    /// Frames of the next picture's audio: floor((n + 1) * rate / 60) - floor(n * rate / 60).
    int blockFrames() const { return Media::blockFrames(writer_.audioBlocks(), rate_); }
    /// Time stamps (100-ns units) of the next picture and the next audio block.
    std::int64_t videoTime() const { return writer_.pictures() * captureFrameDuration; }
    std::int64_t audioTime() const { return writer_.audioBlocks() * captureFrameDuration; }

private:
    Media::Mp4Writer writer_;
    Media::WindowGrab grab_;
    bool grabbing_ = false;
    bool recording_ = false;
    bool locked_ = false;
    int rate_ = 0;
    std::vector<std::int16_t> audio_;  // one block, the longest a block of the rate can be
    std::vector<std::uint8_t> pixels_;
    std::string error_;
};

}  // namespace TQ::DirectX
