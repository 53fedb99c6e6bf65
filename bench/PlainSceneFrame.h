// The plain-GL peer of the scene benchmarks: a scene's own programs, buffers (filled by the
// scene's last drawn frame) and targets, bound and drawn with GL calls alone (the three shadow
// passes and the main pass), the picture read into memory with glReadPixels.
#pragma once

#include "platform/gl/Device.h"
#include "ui/visuals/Scene.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

// Replays one scene frame with direct GL calls, as a baseline for the scene's own drawing. The
// constructor makes a private framebuffer, and each draw() renders three shadow layers, then the
// main pass that samples them, and ends by copying the picture into pixels_. Programs, vertex
// array and uniform buffers are borrowed from the scene, which must have drawn a frame beforehand
// and must outlive this object.
class PlainSceneFrame {
public:
    PlainSceneFrame(std::shared_ptr<Gl::Device> device, DirectX::Scene& scene, int width, int height)
        : device_(std::move(device)),
          scene_(scene),
          width_(width),
          height_(height),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        device_->run([&](const Gl::Api& gl) {
            gl.GenRenderbuffers(1, &colour_);
            gl.BindRenderbuffer(GL_RENDERBUFFER, colour_);
            // Zero samples makes the storage single-sampled, so draw() can read the pixels back
            // without a resolve step.
            gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, 0, GL_RGBA8, width_, height_);
            gl.GenRenderbuffers(1, &depth_);
            gl.BindRenderbuffer(GL_RENDERBUFFER, depth_);
            gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, 0, GL_DEPTH24_STENCIL8, width_, height_);
            gl.GenFramebuffers(1, &frame_);
            gl.BindFramebuffer(GL_FRAMEBUFFER, frame_);
            gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
            gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_);
        });
    }
    ~PlainSceneFrame() {
        device_->run([&](const Gl::Api& gl) {
            gl.DeleteFramebuffers(1, &frame_);
            gl.DeleteRenderbuffers(1, &colour_);
            gl.DeleteRenderbuffers(1, &depth_);
        });
    }
    // The destructor deletes the GL names held here, so a copy would delete the same names twice.
    PlainSceneFrame(const PlainSceneFrame&) = delete;
    PlainSceneFrame& operator=(const PlainSceneFrame&) = delete;

    void draw() {
        DirectX::Shadows& shadows = scene_.shadows;
        DirectX::Renderer& shadowTarget = *shadows.shadowRenderer;
        const GLsizei count = scene_.model.indexCount;
        device_->run([&](const Gl::Api& gl) {
            // Stays bound through the shadow and main passes, which draw the same indexed mesh.
            gl.BindVertexArray(scene_.model.vertexArray);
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
                // The blit at the end of the previous pass leaves the resolve target bound for
                // drawing, so the multisampled target has to be bound again.
                gl.BindFramebuffer(GL_FRAMEBUFFER, shadowTarget.framebuffer);
                gl.ClearColor(0, 0, 0, 1);
                gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                gl.DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
                gl.BindFramebuffer(GL_READ_FRAMEBUFFER, shadowTarget.framebuffer);
                gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, shadows.resolveTarget);
                // Pass i resolves into layer i of the array texture, so the three passes fill
                // layers 0 to 2.
                gl.FramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, shadows.shadowMaps, 0, i);
                gl.BlitFramebuffer(0, 0, DirectX::Shadows::kSide, DirectX::Shadows::kSide, 0, 0,
                                   DirectX::Shadows::kSide, DirectX::Shadows::kSide, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
            // Binds for both drawing and reading, which also points the later glReadPixels at this
            // picture instead of the shadow target.
            gl.BindFramebuffer(GL_FRAMEBUFFER, frame_);
            gl.Disable(GL_MULTISAMPLE);
            gl.Viewport(0, 0, width_, height_);
            gl.ClearColor(0, 0, 0, 0);
            gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            gl.Enable(GL_BLEND);
            gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_DST_ALPHA);
            // Replaces the shadow passes' buffers on the same binding points 0 to 3 before the
            // main program draws.
            for (GLuint b = 0; b < 4; ++b) gl.BindBufferBase(GL_UNIFORM_BUFFER, b, scene_.main.buffers[b]);
            gl.UseProgram(scene_.main.program);
            gl.ActiveTexture(GL_TEXTURE0);
            gl.BindTexture(GL_TEXTURE_2D_ARRAY, shadows.shadowMaps);
            gl.BindSampler(0, shadows.sampler);
            gl.DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
            // Reading into client memory returns only when the pixels have arrived, so a timed
            // draw() includes the rendering. Four bytes per pixel match one element of pixels_:
            // 800 x 600 fills 480,000 elements.
            gl.ReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, pixels_.data());
            gl.BindVertexArray(0);
            gl.UseProgram(0);
            gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        });
    }

private:
    // Shared ownership keeps the device alive until the destructor has deleted the framebuffer and
    // renderbuffers through it.
    std::shared_ptr<Gl::Device> device_;
    DirectX::Scene& scene_;
    int width_, height_;
    GLuint frame_ = 0, colour_ = 0, depth_ = 0;
    std::vector<std::uint32_t> pixels_;
};

}  // namespace bench
