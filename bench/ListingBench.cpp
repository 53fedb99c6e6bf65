// The code listing's rebuild of a full pattern (64 channels x 256 rows, a formula in every cell)
// beside libxml2 parsing that pattern's Module.xml text, in the same run: the listing is rebuilt
// whenever the panel is dirty, so it should cost no more than reading the pattern's text once.
// Compare the two times (listing / parse) as a ratio; the absolute numbers depend on the machine.
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/ModulePattern.h"
#include "engine/cells/Track.h"
#include "ui/panels/Listing.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Pattern 0 full of formulas: runs of equal texts down a channel, a few distinct per channel, so
// that the ranges merge and chain as in a real song.
std::unique_ptr<TQ::Module> fullSong() {
    auto song = std::make_unique<TQ::Module>();
    TQ::Pattern& p = *song->patterns[0];
    p.setRowCount(256);
    for (int c = 0; c < 64; ++c)
        for (int r = 0; r < 256; ++r)
            p.track(c)->row(r)->formulas.insert(c % 3 == 0 ? 0 : 3,
                                                "x = rnd(" + std::to_string((r / 4) % 16 + c % 5) + ")");
    return song;
}

std::string documentText(TQ::Module& song) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* f = open_memstream(&text, &length);
    TQ::ModuleDocument::writeDocument(song, nullptr, f, nullptr, TQ::DocumentFlags::kRecovery);
    std::fclose(f);
    std::string out(text, length);
    std::free(text);
    return out;
}

void ListingRebuild(benchmark::State& state) {
    const auto song = fullSong();
    TQ::FormulaMap formulas;
    for (auto _ : state) {
        TQ::Listing listing = TQ::buildListing(*song->patterns[0], nullptr, &song->code, false, formulas);
        benchmark::DoNotOptimize(listing.codeBytes);
    }
}
BENCHMARK(ListingRebuild)->Unit(benchmark::kMillisecond);

void LibXml2ParsePattern(benchmark::State& state) {
    const auto song = fullSong();
    const std::string text = documentText(*song);
    state.counters["bytes"] = static_cast<double>(text.size());
    for (auto _ : state) {
        xmlDocPtr doc =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), "Module.xml", nullptr, XML_PARSE_NONET);
        if (!doc) state.SkipWithError("libxml2 did not parse the document");
        xmlFreeDoc(doc);
    }
}
BENCHMARK(LibXml2ParsePattern)->Unit(benchmark::kMillisecond);

}  // namespace
