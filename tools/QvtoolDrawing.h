// The qvtool commands that draw or run the editor (score, edit, draw-test, fonts, scene, splash,
// grid, listing, vision, help, viewer, commands, keywords, scheme) need the toolkit, the views and the
// windows, and with them some fifty shared libraries that a play or a render never uses. They are
// built into a second program, qvtool-ui, beside qvtool: qvtool maps only the engine's libraries
// and hands a drawing command to qvtool-ui (the same process, replaced), whose every other
// command is qvtool's own.
#pragma once

#include "tools/QvtoolScore.h"

#include <cstring>

namespace Qvtool {

/// The program that runs the drawing commands, beside qvtool.
inline constexpr const char* kDrawingProgram = "qvtool-ui";

/// Whether argv[1] names a drawing command.
inline bool isDrawingCommand(int argc, char** argv) {
    static constexpr const char* kCommands[] = {"score",     "edit",   "commands", "keywords", "scheme",
                                                "draw-test", "scene",  "splash",   "fonts",    "grid",
                                                "listing",   "vision", "help",     "viewer"};
    if (argc < 2) return false;
    for (const char* command : kCommands)
        if (std::strcmp(argv[1], command) == 0) return true;
    return false;
}
/// Runs the drawing command argv[1] (isDrawingCommand): its exit status, 2 for a usage error.
/// qvtool itself replaces its process by qvtool-ui with the same arguments; it answers 1 (with
/// the reason on the standard error) only when that program cannot be started.
int drawingCommand(int argc, char** argv, SongLoad load);
/// Prints the usage: `engineLines` (the engine's commands) and the drawing commands' lines.
/// qvtool has qvtool-ui print the whole text, so both say the same.
void printUsage(const char* engineLines);

}  // namespace Qvtool
