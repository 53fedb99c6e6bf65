// The help page of an effect: a header of its own (no other include) so that the build's page
// maker compiles the same mapping the grid's context help uses.
#pragma once

#include <string>

namespace TQ {

/// The help page of an effect letter with its parameter (0-255): one page per effect, the S
/// effects by the parameter's high nibble; "FX_list.htm" for any other byte.
std::string effectHelpPage(char command, int parameter);

}  // namespace TQ
