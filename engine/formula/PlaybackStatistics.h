// What playback did, for display: the cell the playback formulas evaluated last, the cell fields
// that code generated, counters of played fields and of evaluated formulas, code blocks and
// macros, the sounding notes per instrument and key, the latest note events per channel, the
// formula language's string table and the cells evaluated during playback.
#pragma once

#include "engine/cells/ModelLimits.h"

#include <cstdint>

namespace TQ {

class DUVorudRow;

/// One cell evaluated during playback.
struct EvaluatedCell {
    std::int32_t cell = 0;       // packed cell address
    std::uint8_t pattern = 0;    // the pattern it belongs to
};

struct PlaybackStatistics {
    static constexpr int kChannels = TQ::kChannels;
    static constexpr int kRows = kMaxRows;
    static constexpr int kInstruments = kChainInstruments;
    static constexpr int kKeys = 120;
    static constexpr int kNoteTexts = 128;      // entry c: last ended note of channel c; 64 + c: last started
    static constexpr int kNoteTextSize = 9;     // " -%2s%02X%02u" and its terminator
    static constexpr int kEvaluatedCells = 1024;

    /// Everything zero and empty.
    PlaybackStatistics();

    /// Zeroes the generated fields, the five counters and the evaluated cells with their count;
    /// empties the formula language's string table (held once, by the formula context). The note
    /// tables, the current cell and the changed flag are left alone. On the transport's mode
    /// changes and by the editor.
    void clear();

    /// Appends an evaluated cell; false (and nothing stored) when all 1024 entries are taken.
    bool addEvaluatedCell(std::int32_t cell, std::uint8_t pattern);

    const DUVorudRow* currentCell = nullptr;  // the cell the playback formulas evaluated last
    /// Per channel and row: bits of the cell fields that code generated during playback.
    std::int32_t generatedFields[kChannels][kRows];
    std::int32_t formulasExecuted = 0;    // formula members evaluated
    std::int32_t codeBlocksExecuted = 0;  // code texts evaluated
    std::int32_t macrosExecuted = 0;
    std::int32_t playedFields = 0;
    std::int32_t generatedPlayedFields = 0;
    /// Sounding notes per instrument (0..261) and key (0..119).
    std::int32_t activeNotes[kInstruments][kKeys];
    /// Latest note events per channel, written only while empty; emptied every block.
    char noteTexts[kNoteTexts][kNoteTextSize];
    std::uint8_t changed = 0;  // set when the played-field counters change
    EvaluatedCell evaluatedCells[kEvaluatedCells];
    std::int32_t evaluatedCellCount = 0;
};

}  // namespace TQ
