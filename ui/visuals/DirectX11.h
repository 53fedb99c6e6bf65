// The thin layer the 3-D scenes draw with, over the OpenGL device of platform/gl: a device holder,
// a rasteriser state, a render target with its depth-stencil buffer, states, viewport and
// matrices (Renderer), and the target a drawing context composites (Direct3D), read back into
// memory. Every GL call of these objects runs on the device's render thread: the operations that
// take a `const Gl::Api&` must be called there (inside Gl::Device::run); the others hand their
// work to it themselves.
#pragma once

#include "ui/toolkit/Scene.h"
#include "platform/gl/GlApi.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace Gl {
class Device;
}

namespace DirectX {

class Scene;

/// Colour formats of render targets, by their DXGI numbers.
enum class Format : int {
    kR32G32B32A32Float = 2,
    kR32G32Float = 16,  // shadow maps: two moments, 2 samples
    kD24S8 = 45,
    kB8G8R8A8 = 87,  // the picture a drawing context composites
};

/// A renderer's hold on the shared 3-D device. It never owns the device (the drawing factory and
/// the objects made on it share it); no window is ever bound, so there is no swap chain.
class Device {
public:
    explicit Device(std::shared_ptr<Gl::Device> shared) : device(std::move(shared)) {}
    virtual ~Device() = default;

    std::shared_ptr<Gl::Device> device;
};

/// One rasteriser state: solid fill, back faces culled, clockwise fronts, the two bias values,
/// multisampling as asked.
class Rasteriser {
public:
    Rasteriser(int bias, float slopeScaled, bool multisampled)
        : depthBias(bias), slopeScaledBias(slopeScaled), multisample(multisampled) {}
    virtual ~Rasteriser() = default;
    /// Makes it the context's present state.
    void apply(const Gl::Api& gl) const;

    int depthBias;
    float slopeScaledBias;
    bool multisample;
};

struct Viewport {
    float x = 0, y = 0, width = 0, height = 0, minDepth = 0, maxDepth = 0;
};

/// One render target (a colour buffer with its depth-stencil buffer), its states and matrices.
class Renderer {
public:
    Renderer() = default;
    virtual ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    /// Colour buffer of the format (2 samples for any format but B8G8R8A8), then resize.
    /// A failing step answers false and keeps what was made for release.
    virtual bool createTarget(const Gl::Api& gl, std::shared_ptr<Gl::Device> device, int width, int height,
                              Format format);
    /// Depth-stencil buffer, matrices and viewport for the size.
    virtual bool resize(const Gl::Api& gl, int width, int height);
    /// Frees every GL object (on the render thread, waiting for it) and the device holder.
    virtual void release();
    /// Binds the target with its depth-stencil, blend and rasteriser states and viewport.
    virtual void setTarget(const Gl::Api& gl);

    /// Draws the scene's model: three shadow passes, then the main pass into this target.
    void drawModel(const Gl::Api& gl, Scene* scene);

    bool multisampled() const { return format != Format::kB8G8R8A8; }
    bool hasTarget() const { return framebuffer != 0 && colourBuffer != 0; }
    const std::shared_ptr<Gl::Device>& gpu() const;

    std::unique_ptr<Device> device;
    unsigned framebuffer = 0;
    unsigned colourBuffer = 0;  // renderbuffer
    unsigned depthBuffer = 0;   // renderbuffer, depth 24 bits and stencil 8
    bool blend = false;         // the compositing target's blend state exists
    glm::mat4 projection{1.0f};
    glm::mat4 world{1.0f};
    glm::mat4 orthographic{1.0f};
    Viewport viewport;
    Format format = Format::kB8G8R8A8;
    std::unique_ptr<Rasteriser> rasteriser;
    int width = 0;
    int height = 0;

protected:
    /// Deletes the GL objects; on the render thread.
    virtual void releaseObjects(const Gl::Api& gl);
};

/// The target a drawing context composites: a B8G8R8A8 renderer whose picture is read back
/// after every render, as premultiplied 0xAARRGGBB words with the rows from the top.
class Direct3D : public Renderer, public TQ::ISceneTarget {
public:
    Direct3D() = default;
    ~Direct3D() override;

    void release() override;
    /// Makes the B8G8R8A8 target of that size on the device (on its render thread); false when
    /// any step fails.
    bool createD2DTarget(std::shared_ptr<Gl::Device> device, int width, int height);
    /// Copies the target into the picture; on the render thread.
    void readBack(const Gl::Api& gl);
    /// The picture shows nothing (every word 0).
    void clearPicture();

    // TQ::ISceneTarget.
    int width() const override { return Renderer::width; }
    int height() const override { return Renderer::height; }
    const std::uint32_t* pixels() const override { return picture.empty() ? nullptr : picture.data(); }

    std::vector<std::uint32_t> picture;

private:
    std::vector<std::uint32_t> rows;  // glReadPixels' rows, bottom first
};

}  // namespace DirectX
