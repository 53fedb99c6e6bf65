// Feeds arbitrary bytes to the keyboard scheme reader, as a scheme file or the preferences file
// would hand them over. Whatever is read, the command tree keeps its 151 commands with their
// paths, every lookup answers, and the scheme written afterwards reads back to the same document.
#include "tests/support/XmlText.h"
#include "ui/shell/CommandMenus.h"
#include "ui/shell/DUVorudCommandScheme.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using TQ::DUVorudCommand;
using TQ::DUVorudCommandScheme;

void check(bool condition) {
    if (!condition) std::abort();
}

std::string written() {
    return TQ::test::captureBalancedXml([](std::FILE* f) { DUVorudCommandScheme::Default().writeXml(f); });
}

void checkTree() {
    DUVorudCommandScheme& scheme = DUVorudCommandScheme::Default();
    std::vector<std::string> paths;
    scheme.collectPaths(paths, true);
    check(paths.size() == 151);
    for (const std::string& path : paths) {
        const DUVorudCommand* command = scheme.find(path);
        check(command && command->path == path);
        check(scheme.findByIdInContext(path, command->id).id != 0);
        for (const TQ::KeyCode& key : command->shortcuts) {
            (void)key.toString(false, false);
            (void)scheme.findByKey(key, true);
            (void)TQ::noteCommandForKey(key);
        }
    }
    for (const TQ::CommandMenu::Item& item : TQ::CommandMenus::contextMenu()) (void)TQ::CommandMenus::caption(item);
    TQ::rebuildConflicts(scheme);
    check(scheme.name.size() <= DUVorudCommandScheme::kMaxNameLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    DUVorudCommandScheme& scheme = DUVorudCommandScheme::Default();
    scheme.loadDefaults();
    TQ::FileBuffer in;
    if (!TQ::test::fillBuffer(in, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    scheme.loadDocument(in);
    checkTree();

    const std::string first = written();
    scheme.loadDefaults();
    TQ::FileBuffer again;
    if (!TQ::test::fillBuffer(again, first)) return 0;
    check(scheme.loadDocument(again) == 1);
    check(written() == first);
    TQ::commandConflicts().clear();
    return 0;
}
