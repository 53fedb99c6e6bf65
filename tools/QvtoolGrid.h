// qvtool grid: a pattern drawn by the pattern editor's grid off screen, or its rendered text.
#pragma once

#include "tools/QvtoolScore.h"

namespace Qvtool {

/// `qvtool grid SONG --pattern N --size WxH [--layout y|x] [--theme dark|light]
/// [--cursor CH COL ROW SUB] [--first-row R] [--zoom] [--mode 0|1|2] [--png OUT.png] [--text]`:
/// binds the grid of that layout to pattern N, lays it out in a window of that size, renders the
/// text and draws body, channel headers, column marks, the view mode's picture (1 waveforms,
/// 2 piano roll) and the cell cursor (palette entry 11) off screen; `--png`
/// writes the picture, `--text` prints the visible lines of the rendered text as UTF-8.
/// argv[0] = "grid". 0 done; 1 a song that cannot be loaded or a picture not written; 2 a usage
/// error; 3 a song loaded in part (drawn all the same).
int grid(int argc, char** argv, SongLoad load);

extern const char* const kGridUsage;

}  // namespace Qvtool
