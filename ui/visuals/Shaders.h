// The scenes' two GL programs, compiled at their first draw from the resources "shader.hlsli"
// (the main pass: three spot lights with variance shadow maps, lit surfaces and shadow-only
// surfaces) and "depth.hlsli" (the shadow pass: distance moments into a two-channel map). Each
// resource is one GLSL 330 text for both stages; the stage is chosen by a #define put after its
// #version line. Sources are compiled from memory. Everything here runs on the 3-D device's
// render thread.
#pragma once

#include "ui/visuals/DirectX11.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace DirectX {

class Light;

/// The uniform blocks' bindings and sizes; their std140 layouts are byte for byte those of the
/// shaders' constant buffers (matrices written transposed).
namespace Buffers {
inline constexpr unsigned kMatrix = 0, kCamera = 1, kLight = 2, kMaterial = 3;
inline constexpr std::size_t kMatrixSize = 192, kCameraSize = 208, kLightSize = 768, kMaterialSize = 48;
inline constexpr std::size_t kLightRecord = 256;
}  // namespace Buffers

/// One compiled program with its four uniform buffers.
class Shaders {
public:
    /// Where compile takes a source by its resource name; tests hand in their own.
    using SourceLookup = std::optional<std::string> (*)(std::string_view name);

    Shaders() = default;
    virtual ~Shaders() = default;
    Shaders(const Shaders&) = delete;
    Shaders& operator=(const Shaders&) = delete;

    /// Frees the buffers and the program.
    virtual void release(const Gl::Api& gl);

    /// Compiles and links the named resource and makes the buffers. A compile or link error
    /// prints "SHADER ERROR (name):" and the driver's text to standard output (not again while
    /// it is the text printed last) and leaves the program missing.
    bool compile(const Gl::Api& gl, const char* resourceName);
    bool hasShaders() const { return program != 0; }

    /// Fills and binds the buffers of one draw: the scene camera (no light) or the light for
    /// the renderer's size, the three lights' records, and with a shadows object (the main pass)
    /// the material and the shadow maps. False when a buffer cannot be mapped.
    static bool setConstants(const Gl::Api& gl, Shaders& program, Renderer& renderer, glm::mat4 world, Scene& scene,
                             Light* light, class Shadows* shadows);

    static void setSourceLookup(SourceLookup lookup);

    unsigned program = 0;
    unsigned buffers[4] = {};  // matrix, camera, light, material (by binding)
};

/// The shadow program with its 1024 x 1024 two-sample target, resolved each pass into a layer
/// of a three-layer array that the main pass samples with one sampler.
class Shadows : public Shaders {
public:
    static constexpr int kSide = 1024;

    void release(const Gl::Api& gl) override;
    /// Renders the model from each light into its layer; false when the resources cannot be made.
    bool render(const Gl::Api& gl, const glm::mat4& world, Scene& scene, int indexCount);

    std::unique_ptr<Renderer> shadowRenderer;
    unsigned sampler = 0;
    unsigned shadowMaps = 0;     // 2-D array texture, three layers
    unsigned resolveTarget = 0;  // framebuffer of one layer at a time
};

}  // namespace DirectX
