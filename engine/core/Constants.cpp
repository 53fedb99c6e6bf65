#include "engine/core/Constants.h"

namespace TQ {

namespace {
// Default naming, sharp spelling first; what every naming row starts with.
constexpr NoteNameBlock kDefaultNames = {
    "C-", "C-", "C#", "Db", "D-", "D-", "D#", "Eb", "E-", "E-", "F-", "F-", "F#",
    "Gb", "G-", "G-", "G#", "Ab", "A-", "A-", "A#", "Bb", "B-", "B-", "C-", "C-",
};
}  // namespace

const NoteNameBlock& noteNameBlock(int scheme) {
    (void)scheme;
    return kDefaultNames;
}

}  // namespace TQ
