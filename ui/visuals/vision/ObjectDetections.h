// The object detections stored with a song's video: the entry "video.obj" of a song archive. The
// file is "TQSN", "v", an eight-digit hexadecimal frame count, then the frames in order, each "f",
// its number (hexadecimal, upper case, 1 for the first and one more for each next) and its
// records ("o" and a tracked record, "c" and a plain one).
#pragma once

#include "ui/visuals/vision/DetectionRecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TQ {

struct FileBuffer;

class ObjectDetections {
public:
    /// Where one frame's records lie in the record list.
    struct Frame {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    /// Reads a whole file (a buffer's bytes from its cursor to its end; the cursor stays). True
    /// only when every byte belongs to well-formed frames; otherwise nothing is kept. A frame
    /// number past 32 bits, or a record the end of the data cuts short, fails the file.
    bool load(const FileBuffer& buffer);
    bool load(const char* data, std::size_t size);
    /// No frames, no records, frame index 0.
    void clear();

    std::uint32_t frameCount() const { return static_cast<std::uint32_t>(frames_.size()); }
    const Frame& frame(std::uint32_t i) const { return frames_[i]; }
    /// The cell of record i (AI::kRecordCell characters).
    const char* record(std::uint32_t i) const { return records_.data() + std::size_t{i} * AI::kRecordCell; }
    std::size_t recordCount() const { return records_.size() / AI::kRecordCell; }

    /// The frame shown: set by whoever follows the video's frames.
    std::uint32_t currentFrame() const { return current_; }
    void setCurrentFrame(std::uint32_t index) { current_ = index; }
    /// The current frame's records: none when the index is past the last frame.
    Frame currentRecords() const { return current_ < frames_.size() ? frames_[current_] : Frame{}; }

private:
    bool read(const char* data, std::size_t size);

    std::vector<char> records_;
    std::vector<Frame> frames_;
    std::uint32_t current_ = 0;
};

}  // namespace TQ
