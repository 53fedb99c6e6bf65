// Cameras, lights, their matrices and the frustum test.
#include "ui/visuals/Camera.h"

#include "platform/Random.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace DirectX {
namespace {

void expectNear(const glm::vec4& a, const glm::vec4& b, float tolerance = 1e-5f) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i;
}

TEST(Camera, ViewsOfTheDocumentedPlacements) {
    struct Case {
        const char* name;
        Float4 position;
        Float4 target;
        Float4 rotation;
        glm::vec3 eye;        // where the view puts the eye
        glm::vec3 direction;  // the look direction it stores
    };
    const Case cases[] = {
        {"in front of the origin", {0, 0, -10, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, -10}, {0, 0, 10}},
        {"a yaw of pi/2 orbits the target",
         {0, 0, -10, 0},
         {0, 0, 0, 0},
         {0, 1.5707964f, 0, 0},
         {-10, 0, 0},
         {10, 0, 0}},
        {"straight down", {0, 10, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 10, 0}, {0, -10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera;
        camera.setRotation(c.rotation);
        camera.setPosition(c.position);
        camera.setTarget(c.target);
        EXPECT_NEAR(camera.lookDirection.x, c.direction.x, 1e-4);
        EXPECT_NEAR(camera.lookDirection.y, c.direction.y, 1e-4);
        EXPECT_NEAR(camera.lookDirection.z, c.direction.z, 1e-4);
        // The eye maps to the view's origin, the target onto its +z axis.
        expectNear(camera.view * glm::vec4(c.eye, 1), {0, 0, 0, 1}, 1e-4f);
        const glm::vec4 t = camera.view * glm::vec4(c.target[0], c.target[1], c.target[2], 1);
        EXPECT_NEAR(t.x, 0, 1e-4);
        EXPECT_NEAR(t.y, 0, 1e-4);
        EXPECT_NEAR(t.z, 10, 1e-4);
    }
}

TEST(Camera, UpIsPlusYInFrontOfTheOrigin) {
    Camera camera;
    camera.setPosition({0, 0, -10, 0});
    // Left-handed: +x to the right, +y up, +z into the picture.
    expectNear(camera.view * glm::vec4(1, 0, 0, 0), {1, 0, 0, 0});
    expectNear(camera.view * glm::vec4(0, 1, 0, 0), {0, 1, 0, 0});
}

TEST(Camera, ATargetOnThePositionKeepsTheLastView) {
    Camera camera;
    camera.setPosition({0, 0, -10, 0});
    const glm::mat4 before = camera.view;
    const glm::vec4 look = camera.lookDirection;
    camera.setTarget({0, 0, -10, 0});
    EXPECT_EQ(camera.view, before);
    EXPECT_EQ(camera.lookDirection, look);
}

TEST(Camera, AnimateRunsOnlyWhileACurveRuns) {
    TQ::setFixedFrameRate(60);
    Camera camera;
    camera.setPosition({0, 0, -10, 0});
    const glm::mat4 before = camera.view;
    EXPECT_FALSE(camera.isAnimating());
    EXPECT_FALSE(camera.animate());
    EXPECT_EQ(camera.view, before);

    // A 1/30 s move: two fixed frames of 1/60 s, however long they take.
    camera.position.addKey({0, 0, -20, 0}, 1.0 / 30, TQ::Anim<float>::linear);
    EXPECT_TRUE(camera.isAnimating());
    EXPECT_TRUE(camera.animate());  // elapsed 0
    EXPECT_NEAR(camera.position.current()[2], -10, 1e-5);
    EXPECT_TRUE(camera.animate());  // 1/60
    EXPECT_NEAR(camera.position.current()[2], -15, 1e-4);
    EXPECT_TRUE(camera.animate());  // 2/60: the end
    EXPECT_NEAR(camera.position.current()[2], -20, 1e-4);
    expectNear(camera.view * glm::vec4(0, 0, -20, 1), {0, 0, 0, 1}, 1e-4f);
    EXPECT_TRUE(camera.animate());  // past the end: no longer running afterwards
    EXPECT_FALSE(camera.isAnimating());
    TQ::setFixedFrameRate(0);
}

TEST(Light, ANewLightAimsDownLeftAndForward) {
    Light light;
    const Float4 target = light.target.current();
    EXPECT_FLOAT_EQ(target[0], -0.5f);
    EXPECT_FLOAT_EQ(target[1], -0.5f);
    EXPECT_FLOAT_EQ(target[2], 0.0f);
    EXPECT_FLOAT_EQ(light.fieldOfView, 1.5707964f);
    EXPECT_EQ(light.colour.current(), (Float4{1, 1, 1, 1}));
    EXPECT_FLOAT_EQ(light.angleFalloff.x, 0.8f);
    // cos^2 (pi / 4) = 0.5: the shadow depth range ends at twice the falloff's end.
    EXPECT_NEAR(light.linearNearFar().x, 0.04f, 1e-7);
    EXPECT_NEAR(light.linearNearFar().y, 50.0f, 1e-4);
}

TEST(Light, AnimatesItsColourAndFalloffToo) {
    TQ::setFixedFrameRate(60);
    Light light;
    EXPECT_FALSE(light.animate());
    light.colour.addKey({0, 0, 0, 1}, 1.0 / 60, TQ::Anim<float>::linear);
    EXPECT_TRUE(light.isAnimating());
    EXPECT_TRUE(light.animate());
    EXPECT_TRUE(light.animate());
    EXPECT_NEAR(light.colour.current()[0], 0, 1e-6);
    TQ::setFixedFrameRate(0);
}

TEST(Camera, ProjectionOf800By600) {
    Camera camera;
    camera.setPosition({0, 0, -10, 0});
    camera.update(800, 600);
    const glm::mat4& p = camera.projection();
    const float yScale = 1 / std::tan(0.7853982f / 2);
    // glm's columns hold the row-vector matrix's rows.
    EXPECT_NEAR(p[0][0], yScale / (800.0f / 600.0f), 1e-5);
    EXPECT_NEAR(p[1][1], yScale, 1e-5);
    EXPECT_NEAR(p[2][2], 100 / (100 - 0.1f), 1e-5);
    EXPECT_NEAR(p[3][2], -0.1f * 100 / (100 - 0.1f), 1e-5);
    EXPECT_NEAR(p[2][3], 1, 0);
}

// The frustum's own test and the clip-space test (|x|, |y| <= w, 0 <= z <= w) of the same camera
// agree on seeded points around and inside the view.
TEST(Frustum, AgreesWithTheClipSpaceTest) {
    Camera camera;
    camera.setPosition({3, 4, -12, 0});
    camera.setTarget({1, 0, 2, 0});
    camera.setRotation({0.2f, -0.4f, 0.1f, 0});
    camera.farZ = 40;
    camera.update(640, 360);
    const Frustum frustum = camera.frustum();
    const glm::mat4 clip = camera.projection() * camera.view;
    TQ::System::Random random(12345);
    auto coordinate = [&](float spread) { return (static_cast<float>(random.next()) / 32767.0f - 0.5f) * spread; };
    int inside = 0;
    for (int i = 0; i < 100000; ++i) {
        const glm::vec3 p(coordinate(80), coordinate(80), coordinate(80));
        const glm::vec4 c = clip * glm::vec4(p, 1);
        const bool inClip = std::abs(c.x) <= c.w && std::abs(c.y) <= c.w && c.z >= 0 && c.z <= c.w;
        ASSERT_EQ(frustum.contains(p), inClip) << p.x << ", " << p.y << ", " << p.z;
        inside += inClip;
    }
    // Both answers occur often enough for the agreement to mean something.
    EXPECT_GT(inside, 2000);
    EXPECT_LT(inside, 98000);
}

}  // namespace
}  // namespace DirectX
