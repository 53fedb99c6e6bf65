/*
 * Fills a caller's scene with a grey ground and one or many white boxes, built as a single mesh of
 * named groups that replaces the one the scene's model held. Both builders share the ground and
 * light setup, so their pictures are lit alike. The camera is placed by a separate call and can
 * move without the mesh being rebuilt.
 */
#include "ui/visuals/BuiltInScenes.h"

#include <algorithm>
#include <cmath>

namespace DirectX {

namespace {

void addGround(Mesh& mesh) {
    const float g = BuiltIn::kGroundHalf;
    mesh.beginGroup("ground", 0, MeshGroup::kAlways);
    mesh.addQuad({{-g, 0, -g, 0}, {-g, 0, g, 0}, {g, 0, g, 0}, {g, 0, -g, 0}}, BuiltIn::kGroundColour, {0, 1, 0, 0});
}

void setLights(Scene& scene) {
    // One light wide enough that its shadow map covers the whole ground, without distance or
    // angle fading inside the scene; the other two give no light.
    Light& key = scene.lights[0];
    key.fieldOfView = 2.2f;
    key.angleFalloff = {0, 0};
    key.distanceFalloff.set({20, 40});
    key.setPosition(BuiltIn::kLightPosition);
    key.setTarget({0, 0, 0, 0});
    for (int i = 1; i < 3; ++i) scene.lights[i].colour.set({0, 0, 0, 1});
}

}  // namespace

void buildBoxScene(Scene& scene) {
    Mesh mesh;
    addGround(mesh);
    mesh.beginGroup("box", 0);
    mesh.addBox(BuiltIn::kBoxOrigin, BuiltIn::kBoxSize, {1, 1, 1, 1}, false);
    scene.model.mesh = mesh;
    setLights(scene);
}

void buildBoxesScene(Scene& scene, int count) {
    Mesh mesh;
    addGround(mesh);
    // Smallest square grid that holds the count: 10 boxes give side 4 and pitch 3. The minimum of
    // 1 keeps the pitch division defined for a count of 0.
    const int side = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))));
    const float pitch = 2 * BuiltIn::kGroundHalf / static_cast<float>(side);
    for (int i = 0; i < count; ++i) {
        // Subtracting half the 0.4 width centres the box in its cell: with side 4, box 0 starts at
        // -6 + 1.5 - 0.2 = -4.7.
        const float x = -BuiltIn::kGroundHalf + pitch * (static_cast<float>(i % side) + 0.5f) - 0.2f;
        const float z = -BuiltIn::kGroundHalf + pitch * (static_cast<float>(i / side) + 0.5f) - 0.2f;
        mesh.beginGroup("box", i);
        mesh.addBox({x, 0, z, 0}, {0.4f, 0.4f + 0.1f * static_cast<float>(i % 7), 0.4f, 0}, {1, 1, 1, 1}, false);
    }
    scene.model.mesh = mesh;
    setLights(scene);
}

void placeSceneCamera(Scene& scene, float fade) {
    scene.camera.setPosition(BuiltIn::kCameraPosition);
    scene.camera.setTarget(BuiltIn::kCameraTarget);
    scene.camera.fade.set({fade});
}

}  // namespace DirectX
