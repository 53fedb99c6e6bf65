// The scene reduction as first written: every pair compared at every merge. Tests check the
// scene's reduction against it and the benchmark measures the two side by side.
#pragma once

#include "engine/formula/SimpleSceneSeam.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace TQ::test {

using AI::SceneEntry;

inline double planeDistance(const SceneEntry& a, const SceneEntry& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Every pair compared at every merge, the first closest pair in index order merged.
inline std::vector<SceneEntry> plainReduction(std::vector<SceneEntry> e) {
    const double factor = e.size() < 5 ? 4.0 : 2.0;
    while (e.size() > 5) {
        std::size_t a = 0, b = 1;
        double nearest = planeDistance(e[0], e[1]);
        for (std::size_t i = 0; i < e.size(); ++i)
            for (std::size_t j = i + 1; j < e.size(); ++j)
                if (const double d = planeDistance(e[i], e[j]); d < nearest) nearest = d, a = i, b = j;
        const double total = e[a].weight + e[b].weight;
        if (total > 0) {
            e[a].x = (e[a].x * e[a].weight + e[b].x * e[b].weight) / total;
            e[a].y = (e[a].y * e[a].weight + e[b].y * e[b].weight) / total;
        }
        e[a].weight = total;
        e[b] = e.back();
        e.pop_back();
    }
    for (std::size_t i = 1; i < e.size(); ++i)
        for (std::size_t j = i; j > 0 && e[j - 1].weight < e[j].weight; --j) std::swap(e[j - 1], e[j]);
    std::vector<SceneEntry> slots(5);
    for (std::size_t i = 0; i < 5; ++i) {
        if (i < e.size()) slots[i] = e[i];
        slots[i].weight *= factor;
    }
    return slots;
}

}  // namespace TQ::test
