// The pattern editor's selection: a rectangle of one pattern from a start corner to an end corner
// (channel, column, row and sub-row each), inclusive at both ends, with the channel table whose
// active flags say which channels sound. The MIDI file export, the row insertion of the MIDI file
// import and the score layouts read it.
#pragma once

#include <cstdint>

namespace TQ {

class Channel;
class Pattern;

struct Selection {
    static constexpr std::uint8_t kSet = 1;
    static constexpr std::uint8_t kCleared = 255;

    // The start and end corners; the start may lie after the end until normalise().
    std::int32_t firstTrack = 0;
    std::int32_t firstRow = 0;
    std::int32_t lastTrack = 0;
    std::int32_t lastRow = 0;
    std::int32_t pattern = 0;      // the pattern's number in the song
    std::uint8_t flag = kCleared;  // kSet while the selection is active
    std::int32_t firstColumn = 0;
    std::int32_t firstSubRow = 0;
    std::int32_t lastColumn = 0;
    std::int32_t lastSubRow = 0;
    bool move = false;  // the selection is being dragged
    const Pattern* source = nullptr;    // the pattern itself, for readers that need its cells
    const Channel* channels = nullptr;  // 64 channel records (the live ones); null = all active

    bool active() const { return flag == kSet; }
    /// An active selection of tracks first..last and rows first..last of `pattern`.
    static Selection of(int pattern, int firstTrack, int firstRow, int lastTrack, int lastRow) {
        Selection s;
        s.firstTrack = firstTrack;
        s.firstRow = firstRow;
        s.lastTrack = lastTrack;
        s.lastRow = lastRow;
        s.pattern = pattern;
        s.flag = kSet;
        return s;
    }

    /// Puts the start corner before the end corner: channels (with their columns) and rows
    /// (with their sub-rows) are ordered apart.
    void normalise();
    /// True when the selection is inactive or none of its channels (within 0-63) has the
    /// active flag set. Without a channel table every channel counts as active.
    bool noActiveChannel() const;
    /// Whether channel `c` is active in the channel table (true without a table; false outside
    /// 0-63).
    bool channelActive(int c) const;
    /// The channel record of `c`, or null (no table, or `c` outside 0-63).
    const Channel* channel(int c) const;
};

}  // namespace TQ
