/*
 * Prints the command scheme to standard output, either as tab-separated lines or as a scheme
 * document. Both functions first load the defaults into the scheme that Default() returns by
 * reference, and a file is then read over them.
 */
#include "tools/QvtoolCommands.h"

#include "ui/shell/DUVorudCommandScheme.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace TQ::tools {

int listCommands() {
    DUVorudCommandScheme& scheme = DUVorudCommandScheme::Default();
    scheme.loadDefaults();
    std::vector<std::string> paths;
    scheme.collectPaths(paths, true);
    for (const std::string& path : paths) {
        const DUVorudCommand* command = scheme.find(path);
        // A path for which find returns no command gets no line.
        if (!command) continue;
        std::printf("%d\t0x%" PRIx64 "\t%s\t%s\n", command->id, command->flags, command->path.c_str(), command->label);
    }
    return 0;
}

int runScheme(int argc, char** argv) {
    DUVorudCommandScheme& scheme = DUVorudCommandScheme::Default();
    scheme.loadDefaults();
    // argc is tested first, so argv[2] is read only when it exists.
    if (argc == 3 && std::strcmp(argv[2], "default") == 0) {
        scheme.writeXml(stdout);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[2], "load") == 0) {
        if (!scheme.loadFile(argv[3])) {
            std::fprintf(stderr, "ERROR: No complete keyboard scheme in \"%s\".\n", argv[3]);
            return 1;
        }
        scheme.writeXml(stdout);
        return 0;
    }
    std::fputs("usage: qvtool scheme default\n       qvtool scheme load FILE\n", stderr);
    return 2;
}

}  // namespace TQ::tools
