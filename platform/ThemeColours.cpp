#include "platform/ThemeColours.h"

namespace TQ {

// Constant-initialised, so no reader ever sees the table empty, whatever runs first at load.
constinit ThemeTable themeColours = darkTheme;

void setColourScheme(bool light) { themeColours = light ? lightTheme : darkTheme; }

}  // namespace TQ
