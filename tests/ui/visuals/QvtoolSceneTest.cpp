// qvtool scene: the box scene's picture read back by ImageMagick, its regions found by projecting
// the scene's points with the scene's own camera; and the program without an EGL driver.
#include "ui/visuals/BuiltInScenes.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace DirectX {
namespace {

// Runs the qvtool program as a child process and judges it by its exit status, its output and the
// picture it writes. ImageMagick turns the PNG into raw RGBA bytes, and project computes where a
// point of the scene should land, so pixels can be checked by what they show. Picture accepts just
// this size, and project relies on it too. Tests that write a file do so in the fixture's
// temporary folder.
constexpr int kWidth = 320, kHeight = 240;

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome run(const std::string& command) {
    Outcome r;
    // The command goes through a shell, which is what lets callers put environment variables in
    // front of it. Errors are merged into the output so that a failed test can show them.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    const int status = pclose(pipe);
    // The status stays -1 if the pipe could not be opened or the process did not exit normally, so
    // neither passes for an exit code.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct Rgba {
    int r, g, b, a;
    int grey() const { return (r + g + b) / 3; }
};

// The picture's pixels as ImageMagick reads them.
struct Picture {
    explicit Picture(const std::string& path) {
        const Outcome r = run("convert " + path + " -depth 8 rgba:-");
        // The size must be exactly 320 * 240 * 4 = 307200 bytes. A message from convert mixed into
        // the pixels, or a picture of another size, leaves bytes empty and valid() false.
        if (r.status == 0 && r.output.size() == static_cast<std::size_t>(kWidth * kHeight * 4)) bytes = r.output;
    }
    bool valid() const { return !bytes.empty(); }
    Rgba at(int x, int y) const {
        // There is no bounds check: valid() must hold and x and y must lie inside the picture.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + (y * kWidth + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    std::string bytes;
};

// Where a point of the scene lands in the picture.
glm::ivec2 project(const glm::vec3& p) {
    const Float4 e = BuiltIn::kCameraPosition, t = BuiltIn::kCameraTarget;
    const glm::vec3 eye(e[0], e[1], e[2]);
    const glm::mat4 view = glm::lookAtLH(eye, glm::vec3(t[0], t[1], t[2]), glm::vec3(0, 1, 0));
    const glm::mat4 projection = glm::perspectiveLH_ZO(0.7853982f, float(kWidth) / kHeight, 0.1f, 100.0f);
    const glm::vec4 c = projection * view * glm::vec4(p, 1);
    // Dividing by w gives -1 to 1 on both axes. Image rows run downwards, so y is flipped: 0 in x
    // lands on column 160, and 0.5 in y on row 60.
    return {static_cast<int>((c.x / c.w + 1) / 2 * kWidth), static_cast<int>((1 - c.y / c.w) / 2 * kHeight)};
}

struct QvtoolScene : ::testing::Test {
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folder.
        folder =
            std::filesystem::temp_directory_path() / ("qv-scene-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string out(const char* name) const { return (folder / name).string(); }
    std::filesystem::path folder;
};

TEST_F(QvtoolScene, BoxIsLitFromAboveLeftAndShadowsTheGroundBehindIt) {
    const std::string png = out("box.png");
    const Outcome r = run(std::string(QV_QVTOOL) + " scene box " + png);
    ASSERT_EQ(r.status, 0) << r.output;
    const Picture picture(png);
    ASSERT_TRUE(picture.valid());

    const glm::ivec2 top = project({0, 2, 0});
    // Ground in the box's shadow, and open ground at the same distance from the light.
    const glm::ivec2 shadow = project({1.8f, 0, 0.3f});
    const glm::ivec2 open = project({-4, 0, -5.81f});
    const glm::ivec2 openNear = project({-4, 0, -4});
    const Rgba t = picture.at(top.x, top.y), s = picture.at(shadow.x, shadow.y), o = picture.at(open.x, open.y);
    const Rgba n = picture.at(openNear.x, openNear.y);
    for (const Rgba& p : {t, s, o, n}) EXPECT_EQ(p.a, 255);
    EXPECT_GT(t.grey(), n.grey() + 10) << "the lit top against open ground";
    EXPECT_LT(s.grey() + 40, o.grey()) << "the shadow against open ground as far from the light";

    // Off the ground and the box: nothing drawn.
    int left = kWidth, right = 0, high = kHeight, low = 0;
    const float g = BuiltIn::kGroundHalf;
    for (const glm::vec3& corner :
         {glm::vec3(-g, 0, -g), glm::vec3(g, 0, -g), glm::vec3(-g, 0, g), glm::vec3(g, 0, g), glm::vec3(-1, 2, -1),
          glm::vec3(1, 2, -1), glm::vec3(-1, 2, 1), glm::vec3(1, 2, 1)}) {
        const glm::ivec2 p = project(corner);
        // The ground and box lie within the hull of these corners, so their pixels lie within the
        // rectangle of the projected corners.
        left = std::min(left, p.x), right = std::max(right, p.x), high = std::min(high, p.y), low = std::max(low, p.y);
    }
    ASSERT_GT(high, 4);
    int checked = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (y < high - 2 || y > low + 2 || x < left - 2 || x > right + 2) {
                ASSERT_EQ(picture.at(x, y).a, 0) << x << ", " << y;
                ++checked;
            }
    // Guards against a loop that compared next to nothing: more than 1280 pixels, four full rows,
    // must have been outside.
    EXPECT_GT(checked, kWidth * 4);
}

TEST_F(QvtoolScene, FadeZeroDrawsNothing) {
    const std::string png = out("faded.png");
    // The size has to match kWidth and kHeight, or Picture rejects the file.
    const Outcome r = run(std::string(QV_QVTOOL) + " scene boxes 9 --size 320x240 --fade 0 " + png);
    ASSERT_EQ(r.status, 0) << r.output;
    const Picture picture(png);
    ASSERT_TRUE(picture.valid());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ASSERT_EQ(picture.at(x, y).a, 0) << x << ", " << y;
}

TEST_F(QvtoolScene, WithoutAnEglDriverSaysWhyAndTwoDimensionsStillDraw) {
    // Names a vendor file that does not exist, so the EGL loader finds no driver. The trailing
    // space separates the assignment from the command.
    const std::string noEgl = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json ";
    const Outcome scene = run(noEgl + QV_QVTOOL + " scene box " + out("none.png"));
    EXPECT_EQ(scene.status, 1);
    EXPECT_NE(scene.output.find("ERROR: no 3-D rendering: "), std::string::npos) << scene.output;
    // A failed scene must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(out("none.png")));
    const Outcome flat = run(noEgl + QV_QVTOOL + " draw-test d2d 40 30 " + out("flat.png"));
    EXPECT_EQ(flat.status, 0) << flat.output;
    EXPECT_TRUE(std::filesystem::exists(out("flat.png")));
}

TEST_F(QvtoolScene, UsageErrors) {
    for (const char* args : {"scene", "scene cube x.png", "scene boxes 0 x.png", "scene box --size 0x9 x.png",
                             "scene box --fade 2 x.png", "scene box"}) {
        SCOPED_TRACE(args);
        // Bad arguments answer 2, which callers can tell from the 1 of a scene that could not be
        // rendered.
        EXPECT_EQ(run(std::string(QV_QVTOOL) + " " + args).status, 2);
    }
}

}  // namespace
}  // namespace DirectX
