/*
 * Prints the code reference's table as tab-separated lines.
 */
#include "tools/QvtoolKeywords.h"

#include "ui/toolkit/CodeKeywords.h"

#include <cstdio>

namespace TQ::tools {

int listKeywords() {
    // Null strings become empty, since printf's %s must not get a null pointer.
    const auto text = [](const char* s) { return s ? s : ""; };
    for (const CodeKeyword& row : codeReferenceTable())
        std::printf("%s\t%s\t%s\t%s\t%s\t%d\n", text(row.keyword), text(row.displayName), text(row.usage),
                    text(row.description), text(row.shortDescription), row.id);
    return 0;
}

}  // namespace TQ::tools
