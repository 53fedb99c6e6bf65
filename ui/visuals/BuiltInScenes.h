// Small scenes the tools, tests and benchmarks draw: a white box on a grey ground lit by one white
// light above left, or many boxes in rows on the same ground. The constants are what a test
// projects to find the picture's regions.
#pragma once

#include "ui/visuals/Scene.h"

namespace DirectX::BuiltIn {

inline constexpr float kGroundHalf = 6;  // the ground: x and z in -6..6 at y = 0
inline constexpr Float4 kGroundColour{0.3f, 0.3f, 0.3f, 1};
inline constexpr Float4 kBoxOrigin{-1, 0, -1, 0};  // the box: 2 x 2 x 2 on the ground
inline constexpr Float4 kBoxSize{2, 2, 2, 0};
inline constexpr Float4 kLightPosition{-4, 6, 0, 0};    // above left, aimed at the origin
inline constexpr Float4 kCameraPosition{0, 7, -14, 0};  // in front and above
inline constexpr Float4 kCameraTarget{0, 0, 0, 0};

}  // namespace DirectX::BuiltIn

namespace DirectX {

/// The ground and one box; the first light white and wide, the others dark.
void buildBoxScene(Scene& scene);
/// The ground and `count` boxes of 0.4 units in rows across it (one group each, culled whole).
void buildBoxesScene(Scene& scene, int count);
/// Puts the camera in front and above (after the scene's first draw placed it at its start) and
/// sets its fade.
void placeSceneCamera(Scene& scene, float fade);

}  // namespace DirectX
