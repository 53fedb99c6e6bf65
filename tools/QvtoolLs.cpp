// qvtool ls DIR: the folder's entries in the order and with the facts the file browser gets,
// one line each: the folder flag (1 or 0), the last-write time in UTC as YY-MM-DD HH:MM (all 0
// when unknown), and the name.
#include "tools/QvtoolSystem.h"

#include "platform/DirectoryIterator.h"

#include <cstdio>

namespace Qvtool {

int ls(const char* folder) {
    TQ::DirectoryIterator it;
    if (!it.open(folder)) {
        std::fprintf(stderr, "ERROR: Cannot list %s\n", folder);
        return 1;
    }
    while (it.next())
        std::printf("%d %02d-%02d-%02d %02d:%02d %s\n", it.isFolder() ? 1 : 0, it.year(), it.month(), it.day(),
                    it.hour(), it.minute(), it.name());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace Qvtool
