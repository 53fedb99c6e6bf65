// An MP4 file of H.264 video at 60 pictures per second and AAC stereo audio, written through
// FFmpeg's libraries. They are opened by their sonames at the first recording, so a process
// that loads the library but never records loads no codecs; a program that links them finds
// them already there. The file is written under a private name beside the target and renamed
// over it only when it is finished, so a failed recording never harms an older file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace TQ::Media {

/// Pictures per second of every recording; picture n lasts from n/60 s to (n+1)/60 s.
inline constexpr int kFrameRate = 60;
/// The average H.264 bit rate.
inline constexpr int kVideoBitRate = 20'000'000;
/// The AAC bit rate (stereo).
inline constexpr int kAudioBitRate = 192'000;
/// Audio rates kept as they are; others are resampled to kResampledRate.
inline constexpr int kLowestKeptRate = 8'000;
inline constexpr int kHighestKeptRate = 96'000;
inline constexpr int kResampledRate = 48'000;

/// Whether FFmpeg's libraries (and its H.264 and AAC encoders) can be used in this process;
/// loads them the first time. `why` tells what is missing.
bool encodersAvailable(std::string* why = nullptr);

/// The first sample of audio block n at `rate`: floor(n * rate / 60), so blocks of any rate
/// never drift from the pictures.
inline std::int64_t blockStart(std::int64_t block, std::int64_t rate) { return block * rate / kFrameRate; }
/// The frames of audio block n: blockStart(n + 1) - blockStart(n).
inline int blockFrames(std::int64_t block, std::int64_t rate) {
    return static_cast<int>(blockStart(block + 1, rate) - blockStart(block, rate));
}
/// The most frames any block of `rate` holds.
inline int maxBlockFrames(int rate) { return (rate + kFrameRate - 1) / kFrameRate; }
/// The audio rate the file holds for an input at `rate`.
int fileAudioRate(int rate);

/// One recording. Any one thread at a time; allocates at open and, while encoding, inside FFmpeg.
class Mp4Writer {
public:
    Mp4Writer();
    ~Mp4Writer();  // an unfinished file is abandoned
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    /// Begins the file for `path`: pictures width x height (an odd size is padded to even with
    /// black) and audio at `sampleRate` (8,000 Hz or more). False with the reason in `why` when
    /// the libraries, an encoder or the file cannot be opened; nothing is left behind then.
    bool open(const std::string& path, int width, int height, int sampleRate, std::string* why = nullptr);
    bool isOpen() const;

    /// Appends the next picture: width x height pixels of 4 bytes (blue, green, red, unused),
    /// rows `stride` bytes apart, top row first.
    bool writePicture(const std::uint8_t* bgra, std::ptrdiff_t stride);
    /// Appends the next audio block: `frames` interleaved 16-bit stereo frames. Block n holds
    /// blockFrames(n) frames: extra ones are dropped, missing ones are silence.
    bool writeAudioBlock(const std::int16_t* interleaved, int frames);

    /// Ends both streams, closes the file and renames it over the target. False with the reason
    /// in `why` when that failed (the target then stays as it was).
    bool finish(std::string* why = nullptr);
    /// Drops the file being written.
    void abandon();

    int width() const { return width_; }
    int height() const { return height_; }
    /// The picture size in the file (made even).
    int fileWidth() const { return (width_ + 1) & ~1; }
    int fileHeight() const { return (height_ + 1) & ~1; }
    std::int64_t pictures() const { return pictures_; }
    std::int64_t audioBlocks() const { return blocks_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    int width_ = 0;
    int height_ = 0;
    std::int64_t pictures_ = 0;
    std::int64_t blocks_ = 0;
};

}  // namespace TQ::Media
