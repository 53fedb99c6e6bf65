/*
 * Turns tonic and mode numbers into text by indexing two constant name tables, with bounds taken
 * from the table sizes.
 */
#include "engine/model/Key.h"

#include <iterator>

namespace TQ::Music {

namespace {
const char* const kTonics[] = {"(off)", "C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B"};
const char* const kModes[] = {"(not set)", "Major", "Minor"};
}  // namespace

const char* Key::tonicName(int t) { return (t >= 0 && t < static_cast<int>(std::size(kTonics))) ? kTonics[t] : "?"; }

const char* Key::modeName(int m) { return (m >= 0 && m < static_cast<int>(std::size(kModes))) ? kModes[m] : "?"; }

std::string Key::toString() const {
    // Needs both numbers to be 0: tonic 0 with mode 1 reads "(off) Major".
    if (isDefault()) return "(not set)";
    return std::string(tonicName(tonic)) + " " + modeName(mode);
}

}  // namespace TQ::Music
