// Addresses a page or the editor may hand the help: a name our scheme answers is one flat name,
// never a path, a dot name or a control character, and an address the editor's topics become is
// one the views may load.
#include "platform/web/HelpScheme.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace TQ::Web;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<std::string> name = pageName(text)) {
        if (!isHelpAddress(text) || name->empty() || *name == "." || *name == "..") std::abort();
        for (const char c : *name)
            if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
    const std::string address = helpAddress(text);
    if (isHelpAddress(address) && !mayLoad(address)) std::abort();
    return 0;
}
