/*
 * Sets which instruments and channels a score shows and how far its instruments are transposed,
 * for a whole score or a single staff.
 */
#include "engine/model/ScoreSelection.h"

#include <algorithm>
#include <iterator>

namespace TQ::Score {

void Selection::reset(std::uint8_t channelFlag, std::uint8_t instrumentFlag) {
    std::fill(std::begin(channels), std::end(channels), channelFlag);
    std::fill(std::begin(instruments), std::end(instruments), instrumentFlag);
    std::fill(std::begin(transpositions), std::end(transpositions), 0.0);
}

void Selection::clear() {
    std::fill(std::begin(instruments), std::end(instruments), std::uint8_t{1});
    std::fill(std::begin(transpositions), std::end(transpositions), 0.0);
}

void Selection::forInstrument(int instrument, const Selection* filter) {
    clear();
    reset(1, 1);
    // Instrument 5 sets index 4 alone.
    for (int i = 0; i < kInstruments; ++i) instruments[i] = i + 1 == instrument ? 1 : 0;
    // The filter must be another selection: reset has already overwritten this one's channel
    // flags.
    if (filter) std::copy(std::begin(filter->channels), std::end(filter->channels), std::begin(channels));
}

}  // namespace TQ::Score
