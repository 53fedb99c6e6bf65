// Cameras and spot lights of the 3-D scenes. Matrices are glm's (column vectors), whose bytes are
// those of the row-vector, left-handed matrices the shaders' constant buffers are defined in;
// projections map depth to 0..1. Position, target, rotation and colours are animated vectors.
#pragma once

#include "engine/draw/AnimVector.h"

#include <glm/glm.hpp>

namespace DirectX {

using Float4 = std::array<float, 4>;

/// The view volume of a camera, in the camera's space (its slopes and planes, taken from the
/// projection), placed in the world by the inverse of the view; points on its boundary count as
/// inside.
class Frustum {
public:
    /// The volume a left-handed projection (depth 0..1) sees, at the origin looking along +z.
    static Frustum fromProjection(const glm::mat4& projection);
    /// Places the volume in the world: `toWorld` is the inverse of the camera's view.
    void transform(const glm::mat4& toWorld);
    bool contains(const glm::vec3& point) const;

    float rightSlope = 0, leftSlope = 0, topSlope = 0, bottomSlope = 0;
    float nearZ = 0, farZ = 0;

private:
    glm::mat4 worldToLocal{1.0f};
};

class Camera {
public:
    Camera();
    virtual ~Camera() = default;
    Camera(const Camera&) = default;
    Camera& operator=(const Camera&) = default;

    /// Whether a curve of the position, target or rotation still runs.
    virtual bool isAnimating() const;
    /// Advances position, target and rotation and updates the view; false (nothing changes)
    /// when nothing runs.
    virtual bool animate();
    /// Each sets that vector to a constant (ending its animation) and updates the view.
    virtual void setPosition(const Float4& p);
    virtual void setRotation(const Float4& pitchYawRoll);
    virtual void setTarget(const Float4& t);
    /// Recomputes the view (below); a size with both sides non-zero is stored first as the
    /// aspect of the next projection. An eye on its target keeps the last view.
    virtual void update(float width, float height);
    /// Recomputes and answers the projection (field of view, stored aspect, near, far); a camera
    /// never given a size projects with aspect 1.
    const glm::mat4& projection();
    /// The volume the camera sees with its present projection and view.
    Frustum frustum();

    glm::mat4 view{1.0f};
    glm::mat4 projectionMatrix{1.0f};
    TQ::AnimVector<4> position{{0, 0, -1, 0}};
    TQ::AnimVector<4> target{{0, 0, 0, 0}};
    glm::vec4 lookDirection{0, 0, 1, 0};
    TQ::AnimVector<4> rotation{{0, 0, 0, 0}};  // pitch, yaw, roll in radians; the fourth unused
    float nearZ = 0.1f;
    float farZ = 100.0f;
    float width = 0;
    float height = 0;
    float fieldOfView = 0.7853982f;
    TQ::AnimVector<1> fade{{1}};  // the picture's opacity
};

/// A spot light: a camera looking along its beam, whose view and projection make its shadow map.
class Light : public Camera {
public:
    Light();

    bool isAnimating() const override;
    bool animate() override;
    /// The shaders' shadow-depth range: (0.04, far end of the falloff / cos^2 (fov / 2)).
    glm::vec2 linearNearFar() const;

    TQ::AnimVector<4> colour{{1, 1, 1, 1}};
    TQ::AnimVector<2> distanceFalloff{{5, 25}};  // full light up to 5 units, none beyond 25
    glm::vec2 angleFalloff{0.8f, 1.0f};          // fractions of the half field of view
};

}  // namespace DirectX
