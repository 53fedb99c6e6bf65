// What the cell code language reads and writes of the playback slot that is playing the code:
// its tempo and speed, the row it is on, the pattern it plays, the repeat counters of its tracks
// and its own copies of the channel records. The playback engine owns the slots and their timing;
// this class holds only that state, so the language can be built and tested before the engine's
// slot exists. Nothing here renders or schedules anything.
#pragma once

#include "engine/model/Channel.h"

#include <array>
#include <cstdint>

namespace TQ {

class PlaybackSlot {
public:
    static constexpr int kChannels = 64;

    double tempo = 120.0;
    double speed = 6.0;
    std::int32_t row = 0;
    std::int32_t pattern = 0;
    std::array<std::int32_t, kChannels> repeat{};
    std::array<Channel, kChannels> channels;

    /// The range this slot was started on, as a playback command records it; a stop without a
    /// range stops this one.
    struct Range {
        std::uint8_t firstTrack = 0;
        std::uint8_t firstRow = 0;
        std::uint8_t lastTrack = 0;
        std::uint8_t lastRow = 0;
        std::uint8_t pattern = 0;
        std::uint8_t command = 0;
    };
    Range range;

    /// Asks for the slot's timing to be worked out again after its tempo changed. The engine's
    /// slot does the work; here the request is only counted (never reported as done).
    void recomputeTiming() { ++timingRequests; }
    int timingRequests = 0;
};

}  // namespace TQ
