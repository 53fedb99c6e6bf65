/*
 * Turns animated position, target and rotation into a view matrix, and field of view and size into
 * a projection. The setters and both animate methods end in update, which rebuilds the view from
 * the vectors' present values. The projection is rebuilt at each request instead, so a changed
 * field of view needs no update. A light runs through the same path and adds colour and falloff to
 * what can animate.
 */
#include "ui/visuals/Camera.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace DirectX {

//==================================================================================================
// Frustum

Frustum Frustum::fromProjection(const glm::mat4& projection) {
    const glm::mat4 inverse = glm::inverse(projection);
    auto unproject = [&](float x, float y, float z) {
        const glm::vec4 p = inverse * glm::vec4(x, y, z, 1);
        return glm::vec3(p) / p.w;
    };
    // Points on the far plane at the middle of each side give the slopes; the centres of the
    // near and far planes give their distances.
    const glm::vec3 right = unproject(1, 0, 1), left = unproject(-1, 0, 1);
    const glm::vec3 top = unproject(0, 1, 1), bottom = unproject(0, -1, 1);
    Frustum f;
    // Slopes are side over depth, so one multiplication gives the limit at any depth: with a 90
    // degree field and aspect 1 they are 1 and -1, and a point at z = 5 is inside for x from -5 to
    // 5.
    f.rightSlope = right.x / right.z;
    f.leftSlope = left.x / left.z;
    f.topSlope = top.y / top.z;
    f.bottomSlope = bottom.y / bottom.z;
    f.nearZ = unproject(0, 0, 0).z;
    f.farZ = unproject(0, 0, 1).z;
    return f;
}

void Frustum::transform(const glm::mat4& toWorld) { worldToLocal = glm::inverse(toWorld); }

bool Frustum::contains(const glm::vec3& point) const {
    const glm::vec3 p = glm::vec3(worldToLocal * glm::vec4(point, 1));
    // In front of none of the six planes.
    return p.z >= nearZ && p.z <= farZ && p.x <= rightSlope * p.z && p.x >= leftSlope * p.z && p.y <= topSlope * p.z &&
           p.y >= bottomSlope * p.z;
}

//==================================================================================================
// Camera

namespace {
glm::vec4 toVec(const Float4& v) { return {v[0], v[1], v[2], v[3]}; }
}  // namespace

Camera::Camera() { update(0, 0); }

bool Camera::isAnimating() const { return position.running() || target.running() || rotation.running(); }

bool Camera::animate() {
    // The qualified call asks only about the three vectors advanced here, whatever a derived class
    // adds to the question.
    if (!Camera::isAnimating()) return false;
    position.advance();
    target.advance();
    rotation.advance();
    update(0, 0);
    return true;
}

void Camera::setPosition(const Float4& p) {
    position.set(p);
    update(0, 0);
}

void Camera::setRotation(const Float4& r) {
    rotation.set(r);
    update(0, 0);
}

void Camera::setTarget(const Float4& t) {
    target.set(t);
    update(0, 0);
}

void Camera::update(float w, float h) {
    // The setters pass zeros, which keeps the stored size.
    if (w != 0 && h != 0) {
        width = w;
        height = h;
    }
    const glm::vec4 p = toVec(position.current());
    const glm::vec4 t = toVec(target.current());
    if (p == t) return;
    const glm::vec4 d = t - p;
    // Looking straight up or down, the y axis would be parallel to the view direction and lookAt
    // could form no side vector, so z serves as up. The test uses the direction before the
    // rotation.
    const glm::vec3 up = (d.x == 0 && d.z == 0) ? glm::vec3(0, 0, 5) : glm::vec3(0, 1, 0);
    const Float4 r = rotation.current();
    // Roll about z first, then pitch about x, then yaw about y, as the row-vector
    // roll-pitch-yaw matrix does; the direction is turned as a point (w = 1).
    glm::mat4 turn = glm::rotate(glm::mat4(1.0f), r[1], glm::vec3(0, 1, 0));
    turn = glm::rotate(turn, r[0], glm::vec3(1, 0, 0));
    turn = glm::rotate(turn, r[2], glm::vec3(0, 0, 1));
    const glm::vec4 turned = turn * glm::vec4(glm::vec3(d), 1);
    const glm::vec3 direction = glm::vec3(turned) / turned.w;
    lookDirection = glm::vec4(direction, d.w);
    // The rotation swings the eye around a fixed target: from (0, 0, -10) about the origin, a yaw
    // of pi / 2 turns the direction to (10, 0, 0) and puts the eye at (-10, 0, 0).
    const glm::vec3 eye = glm::vec3(t) - direction;
    view = glm::lookAtLH(eye, eye + direction, up);
}

const glm::mat4& Camera::projection() {
    const float aspect = width != 0 && height != 0 ? width / height : 1.0f;
    projectionMatrix = glm::perspectiveLH_ZO(fieldOfView, aspect, nearZ, farZ);
    return projectionMatrix;
}

Frustum Camera::frustum() {
    Frustum f = Frustum::fromProjection(projection());
    f.transform(glm::inverse(view));
    return f;
}

//==================================================================================================
// Light

Light::Light() {
    const Float4 p = position.current();
    setTarget({p[0] - 0.5f, p[1] - 0.5f, p[2] + 1.0f, p[3]});
    update(0, 0);
    fieldOfView = 1.5707964f;
}

bool Light::isAnimating() const { return Camera::isAnimating() || colour.running() || distanceFalloff.running(); }

bool Light::animate() {
    if (!isAnimating()) return false;
    colour.advance();
    distanceFalloff.advance();
    // Asked again because colour or falloff may just have ended; when nothing else runs, the view
    // stays as it is.
    if (isAnimating()) {
        position.advance();
        target.advance();
        rotation.advance();
        update(0, 0);
    }
    return true;
}

glm::vec2 Light::linearNearFar() const {
    const float c = std::cos(fieldOfView / 2);
    // A field of pi / 2 gives cos^2 = 0.5, so a falloff end of 25 becomes a far value of 50.
    return {0.04f, distanceFalloff.current()[1] / (c * c)};
}

}  // namespace DirectX
