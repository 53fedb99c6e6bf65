// The file dialog of last resort, when the dialog program is not installed: a modal window with
// one line in which the user types or corrects the path.
#pragma once

#include "platform/x11/Frame.h"

#include <X11/X.h>

#include <functional>
#include <string>

namespace TQ::X11 {

/// Shows `path` for editing; true with the edited path on Return, false on Escape or closing
/// (and without a display). `shown` gets the window once it is on the screen.
bool runPathEntry(const std::string& title, std::string& path, Window owner,
                  const std::function<void(Window)>& shown = {});

}  // namespace TQ::X11
