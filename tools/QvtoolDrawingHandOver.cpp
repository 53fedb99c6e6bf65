// qvtool's side of the drawing commands (see QvtoolDrawing.h): the process becomes qvtool-ui,
// found beside qvtool's own file, with the same arguments.
#include "tools/QvtoolDrawing.h"

#include "platform/FileInfo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace Qvtool {

namespace {

// Replaces the process by qvtool-ui with `argv`; answers only when it could not be started.
void runDrawingProgram(char** argv) {
    std::string program = TQ::getModulePath();
    const std::size_t slash = program.rfind('/');
    program = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + kDrawingProgram;
    // What this process buffered would be lost with its image.
    std::fflush(stdout);
    std::fflush(stderr);
    execv(program.c_str(), argv);
    std::fprintf(stderr, "ERROR: Starting %s failed: %s.\n", program.c_str(), std::strerror(errno));
}

}  // namespace

int drawingCommand(int argc, char** argv, SongLoad) {
    if (!isDrawingCommand(argc, argv)) return 2;
    runDrawingProgram(argv);
    return 1;
}

void printUsage(const char* engineLines) {
    char* alone[] = {const_cast<char*>(kDrawingProgram), nullptr};
    runDrawingProgram(alone);
    std::fputs(engineLines, stderr);
}

}  // namespace Qvtool
