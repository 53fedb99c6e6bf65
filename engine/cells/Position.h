// A place in a pattern, as annotations and the searches use it.
#pragma once

#include <compare>
#include <cstdint>

namespace TQ {

struct Position {
    std::int16_t track = 0;   // 0 to 63
    std::int16_t column = 0;  // sub-column within a track's cell display, 0 to 9 (9 = the last)
    std::int16_t row = 0;
    std::int16_t subrow = 0;  // 0 = the row itself

    bool operator==(const Position&) const = default;
    /// Positions order by row, then sub-row, then track, then column.
    std::strong_ordering operator<=>(const Position& o) const {
        if (auto c = row <=> o.row; c != 0) return c;
        if (auto c = subrow <=> o.subrow; c != 0) return c;
        if (auto c = track <=> o.track; c != 0) return c;
        return column <=> o.column;
    }
};

inline constexpr int kLastColumn = 9;

/// Direction of the searches for filled cells.
enum class SearchDirection : int { Backward = -1, None = 0, Forward = 1 };

}  // namespace TQ
