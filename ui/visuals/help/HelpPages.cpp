#include "ui/visuals/help/HelpPages.h"

namespace TQ::Help {

// Until the help's pages are embedded, every name is unknown.
std::optional<Page> servePage(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace TQ::Help
