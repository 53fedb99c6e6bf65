// qvtool listing: the code listing of a pattern as the listing view shows it, or the state of
// the synthesizer's patch on a channel.
#pragma once

#include "tools/QvtoolScore.h"

namespace Qvtool {

/// `qvtool listing SONG [--pattern N] [--selection C0:R0-C1:R1] [--synth CH [--play BLOCKS]]`
/// with argv[0] = "listing": the entries (address lines, a tab, the formula) of pattern N
/// (default 0) or of the selected cells (channels counted from 0), then, without a selection, a
/// blank line and the statistics; with --synth, the synthesizer state of channel CH in column
/// order (sections 2, 4, 1, 8) after BLOCKS blocks of 512 frames of the song played (default
/// none). 0 done, 1 for a song or pattern that cannot be used, 2 for a usage error, 3 for a song
/// loaded in part.
int listing(int argc, char** argv, SongLoad load);

extern const char* const kListingUsage;

}  // namespace Qvtool
