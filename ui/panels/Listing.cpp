// The listing's rebuild, its addresses and its counters.
#include "ui/panels/Listing.h"

#include "engine/cells/Cell.h"
#include "engine/cells/FormulaList.h"
#include "engine/cells/Track.h"
#include "engine/formula/CodeErrors.h"
#include "engine/formula/PlaybackStatistics.h"
#include "engine/model/Pattern.h"
#include "engine/model/Selection.h"
#include "engine/support/Relaxed.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <tuple>

namespace TQ {

namespace {

// Gathers a pattern's formulas into ranges of cells, turns those into listing entries with
// addresses and colours, and weighs the code against the pattern's data. buildListing walks
// channel by channel and row by row, and addOccurrence relies on that order to grow and link
// ranges. A second pass over the filled FormulaMap makes one entry per distinct text and adds up
// the counters; the song's formulas follow under channel 64. countPatternData runs apart from
// this: its two results, with and without the generated fields, go with the finished listing into
// listingStatisticsText.
constexpr int kPatternChannels = 64;
// One past the last pattern channel index, 63, so song entries sort behind every pattern entry in
// the key order (channel, row, member).
constexpr std::uint8_t kSongChannel = 64;
constexpr int kSongMembers = 13;

// The cell fields each formula member generates: 0x01 pitch, 0x02 instrument, 0x04 volume, pan
// and depth, 0x08 effect command, 0x10 effect parameter, 0x80 the whole cell.
constexpr std::array<std::uint32_t, 22> kMemberMasks{0x3F, 0x01, 0x02, 0x04, 0x04, 0x04, 0x18, 0x08, 0x10, 0x40,  0,
                                                     0x80, 0x01, 0x02, 0x04, 0x04, 0x04, 0x18, 0x08, 0x10, 0x100, 0x80};

// Ors together the masks of all formulas in the list, so the result names every field that at
// least one of them sets. A member outside the table adds nothing, and an empty list gives 0.
std::uint32_t formulaMask(const FormulaList& formulas) {
    std::uint32_t mask = 0;
    for (const FormulaList::Node* n = formulas.head(); n; n = n->next)
        if (n->member >= 0 && n->member < static_cast<int>(kMemberMasks.size()))
            mask |= kMemberMasks[static_cast<std::size_t>(n->member)];
    return mask;
}

// Counts the fields that hold something, skipping those whose bit is set in leftOut. Each field
// has its own mark for empty: bit 0x8000 in the pitch, 0 for the instrument, -1 for volume and
// panning, 0xFFFF for the depth, '.' for the command. Bit 0x80 stands for the whole cell, so
// nothing is left to count.
int countFields(const DUVorudSubrow& cell, std::uint32_t leftOut) {
    if (leftOut & 0x80) return 0;
    int n = 0;
    if (!(leftOut & 0x01) && !(cell.pitch & 0x8000)) ++n;
    if (!(leftOut & 0x02) && cell.instrument != 0) ++n;
    // Volume, panning and depth share one bit: they are counted singly but left out together.
    if (!(leftOut & 0x04)) n += (cell.volume != -1) + (cell.panning != -1) + (cell.depth != 0xFFFF);
    if (!(leftOut & 0x08) && cell.effect.command != '.') ++n;
    if (!(leftOut & 0x10) && !cell.effect.valueEmpty()) ++n;
    return n;
}

// Whether the selection takes cell (c, r): the corners' partial columns and sub-rows leave their
// channel or row out.
bool selected(const Selection& s, int c, int r) {
    if (c < s.firstTrack || c > s.lastTrack || r < s.firstRow || r > s.lastRow) return false;
    if (c == s.firstTrack && s.firstColumn > 0) return false;
    if (r == s.firstRow && s.firstSubRow > 0) return false;
    if (c == s.lastTrack && s.lastColumn < 0) return false;
    if (r == s.lastRow && s.lastSubRow < 0) return false;
    return true;
}

// Records one cell under its text. Only the last range of the text is looked at, so the caller
// must go through the rows of a channel in ascending order. Channel 2, member 0, rows 4, 5, 6 and
// 9 give the range 4-6 and then a linked range 9. Channel, row and member must fit in a byte, as
// they are narrowed here.
void addOccurrence(FormulaMap& formulas, const std::string& text, int channel, int row, int member) {
    const FormulaRange range{static_cast<std::uint8_t>(channel),
                             static_cast<std::uint8_t>(row),
                             static_cast<std::uint8_t>(channel),
                             static_cast<std::uint8_t>(row),
                             0,
                             static_cast<std::uint8_t>(member),
                             nullptr};
    FormulaRanges& ranges = formulas[text];
    if (!ranges.empty()) {
        FormulaRange& last = ranges.back();
        if (last.member == member && last.firstChannel == channel) {
            // The sum is an int, so a range that ends at row 255 does not wrap round to row 0.
            if (row == last.lastRow + 1) {
                last.lastRow = static_cast<std::uint8_t>(row);
                return;
            }
            ranges.push_back(range);
            // Appending to a deque leaves references to its elements valid, so last can still be
            // written after the push. A link therefore always points to the very next element,
            // which buildListing uses to find where chains start.
            last.next = &ranges.back();
            return;
        }
    }
    ranges.push_back(range);
}

// The result points into the pattern's own annotation, so it holds only while the annotations stay
// unchanged. With several annotations at one cell the first in the list wins.
const std::string* labelAt(const Pattern& pattern, int channel, int row) {
    for (const Annotation& a : pattern.annotations.items)
        if (a.start.track == channel && a.start.row == row) return &a.text;
    return nullptr;
}

void setColours(ListingEntry& entry, RGBA formula, RGBA address) {
    animSetColour(entry.formula.colour, formula);
    animSetColour(entry.address.colour, address);
}

void appendNumber(std::string& text, int value) { text += std::to_string(value); }

}  // namespace

// Takes one pass over the bytes. "ab\nc\n" gives a longest line of 2 and 1 + 2 - 1 = 2 lines; an
// empty text gives 0 characters but still 1 line.
std::pair<int, int> TextBlock::extent(std::string_view text) {
    int longest = 0, current = 0, feeds = 0;
    for (const char c : text) {
        if (c == '\n') {
            ++feeds;
            current = 0;
        } else if (++current > longest) {
            longest = current;
        }
    }
    const int lines = 1 + feeds - (!text.empty() && text.back() == '\n' ? 1 : 0);
    return {longest, lines};
}

// Matches entries by key, that is by cell and member and not by text, so a formula edited in place
// keeps its running colour. Entries without a match keep the colours buildListing gave them.
void Listing::carryColours(const Listing& old) {
    for (auto& [key, entry] : entries) {
        const auto it = old.entries.find(key);
        if (it == old.entries.end()) continue;
        entry.address.colour = it->second.address.colour;
        entry.formula.colour = it->second.formula.colour;
    }
}

// Adds in 64 bits so that a large delta cannot overflow before the clamp. With 5 entries, scroll 3
// and delta 10 give 4, and delta -10 gives 0.
int listingScroll(int scroll, int delta, int entries) {
    const long long next = static_cast<long long>(scroll) + delta;
    const long long last = entries > 0 ? entries - 1 : 0;
    return static_cast<int>(next < 0 ? 0 : next > last ? last : next);
}

// Walks the chain through the next links and takes channel and member from its first range, as all
// ranges of a chain share them. Text is appended, so earlier address lines in the string stay.
void formatRangeAddress(const FormulaRange& first, std::string& text) {
    text += '[';
    appendNumber(text, first.firstChannel + 1);
    text += ':';
    bool firstItem = true;
    for (const FormulaRange* r = &first; r;) {
        if (!firstItem) text += ',';
        firstItem = false;
        if (r->lastRow != r->firstRow) {
            appendNumber(text, r->firstRow);
            text += '-';
            appendNumber(text, r->lastRow);
            r = r->next;
            continue;
        }
        // A run of single rows with one step: five or more are written by their ends.
        const FormulaRange* end = r;
        int count = 1;
        // The step is measured afresh from each range that gets written, so an odd first gap does
        // not spoil a later run. Rows 0, 3, 7, 11, 15, 19 write 0 alone, since its step of 3 ends
        // at row 3, and then 3 to 19 as a run of five with step 4: "0,3,7...15,19".
        if (r->next && r->next->firstRow == r->next->lastRow) {
            const int step = r->next->firstRow - r->firstRow;
            while (end->next && end->next->firstRow == end->next->lastRow &&
                   end->next->firstRow - end->firstRow == step) {
                end = end->next;
                ++count;
            }
        }
        if (count >= 5) {
            const FormulaRange* second = r->next;
            const FormulaRange* beforeLast = r;
            while (beforeLast->next != end) beforeLast = beforeLast->next;
            appendNumber(text, r->firstRow);
            text += ',';
            appendNumber(text, second->firstRow);
            text += "...";
            appendNumber(text, beforeLast->firstRow);
            text += ',';
            appendNumber(text, end->firstRow);
            // Continues behind the whole run; the shorter case below moves on by a single range,
            // so the next one may begin a run of its own.
            r = end->next;
        } else {
            appendNumber(text, r->firstRow);
            r = r->next;
        }
    }
    text += ']';
    text += formulaMemberName(first.member);
    if (first.member != 9) text += " =";
}

// Digits, spaces and line feeds count one each, and only ASCII letters form words. "abs(x)+12" is
// 7: abs, (, x, ), +, 1 and 2.
int countCodeBytes(std::string_view text) {
    int n = 0;
    bool inWord = false;
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter || !inWord) ++n;
        inWord = letter;
    }
    return n;
}

// With generatedOnly, a field is left out if a formula of the same cell sets it or playback has
// flagged it; without statistics only the formulas decide.
int countPatternData(const Pattern& pattern, bool generatedOnly, const PlaybackStatistics* statistics) {
    int n = 0;
    const int rows = pattern.rowCount();
    for (int c = 0; c < kPatternChannels; ++c) {
        const Track& track = pattern.trackAt(c);
        if (track.isEmpty()) continue;
        // The bound kRows keeps the index into generatedFields within the array; it limits both
        // kinds of count alike, so that their results can be compared.
        for (int r = 0; r < rows && r < PlaybackStatistics::kRows; ++r) {
            const DUVorudRow* cell = track.findCell(r);
            if (!cell || cell->isEmpty()) continue;
            const std::uint32_t flags = generatedOnly && statistics
                                            ? static_cast<std::uint32_t>(relaxedLoad(statistics->generatedFields[c][r]))
                                            : 0;
            // The playback flags are kept per channel and row, so the same flags apply to the cell
            // and to all its sub-rows, while the formula mask comes from each one's own formulas.
            n += countFields(*cell, generatedOnly ? formulaMask(cell->formulas) | flags : 0);
            if (!cell->hasFilledSubrows()) continue;
            for (const DUVorudSubrow& sub : *cell->subrows())
                n += countFields(sub, generatedOnly ? formulaMask(sub.formulas) | flags : 0);
        }
    }
    return n;
}

Listing buildListing(const Pattern& pattern, const Selection* selection, const FormulaList* songCode, bool playing,
                     FormulaMap& formulas) {
    // Ranges and their links from an earlier build die here, so the caller must not hold pointers
    // into the map across a rebuild.
    formulas.clear();
    const bool inSelection = selection && selection->active();
    const int rows = pattern.rowCount();
    for (int c = 0; c < kPatternChannels; ++c) {
        const Track& track = pattern.trackAt(c);
        if (track.isEmpty()) continue;
        // Rows are stored as bytes in the ranges and keys, hence the limit of 256.
        for (int r = 0; r < rows && r < 256; ++r) {
            if (inSelection && !selected(*selection, c, r)) continue;
            const DUVorudRow* cell = track.findCell(r);
            if (!cell || cell->isEmpty()) continue;
            for (const FormulaList::Node* f = cell->formulas.head(); f; f = f->next)
                if (f->member >= 0 && f->member < 256) addOccurrence(formulas, f->text, c, r, f->member);
        }
    }

    Listing listing;
    const RGBA addressColour = playing ? ListingColour::kLightGrey : ListingColour::kWhite;
    const RGBA formulaColour = playing ? ListingColour::kGrey : ListingColour::kWhite;
    for (const auto& [text, ranges] : formulas) {
        ListingEntry entry;
        entry.formula.text = text;
        int occurrences = 0;
        const FormulaRange* earliest = &ranges.front();
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const FormulaRange& r = ranges[i];
            occurrences += r.lastRow - r.firstRow + 1;
            // The earliest occurrence is chosen by row first, but the key sorts by channel first.
            // A text at channel 0 row 16 and at channel 3 row 0 gets the key of channel 3 and
            // stands among that channel's entries.
            if (std::tie(r.firstRow, r.firstChannel, r.member) <
                std::tie(earliest->firstRow, earliest->firstChannel, earliest->member))
                earliest = &r;
            // A range that no earlier range links to starts a chain.
            if (i > 0 && ranges[i - 1].next == &r) continue;
            const std::string* label = r.firstRow == r.lastRow ? labelAt(pattern, r.firstChannel, r.firstRow) : nullptr;
            if (label) {
                entry.address.text += '@';
                entry.address.text += *label;
                if (r.member == 0) entry.address.text += " =";
            } else {
                formatRangeAddress(r, entry.address.text);
            }
            entry.address.text += '\n';
        }
        const int bytes = countCodeBytes(text);
        const int lines = TextBlock::extent(text).second;
        // Keeps total = unique + repeated for bytes and for lines. A text of 7 bytes found in 3
        // cells adds 21, 7 and 14.
        listing.codeBytes += occurrences * bytes;
        listing.uniqueCodeBytes += bytes;
        listing.repeatedCodeBytes += (occurrences - 1) * bytes;
        listing.codeLines += occurrences * lines;
        listing.uniqueCodeLines += lines;
        listing.repeatedCodeLines += (occurrences - 1) * lines;
        entry.key = {earliest->firstChannel, earliest->firstRow, earliest->member};
        setColours(entry, formulaColour, addressColour);
        listing.entries.insert_or_assign(entry.key, std::move(entry));
    }

    // Runs after the pattern's entries are made, so a song formula with the same text as a cell's
    // still gets an entry of its own and does not alter the cell's address.
    if (!inSelection && songCode) {
        static constexpr std::array<const char*, 3> kHandlers{"Note On", "Note Off", "MIDI CC"};
        for (int i = 0; i < kSongMembers; ++i) {
            const FormulaList::Node* node = songCode->find(i);
            if (!node || node->text.empty()) continue;
            formulas[node->text].push_back({kSongChannel, static_cast<std::uint8_t>(i), kSongChannel,
                                            static_cast<std::uint8_t>(i), 0, 0, nullptr});
            ListingEntry entry;
            entry.key = {kSongChannel, static_cast<std::uint8_t>(i), 0};
            // Members 0-9 are shown as "0xy" to "9xy"; 10-12 index the handler names, so kHandlers
            // must have kSongMembers - 10 elements.
            entry.address.text = i < 10 ? std::string(1, static_cast<char>('0' + i)) + "xy" : kHandlers[i - 10];
            entry.formula.text = node->text;
            const int bytes = countCodeBytes(node->text);
            const int lines = TextBlock::extent(node->text).second;
            listing.codeBytes += bytes;
            listing.uniqueCodeBytes += bytes;
            listing.codeLines += lines;
            listing.uniqueCodeLines += lines;
            setColours(entry, ListingColour::kWhite, addressColour);
            listing.entries.insert_or_assign(entry.key, std::move(entry));
        }
    }
    return listing;
}

// Only the last line feed of an address is cut, so an entry with several chains still spans
// several lines, with the tab after the last. Song addresses have no line feed to cut.
std::string listingEntriesText(const Listing& listing) {
    std::string text;
    for (const auto& [key, entry] : listing.entries) {
        std::string_view address = entry.address.text;
        if (address.ends_with('\n')) address.remove_suffix(1);
        text.append(address).append("\t").append(entry.formula.text).append("\n");
    }
    return text;
}

namespace {

// A percentage or ratio, or "-" where its divisor is 0.
std::string quotient(const char* format, double value, double divisor) {
    if (divisor == 0) return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value / divisor);
    return buffer;
}

// The values go through C varargs, so strings must be passed as c_str() of objects that outlive
// the call. Output longer than 255 characters is cut off.
std::string format(const char* pattern, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

}  // namespace

// Each counter is loaded on its own, so during playback they may stem from slightly different
// moments. As an example of the percentages, P = 200 and H = 50 give 75% generated.
std::string listingStatisticsText(const Listing& listing, int patternData, int handData,
                                  const PlaybackStatistics* statistics) {
    const int P = patternData, H = handData;
    const int D = statistics ? relaxedLoad(statistics->playedFields) : 0;
    const int Dg = statistics ? relaxedLoad(statistics->generatedPlayedFields) : 0;
    const int F = statistics ? relaxedLoad(statistics->formulasExecuted) : 0;
    const int B = statistics ? relaxedLoad(statistics->codeBlocksExecuted) : 0;
    const int M = statistics ? relaxedLoad(statistics->macrosExecuted) : 0;
    const int C = listing.codeBytes, R = listing.repeatedCodeBytes;
    const int L = listing.codeLines, RL = listing.repeatedCodeLines;
    // The percentages in double precision, the ratios in single, as the counters are shown.
    const std::string generated = P == 0 ? "-" : format("%.0f%%", 100.0 - 100.0 * H / P);
    const std::string played = D == 0 ? "-" : format("%.0f%%", 100.0 * Dg / D);
    const std::string repeated = C == 0 ? "-" : format("%.0f%%", 100.0 * R / C);
    const std::string codeShare = quotient("%.2f%%", 100.0 * C, static_cast<double>(H + C));
    const std::string uniqueShare = quotient("%.2f%%", 100.0 * (C - R), static_cast<double>(H + C - R));
    // Hand-entered data plus code, set against the fields played; smaller means denser. H = 100, C
    // = 300, R = 100 and D = 1000 give 0.40, and 0.30 without repeats.
    const std::string ratio =
        D == 0 ? "-" : format("%.2f", static_cast<double>(static_cast<float>(H + C) / static_cast<float>(D)));
    const std::string uniqueRatio =
        D == 0 ? "-" : format("%.2f", static_cast<double>(static_cast<float>(H + C - R) / static_cast<float>(D)));
    std::string text;
    text += format("Pattern Data: %d > %d bytes (%s generated)\n", H, P, generated.c_str());
    text += format("Played Data: %d > %d bytes (%s generated)\n\n", D - Dg, D, played.c_str());
    text +=
        format("Pattern Code: %d > %d bytes / %d > %d lines (%s repeated)\n", C - R, C, L - RL, L, repeated.c_str());
    text += format("Executed Code: %d formulas / %d code blocks / %d macros\n\n", F, B, M);
    text += format("Code vs. Data = %d / %d = %s\n", C, H, codeShare.c_str());
    text += format("(w/o repeats) = %d / %d = %s\n\n", C - R, H, uniqueShare.c_str());
    text += format("Compression Ratio = (%d + %d) / %d = %s\n", H, C, D, ratio.c_str());
    text += format("(w/o repeats)     = (%d + %d) / %d = %s\n", H, C - R, D, uniqueRatio.c_str());
    return text;
}

}  // namespace TQ
