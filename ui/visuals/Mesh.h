// The geometry of a scene as it is built on the CPU (Mesh: vertices, triangle indices and named
// groups), and the model that holds a scene's mesh with its GPU buffers and restricts the index
// buffer to the groups its camera sees.
#pragma once

#include "ui/visuals/Camera.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Gl {
class Device;
}

namespace DirectX {

/// One vertex as the shaders read it (48 bytes); a colour with alpha 0 marks a shadow-only
/// surface. The fourth position component is written 0 and read as 1.
struct Vertex {
    Float4 position;
    Float4 colour;
    Float4 normal;
};
static_assert(sizeof(Vertex) == 48);

/// The vertices and indices of one object of a mesh; -1 ends run to the end of the mesh.
struct MeshGroup {
    enum Visibility : int { kCulled = 1, kVisible = 2, kAlways = 3 };

    int firstVertex = 0;
    int vertexEnd = -1;
    int firstIndex = 0;
    int indexEnd = -1;
    int visibility = kVisible;
};

/// A group's name and number, as the group map orders them.
struct MeshGroupKey {
    using Key = std::pair<std::string, int>;
    /// Names as byte strings (the common part compared as memory, then the shorter first), equal
    /// names by number.
    static bool less(const Key& a, const Key& b);
    bool operator()(const Key& a, const Key& b) const { return less(a, b); }
};

/// The corners of a flat rectangle of the ground plane: x0, z0 to x1, z1.
struct FloorRect {
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
};

/// Where a group's items lie; an end of -1 runs to the present count.
struct GroupRange {
    int firstVertex = 0;
    int vertexEnd = -1;
    int firstIndex = 0;
    int indexEnd = -1;
};

class Mesh {
public:
    using GroupKey = MeshGroupKey::Key;

    /// Four vertices and two triangles (0, 1, 2) and (2, 3, 0); seen from the side
    /// (c1 - c0) x (c2 - c0) points to, the corners run clockwise, the front.
    void addQuad(const Float4 (&corners)[4], const Float4& colour, const Float4& normal);
    /// Five faces (back, front, left, right, top), six with the bottom, each facing outwards.
    void addBox(const Float4& origin, const Float4& size, const Float4& colour, bool withBottom);
    /// A flat fan in the plane y = centre.y from the start angle to the end angle (radians),
    /// in steps of about pi / 16, at least one; an end at or below the start, or a span that
    /// is not a finite number, gives only the centre and the first rim vertex.
    void addArc(const Float4& centre, float width, float depth, const Float4& colour, float start, float end);
    /// A quad of the plane at height y through (x0, y, z0), (x1, y, z0), (x1, y, z1), (x0, y, z1).
    void addFloorQuad(const FloorRect& r, const Float4& colour, float y, const Float4& normal);
    /// Opens a group at the present vertex and index counts. A mesh with vertices closes the
    /// group opened last there; on an empty mesh that group stays open (its ends run on).
    MeshGroup& beginGroup(const std::string& name, int number, int visibility = MeshGroup::kVisible);
    MeshGroup& beginGroup(const GroupKey& key, int visibility = MeshGroup::kVisible) {
        return beginGroup(key.first, key.second, visibility);
    }
    /// The group's vertex and index ranges; nothing when the mesh has no such group.
    std::optional<GroupRange> findGroup(const std::string& name, int number) const;
    /// Marks every group visible or culled for the camera; with a list, fills it with the
    /// indices of the visible groups (never empty for a mesh with groups).
    void cull(Camera& camera, std::vector<std::uint32_t>* list);

    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    std::optional<GroupKey> currentGroup;
    std::map<GroupKey, MeshGroup, MeshGroupKey> groups;
};

/// A scene's mesh and its GPU buffers. The buffers are made on the 3-D device's render thread;
/// every operation here may be called from the thread that draws, which then waits for it.
class Model {
public:
    Model() = default;
    virtual ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    /// Takes a copy of the mesh and rebuilds the buffers, unless its vertices are the model's.
    void setMesh(const Mesh& newMesh);
    /// Builds both buffers from the list (none: the visible-index list when there is one, else
    /// every index). Nothing to build answers true; an index past the vertices answers false and
    /// builds nothing; so does a missing 3-D device.
    bool createBuffers(const std::vector<std::uint32_t>* list = nullptr);
    /// Releases the buffers, culls the mesh for the camera (none: no culling) and builds them
    /// again with the visible indices.
    bool cullToCamera(Camera* camera);
    /// Frees the GPU buffers (on their device).
    void releaseBuffers();
    bool hasBuffers() const { return vertexBuffer != 0 && indexBuffer != 0; }

    /// The device the buffers are made on; the scene sets it at its first picture, and a model
    /// without one asks the drawing factory.
    void useDevice(std::shared_ptr<Gl::Device> d);
    const std::shared_ptr<Gl::Device>& gpu() const { return device; }

    Mesh mesh;
    std::unique_ptr<std::vector<std::uint32_t>> visibleIndices;
    unsigned vertexBuffer = 0;
    unsigned indexBuffer = 0;
    unsigned vertexArray = 0;  // the buffers' attribute bindings
    int indexCount = 0;        // indices in the index buffer

private:
    std::shared_ptr<Gl::Device> device;
};

}  // namespace DirectX
