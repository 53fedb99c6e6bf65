// qvtool's view of the help: its pages as the help views are served them, and the Help menu.
#pragma once

namespace Qvtool {

/// qvtool help page NAME OUT: the page the help serves for NAME, written to OUT (0); 1 with no
/// file when there is no such page or OUT cannot be written.
/// qvtool help menu: one line per entry of the Help menu, in menu order: depth, id, caption and
/// data, separated by tabs, then for an entry with data "loads" when the library holds it as a
/// TUTORIAL resource that loads as a song archive (a ".zip" one with its page), "loads with
/// video" when it also holds a clip whose object detections read whole, else "missing" or
/// "broken"; 1 when any entry does not load.
int help(int argc, char** argv);

extern const char* const kHelpUsage;

}  // namespace Qvtool
