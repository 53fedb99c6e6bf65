// qvtool clip: the pattern editor's clipboard text from the command line.
#pragma once

#include "tools/QvtoolScore.h"

namespace Qvtool {

/// `qvtool clip copy SONG --pattern N --channels A-B --rows R-S [--subrows]` prints the
/// `selection` text of that rectangle (channels numbered from 0, as `qvtool dump` numbers
/// tracks); `qvtool clip paste SONG OUT.zq --pattern N --at CHANNEL ROW [--subrows]` reads such a
/// text from standard input, pastes it over a one-cell selection there as the editor's text paste
/// does, and saves the song as OUT.zq (the text paste always moves tick positions, so
/// `--subrows` changes nothing there; it is taken for the same command line). argv[0] = "clip". 0 done; 1 a song that cannot be loaded
/// or saved, or text without a complete `selection` element; 2 a usage error; 3 a song loaded in
/// part (the command is done all the same).
int clip(int argc, char** argv, SongLoad load);

extern const char* const kClipUsage;

}  // namespace Qvtool
