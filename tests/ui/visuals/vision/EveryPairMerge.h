// The scenes' merge as first written: every ordered pair compared at every merge. The tests check
// the scenes' merge against it and the benchmark measures the two side by side.
#pragma once

#include "ui/visuals/vision/Scene.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace TQ::test {

// The merge as first written: every ordered pair compared at every merge, the first pair closer
// than 2.0 (squared x distance) merged, the last entry moved into the merged one's place.
inline std::vector<AI::Detection> mergeEveryPair(std::vector<AI::Detection> e, std::size_t target) {
    while (e.size() > target) {
        double best = 2.0;
        int j0 = -1, k0 = -1;
        for (std::size_t j = 0; j < e.size(); ++j)
            for (std::size_t k = 0; k < e.size(); ++k)
                if (j != k) {
                    const double d = (e[k].x - e[j].x) * (e[k].x - e[j].x);
                    if (d < best) best = d, j0 = static_cast<int>(j), k0 = static_cast<int>(k);
                }
        if (j0 < 0) break;
        AI::Detection& a = e[static_cast<std::size_t>(j0)];
        const AI::Detection& b = e[static_cast<std::size_t>(k0)];
        const double total = a.weight + b.weight;
        double x = 0.5 * a.x + 0.5 * b.x, y = 0.5 * a.y + 0.5 * b.y;
        if (total > 0) {
            const double wx = (b.weight * b.x + a.weight * a.x) / total, wy = (b.weight * b.y + a.weight * a.y) / total;
            if (std::isfinite(wx) && std::isfinite(wy)) x = wx, y = wy;
        }
        a.x = x, a.y = y, a.weight = total;
        e[static_cast<std::size_t>(k0)] = e.back();
        e.pop_back();
    }
    e.resize(std::min(e.size(), target));
    std::stable_sort(e.begin(), e.end(), [](const AI::Detection& l, const AI::Detection& r) {
        return l.x < r.x || (l.x == r.x && l.y < r.y);
    });
    return e;
}

}  // namespace TQ::test
