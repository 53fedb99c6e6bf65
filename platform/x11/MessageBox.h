// Message boxes as our own modal window: the text, the buttons of the type, a wait until one is
// pressed (inside a command's fiber the wait suspends it, elsewhere it is a nested loop; see
// UserWait.h). Answers as the desktop's messageBox does (1 OK, 2 Cancel, 6 Yes, 7 No, ...).
#pragma once

#include "platform/x11/Frame.h"

#include <X11/X.h>

#include <functional>
#include <string>
#include <vector>

namespace TQ::X11 {

/// The answers of a type's buttons, left to right.
std::vector<int> messageBoxButtons(int type);

/// Shows the box over `owner` (0: centred on the screen) and answers the button pressed; 0 when
/// there is no display. Once the calling fiber's waits are cancelled (its editor closes) the box
/// answers the most cautious button at once (Cancel, else No, ...). `shown` gets the window and its buttons' boxes once it is on the screen.
int runMessageBox(const std::string& text, const std::string& caption, int type, Window owner,
                  const std::function<void(Window, const std::vector<Box>&)>& shown = {});

}  // namespace TQ::X11
