// A 3-D picture: a model, a camera, three spot lights, an ambient colour, a material, and its two
// programs. A drawing context draws it through drawScene: the scene makes the context's target
// once, prepares itself at its first draw (buffers and programs) and renders every frame on the
// 3-D device's render thread while the drawing thread waits.
#pragma once

#include "ui/visuals/Camera.h"
#include "ui/visuals/DirectX11.h"
#include "ui/visuals/Mesh.h"
#include "ui/visuals/Shaders.h"

#include <memory>

namespace DirectX {

class Scene : public TQ::IScene {
public:
    Scene();
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    /// True once the model has both buffers and the main program exists.
    bool isReady() override;
    std::unique_ptr<TQ::ISceneTarget> createTarget(int width, int height) override;
    /// One frame: when not ready, the camera goes to (0, 0, -10) looking at the origin, the
    /// model's buffers are made and the programs compiled (the frame goes on either way); then
    /// the target is cleared, the model drawn (shadow passes, main pass) and read back.
    bool render(TQ::ISceneTarget& target) override;

    /// Frees the programs and the model's buffers (on their device).
    void releaseGpu();

    Model model;
    Camera camera;
    Light lights[3];
    TQ::AnimVector<4> ambientColour{{0.1f, 0.1f, 0.1f, 1.0f}};
    Float4 specularColour{0, 0, 0, 1};
    float specularPower = 0;  // 0: no specular highlight
    Shaders main;
    Shadows shadows;

private:
    void prepare(const Gl::Api& gl);

    std::shared_ptr<Gl::Device> device;  // the device the programs were made on
};

}  // namespace DirectX
