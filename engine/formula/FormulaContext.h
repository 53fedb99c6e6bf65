// The evaluation context of cell code: where an evaluation pass stands (current cell, cursor and
// range), which cells it touched, the editor actions and playback requests it queued. The shared
// services object holds the one context of the process.
//
// SEAM, to be filled by the cell code language: only the position, the access-recording switch,
// the pending playback request and the playback command ring indices exist, with the clear that
// resets them. The cell buffer, the access table, the action queue, the score selection and the
// context's drawing objects are not built yet.
#pragma once

#include <cstdint>

namespace TQ {

class FormulaContext {
public:
    static constexpr std::uint16_t kNoCell = 0xFFFF;
    static constexpr std::int32_t kNoRequest = -1;

    /// Built empty, then clear().
    FormulaContext();

    /// Between songs and on stop: no current cell, cursor and range 0, access recording on, no
    /// pending playback request, the playback command ring empty.
    void clear();

    std::uint16_t currentCell = kNoCell;
    std::uint32_t cursor = 0;
    std::uint32_t range = 0;
    bool accessRecording = true;
    std::int32_t playbackRequest = kNoRequest;
    std::uint16_t requestCells[2] = {kNoCell, kNoCell};
    std::uint8_t commandRead = 0;   // playback command ring, 64 entries
    std::uint8_t commandWrite = 0;
};

}  // namespace TQ
