// The drawing commands as qvtool-ui runs them (see QvtoolDrawing.h).
#include "tools/QvtoolDrawing.h"

#include "tools/QvtoolClip.h"
#include "tools/QvtoolCommands.h"
#include "tools/QvtoolDraw.h"
#include "tools/QvtoolEdit.h"
#include "tools/QvtoolGrid.h"
#include "tools/QvtoolHelp.h"
#include "tools/QvtoolKeywords.h"
#include "tools/QvtoolListing.h"
#include "tools/QvtoolRender.h"
#include "tools/QvtoolScene.h"
#include "tools/QvtoolSplash.h"
#include "tools/QvtoolViewer.h"
#include "tools/QvtoolVision.h"

#include <cstdio>
#include <cstring>

namespace Qvtool {

// Except for commands, keywords and scheme, the handlers get argc - 1 and argv + 1, so each finds
// its own name in argv[0]: `qvtool-ui fonts config` reaches fonts with argc 2 and argv "fonts",
// "config".
int drawingCommand(int argc, char** argv, SongLoad load) {
    // This check also ensures that argv[1] exists before it is read below, since it fails when
    // argc is under 2.
    if (!isDrawingCommand(argc, argv)) return 2;
    const char* command = argv[1];
    if (std::strcmp(command, "score") == 0) return score(argc - 1, argv + 1, load);
    if (std::strcmp(command, "edit") == 0) return edit(argc - 1, argv + 1);
    // Takes no operands, so anything after the name is a usage error.
    if (std::strcmp(command, "commands") == 0) return argc == 2 ? TQ::tools::listCommands() : 2;
    if (std::strcmp(command, "keywords") == 0) return argc == 2 ? TQ::tools::listKeywords() : 2;
    // Gets the arguments unshifted: here the command's name is still argv[1].
    if (std::strcmp(command, "scheme") == 0) return TQ::tools::runScheme(argc, argv);
    if (std::strcmp(command, "draw-test") == 0) return drawTest(argc - 1, argv + 1);
    if (std::strcmp(command, "scene") == 0) return scene(argc - 1, argv + 1);
    if (std::strcmp(command, "splash") == 0) return splash(argc - 1, argv + 1);
    if (std::strcmp(command, "fonts") == 0) return fonts(argc - 1, argv + 1);
    if (std::strcmp(command, "grid") == 0) return grid(argc - 1, argv + 1, load);
    if (std::strcmp(command, "listing") == 0) return listing(argc - 1, argv + 1, load);
    if (std::strcmp(command, "vision") == 0) return vision(argc - 1, argv + 1, load);
    if (std::strcmp(command, "help") == 0) return help(argc - 1, argv + 1);
    if (std::strcmp(command, "viewer") == 0) return viewer(argc - 1, argv + 1);
    // A name added to isDrawingCommand's list without a branch above ends here as a usage error.
    return 2;
}

// fputs adds no line break, so each usage text has to end with its own, and engineLines must not
// be null.
void printUsage(const char* engineLines) {
    std::fputs(engineLines, stderr);
    std::fputs(kScoreUsage, stderr);
    std::fputs(kClipUsage, stderr);
    std::fputs(kEditUsage, stderr);
    std::fputs(kDrawUsage, stderr);
    std::fputs(kSceneUsage, stderr);
    std::fputs(kSplashUsage, stderr);
    std::fputs(kRenderUsage, stderr);
    std::fputs(kGridUsage, stderr);
    std::fputs(kViewerUsage, stderr);
    std::fputs(kVisionUsage, stderr);
    std::fputs(kListingUsage, stderr);
    std::fputs(kHelpUsage, stderr);
}

}  // namespace Qvtool
