// The mesh's named groups and the splash's seeded city, on the CPU: the groups the build makes,
// where the suburb's houses fall, the ground, and what a restart puts back.
#include "ui/visuals/City.h"

#include "platform/Random.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace DirectX {
namespace {

// Builds meshes and whole splash cities in memory and reads their groups, vertices and curves
// back. The group tests drive a bare Mesh through beginGroup and addFloorQuad, while the city
// tests seed the global random generator, construct a SplashCity and call build on it. That order
// matters, since the seed decides where the houses fall. cityOfSeed keeps finished cities for the
// tests that just read them; a test that changes a city or checks reproducibility builds its own.
TEST(MeshGroups, KeysOrderByNameBytesThenNumber) {
    struct Case {
        MeshGroupKey::Key a, b;
        bool less;
    };
    // The byte 0xe9 is 233 unsigned but -23 as a signed char, which would put it before 'b' (98)
    // and turn that row's answer round. In the last row the explicit length 3 keeps the bytes
    // after the NUL in the name; a plain literal would give just "a".
    const Case cases[] = {
        {{"Building", 3}, {"Suburb", 0}, true},
        {{"Suburb", 0}, {"Building", 3}, false},
        {{"Building", 3}, {"Building", 4}, true},
        {{"Building", 4}, {"Building", 4}, false},
        {{"Sub", 9}, {"Suburb", 0}, true},  // a prefix orders first
        {{"Suburb", 0}, {"Sub", 9}, false},
        {{"", 5}, {"a", 0}, true},
        {{"a\xe9", 0}, {"ab", 0}, false},  // bytes compare unsigned
        {{std::string("a\0b", 3), 0}, {"a", 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeshGroupKey::less(c.a, c.b), c.less) << c.a.first << "," << c.a.second << " < " << c.b.first;
    Mesh mesh;
    mesh.beginGroup("Suburb", 1);
    mesh.beginGroup("Building", 1);
    EXPECT_EQ(mesh.groups.size(), 2u) << "one number under two names is two groups";
}

TEST(MeshGroups, BeginGroupClosesTheOpenGroupOnlyOnceTheMeshHasVertices) {
    const Float4 white{1, 1, 1, 1}, up{0, 1, 0, 0};
    Mesh mesh;
    mesh.beginGroup("first", 0);
    mesh.beginGroup("second", 0);  // nothing yet: "first" keeps running
    mesh.addFloorQuad({0, 0, 1, 1}, white, 0, up);
    auto first = mesh.findGroup("first", 0);
    ASSERT_TRUE(first);
    // An end of -1 marks a group that has not been closed.
    EXPECT_EQ(first->vertexEnd, -1);
    EXPECT_EQ(first->indexEnd, -1);
    mesh.beginGroup({"third", 2});
    first = mesh.findGroup("first", 0);
    const auto second = mesh.findGroup("second", 0);
    ASSERT_TRUE(second);
    // "first" was passed over when "second" opened on an empty mesh, and closing "second" does not
    // go back to it, so its ends stay -1.
    EXPECT_EQ(first->vertexEnd, -1) << "only the group opened last is closed";
    // Ends lie one past the last element: the quad's vertices 0 to 3 and indices 0 to 5 give ends
    // 4 and 6, and "third" starts at exactly those numbers.
    EXPECT_EQ(second->firstVertex, 0);
    EXPECT_EQ(second->vertexEnd, 4);
    EXPECT_EQ(second->indexEnd, 6);
    const auto third = mesh.findGroup("third", 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->firstVertex, 4);
    EXPECT_EQ(third->firstIndex, 6);
    // A lookup needs both the number and the exact case of the name.
    EXPECT_FALSE(mesh.findGroup("third", 0));
    EXPECT_FALSE(mesh.findGroup("Third", 2));
}

TEST(MeshGroups, AFloorQuadRunsThroughItsFourCornersAtItsHeight) {
    Mesh mesh;
    // The rectangle is given as x, z of one corner and then x, z of the opposite one. The vertices
    // step along x first, so corner 1 is (-1.85, 1.55), and the height fills y for the four of
    // them.
    mesh.addFloorQuad({-2.35f, 1.55f, -1.85f, -0.3f}, {1, 1, 1, 0}, 0.25f, {0, 1, 0, 0});
    ASSERT_EQ(mesh.vertices.size(), 4u);
    const float want[4][2] = {{-2.35f, 1.55f}, {-1.85f, 1.55f}, {-1.85f, -0.3f}, {-2.35f, -0.3f}};
    for (int v = 0; v < 4; ++v) {
        EXPECT_FLOAT_EQ(mesh.vertices[v].position[0], want[v][0]);
        EXPECT_FLOAT_EQ(mesh.vertices[v].position[1], 0.25f);
        EXPECT_FLOAT_EQ(mesh.vertices[v].position[2], want[v][1]);
        EXPECT_FLOAT_EQ(mesh.vertices[v].normal[1], 1);
    }
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 0}));
}

// One city per seed, built once for the tests that only read it.
const SplashCity& cityOfSeed(std::uint32_t seed) {
    // Cities live until the process ends, and each sits behind its own pointer, so a returned
    // reference stays good when another seed is added.
    static std::map<std::uint32_t, std::unique_ptr<SplashCity>> cities;
    auto& c = cities[seed];
    if (!c) {
        // Seeding happens just on the first request for a seed. A later call leaves the generator
        // as it was, so a test must not count on cityOfSeed to reset it.
        TQ::System::srand(seed);
        c = std::make_unique<SplashCity>();
        c->build();
    }
    return *c;
}

TEST(SplashCity, BuildsFourteenBuildingsNumberedByTheirCell) {
    const Mesh& mesh = cityOfSeed(7).scene.model.mesh;
    std::vector<int> numbers;
    for (const auto& [key, g] : mesh.groups)
        if (key.first == SplashCity::kBuilding) numbers.push_back(key.second);
    // The map orders by name and then number, so the numbers arrive sorted. Of the 20 cells, 6, 8,
    // 11, 13, 16 and 18 have no building.
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 9, 10, 12, 14, 15, 17, 19}));
    EXPECT_TRUE(mesh.findGroup(SplashCity::kLogo, 0));
    EXPECT_EQ(mesh.groups.at({SplashCity::kGround, 0}).visibility, MeshGroup::kAlways);
}

TEST(SplashCity, TheGroundLiesJustBelowTheBoxes) {
    const Mesh& mesh = cityOfSeed(7).scene.model.mesh;
    const auto ground = mesh.findGroup(SplashCity::kGround, 0);
    ASSERT_TRUE(ground);
    ASSERT_EQ(ground->vertexEnd - ground->firstVertex, 4);
    for (int v = ground->firstVertex; v < ground->vertexEnd; ++v) {
        // A hundredth below y = 0 keeps the ground out of the plane of the box bottoms.
        EXPECT_FLOAT_EQ(mesh.vertices[static_cast<std::size_t>(v)].position[1], -0.01f);
        EXPECT_FLOAT_EQ(std::abs(mesh.vertices[static_cast<std::size_t>(v)].position[0]), 100);
    }
    // Starts above the expected 0, so a mesh with nothing after the ground fails the check. The
    // scan begins at the ground's end because the ground itself would give -0.01.
    float lowest = 1;
    for (std::size_t v = static_cast<std::size_t>(ground->vertexEnd); v < mesh.vertices.size(); ++v)
        lowest = std::min(lowest, mesh.vertices[v].position[1]);
    EXPECT_EQ(lowest, 0) << "every box and the logo stand on y = 0";
}

// The suburb cells with houses, recovered from the houses' corners.
std::set<std::pair<int, int>> houseCells(const SplashCity& city) {
    std::set<std::pair<int, int>> cells;
    const Mesh& mesh = city.scene.model.mesh;
    for (int n = 0; n < city.houseCount(); ++n) {
        const auto g = mesh.findGroup(SplashCity::kSuburb, n);
        // A missing group leaves the set smaller than houseCount, and two houses in one cell
        // collapse into one entry; the comparison of sizes in the next test catches both.
        if (!g) continue;
        // The front face's first corner is the box's origin (vertex 4 of addBox).
        const Float4& p = mesh.vertices[static_cast<std::size_t>(g->firstVertex + 4)].position;
        // Inverts the grid's placement, x = -33.15 + 0.7 (i + 47) and z = -28.7 + 0.6 (j + 48). A
        // corner at x = -0.25 gives 32.9 / 0.7 = 47, hence i = 0. Rounding absorbs the float
        // error, which plain truncation could turn into the neighbouring cell.
        cells.insert({static_cast<int>(std::lround((p[0] + 33.15f) / 0.7f)) - 47,
                      static_cast<int>(std::lround((p[2] + 28.7f) / 0.6f)) - 48});
    }
    return cells;
}

TEST(SplashCity, HousesCrowdTheCentreAndThinOutToTheRim) {
    const SplashCity& city = cityOfSeed(7);
    const auto cells = houseCells(city);
    EXPECT_EQ(static_cast<int>(cells.size()), city.houseCount()) << "one house per cell";
    int near = 0, nearHouses = 0, rim = 0, rimHouses = 0;
    for (int i = SplashCity::kFirstI; i <= SplashCity::kLastI; ++i) {
        for (int j = SplashCity::kFirstJ; j <= SplashCity::kLastJ; ++j) {
            const bool house = cells.count({i, j}) != 0;
            if (SplashCity::inCentre(i, j)) {
                EXPECT_FALSE(house) << "a house in the centre at " << i << "," << j;
                // Centre cells count towards neither band, so the shares below are of cells where
                // a house may stand.
                continue;
            }
            if (i >= -6 && i <= 5 && j >= -6 && j <= 6) {
                ++near;
                nearHouses += house;
            }
            if (std::abs(i) >= 40 || std::abs(j) >= 40) {
                ++rim;
                rimHouses += house;
            }
        }
    }
    // The band is 12 by 13 cells, 156 in all, of which 72 belong to the centre.
    EXPECT_EQ(near, 84);
    EXPECT_EQ(rim, 2879);
    // Compared in whole numbers: 84 cells need at least 76 houses, as 760 reaches 756 and 750 does
    // not.
    EXPECT_GE(nearHouses * 10, near * 9) << nearHouses << " houses of " << near << " near the centre";
    EXPECT_LE(rimHouses, 2) << "houses at the rim";
}

TEST(SplashCity, TheSameSeedBuildsTheSameCity) {
    const Mesh& a = cityOfSeed(7).scene.model.mesh;
    const Mesh& b = cityOfSeed(8).scene.model.mesh;
    // Must follow both cityOfSeed calls, since a first build there reseeds the generator and draws
    // from it.
    TQ::System::srand(7);
    SplashCity again;
    again.build();
    const Mesh& c = again.scene.model.mesh;
    ASSERT_EQ(c.vertices.size(), a.vertices.size());
    // Compares raw bytes, so the positions, normals and colours have to repeat bit for bit and not
    // just closely.
    EXPECT_EQ(std::memcmp(c.vertices.data(), a.vertices.data(), a.vertices.size() * sizeof(Vertex)), 0);
    EXPECT_EQ(c.indices, a.indices);
    // A curve whose end is 0 counts as 0.0, and its keys[2] is not read.
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(again.buildingHeight[k].end == 0 ? 0.0 : again.buildingHeight[k].keys[2].value,
                  cityOfSeed(7).buildingHeight[k].end == 0 ? 0.0 : cityOfSeed(7).buildingHeight[k].keys[2].value);
    EXPECT_NE(houseCells(cityOfSeed(7)), houseCells(cityOfSeed(8))) << "another seed, another suburb";
    (void)b;
}

TEST(SplashCity, RestartPutsEveryTopBackAndHidesTheHouses) {
    TQ::System::srand(3);
    SplashCity city;
    city.build();
    // As a shown splash leaves it: every building and some houses raised and coloured.
    for (int k = 0; k < 20; ++k) city.setTop(SplashCity::kBuilding, k, 2.0f);
    // Every third house is changed, so restart meets a mix of raised and untouched ones. The ramp
    // gives the height curve an end other than 0, which restart has to clear.
    for (int n = 0; n < city.houseCount(); n += 3) {
        city.setTop(SplashCity::kSuburb, n, 0.5f);
        city.setColour(SplashCity::kSuburb, n, {0.4f, 0.5f, 0.6f, 1});
        city.suburbHeight[static_cast<std::size_t>(n)] = TQ::animRamp(0, 0.5f, 1, TQ::Anim<float>::linear);
    }
    city.restart();
    int buildings = 0;
    for (int k = 0; k < SplashCity::kGridCells; ++k) {
        if (!SplashCity::occupied(k)) continue;
        ++buildings;
        // The mesh and the curve's value at time 0 must agree, or the building would jump on the
        // first frame after a restart.
        EXPECT_FLOAT_EQ(city.top(SplashCity::kBuilding, k), 0.001f) << "building " << k;
        EXPECT_FLOAT_EQ(city.buildingHeight[k].valueAt(0), 0.001f) << "building " << k;
        EXPECT_GT(city.buildingHeight[k].end, 6) << "building " << k << " rises again";
    }
    EXPECT_EQ(buildings, 14);
    const Mesh& mesh = city.scene.model.mesh;
    for (int n = 0; n < city.houseCount(); ++n) {
        // Houses go back to exactly 0, unlike the buildings' 0.001, and their curves end at 0, so
        // they stay flat until given a new one.
        EXPECT_EQ(city.top(SplashCity::kSuburb, n), 0) << "house " << n;
        const auto g = mesh.findGroup(SplashCity::kSuburb, n);
        EXPECT_EQ(mesh.vertices[static_cast<std::size_t>(g->firstVertex)].colour, (Float4{0, 0, 0, 0}));
        EXPECT_EQ(city.suburbHeight[static_cast<std::size_t>(n)].end, 0);
    }
}

}  // namespace
}  // namespace DirectX
