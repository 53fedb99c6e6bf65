// Capacities and defaults of the song model.
#pragma once

namespace TQ {

inline constexpr int kTracksPerPattern = 64;
inline constexpr int kMaxRows = 256;  // rows of a track or pattern
inline constexpr int kMaxSubrow = 63;  // sub-rows are numbered 1 to 63; 0 is the row itself
inline constexpr int kDefaultMinorStep = 4;                       // rows between beat lines
inline constexpr int kDefaultMajorStep = 4 * kDefaultMinorStep;  // rows between bar lines
inline constexpr int kDefaultPatternLength = 4 * kDefaultMajorStep;

}  // namespace TQ
