// qvtool's drawing commands: draw-test and fonts (tools/QvtoolDraw.cpp).
#pragma once

namespace Qvtool {

extern const char* const kDrawUsage;
/// argv[0] is "draw-test"; exit code 0, 1 (not written) or 2 (usage).
int drawTest(int argc, char** argv);
/// argv[0] is "fonts".
int fonts(int argc, char** argv);

}  // namespace Qvtool
