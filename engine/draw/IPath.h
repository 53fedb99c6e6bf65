// Point lists that drawing contexts take as paths (setPath), and that the plot series keep.
#pragma once

#include "engine/draw/IDrawContext.h"

#include <vector>

namespace TQ {

class IPath {
public:
    virtual ~IPath() = default;
    /// Empties the points, keeping their storage; answers the first element's place.
    virtual void* clear() = 0;
    virtual int size() const = 0;
};

/// A growable array of points owned by the path; callers fill `points` directly, one per vertex.
template <typename P>
class PathType : public IPath {
public:
    void* clear() override {
        points.clear();
        return points.data();
    }
    int size() const override { return static_cast<int>(points.size()); }

    std::vector<P> points;
};

}  // namespace TQ
