// Annotations: labelled rectangles of tracks and rows that the editors draw over a pattern and
// that formulas address by their text.
#pragma once

#include "engine/model/Data.h"
#include "engine/cells/Position.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace TQ {

struct XmlElement;

/// The cell code language's "none" value: a quiet NaN with the type tag 1 in its low byte.
inline constexpr std::uint64_t kNoneValueBits = 0x7FF8000000000001ull;
inline const double kNoneValue = std::bit_cast<double>(kNoneValueBits);

class Annotation {
public:
    static constexpr std::uint32_t kDefaultColour = 0xFF7F7FFF;

    Annotation() = default;
    /// Start and end at `at` with both columns 0, default colour and value.
    Annotation(Position at, std::string text);

    Position start;
    Position end;
    std::string text;
    std::uint32_t colour = kDefaultColour;
    double value = kNoneValue;

    /// Widens the annotation to whole channel groups: the start track moves to the first channel
    /// of its group, the end track to the last of its group. `polyphony` holds each channel's
    /// polyphony: channel p with polyphony n leads channels p .. p+n-1 (values below 1 count as
    /// 1, groups end at channel 63). True when anything changed.
    bool fitToChannelGroups(std::span<const std::int32_t> polyphony);

    /// The annotation order: start row, sub-row, track, column, then the same of the end.
    static bool before(const Annotation& a, const Annotation& b);
    /// The rectangle (tracks and rows) contains the position's track and row.
    bool contains(const Position& p) const;

    // XML form (AnnotationXml.cpp).

    /// The self-closing `annotation` element, indented, with no line break after it.
    void writeXml(std::FILE* file) const;
    /// Resets, then reads `track1`, `row1`, `track2`, `row2` (tracks limited to 0..63, rows to
    /// 0..255), `colour` (alpha forced to 255), `value` and `text`. Always true.
    bool readXml(const XmlElement& element);
};

/// A pattern's annotations, kept in annotation order. Its Data value is set to 1 after every
/// change.
class Annotations : public Data {
public:
    std::vector<Annotation> items;

    /// The first whose start track and row equal the position's; null when none.
    Annotation* findAt(const Position& p);
    /// findAt, else the first whose rectangle contains the position; items.end() when none.
    std::vector<Annotation>::iterator at(const Position& p);
    Annotation* find(const Position& p);
    /// The first whose rectangle meets the rectangle from..to (tracks and rows).
    Annotation* findOverlapping(const Position& from, const Position& to);
    /// The first with exactly that text, else the first that matches without regard to case.
    Annotation* findByText(const std::string& text);
    /// Overwrites the annotation found at its start (as at()), else appends it; then sorts.
    void insertSorted(const Annotation& annotation);
    /// Removes every annotation.
    void clear();
    bool empty() const { return items.empty(); }
    std::size_t size() const { return items.size(); }
};

}  // namespace TQ
