// qvtool's splash command (tools/QvtoolSplash.cpp).
#pragma once

namespace Qvtool {

extern const char* const kSplashUsage;
/// argv[0] is "splash"; exit code 0, 1 (no 3-D device, or a picture not written) or 2 (usage).
int splash(int argc, char** argv);

}  // namespace Qvtool
