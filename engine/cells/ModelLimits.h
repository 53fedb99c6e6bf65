// Capacities and defaults of the song model.
#pragma once

namespace TQ {

inline constexpr int kChannels = 64;                   // channels of a song
inline constexpr int kChannelRecords = kChannels + 1;  // a record per channel, and the preview's
inline constexpr int kPlaybackSlots = 64;              // order-list columns, one per playback slot
inline constexpr int kMaxPatterns = 200;
inline constexpr int kChainInstruments = 262;  // the song's 99, then the built-in library's 163
inline constexpr int kTracksPerPattern = kChannels;
inline constexpr int kMaxRows = 256;  // rows of a track or pattern
inline constexpr int kMaxSubrow = 63;  // sub-rows are numbered 1 to 63; 0 is the row itself
inline constexpr int kDefaultMinorStep = 4;                       // rows between beat lines
inline constexpr int kDefaultMajorStep = 4 * kDefaultMinorStep;  // rows between bar lines
inline constexpr int kDefaultPatternLength = 4 * kDefaultMajorStep;

}  // namespace TQ
