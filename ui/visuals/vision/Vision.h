// The editor's vision object: the live feed's scene, which link messages beginning with "Ov" fill
// (one video frame each), and the detections stored with the song's video with the scene their
// frames feed. Everything here runs on the user-interface thread: the engine queues the live
// messages and the editor's update hands them over in order.
#pragma once

#include "engine/core/DetectionInbox.h"
#include "ui/visuals/vision/DetectionRecord.h"
#include "ui/visuals/vision/ObjectDetections.h"
#include "ui/visuals/vision/Scene.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace TQ::AI {

/// The most bytes of a live message that are read: what the engine's inbox keeps of one.
inline constexpr std::size_t kLiveMessageBytes = DetectionInbox::kMessageBytes;
/// The most records a live message can hold ("Ov", eight digits, then 21 bytes a record).
inline constexpr std::size_t kLiveRecords = (kLiveMessageBytes - 10) / (1 + kPlainRecord);

/// Reads a live message into `cells` (kLiveRecords cells): "Ov", an eight-character frame number
/// whose first character is not NUL, then records to the end. False, with nothing to process,
/// when the header is wrong or missing, nothing follows it, or a character other than "o" or
/// "c" stands where a record starts; otherwise `count` is the number of whole records (a record
/// that the end cuts short is dropped with what follows, the ones before it are kept). Only the
/// first kLiveMessageBytes are read.
bool readLiveMessage(const std::uint8_t* message, std::size_t length, char* cells, std::size_t& count);

template <class Live>
class Vision {
public:
    Vision() = default;
    Vision(const Vision&) = delete;
    Vision& operator=(const Vision&) = delete;

    /// One live message: its records go to the live scene and the fresh-data flag is set. False
    /// when the message was dropped (the scene unchanged).
    bool process(const std::uint8_t* message, std::size_t length) {
        std::size_t count = 0;
        if (!readLiveMessage(message, length, cells_.data(), count)) return false;
        live_.process(cells_.data(), count);
        fresh_ = true;
        return true;
    }

    /// Selects stored frame `number` (one at or past the frame count selects the last) and feeds
    /// its records to the stored scene. False, changing nothing, when no frames are loaded.
    /// Callers that follow a video skip a number equal to the current frame.
    bool selectFrame(std::uint32_t number) {
        const std::uint32_t frames = detections_.frameCount();
        if (frames == 0) return false;
        detections_.setCurrentFrame(number < frames ? number : frames - 1);
        const ObjectDetections::Frame f = detections_.currentRecords();
        stored_.process(f.count ? detections_.record(f.first) : nullptr, f.count);
        return true;
    }

    /// Set by the first live message processed, never cleared: from then on the live labels are
    /// written at every update.
    bool fresh() const { return fresh_; }
    const Live& live() const { return live_; }
    const StoredScene& stored() const { return stored_; }
    ObjectDetections& detections() { return detections_; }
    const ObjectDetections& detections() const { return detections_; }

private:
    ObjectDetections detections_;
    StoredScene stored_;
    Live live_;
    bool fresh_ = false;
    std::array<char, kLiveRecords * kRecordCell> cells_{};
};

}  // namespace TQ::AI
