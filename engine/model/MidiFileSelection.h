// The pattern editor's selection, as far as the MIDI file export and the row insertion of the
// MIDI file import need it: a rectangle of tracks and rows of one pattern, inclusive at both ends.
#pragma once

#include <cstdint>

namespace TQ {

struct Selection {
    static constexpr std::uint8_t kSet = 1;
    static constexpr std::uint8_t kCleared = 255;

    std::int32_t firstTrack = 0;
    std::int32_t firstRow = 0;
    std::int32_t lastTrack = 0;
    std::int32_t lastRow = 0;
    std::int32_t pattern = 0;
    std::uint8_t flag = kCleared;  // kSet while the selection is active

    bool active() const { return flag == kSet; }
    /// An active selection of tracks first..last and rows first..last of `pattern`.
    static Selection of(int pattern, int firstTrack, int firstRow, int lastTrack, int lastRow) {
        return {firstTrack, firstRow, lastTrack, lastRow, pattern, kSet};
    }
};

}  // namespace TQ
