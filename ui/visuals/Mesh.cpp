/*
 * Collects triangles on the CPU and moves them to the GPU. The add functions append to the end of
 * the mesh, so the group opened last by beginGroup covers whatever follows until the next one
 * opens. cull turns the groups a camera sees into an index list, and Model uploads that list, or
 * the full one, beside the complete vertex list. The indices therefore keep their meaning
 * whichever groups are left out.
 */
#include "ui/visuals/Mesh.h"

#include "platform/gl/Device.h"
#include "ui/toolkit/D2DFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace DirectX {

//==================================================================================================
// Mesh

void Mesh::addQuad(const Float4 (&corners)[4], const Float4& colour, const Float4& normal) {
    // Indices count from the vertices already there: a second quad finds n = 4 and adds 4, 5, 6,
    // 6, 7, 4.
    const auto n = static_cast<std::uint32_t>(vertices.size());
    for (const Float4& c : corners) vertices.push_back({c, colour, normal});
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 3u, 0u}) indices.push_back(n + i);
}

// Faces share no vertices, because a shared corner could carry just one normal: a box takes 20
// vertices and 30 indices, with the bottom 24 and 36. Sizes must be positive, since a single
// negative one mirrors the box and turns its faces inwards.
void Mesh::addBox(const Float4& o, const Float4& s, const Float4& colour, bool withBottom) {
    const float x = o[0], y = o[1], z = o[2];
    const float w = s[0], h = s[1], d = s[2];
    auto p = [](float px, float py, float pz) { return Float4{px, py, pz, 0}; };
    addQuad({p(x, y, z + d), p(x + w, y, z + d), p(x + w, y + h, z + d), p(x, y + h, z + d)}, colour, {0, 0, 1, 0});
    addQuad({p(x, y, z), p(x, y + h, z), p(x + w, y + h, z), p(x + w, y, z)}, colour, {0, 0, -1, 0});
    addQuad({p(x, y, z + d), p(x, y + h, z + d), p(x, y + h, z), p(x, y, z)}, colour, {-1, 0, 0, 0});
    addQuad({p(x + w, y, z + d), p(x + w, y, z), p(x + w, y + h, z), p(x + w, y + h, z + d)}, colour, {1, 0, 0, 0});
    addQuad({p(x, y + h, z), p(x, y + h, z + d), p(x + w, y + h, z + d), p(x + w, y + h, z)}, colour, {0, 1, 0, 0});
    if (withBottom) addQuad({p(x, y, z), p(x + w, y, z), p(x + w, y, z + d), p(x, y, z + d)}, colour, {0, -1, 0, 0});
}

void Mesh::addArc(const Float4& centre, float width, float depth, const Float4& colour, float start, float end) {
    const Float4 normal{0, 0.1f, 0, 0};
    // Angle 0 points along +z and pi / 2 along +x. The width and depth are full diameters, hence
    // the halves.
    auto rim = [&](float a) {
        return Float4{centre[0] + std::sin(a) * width * 0.5f, centre[1], centre[2] + std::cos(a) * depth * 0.5f, 0};
    };
    const auto first = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back({centre, colour, normal});
    vertices.push_back({rim(start), colour, normal});
    const float span = end - start;
    // Written as a negation so that a NaN span, which fails each comparison, returns here too;
    // infinity passes the first test and needs the second.
    if (!(span > 0) || !std::isfinite(span)) return;
    constexpr float kStep = 0.19634955f;  // pi / 16
    // At least one step: an arc under pi / 32 would otherwise step by span / 0. Very long
    // spans are capped at a whole number of turns' worth of steps, so a fuzzed angle cannot
    // make millions of vertices.
    constexpr int kMostSteps = 1024;
    // A quarter turn, 1.5708 / 0.19635, gives 8 steps; a span of 0.05 rounds to 0 and is raised to
    // 1. The limit of 1.0e6 comes before the cast because converting a double too large for int is
    // undefined.
    const double rounded = std::round(static_cast<double>(span) / kStep) + 0.0001;
    const int n = std::clamp(static_cast<int>(std::min(rounded, 1.0e6)), 1, kMostSteps);
    // The step is stretched or shrunk so that n of them cover the span: 1.0 rounds to 5 steps of
    // 0.2.
    const float step = span / static_cast<float>(n);
    float angle = start;
    // Float accumulation may need one step more than n to pass the end; never more (an angle
    // too large for the step to move it would otherwise never get there).
    for (int k = 0; k <= n && angle < end; ++k) {
        angle += step;
        // Read before the push, so it names the last rim vertex. Neighbouring slices share that
        // vertex, and each slice adds just one.
        const auto previous = static_cast<std::uint32_t>(vertices.size() - 1);
        vertices.push_back({rim(angle), colour, normal});
        indices.push_back(first);
        indices.push_back(previous);
        indices.push_back(previous + 1);
    }
}

// "ab" comes before "abc" (equal over two bytes, then the shorter), and ("a", 2) before ("a", 10)
// because numbers compare as numbers. The order also decides the sequence of indices in cull and
// which group it falls back on.
bool MeshGroupKey::less(const Key& a, const Key& b) {
    const std::size_t common = std::min(a.first.size(), b.first.size());
    const int c = common == 0 ? 0 : std::memcmp(a.first.data(), b.first.data(), common);
    if (c != 0) return c < 0;
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return a.second < b.second;
}

// The corner order, not the normal, decides which side is the front: it faces up when x1 - x0 and
// z1 - z0 have opposite signs, and down when both grow.
void Mesh::addFloorQuad(const FloorRect& r, const Float4& colour, float y, const Float4& normal) {
    addQuad({{r.x0, y, r.z0, 0}, {r.x1, y, r.z0, 0}, {r.x1, y, r.z1, 0}, {r.x0, y, r.z1, 0}}, colour, normal);
}

std::optional<GroupRange> Mesh::findGroup(const std::string& name, int number) const {
    const auto g = groups.find({name, number});
    if (g == groups.end()) return std::nullopt;
    return GroupRange{g->second.firstVertex, g->second.vertexEnd, g->second.firstIndex, g->second.indexEnd};
}

MeshGroup& Mesh::beginGroup(const std::string& name, int number, int visibility) {
    // Nothing has been added to an empty mesh, so the open group keeps running.
    if (currentGroup && !vertices.empty()) {
        auto open = groups.find(*currentGroup);
        if (open != groups.end()) {
            // Ends are exclusive: a group opened at 8 vertices and closed at 12 holds 8 to 11.
            open->second.vertexEnd = static_cast<int>(vertices.size());
            open->second.indexEnd = static_cast<int>(indices.size());
        }
    }
    const GroupKey key{name, number};
    // A key used before restarts its group here and its former range is forgotten. Map entries do
    // not move, so the returned reference outlives later insertions.
    MeshGroup& g = groups[key];
    g.firstVertex = static_cast<int>(vertices.size());
    g.vertexEnd = -1;
    g.firstIndex = static_cast<int>(indices.size());
    g.indexEnd = -1;
    g.visibility = visibility;
    currentGroup = key;
    return g;
}

namespace {
// The [first, end) range of a group's items clipped to the list (-1: to the end).
std::pair<std::size_t, std::size_t> span(int first, int end, std::size_t size) {
    // A first of 10 and an end of 4 in a list of 8 give (8, 8), an empty range instead of a
    // backward one.
    const std::size_t f = static_cast<std::size_t>(std::clamp<long long>(first, 0, static_cast<long long>(size)));
    const std::size_t e =
        end < 0 ? size : static_cast<std::size_t>(std::min<long long>(end, static_cast<long long>(size)));
    return {f, std::max(f, e)};
}
}  // namespace

void Mesh::cull(Camera& camera, std::vector<std::uint32_t>* list) {
    const Frustum frustum = camera.frustum();
    // kAlways is a setting kept in the same field as the result, so it must survive the reset.
    for (auto& [key, g] : groups)
        if (g.visibility != MeshGroup::kAlways) g.visibility = MeshGroup::kCulled;
    if (list) list->clear();
    auto appendIndices = [&](const MeshGroup& g) {
        if (!list) return;
        const auto [f, e] = span(g.firstIndex, g.indexEnd, indices.size());
        list->insert(list->end(), indices.begin() + static_cast<std::ptrdiff_t>(f),
                     indices.begin() + static_cast<std::ptrdiff_t>(e));
    };
    // Indices are appended in key order, not in the order they were built, and those outside every
    // group's range are dropped.
    for (auto& [key, g] : groups) {
        if (g.visibility == MeshGroup::kAlways) {
            appendIndices(g);
            continue;
        }
        const auto [f, e] = span(g.firstVertex, g.vertexEnd, vertices.size());
        // One vertex inside the frustum is enough to take the whole group, so the search stops
        // there.
        for (std::size_t v = f; v < e; ++v) {
            const Float4& p = vertices[v].position;
            if (frustum.contains({p[0], p[1], p[2]})) {
                g.visibility = MeshGroup::kVisible;
                appendIndices(g);
                break;
            }
        }
    }
    // With an empty list createBuffers would make no buffers, Scene::isReady would stay false, and
    // prepare would put the camera back at every frame.
    if (list && list->empty() && !groups.empty()) appendIndices(groups.begin()->second);
}

//==================================================================================================
// Model

Model::~Model() { releaseBuffers(); }

void Model::useDevice(std::shared_ptr<Gl::Device> d) {
    if (d == device) return;
    // Must come before the assignment: the buffers can be deleted only on the device that made
    // them.
    releaseBuffers();
    device = std::move(d);
}

void Model::setMesh(const Mesh& newMesh) {
    // Two empty lists are alike too (and have no bytes to compare).
    if (newMesh.vertices.size() == mesh.vertices.size() &&
        (mesh.vertices.empty() ||
         std::memcmp(newMesh.vertices.data(), mesh.vertices.data(), mesh.vertices.size() * sizeof(Vertex)) == 0))
        return;
    mesh = newMesh;
    // Needed although createBuffers releases too: that one returns early for an empty mesh and
    // would leave the old buffers in use.
    releaseBuffers();
    createBuffers();
}

bool Model::createBuffers(const std::vector<std::uint32_t>* list) {
    if (!list) list = visibleIndices ? visibleIndices.get() : &mesh.indices;
    if (mesh.vertices.empty() || list->empty()) return true;
    const std::size_t vertexCount = mesh.vertices.size();
    // An index past the vertices would make the GPU read outside the buffer: none goes there.
    for (std::uint32_t i : *list)
        if (i >= vertexCount) return false;
    if (!device) {
        if (Factory* factory = Factory::instance()) device = factory->graphics();
        if (!device) return false;
    }
    releaseBuffers();
    bool ok = false;
    const bool ran = device->run([&](const Gl::Api& gl) {
        gl.GenVertexArrays(1, &vertexArray);
        gl.BindVertexArray(vertexArray);
        gl.GenBuffers(1, &vertexBuffer);
        gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount * sizeof(Vertex)), mesh.vertices.data(),
                      GL_STATIC_DRAW);
        for (GLuint a = 0; a < 3; ++a) {
            gl.EnableVertexAttribArray(a);
            // Byte offsets 0, 16 and 32 are position, colour and normal, at the locations
            // Shaders::compile binds.
            gl.VertexAttribPointer(a, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                                   reinterpret_cast<const void*>(static_cast<std::uintptr_t>(a * 16)));
        }
        gl.GenBuffers(1, &indexBuffer);
        // The vertex array records this binding, so it is unbound first below; clearing the index
        // buffer while it is still bound would detach it.
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->size() * sizeof(std::uint32_t)),
                      list->data(), GL_STATIC_DRAW);
        gl.BindVertexArray(0);
        gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        ok = gl.GetError() == GL_NO_ERROR;
    });
    indexCount = static_cast<int>(list->size());
    if (!ran || !ok) {
        releaseBuffers();
        return false;
    }
    return true;
}

bool Model::cullToCamera(Camera* camera) {
    releaseBuffers();
    if (!camera) return createBuffers(nullptr);
    if (!visibleIndices) visibleIndices = std::make_unique<std::vector<std::uint32_t>>();
    mesh.cull(*camera, visibleIndices.get());
    return createBuffers(visibleIndices.get());
}

void Model::releaseBuffers() {
    if (device && (vertexBuffer || indexBuffer || vertexArray)) {
        device->run([&](const Gl::Api& gl) {
            // GL ignores the name 0, so a set that createBuffers left half made can go the same
            // way.
            gl.DeleteVertexArrays(1, &vertexArray);
            gl.DeleteBuffers(1, &vertexBuffer);
            gl.DeleteBuffers(1, &indexBuffer);
        });
    }
    vertexBuffer = indexBuffer = vertexArray = 0;
    indexCount = 0;
}

}  // namespace DirectX
