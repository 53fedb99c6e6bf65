// Feeds arbitrary names, as a page's links and addresses give them, to the help's page server.
// Whatever the name, an answer is one of our pages: never for a name with a folder or a
// separator, the song's text page exactly as given, and nothing is written anywhere.
#include "ui/visuals/help/HelpPages.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string_view text = "<p>song text</p>";
    const std::optional<TQ::Help::Page> page = TQ::Help::servePage(name, text);
    if (!page) return 0;
    if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) std::abort();
    if (page->mimeType.empty()) std::abort();
    if (name == "~tqmotmp.htm" && page->bytes != text) std::abort();
    return 0;
}
