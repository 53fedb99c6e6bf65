// A splash frame at 1280 x 720 once its city has settled (the veil, the scene's three shadow
// passes and main pass, the read-back, the composite and the title card) beside the same mesh and
// programs drawn by plain GL calls with glReadPixels, in the same run. Reports the time per frame
// and the ratio to plain GL ("ratio" counter).
#include "bench/BesidePeer.h"
#include "platform/Random.h"
#include "platform/gl/Device.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/D2DFactory.h"
#include "ui/visuals/Splash.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// Nothing loading: the splash counts up to 100 and settles.
struct Loaded : TQ::SplashHost {
    TQ::Size frameSize() override { return {kWidth, kHeight}; }
};

void BM_SettledSplashFrame(benchmark::State& state) {
    TQ::D2DDrawContext context(kWidth, kHeight, 0xFFFFFF00, 5);
    const auto device = DirectX::Factory::instance()->graphics();
    if (!device) {
        state.SkipWithError("no GL device");
        return;
    }
    // Every frame one step of 1/60 s, as while a video is exported.
    TQ::setFixedFrameRate(60);
    TQ::System::srand(1);
    Loaded host;
    TQ::DUVorudSplashUI2 splash(nullptr, &host);
    splash.setVisible(true, false);
    context.clear(0xFFFFFF00);
    splash.drawOverlay(&context);
    // Twenty seconds on the buildings and houses stand and the title has faded in; the frames
    // between draw no 3-D picture.
    TQ::D2DDrawContext skipped(kWidth, kHeight, 0xFFFFFF00, 2);
    for (int f = 0; f < 1200; ++f) splash.drawOverlay(&skipped);
    if (splash.revealPhase != 2) {
        state.SkipWithError("the city has not settled");
        return;
    }
    DirectX::Scene& scene = splash.city.scene;
    auto ours = [&] {
        context.clear(0xFFFFFF00);
        splash.drawOverlay(&context);
        context.endDraw();
    };
    ours();

    // The plain frame: the scene's own programs, buffers (filled by our last frame) and targets,
    // bound and drawn with GL calls alone, the picture read into memory.
    DirectX::Shadows& shadows = scene.shadows;
    DirectX::Renderer& shadowTarget = *shadows.shadowRenderer;
    GLuint frame = 0, colour = 0, depth = 0;
    device->run([&](const Gl::Api& gl) {
        gl.GenRenderbuffers(1, &colour);
        gl.BindRenderbuffer(GL_RENDERBUFFER, colour);
        gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, 0, GL_RGBA8, kWidth, kHeight);
        gl.GenRenderbuffers(1, &depth);
        gl.BindRenderbuffer(GL_RENDERBUFFER, depth);
        gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, 0, GL_DEPTH24_STENCIL8, kWidth, kHeight);
        gl.GenFramebuffers(1, &frame);
        gl.BindFramebuffer(GL_FRAMEBUFFER, frame);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    });
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    const GLsizei count = scene.model.indexCount;
    auto plain = [&] {
        device->run([&](const Gl::Api& gl) {
            gl.BindVertexArray(scene.model.vertexArray);
            for (GLuint b = 0; b < 4; ++b) gl.BindBufferBase(GL_UNIFORM_BUFFER, b, shadows.buffers[b]);
            gl.BindFramebuffer(GL_FRAMEBUFFER, shadowTarget.framebuffer);
            gl.Viewport(0, 0, DirectX::Shadows::kSide, DirectX::Shadows::kSide);
            // The same states as the scene's passes: two-sample shadows, depth and stencil
            // tests, clockwise fronts with backs culled.
            gl.Disable(GL_BLEND);
            gl.Enable(GL_DEPTH_TEST);
            gl.Enable(GL_STENCIL_TEST);
            gl.Enable(GL_CULL_FACE);
            gl.FrontFace(GL_CW);
            gl.Enable(GL_MULTISAMPLE);
            gl.UseProgram(shadows.program);
            for (int i = 0; i < 3; ++i) {
                gl.BindFramebuffer(GL_FRAMEBUFFER, shadowTarget.framebuffer);
                gl.ClearColor(0, 0, 0, 1);
                gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                gl.DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
                gl.BindFramebuffer(GL_READ_FRAMEBUFFER, shadowTarget.framebuffer);
                gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, shadows.resolveTarget);
                gl.FramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, shadows.shadowMaps, 0, i);
                gl.BlitFramebuffer(0, 0, DirectX::Shadows::kSide, DirectX::Shadows::kSide, 0, 0,
                                   DirectX::Shadows::kSide, DirectX::Shadows::kSide, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
            gl.BindFramebuffer(GL_FRAMEBUFFER, frame);
            gl.Disable(GL_MULTISAMPLE);
            gl.Viewport(0, 0, kWidth, kHeight);
            gl.ClearColor(0, 0, 0, 0);
            gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            gl.Enable(GL_BLEND);
            gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_DST_ALPHA);
            for (GLuint b = 0; b < 4; ++b) gl.BindBufferBase(GL_UNIFORM_BUFFER, b, scene.main.buffers[b]);
            gl.UseProgram(scene.main.program);
            gl.ActiveTexture(GL_TEXTURE0);
            gl.BindTexture(GL_TEXTURE_2D_ARRAY, shadows.shadowMaps);
            gl.BindSampler(0, shadows.sampler);
            gl.DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
            gl.ReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
            gl.BindVertexArray(0);
            gl.UseProgram(0);
            gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        });
    };
    plain();
    state.counters["plain_ms"] = bench::ratioBesidePeer(state, ours, 5, plain, 5) * 1000;
    device->run([&](const Gl::Api& gl) {
        gl.DeleteFramebuffers(1, &frame);
        gl.DeleteRenderbuffers(1, &colour);
        gl.DeleteRenderbuffers(1, &depth);
    });
    TQ::setFixedFrameRate(0);
}
BENCHMARK(BM_SettledSplashFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
