#include "ui/visuals/vision/ObjectDetections.h"

#include "engine/io/FileBuffer.h"

#include <cstring>

namespace TQ {

namespace {

constexpr std::size_t kHeader = 4 + 1 + 8;  // "TQSN", "v", the frame count
constexpr std::size_t kLongestNumber = 255;

// A frame number's digit: 0-9 and A-F only; -1 for anything else.
int frameDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void ObjectDetections::clear() {
    records_.clear();
    frames_.clear();
    current_ = 0;
}

bool ObjectDetections::load(const FileBuffer& buffer) {
    if (!buffer.cursor || !buffer.end || buffer.cursor > buffer.end) {
        clear();
        return false;
    }
    return load(buffer.cursor, static_cast<std::size_t>(buffer.end - buffer.cursor));
}

bool ObjectDetections::load(const char* data, std::size_t size) {
    clear();
    if (read(data, size)) return true;
    clear();
    return false;
}

bool ObjectDetections::read(const char* data, std::size_t size) {
    // The count itself is not used: the frames say how many there are.
    if (size <= kHeader || std::memcmp(data, "TQSNv", 5) != 0 || data[5] == 0) return false;
    std::size_t at = kHeader;
    while (at < size) {
        if (data[at++] != 'f') return false;
        std::uint64_t number = 0;
        std::size_t digits = 0;
        for (; at < size && digits < kLongestNumber && frameDigit(data[at]) >= 0; ++at, ++digits) {
            number = number * 16 + static_cast<std::uint64_t>(frameDigit(data[at]));
            if (number > 0xFFFFFFFFu) return false;  // no frame is numbered past 32 bits
        }
        if (digits == 0) return false;
        Frame frame{static_cast<std::uint32_t>(recordCount()), 0};
        while (at < size) {
            const std::size_t length = AI::recordLength(data[at]);
            if (length == 0) break;
            if (size - at - 1 < length) return false;  // cut short by the end of the data
            if (recordCount() >= 0xFFFFFFFFu) return false;
            const std::size_t cell = records_.size();
            records_.resize(cell + AI::kRecordCell, 0);
            std::memcpy(records_.data() + cell, data + at + 1, length);
            at += 1 + length;
            ++frame.count;
        }
        frames_.push_back(frame);
        if (number != frames_.size()) return false;
    }
    return true;
}

}  // namespace TQ
