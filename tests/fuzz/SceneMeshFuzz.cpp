// Meshes built from decoded operations (quads, boxes, arcs with any angles, NaN and infinities
// included, groups, raw indices, a camera), handed to a scene's model, culled for the camera and
// drawn into a 64 x 64 context. An index past the vertices never reaches the GPU: the model then
// has no buffers.
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/visuals/BuiltInScenes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool more() const { return p_ < end_; }
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return w;
    }
    // Any float, NaN and infinities included.
    float number() {
        const std::uint32_t w = word();
        float f;
        std::memcpy(&f, &w, sizeof f);
        return f;
    }
    DirectX::Float4 four() { return {number(), number(), number(), number()}; }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    // One context and scene for the run: the device and the programs are made once.
    static auto* context = new TQ::D2DDrawContext(64, 64, 0, 5);
    static auto* scene = [] {
        auto* s = new DirectX::Scene();
        DirectX::buildBoxScene(*s);
        context->drawScene(s);
        return s;
    }();
    Reader in(data, size);
    DirectX::Mesh mesh;
    for (int op = 0; op < 64 && in.more() && mesh.vertices.size() < 20000; ++op) {
        switch (in.byte() % 6) {
            case 0: {
                const DirectX::Float4 corners[4] = {in.four(), in.four(), in.four(), in.four()};
                mesh.addQuad(corners, in.four(), in.four());
                break;
            }
            case 1: {
                const DirectX::Float4 origin = in.four(), extent = in.four();
                mesh.addBox(origin, extent, in.four(), (in.byte() & 1) != 0);
                break;
            }
            case 2: {
                const DirectX::Float4 centre = in.four();
                const float width = in.number(), depth = in.number();
                const DirectX::Float4 colour = in.four();
                const float start = in.number();
                mesh.addArc(centre, width, depth, colour, start, in.number());
                break;
            }
            case 3: {
                const char name[2] = {static_cast<char>('a' + in.byte() % 4), 0};
                const int number = in.byte() % 8;
                mesh.beginGroup(name, number, 1 + in.byte() % 3);
                break;
            }
            case 4:
                mesh.indices.push_back(in.word() % 64);
                break;
            default: {
                scene->camera.setPosition(in.four());
                scene->camera.setTarget(in.four());
                scene->camera.setRotation(in.four());
                scene->camera.fieldOfView = in.number();
                break;
            }
        }
    }
    scene->model.setMesh(mesh);
    const auto& kept = scene->model.mesh;
    bool outside = false;
    for (std::uint32_t i : kept.indices) outside |= i >= kept.vertices.size();
    if (outside && scene->model.hasBuffers()) std::abort();
    scene->camera.update(64, 64);
    scene->model.cullToCamera(&scene->camera);
    if (outside && scene->model.hasBuffers()) std::abort();
    context->drawScene(scene);
    return 0;
}
