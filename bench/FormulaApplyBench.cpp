// Running one formula over a selection is the parser's work on every cell plus what the popup adds
// around it: a lock round per cell, the context set per cell, tracks and cells made. This
// benchmark runs the formula popup's selection run over all 64 x 256 cells and, in the same
// iteration, the parser alone evaluating the same text on one cell 16,384 times; the counter
// `ratioToParser` is the first time over the second.
#include "engine/cells/Cell.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/model/Module.h"
#include "engine/model/Selection.h"
#include "ui/panels/FormulaUI.h"
#include "ui/pattern/PatternUI.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr const char* kText = "rnd(1, 64)";
constexpr int kChannels = 64, kRows = 256;

void BM_ApplyToSelectionOverParserAlone(benchmark::State& state) {
    TQ::Module song;
    TQ::Pattern& p = *song.patterns[0];
    p.setRowCount(kRows);
    TQ::DUVorudEditInfo edit;
    TQ::DUVorudPatternUI_Y grid{edit};
    grid.attach(&p, &song, nullptr, {});
    edit.setPattern(&p);
    grid.updateColumns();
    grid.relayout({0, 0, 1280, 720}, true);
    TQ::DUVorudEditor editor;
    TQ::DUVorudFormulaUI popup(&editor);
    popup.attachToGrid(&grid, 1);
    popup.rowBox(3).setText(kText);  // .volume
    const TQ::Selection selection = TQ::Selection::of(0, 0, 0, kChannels - 1, kRows - 1);

    TQ::Formula::DUVorudParser parser;
    TQ::DUVorudRow scratch;
    const std::string text = kText;
    double applied = 0, alone = 0;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        popup.applyToSelection(selection);
        const auto b = std::chrono::steady_clock::now();
        TQ::FormulaContext& context = TQ::FormulaContext::begin(&parser, false);
        context.module = &song;
        context.pattern = &p;
        for (int i = 0; i < kChannels * kRows; ++i) parser.evaluateCell(scratch, text, 3);
        const auto c = std::chrono::steady_clock::now();
        applied += std::chrono::duration<double>(b - a).count();
        alone += std::chrono::duration<double>(c - b).count();
        benchmark::DoNotOptimize(scratch.volume);
    }
    state.counters["applySeconds"] = applied / static_cast<double>(state.iterations());
    state.counters["parserSeconds"] = alone / static_cast<double>(state.iterations());
    state.counters["ratioToParser"] = alone > 0 ? applied / alone : 0;
}

}  // namespace

BENCHMARK(BM_ApplyToSelectionOverParserAlone)->Unit(benchmark::kMillisecond);
