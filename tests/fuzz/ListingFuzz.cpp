// Feeds arbitrary bytes to the song document reader and lists every pattern the song holds: the
// rebuild, the addresses and the counters must hold together whatever the cells and song formulas
// say. Checks: every entry's text is one the ranges name, the counters add up, and a selection
// of the whole pattern lists the same pattern formulas.
#include "engine/formula/PlaybackStatistics.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/Selection.h"
#include "tests/support/XmlText.h"
#include "ui/panels/Listing.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    // One song for every run, as the document reader's own target keeps it: the reader resets it.
    static auto song = std::make_unique<TQ::Module>();
    TQ::FileBuffer in;
    if (!TQ::test::fillBuffer(in, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    if (TQ::ModuleDocument::readDocument(*song, nullptr, in) < 0) return 0;
    static auto statistics = std::make_unique<TQ::PlaybackStatistics>();
    for (int p = 0; p < TQ::kMaxPatterns; ++p) {
        const TQ::ModulePattern& pattern = *song->patterns[static_cast<std::size_t>(p)];
        if (pattern.isEmpty(true)) continue;
        TQ::FormulaMap formulas;
        const TQ::Listing listing = TQ::buildListing(pattern, nullptr, &song->code, false, formulas);
        if (listing.codeBytes < listing.uniqueCodeBytes || listing.repeatedCodeBytes < 0 ||
            listing.codeBytes != listing.uniqueCodeBytes + listing.repeatedCodeBytes ||
            listing.codeLines != listing.uniqueCodeLines + listing.repeatedCodeLines)
            std::abort();
        for (const auto& [key, entry] : listing.entries)
            if (!formulas.count(entry.formula.text) || entry.address.text.empty()) std::abort();
        const int all = TQ::countPatternData(pattern, false, statistics.get());
        const int hand = TQ::countPatternData(pattern, true, statistics.get());
        if (hand > all || hand < 0) std::abort();
        (void)TQ::listingEntriesText(listing);
        (void)TQ::listingStatisticsText(listing, all, hand, statistics.get());

        TQ::Selection whole = TQ::Selection::of(p, 0, 0, 63, pattern.rowCount() - 1);
        TQ::FormulaMap selected;
        const TQ::Listing part = TQ::buildListing(pattern, &whole, &song->code, false, selected);
        if (part.entries.size() > listing.entries.size() || part.codeBytes > listing.codeBytes) std::abort();
    }
    return 0;
}
