#include "ui/visuals/Scene.h"

#include "platform/SystemLog.h"
#include "platform/gl/Device.h"
#include "ui/toolkit/D2DFactory.h"

namespace DirectX {

Scene::Scene() {
    camera.setPosition({0, 0, -10, 0});
    camera.setTarget({0, 0, 0, 0});
}

Scene::~Scene() { releaseGpu(); }

bool Scene::isReady() { return model.hasBuffers() && main.hasShaders(); }

void Scene::releaseGpu() {
    if (device &&
        (main.program || shadows.program || shadows.shadowRenderer || shadows.sampler || shadows.shadowMaps)) {
        device->run([&](const Gl::Api& gl) {
            main.release(gl);
            shadows.release(gl);
        });
    }
    model.releaseBuffers();
}

std::unique_ptr<TQ::ISceneTarget> Scene::createTarget(int width, int height) {
    Factory* factory = Factory::instance();
    std::shared_ptr<Gl::Device> gpu = factory ? factory->graphics() : nullptr;
    if (!gpu) return nullptr;  // the factory logged why
    auto target = std::make_unique<Direct3D>();
    if (!target->createD2DTarget(gpu, width, height)) {
        TQ::System::logLine("No 3-D picture: a " + std::to_string(width) + " x " + std::to_string(height) +
                            " render target cannot be made");
        return nullptr;
    }
    return target;
}

void Scene::prepare(const Gl::Api& gl) {
    camera.setPosition({0, 0, -10, 0});
    camera.setTarget({0, 0, 0, 0});
    if (!model.hasBuffers()) model.createBuffers();
    // Programs that exist stay: a scene kept from readiness by its model alone (no vertices
    // yet) would otherwise compile both at every frame.
    if (main.hasShaders() && shadows.hasShaders()) return;
    if (main.compile(gl, "shader.hlsli")) shadows.compile(gl, "depth.hlsli");
}

bool Scene::render(TQ::ISceneTarget& t) {
    auto* target = dynamic_cast<Direct3D*>(&t);
    if (!target || !target->gpu()) return false;
    const std::shared_ptr<Gl::Device>& gpu = target->gpu();
    if (device != gpu) {
        // Programs and buffers belong to the device they were made on: a target on another one
        // (the factory went and came back) starts the scene over there.
        releaseGpu();
        device = gpu;
    }
    model.useDevice(gpu);
    return gpu->run([&](const Gl::Api& gl) {
        if (!isReady()) prepare(gl);
        if (!target->hasTarget()) {
            target->clearPicture();
            return;
        }
        target->setTarget(gl);
        gl.ClearColor(0, 0, 0, 0);
        gl.ClearDepth(1.0);
        gl.ClearStencil(0);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        target->drawModel(gl, this);
        target->readBack(gl);
    });
}

}  // namespace DirectX
