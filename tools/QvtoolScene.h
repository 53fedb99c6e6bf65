// qvtool's 3-D command: scene (tools/QvtoolScene.cpp).
#pragma once

namespace Qvtool {

extern const char* const kSceneUsage;
/// argv[0] is "scene"; exit code 0, 1 (no 3-D device, or not written) or 2 (usage).
int scene(int argc, char** argv);

}  // namespace Qvtool
