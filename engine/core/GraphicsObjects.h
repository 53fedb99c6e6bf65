// The drawing objects that cell code places over the pattern view, and the plot series.
//
// SEAMS, to be replaced by the drawing-object container: they hold only what the services object
// needs to build, keep and destroy them, and do none of the drawing.
#pragma once

#include "platform/Mutex.h"

namespace TQ {

namespace Graphics {

/// SEAM (drawing objects): the base of the objects that cell code draws over the pattern view.
/// Only the chain link exists; drawing, anchors and fades are not built yet.
class Object {
public:
    Object() = default;
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Object* next = nullptr;  // the next object of the container's chain, owned
};

/// SEAM (drawing objects): the locked container of drawing objects (mutex "Graphics"). It owns
/// its chain and its fading container and deletes them with itself; drawing and fading are not
/// built yet.
class Objects : public Object, public DUVorudLockable {
public:
    Objects();
    ~Objects() override;

    void* view = nullptr;         // the pattern view that places the objects, not owned
    Objects* fading = nullptr;    // objects fading out, owned
};

}  // namespace Graphics

/// SEAM (plot series): one series of points that plots keep. Storage and plotting are not built
/// yet; a series holds no points.
class PlotSeries {
public:
    virtual ~PlotSeries() = default;
    virtual void clear() {}
    virtual int size() const { return 0; }
};

}  // namespace TQ
