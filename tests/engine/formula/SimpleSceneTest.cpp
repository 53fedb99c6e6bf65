// A scene merges its closest pairs until five clusters remain. The reduction remembers each
// entry's nearest neighbour instead of comparing every pair at every merge; its merges must be
// exactly those of the plain scan, ties included.
#include "engine/formula/SimpleSceneSeam.h"
#include "tests/support/PlainSceneReduction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using TQ::AI::SceneEntry;
using TQ::AI::SimpleScene;
using TQ::test::planeDistance;
using TQ::test::plainReduction;

TEST(SimpleScene, ReducesAsComparingEveryPairAtEveryMergeDoes) {
    std::mt19937 random(7);
    // Coarse grids make many equal distances (ties); fine ones few. Sizes up to a full scene.
    for (const int grid : {4, 16, 255}) {
        for (const int size : {0, 3, 5, 6, 7, 12, 40, 97, 255, 256}) {
            std::uniform_int_distribution<int> coordinate(0, grid);
            std::vector<SceneEntry> points;
            for (int i = 0; i < size; ++i)
                points.push_back({0, coordinate(random) / double(grid), coordinate(random) / double(grid), 1.0});
            SimpleScene scene;
            for (const SceneEntry& p : points) ASSERT_TRUE(scene.add(p));
            scene.reduce(planeDistance);
            const std::vector<SceneEntry> expected = plainReduction(points);
            for (int i = 0; i < 5; ++i) {
                const SceneEntry& got = scene.slot(i);
                EXPECT_EQ(expected[i].x, got.x) << "grid " << grid << " size " << size << " slot " << i;
                EXPECT_EQ(expected[i].y, got.y) << "grid " << grid << " size " << size << " slot " << i;
                EXPECT_EQ(expected[i].weight, got.weight) << "grid " << grid << " size " << size << " slot " << i;
            }
        }
    }
}

// Distances the reduction computed, for the budget check below.
long long gDistances = 0;
double countedDistance(const SceneEntry& a, const SceneEntry& b) {
    ++gDistances;
    return planeDistance(a, b);
}

// A reduction in slices (as audio blocks run it) computes no more distances per slice than it
// was given, and fills the slots as the whole reduction does.
TEST(SimpleScene, AReductionInSlicesStaysInItsBudgetAndEndsAsTheWholeOne) {
    std::mt19937 random(11);
    for (const int grid : {4, 255}) {
        for (const int size : {3, 6, 40, 256}) {
            std::uniform_int_distribution<int> coordinate(0, grid);
            std::vector<SceneEntry> points;
            for (int i = 0; i < size; ++i)
                points.push_back({0, coordinate(random) / double(grid), coordinate(random) / double(grid), 1.0});
            SimpleScene whole;
            for (const SceneEntry& p : points) whole.add(p);
            whole.reduce(planeDistance);
            for (const std::int64_t slice : {SimpleScene::kMaxStepUnits, std::int64_t{1000}, std::int64_t{7919}}) {
                SimpleScene sliced;
                for (const SceneEntry& p : points) sliced.add(p);
                int slices = 0;
                for (bool done = false; !done; ++slices) {
                    ASSERT_LT(slices, 100000) << "no progress";
                    std::int64_t units = slice;
                    gDistances = 0;
                    done = sliced.reduceFor(countedDistance, units);
                    EXPECT_LE(gDistances, slice - units) << "grid " << grid << " size " << size;
                    EXPECT_GE(units, 0);
                }
                if (size == 256) {
                    EXPECT_GT(slices, 1) << "a full scene takes more than one slice of " << slice;
                }
                for (int i = 0; i < 5; ++i) {
                    EXPECT_EQ(whole.slot(i).x, sliced.slot(i).x) << "grid " << grid << " size " << size << " slice " << slice;
                    EXPECT_EQ(whole.slot(i).y, sliced.slot(i).y) << "grid " << grid << " size " << size << " slice " << slice;
                    EXPECT_EQ(whole.slot(i).weight, sliced.slot(i).weight) << "grid " << grid << " size " << size;
                }
            }
        }
    }
}

}  // namespace
