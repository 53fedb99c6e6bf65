/*
 * Resets the playback counters and tables, and appends evaluated cells until their fixed array is
 * full.
 */
#include "engine/formula/PlaybackStatistics.h"

#include "engine/formula/FormulaContext.h"

#include <cstring>

namespace TQ {

PlaybackStatistics::PlaybackStatistics() {
    std::memset(activeNotes, 0, sizeof activeNotes);
    std::memset(noteTexts, 0, sizeof noteTexts);
    // generatedFields has no initialiser, so this call gives it its first defined values.
    clear();
}

void PlaybackStatistics::clear() {
    std::memset(generatedFields, 0, sizeof generatedFields);
    formulasExecuted = codeBlocksExecuted = macrosExecuted = 0;
    playedFields = generatedPlayedFields = 0;
    // The strings live in the formula context, so constructing a PlaybackStatistics empties them
    // too.
    FormulaContext::current().clearStrings();
    for (EvaluatedCell& e : evaluatedCells) e = EvaluatedCell{};
    evaluatedCellCount = 0;
}

bool PlaybackStatistics::addEvaluatedCell(std::int32_t cell, std::uint8_t pattern) {
    if (evaluatedCellCount < 0 || evaluatedCellCount >= kEvaluatedCells) return false;
    evaluatedCells[evaluatedCellCount++] = EvaluatedCell{cell, pattern};
    return true;
}

}  // namespace TQ
