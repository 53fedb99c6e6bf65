// qvtool resource TYPE NAME: the bytes of one of the library's embedded resources, unchanged,
// on the standard output (NAME may be a number).
#include "tools/QvtoolSystem.h"

#include "platform/Resources.h"

#include <cstdio>
#include <optional>

namespace Qvtool {

int resource(const char* type, const char* name) {
    const std::optional<TQ::ResourceBytes> bytes = TQ::findResource(type, name);
    if (!bytes) {
        std::fprintf(stderr, "ERROR: There is no resource %s %s.\n", type, name);
        return 1;
    }
    if (bytes->size > 0 && std::fwrite(bytes->data, 1, bytes->size, stdout) != bytes->size) return 1;
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace Qvtool
