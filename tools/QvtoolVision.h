// qvtool vision: detections fed into a song's vision labels, as the editor feeds them.
#pragma once

#include "tools/QvtoolScore.h"

namespace Qvtool {

/// `qvtool vision SONG OUT.zq [--live FILE] [--stored FILE --frame N...] [--png OUT.png --size WxH]`
/// with argv[0] = "vision": feeds the live messages of FILE (one a line) to the live scene and
/// writes the live labels of pattern 0, and/or loads stored detections and selects each frame N
/// in turn (writing the stored labels after each), then saves the song as OUT.zq; --png draws
/// the overlay of the last selected frame on black. 0 done, 1 for a song, detections file or
/// output that cannot be used, 2 for a usage error.
int vision(int argc, char** argv, SongLoad load);

extern const char* const kVisionUsage;

}  // namespace Qvtool
