// The code listing: every distinct formula of a pattern (or of a selection of it) once, with the
// addresses of the cells that hold it, then the song's effect macros and event handlers, and
// counters that set the amount of code against the pattern data it stands for. The listing view
// draws it; qvtool prints it. Built on the user-interface thread from the song as it stands; the
// playback counters it reads are the audio thread's, read relaxed.
#pragma once

#include "engine/draw/Anim.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace TQ {

class FormulaList;
class Pattern;
struct PlaybackStatistics;
struct Selection;

/// One run of cells of a channel holding the same formula text as the same member. Channel 64
/// stands for a song formula, its row for the member (0-12). Ranges of one chain are linked by
/// `next` and follow each other in their list.
struct FormulaRange {
    std::uint8_t firstChannel = 0;
    std::uint8_t firstRow = 0;
    std::uint8_t lastChannel = 0;
    std::uint8_t lastRow = 0;
    std::uint8_t subRow = 0;
    std::uint8_t member = 0;
    FormulaRange* next = nullptr;
};

/// A deque, so that the `next` links stay valid while ranges are appended.
using FormulaRanges = std::deque<FormulaRange>;
using FormulaMap = std::map<std::string, FormulaRanges>;

/// A text and its animated colour (0xRRGGBBAA).
struct TextBlock {
    AnimColour colour;
    std::string text;

    /// {longest line in characters, line count}: 1 plus the line feeds, less 1 when the text
    /// ends in one.
    static std::pair<int, int> extent(std::string_view text);
    std::pair<int, int> extent() const { return extent(text); }
};

struct ListingKey {
    std::uint8_t channel = 0;
    std::uint8_t row = 0;
    std::uint8_t member = 0;
    auto operator<=>(const ListingKey&) const = default;
};

struct ListingEntry {
    ListingKey key;
    TextBlock address;
    TextBlock formula;
};

struct Listing {
    std::map<ListingKey, ListingEntry> entries;
    std::int32_t codeBytes = 0;
    std::int32_t uniqueCodeBytes = 0;
    std::int32_t repeatedCodeBytes = 0;
    std::int32_t codeLines = 0;
    std::int32_t uniqueCodeLines = 0;
    std::int32_t repeatedCodeLines = 0;

    /// Each entry whose key an entry of `old` has takes that entry's colours.
    void carryColours(const Listing& old);
};

namespace ListingColour {
inline constexpr RGBA kWhite = 0xFFFFFFFF;
inline constexpr RGBA kGrey = 0x808080FF;
inline constexpr RGBA kLightGrey = 0xC0C0C0FF;
inline constexpr RGBA kDarkGrey = 0x404040FF;
}  // namespace ListingColour

/// The first entry drawn after scrolling by `delta` entries: within 0 .. entries - 1, and 0 for
/// an empty listing (never -1).
int listingScroll(int scroll, int delta, int entries);

/// Appends the address of the chain that starts at `first`: "[c:rows]" with channels from 1,
/// the member's suffix, and " =" for every member but 9 (a code block).
void formatRangeAddress(const FormulaRange& first, std::string& text);

/// The size of a formula text as the listing counts it: a run of letters is 1, any other
/// character 1.
int countCodeBytes(std::string_view text);

/// The present fields of the pattern's cells (sub-rows counted when any is filled). With
/// `generatedOnly` the fields formulas generate are left out: those the cell's formulas set and
/// those playback marked in `statistics` (may be null).
int countPatternData(const Pattern& pattern, bool generatedOnly, const PlaybackStatistics* statistics);

/// Builds the listing of `pattern`, or of the cells `selection` covers when it is active (then
/// without the song's formulas `songCode`). `formulas` is refilled with the ranges. `playing`
/// picks the colours of new entries.
Listing buildListing(const Pattern& pattern, const Selection* selection, const FormulaList* songCode, bool playing,
                     FormulaMap& formulas);

/// The entries as text: each entry's address lines (without the last line feed), a tab, the
/// formula text and a line feed.
std::string listingEntriesText(const Listing& listing);

/// The eight statistics lines in four pairs, with P and H from countPatternData and the
/// playback counters of `statistics` (zero when null). A value whose divisor is 0 prints "-".
std::string listingStatisticsText(const Listing& listing, int patternData, int handData,
                                  const PlaybackStatistics* statistics);

}  // namespace TQ
