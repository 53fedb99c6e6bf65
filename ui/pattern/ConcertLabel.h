// The text of a cell's label in concert mode: one character per kind of code the playing cell
// holds, in an order shuffled at each rebuild, cleared after 32 frames without one.
#pragma once

#include "ui/pattern/PatternUI.h"

namespace TQ::ConcertLabel {

/// Frames a label lives without a rebuild.
inline constexpr int kLifetime = 32;

/// rebuild: the text becomes the characters of the set kind bits (0 "?", 1 "=", 2 "#", 3 "@",
/// 4 "%", 5 "{", 6 ">", 7 "f", 8 "~"; none for kinds 0) in a random order, and the age 0.
/// Otherwise a label with kinds ages a frame; one that reached kLifetime is cleared.
void update(DUVorudPatternUI::CellLabel& label, bool rebuild);

}  // namespace TQ::ConcertLabel
