// What a score shows: per instrument a visibility flag and a transposition, per channel a
// visibility flag. The pattern editor, the cell code's score request and the score layouts
// share this record.
#pragma once

#include "engine/cells/ModelLimits.h"

#include <cstdint>

namespace TQ::Score {

inline constexpr int kInstruments = kChainInstruments;  // song and library instruments a score can tell apart
inline constexpr int kChannels = TQ::kChannels;

/// The instrument half of a score selection; a score format keeps one of its own.
struct InstrumentTable {
    std::uint8_t instruments[kInstruments];  // index = instrument number - 1; 1 = shown
    double transpositions[kInstruments];     // semitones added to the instrument's notes

    /// True when `number` (1-262) names a shown instrument.
    bool shows(int number) const { return number >= 1 && number <= kInstruments && instruments[number - 1] != 0; }
    /// The transposition of instrument `number`; 0 outside 1-262.
    double transposition(int number) const {
        return number >= 1 && number <= kInstruments ? transpositions[number - 1] : 0.0;
    }
};

struct Selection : InstrumentTable {
    std::uint8_t channels[kChannels];  // 1 = the channel is shown

    /// Everything shown, no transposition.
    Selection() { reset(1, 1); }

    /// Channel flags := `channelFlag`, instrument flags := `instrumentFlag`, transpositions 0.
    void reset(std::uint8_t channelFlag, std::uint8_t instrumentFlag);
    /// Every instrument shown, transpositions 0; the channel flags stay.
    void clear();
    /// The selection of one full-score staff: only `instrument` shown, every channel shown, or
    /// the channels `filter` shows when one is given.
    void forInstrument(int instrument, const Selection* filter);
};

}  // namespace TQ::Score
