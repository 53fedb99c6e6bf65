// The code reference page: every row of the code language's keyword table as a collapsible list,
// headings in their colour, dotted families nested under the keyword they extend. Made from the
// table each time it is asked for; nothing is stored.
#pragma once

#include "ui/toolkit/CodeKeywords.h"

#include <span>
#include <string>

namespace TQ {

/// The whole page for these rows (the built-in table when none are given).
std::string codeReferencePage(std::span<const CodeKeyword> rows);
std::string codeReferencePage();

}  // namespace TQ
