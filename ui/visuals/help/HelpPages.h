#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace TQ::Help {

// A page of the help's one flat name space, served from memory: no help file is ever written.
struct Page {
    std::string mimeType;
    std::string bytes;
};

// The page a help view asks for by name ("Welcome.htm", "CodeReference.htm", "~tqmotmp.htm", an
// archive entry...). songTextPage is the open song's text page, served read-only as
// "~tqmotmp.htm". Nothing for a name we do not know: the browser then shows an empty page.
std::optional<Page> servePage(std::string_view name, std::string_view songTextPage);

}  // namespace TQ::Help
