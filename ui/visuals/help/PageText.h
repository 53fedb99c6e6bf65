// What the help does to an archive page's text before a view gets it.
#pragma once

#include <string>

namespace TQ::Help {

/// A page that names the help archive's old title in quotes (double or single) shows the
/// product's name in single quotes; the bare word stays.
void showProductName(std::string& page);

}  // namespace TQ::Help
