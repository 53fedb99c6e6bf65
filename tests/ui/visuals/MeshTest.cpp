// Shapes, groups and culling of the CPU geometry.
#include "ui/visuals/Mesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace DirectX {
namespace {

// Builds small meshes and checks what the shape calls append, which way the box faces wind and
// what culling leaves behind. Shape tests compare counts, indices and positions, using the vector
// helpers here to derive a face's normal from its corners. The culling tests place quads at chosen
// depths before a fixed camera, then compare the groups' visibilities and the index list that cull
// writes.
Float4 cross(const Float4& a, const Float4& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0};
}
Float4 minus(const Float4& a, const Float4& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2], 0}; }

TEST(Mesh, ShapesAppendTheirVertexAndIndexCounts) {
    struct Case {
        const char* name;
        void (*build)(Mesh&);
        std::size_t vertices;
        std::size_t indices;
    };
    const Case cases[] = {
        {"quad",
         [](Mesh& m) {
             m.addQuad({{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}}, {1, 1, 1, 1}, {0, 0, -1, 0});
         },
         4, 6},
        {"box without bottom",
         [](Mesh& m) {
             // Five faces of 4 vertices and 6 indices make 20 and 30; the bottom adds one more
             // face.
             m.addBox({0, 0, 0, 0}, {1, 2, 3, 0}, {1, 1, 1, 1}, false);
         },
         20, 30},
        {"box with bottom",
         [](Mesh& m) {
             m.addBox({0, 0, 0, 0}, {1, 2, 3, 0}, {1, 1, 1, 1}, true);
         },
         24, 36},
        {"half-turn arc",
         [](Mesh& m) {
             // Half a turn in steps of pi / 16 is 16 steps: the centre and 17 rim vertices make
             // 18, and 16 triangles make 48 indices.
             m.addArc({0, 0, 0, 0}, 2, 2, {1, 1, 1, 1}, 0, 3.14159265f);
         },
         18, 48},
        // Under pi / 32 the step count rounds to 0: still one step, no NaN rim vertex.
        {"arc of 0.05 rad",
         [](Mesh& m) {
             m.addArc({0, 0, 0, 0}, 2, 2, {1, 1, 1, 1}, 0.3f, 0.35f);
         },
         3, 3},
        {"arc of -1 rad",
         [](Mesh& m) {
             // A sweep that is negative, infinite or NaN takes no step. It leaves two vertices and
             // no triangle, so nothing is drawn and no loop runs on an unusable count.
             m.addArc({0, 0, 0, 0}, 2, 2, {1, 1, 1, 1}, 1, 0);
         },
         2, 0},
        {"arc to infinity",
         [](Mesh& m) {
             m.addArc({0, 0, 0, 0}, 2, 2, {1, 1, 1, 1}, 0, INFINITY);
         },
         2, 0},
        {"arc from NaN",
         [](Mesh& m) {
             m.addArc({0, 0, 0, 0}, 2, 2, {1, 1, 1, 1}, NAN, 1);
         },
         2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        c.build(mesh);
        EXPECT_EQ(mesh.vertices.size(), c.vertices);
        EXPECT_EQ(mesh.indices.size(), c.indices);
        for (std::uint32_t i : mesh.indices) EXPECT_LT(i, mesh.vertices.size());
    }
}

TEST(Mesh, ShortArcRimVerticesAreFiniteAndEndAtTheEndAngle) {
    Mesh mesh;
    mesh.addArc({1, 2, 3, 0}, 4, 6, {1, 0, 0, 1}, 0.3f, 0.35f);
    ASSERT_EQ(mesh.vertices.size(), 3u);
    for (const Vertex& v : mesh.vertices)
        for (float f : v.position) EXPECT_TRUE(std::isfinite(f));
    // The sizes 4 and 6 are full extents, so the radii are 2 and 3, and the angle is measured from
    // +z towards +x. At 0.35 rad the last rim vertex lies near x = 1.686, z = 5.818.
    EXPECT_NEAR(mesh.vertices[2].position[0], 1 + std::sin(0.35f) * 2, 1e-5);
    EXPECT_NEAR(mesh.vertices[2].position[2], 3 + std::cos(0.35f) * 3, 1e-5);
    EXPECT_EQ(mesh.vertices[2].position[1], 2);
}

TEST(Mesh, QuadOnAnEmptyMeshSharesTheDiagonalFromCornerZeroToTwo) {
    Mesh mesh;
    mesh.addQuad({{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}}, {1, 1, 1, 1}, {0, 0, -1, 0});
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 0}));
}

TEST(Mesh, EveryBoxFaceWindsTowardsItsNormal) {
    Mesh mesh;
    // The second argument is a size, not a corner: the box spans x -1 to 1, y 0 to 3 and z 2 to 6.
    // Its centre is therefore (0, 1.5, 4), away from the origin.
    mesh.addBox({-1, 0, 2, 0}, {2, 3, 4, 0}, {1, 1, 1, 1}, true);
    for (std::size_t face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        const Vertex* v = &mesh.vertices[face * 4];
        // The cross product of the edges to corners 1 and 2 follows the winding, so swapping two
        // corners would flip its sign against the stored normal.
        const Float4 n = cross(minus(v[1].position, v[0].position), minus(v[2].position, v[0].position));
        const float along = n[0] * v[0].normal[0] + n[1] * v[0].normal[1] + n[2] * v[0].normal[2];
        EXPECT_GT(along, 0);
        // Outward: the face's centre lies on the normal's side of the box's centre.
        const float centre[3] = {0, 1.5f, 4};
        float side = 0;
        // Corner 0 serves as well as the face's centre, because points of one face share the same
        // distance along its normal.
        for (int k = 0; k < 3; ++k) side += (v[0].position[k] - centre[k]) * v[0].normal[k];
        EXPECT_GT(side, 0);
    }
}

// A camera at (0, 0, -10) looking at the origin sees the origin, not a point behind it.
struct CullFixture : ::testing::Test {
    void SetUp() override {
        camera.setPosition({0, 0, -10, 0});
        camera.setTarget({0, 0, 0, 0});
        camera.update(800, 600);
    }
    // Adds a group holding one unit quad at depth z. Groups opened in turn get vertices 0 to 3,
    // then 4 to 7, which is how the expected lists tell them apart.
    static void addGroup(Mesh& mesh, const char* name, float z, int visibility = MeshGroup::kVisible) {
        mesh.beginGroup(name, 0, visibility);
        mesh.addQuad({{0, 0, z, 0}, {0, 1, z, 0}, {1, 1, z, 0}, {1, 0, z, 0}}, {1, 1, 1, 1}, {0, 0, -1, 0});
    }
    Camera camera;
};

TEST_F(CullFixture, CullingKeepsSeenGroupsAndAlwaysDrawnOnes) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::pair<float, int>>> groups;  // name, z, visibility
        std::vector<int> expectedVisibility;                                // in map order
        std::vector<std::uint32_t> expectedList;
    };
    // Visibility 2 is seen, 1 culled and 3 drawn regardless. From the camera at z = -10, a quad at
    // -20 lies 10 behind and one at 95 lies 105 ahead. Where nothing is seen the groups still read
    // 1, although the first one's indices are in the list.
    const Case cases[] = {
        {"one seen, one behind", {{"a", {0, 2}}, {"b", {-20, 2}}}, {2, 1}, {0, 1, 2, 2, 3, 0}},
        {"always drawn behind the camera",
         {{"a", {-20, 3}}, {"b", {0, 2}}},
         {3, 2},
         {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}},
        {"nothing seen: the first group still drawn", {{"a", {-20, 2}}, {"b", {-30, 2}}}, {1, 1}, {0, 1, 2, 2, 3, 0}},
        {"beyond the far plane", {{"a", {95, 2}}}, {1}, {0, 1, 2, 2, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        for (const auto& [name, zv] : c.groups) addGroup(mesh, name, zv.first, zv.second);
        // The stray 99 shows that cull replaces the list's contents instead of appending to them.
        std::vector<std::uint32_t> list{99};
        mesh.cull(camera, &list);
        std::vector<int> visibility;
        for (const auto& [key, g] : mesh.groups) visibility.push_back(g.visibility);
        EXPECT_EQ(visibility, c.expectedVisibility);
        EXPECT_EQ(list, c.expectedList);
    }
}

TEST_F(CullFixture, OpeningAGroupClosesThePreviousOne) {
    Mesh mesh;
    addGroup(mesh, "b", 0);
    addGroup(mesh, "a", 0);
    const MeshGroup& b = mesh.groups.at({"b", 0});
    const MeshGroup& a = mesh.groups.at({"a", 0});
    EXPECT_EQ(b.firstVertex, 0);
    EXPECT_EQ(b.vertexEnd, 4);
    EXPECT_EQ(b.indexEnd, 6);
    EXPECT_EQ(a.firstVertex, 4);
    // Nothing was opened after "a", so it has no end yet.
    EXPECT_EQ(a.vertexEnd, -1);
    // Map order is by name, then number: "a" first although opened last.
    EXPECT_EQ(mesh.groups.begin()->first.first, "a");
}

}  // namespace
}  // namespace DirectX
