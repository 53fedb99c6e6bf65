// Scenes drawn on the GL device (llvmpipe without a GPU): render targets, the programs' buffer
// layouts, a program that fails to compile, model buffers, and contexts on two threads.
#include "ui/visuals/BuiltInScenes.h"

#include "platform/SystemLog.h"
#include "platform/gl/Device.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/D2DFactory.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

namespace DirectX {
namespace {

// The alpha bytes of a context's image.
std::vector<std::uint8_t> alphas(TQ::D2DDrawContext& context) {
    std::vector<std::uint8_t> out;
    cairo_surface_t* s = context.getSurface();
    if (!s) return out;
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < context.getHeight(); ++y)
        for (int x = 0; x < context.getWidth(); ++x)
            out.push_back(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] >> 24);
    return out;
}
int opaqueCount(TQ::D2DDrawContext& context) {
    int n = 0;
    for (std::uint8_t a : alphas(context)) n += a != 0;
    return n;
}

// A context of its own keeps the drawing factory (and with it the device) for the test.
struct OnDevice : ::testing::Test {
    void SetUp() override {
        context = std::make_unique<TQ::D2DDrawContext>(64, 48, 0, 5);
        device = Factory::instance()->graphics();
        ASSERT_TRUE(device) << "no GL device (is libgl1-mesa-dri installed?)";
    }
    void TearDown() override { Shaders::setSourceLookup(nullptr); }
    // Draws the box scene twice (the first draw prepares it) and answers the context.
    void drawBox(Scene& scene) {
        buildBoxScene(scene);
        context->drawScene(&scene);
        placeSceneCamera(scene, 1);
        context->clear(0);
        context->drawScene(&scene);
    }
    std::unique_ptr<TQ::D2DDrawContext> context;
    std::shared_ptr<Gl::Device> device;
};

TEST_F(OnDevice, TargetsOfBothKindsGetTheirStatesAndMatrices) {
    struct Case {
        Format format;
        bool blend;
        bool multisample;
        int samples;
    };
    const Case cases[] = {{Format::kB8G8R8A8, true, false, 0}, {Format::kR32G32Float, false, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        Renderer renderer;
        bool made = false;
        GLint samples = -1;
        ASSERT_TRUE(device->run([&](const Gl::Api& gl) {
            made = renderer.createTarget(gl, device, 800, 600, c.format);
            gl.BindRenderbuffer(GL_RENDERBUFFER, renderer.colourBuffer);
            gl.GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
        }));
        ASSERT_TRUE(made);
        EXPECT_EQ(renderer.blend, c.blend);
        ASSERT_TRUE(renderer.rasteriser);
        EXPECT_EQ(renderer.rasteriser->multisample, c.multisample);
        EXPECT_GE(samples, c.samples);
        if (c.samples == 0) {
            EXPECT_EQ(samples, 0);
        }
        // Aspect 4/3 with a 45-degree field; the orthographic scale is 2/800 by 2/600.
        EXPECT_NEAR(renderer.projection[1][1] / renderer.projection[0][0], 800.0f / 600.0f, 1e-5);
        EXPECT_NEAR(renderer.projection[1][1], 2.4142135f, 1e-5);
        EXPECT_NEAR(renderer.orthographic[0][0], 2.0f / 800, 1e-9);
        EXPECT_NEAR(renderer.orthographic[1][1], 2.0f / 600, 1e-9);
        EXPECT_NEAR(renderer.orthographic[2][2], 1 / (1000 - 0.1f), 1e-9);
        EXPECT_EQ(renderer.viewport.width, 800);
        EXPECT_EQ(renderer.viewport.maxDepth, 1);
        EXPECT_EQ(renderer.world, glm::mat4(1.0f));
    }
}

// The offsets the driver gives the blocks' members are the layout the renderer writes.
TEST_F(OnDevice, UniformBlocksHaveTheWrittenLayout) {
    Scene scene;
    buildBoxScene(scene);
    context->drawScene(&scene);
    ASSERT_TRUE(scene.isReady());
    const std::map<std::string, int> mainOffsets = {
        {"worldMatrix", 0},
        {"CameraBuffer.view", 0},
        {"CameraBuffer.projection", 64},
        {"CameraBuffer.position", 128},
        {"CameraBuffer.target", 144},
        {"CameraBuffer.direction", 160},
        {"CameraBuffer.rotation", 176},
        {"CameraBuffer.plane", 192},
        {"CameraBuffer.FOV", 200},
        {"CameraBuffer.alpha", 204},
        {"light[0].view", 0},
        {"light[0].projection", 64},
        {"light[0].position", 128},
        {"light[0].direction", 160},
        {"light[0].FOV", 200},
        {"light[0].alpha", 204},
        {"light[0].colour", 208},
        {"light[0].linearNearFar", 224},
        {"light[0].distanceFalloff", 232},
        {"light[0].angleFalloff", 240},
        {"light[1].view", 256},
        {"light[2].colour", 720},
        {"ambientColour", 0},
        {"specularColour", 16},
        {"specularPower", 32},
    };
    const std::map<std::string, int> mainSizes = {
        {"MatrixBuffer", 192}, {"CameraBuffer", 208}, {"LightBuffer", 768}, {"MaterialBuffer", 48}};
    std::map<std::string, int> offsets, sizes;
    ASSERT_TRUE(device->run([&](const Gl::Api& gl) {
        for (const auto& [name, expected] : mainOffsets) {
            const char* n = name.c_str();
            GLuint index = GL_INVALID_INDEX;
            gl.GetUniformIndices(scene.main.program, 1, &n, &index);
            GLint offset = -1;
            if (index != GL_INVALID_INDEX)
                gl.GetActiveUniformsiv(scene.main.program, 1, &index, GL_UNIFORM_OFFSET, &offset);
            offsets[name] = offset;
        }
        for (const auto& [name, expected] : mainSizes) {
            const GLuint block = gl.GetUniformBlockIndex(scene.main.program, name.c_str());
            GLint size = -1;
            if (block != GL_INVALID_INDEX)
                gl.GetActiveUniformBlockiv(scene.main.program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
            sizes[name] = size;
        }
    }));
    EXPECT_EQ(offsets, mainOffsets);
    EXPECT_EQ(sizes, mainSizes);
}

// Each light's pass is resolved into its layer of the array: distances as moments in 0..1, the
// second at least the square of the first.
TEST_F(OnDevice, ShadowPassesFillTheLayersWithMoments) {
    Scene scene;
    drawBox(scene);
    ASSERT_TRUE(scene.isReady());
    const std::size_t side = Shadows::kSide;
    std::vector<float> maps(side * side * 3 * 2);
    ASSERT_TRUE(device->run([&](const Gl::Api& gl) {
        gl.BindTexture(GL_TEXTURE_2D_ARRAY, scene.shadows.shadowMaps);
        gl.GetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RG, GL_FLOAT, maps.data());
        gl.BindTexture(GL_TEXTURE_2D_ARRAY, 0);
    }));
    std::size_t covered = 0;
    for (std::size_t i = 0; i < side * side; ++i) {  // layer 0, the key light
        const float m1 = maps[2 * i], m2 = maps[2 * i + 1];
        ASSERT_GE(m1, 0.0f);
        ASSERT_LE(m1, 1.0f);
        ASSERT_GE(m2, m1 * m1 - 1e-6f);
        covered += m1 > 0;
    }
    // The wide light sees the ground over a good part of its map (about a quarter).
    EXPECT_GT(covered, side * side / 8);
}

// The shadow array's sampler as the driver reports it: linear filtering clamped to the edge,
// no comparison, a white border, the whole level range and no anisotropy (llvmpipe never
// finishes sampling the array with it). Scenes drawn with it finish within the device's wait,
// so every draw gives a picture.
TEST_F(OnDevice, TheShadowSamplerHasNoAnisotropyAndEveryDrawFinishes) {
    Scene scene;
    const auto started = std::chrono::steady_clock::now();
    drawBox(scene);
    ASSERT_TRUE(scene.isReady());
    EXPECT_GT(opaqueCount(*context), 0);
    context->clear(0);
    context->drawScene(&scene);
    EXPECT_GT(opaqueCount(*context), 0) << "a further draw";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    struct Case {
        const char* what;
        GLenum parameter;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"minifying", GL_TEXTURE_MIN_FILTER, {GL_LINEAR}}, {"magnifying", GL_TEXTURE_MAG_FILTER, {GL_LINEAR}},
        {"wrap s", GL_TEXTURE_WRAP_S, {GL_CLAMP_TO_EDGE}}, {"wrap t", GL_TEXTURE_WRAP_T, {GL_CLAMP_TO_EDGE}},
        {"wrap r", GL_TEXTURE_WRAP_R, {GL_CLAMP_TO_EDGE}}, {"comparison", GL_TEXTURE_COMPARE_MODE, {GL_NONE}},
        {"border", GL_TEXTURE_BORDER_COLOR, {1, 1, 1, 1}}, {"lowest level", GL_TEXTURE_MIN_LOD, {-FLT_MAX}},
        {"highest level", GL_TEXTURE_MAX_LOD, {256}},      {"level bias", GL_TEXTURE_LOD_BIAS, {0}},
        {"anisotropy", GL_TEXTURE_MAX_ANISOTROPY, {1}},
    };
    ASSERT_NE(scene.shadows.sampler, 0u);
    for (const Case& c : cases) {
        std::vector<float> got(4, NAN);
        ASSERT_TRUE(device->run(
            [&](const Gl::Api& gl) { gl.GetSamplerParameterfv(scene.shadows.sampler, c.parameter, got.data()); }));
        got.resize(c.expected.size());
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

std::optional<std::string> brokenMainProgram(std::string_view name) {
    if (name == "shader.hlsli") return std::string("#version 330 core\nvoid main() { undeclared = 1; }\n");
    return std::nullopt;
}

TEST_F(OnDevice, AProgramThatFailsToCompileIsReportedOnceAndTriedAgain) {
    Scene scene;
    buildBoxScene(scene);
    Shaders::setSourceLookup(&brokenMainProgram);
    testing::internal::CaptureStdout();
    context->drawScene(&scene);
    const std::string first = testing::internal::GetCapturedStdout();
    EXPECT_NE(first.find("SHADER ERROR (shader.hlsli):\n"), std::string::npos) << first;
    EXPECT_NE(first.find("undeclared"), std::string::npos) << first;  // the driver's own text
    EXPECT_FALSE(scene.isReady());
    EXPECT_EQ(opaqueCount(*context), 0);

    // The next draw tries again; the same error is not printed twice.
    testing::internal::CaptureStdout();
    context->drawScene(&scene);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(scene.isReady());

    Shaders::setSourceLookup(nullptr);
    context->drawScene(&scene);
    EXPECT_TRUE(scene.isReady());
    placeSceneCamera(scene, 1);
    context->clear(0);
    context->drawScene(&scene);
    EXPECT_GT(opaqueCount(*context), 64 * 48 / 4);
}

TEST_F(OnDevice, ModelBuffersFollowTheMesh) {
    Model empty;  // an empty mesh over an empty model: alike, nothing compared or built
    empty.setMesh(Mesh());
    EXPECT_FALSE(empty.hasBuffers());

    Model model;
    model.useDevice(device);
    Mesh mesh;
    mesh.addBox({0, 0, 0, 0}, {1, 1, 1, 0}, {1, 1, 1, 1}, false);
    model.setMesh(mesh);
    ASSERT_TRUE(model.hasBuffers());
    const unsigned vertexBuffer = model.vertexBuffer;
    EXPECT_EQ(model.indexCount, 30);

    model.setMesh(mesh);  // the same vertices: the buffers stay
    EXPECT_EQ(model.vertexBuffer, vertexBuffer);

    struct Case {
        const char* name;
        std::vector<std::uint32_t> list;
        bool result;
        bool buffers;
    };
    const Case cases[] = {
        {"an index past the vertices", {0, 1, 20}, false, false},
        {"no index", {}, true, false},
        {"indices within the vertices", {0, 1, 19}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.releaseBuffers();
        EXPECT_EQ(model.createBuffers(&c.list), c.result);
        EXPECT_EQ(model.hasBuffers(), c.buffers);
    }

    // A mesh without vertices makes no buffers, and its scene is never ready.
    Scene scene;
    context->drawScene(&scene);
    EXPECT_FALSE(scene.isReady());
    EXPECT_TRUE(scene.main.hasShaders());
}

TEST_F(OnDevice, CullingShrinksOnlyTheIndexBuffer) {
    Scene scene;
    buildBoxesScene(scene, 16);
    context->drawScene(&scene);
    placeSceneCamera(scene, 1);
    scene.camera.update(64, 48);
    const int all = static_cast<int>(scene.model.mesh.indices.size());
    ASSERT_TRUE(scene.model.cullToCamera(&scene.camera));
    EXPECT_LE(scene.model.indexCount, all);
    EXPECT_GT(scene.model.indexCount, 6);
    // Looking away: only the always-drawn ground remains.
    scene.camera.setTarget({0, 7, -30, 0});
    ASSERT_TRUE(scene.model.cullToCamera(&scene.camera));
    EXPECT_EQ(scene.model.indexCount, 6);
    EXPECT_TRUE(scene.isReady());
}

// Two contexts on two threads draw scenes in turn; one is destroyed while the other draws; the
// factory (and the device with it) goes with the last use.
TEST(Scenes, ContextsOnTwoThreadsShareTheDevice) {
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread painter([&] {
        TQ::D2DDrawContext context(48, 32, 0, 5);
        Scene scene;
        buildBoxScene(scene);
        while (!stop.load() || frames.load() < 4) {
            context.drawScene(&scene);
            ++frames;
        }
    });
    for (int i = 0; i < 2; ++i) {
        auto other = std::make_unique<TQ::D2DDrawContext>(32, 24, 0, 5);
        Scene scene;
        buildBoxScene(scene);
        other->drawScene(&scene);
        other->drawScene(&scene);
        EXPECT_TRUE(scene.isReady());
        other.reset();  // destroyed while the painter draws
    }
    stop = true;
    painter.join();
    EXPECT_GE(frames.load(), 4);
    EXPECT_EQ(Factory::instance(), nullptr);
}

// Run by NoEglDriver below in a child process whose EGL finds no driver.
TEST(NoEglChild, AContextLogsOnceAndDrawsNothing) {
    if (!std::getenv("QV_NO_EGL_CHILD")) GTEST_SKIP() << "run by NoEglDriver";
    static std::atomic<int> lines{0};
    TQ::System::setLogSink([](std::string_view) { ++lines; });
    TQ::D2DDrawContext context(16, 16, 0x808080FF, 5);
    Scene scene;
    buildBoxScene(scene);
    for (int i = 0; i < 3; ++i) context.drawScene(&scene);
    EXPECT_EQ(lines.load(), 1);
    EXPECT_FALSE(scene.isReady());
    for (std::uint8_t a : alphas(context)) ASSERT_EQ(a, 0xFF);
    TQ::System::setLogSink(nullptr);
}

TEST(NoEglDriver, AContextDrawsNoSceneAndSaysSoOnce) {
    const std::string command = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json QV_NO_EGL_CHILD=1 /proc/" +
                                std::to_string(getpid()) + "/exe --gtest_filter=NoEglChild.* >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace DirectX
