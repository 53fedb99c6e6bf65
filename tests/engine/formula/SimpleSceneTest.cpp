// A scene merges its closest pairs until five clusters remain. The reduction remembers each
// entry's nearest neighbour instead of comparing every pair at every merge; its merges must be
// exactly those of the plain scan, ties included.
#include "engine/formula/SimpleSceneSeam.h"
#include "tests/support/PlainSceneReduction.h"

#include <gtest/gtest.h>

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

}  // namespace
