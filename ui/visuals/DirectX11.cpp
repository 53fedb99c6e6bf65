/*
 * Draws into an off-screen framebuffer and copies the result into a picture in main memory.
 * createD2DTarget moves to the device's render thread, where createTarget makes the colour buffer
 * and resize adds depth, matrices and viewport. Before drawing, setTarget binds the framebuffer
 * and sets the depth, stencil, blend and raster state; afterwards readBack fetches the pixels and
 * turns them upright. The functions that take a Gl::Api call GL directly and need its context
 * current on their thread.
 */
#include "ui/visuals/DirectX11.h"

#include "platform/gl/Device.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cstring>

namespace DirectX {

namespace {
// Runs the work on the device's render thread (at once when already there).
void onDevice(const std::shared_ptr<Gl::Device>& device, const std::function<void(const Gl::Api&)>& work) {
    // Without a device the work is dropped silently.
    if (device) device->run(work);
}
}  // namespace

//==================================================================================================
// Rasteriser

void Rasteriser::apply(const Gl::Api& gl) const {
    gl.Enable(GL_CULL_FACE);
    gl.CullFace(GL_BACK);
    // Clockwise triangles are the fronts, as in Direct3D's default state; GL's own default is the
    // opposite and would cull the visible sides.
    gl.FrontFace(GL_CW);
    if (multisample) gl.Enable(GL_MULTISAMPLE);
    else gl.Disable(GL_MULTISAMPLE);
    gl.Disable(GL_SCISSOR_TEST);
    // Depth clipping stays on (no GL_DEPTH_CLAMP); every renderer passes zero biases.
    if (depthBias != 0 || slopeScaledBias != 0) gl.Enable(GL_POLYGON_OFFSET_FILL);
    else gl.Disable(GL_POLYGON_OFFSET_FILL);
}

//==================================================================================================
// Renderer

Renderer::~Renderer() { Renderer::release(); }

const std::shared_ptr<Gl::Device>& Renderer::gpu() const {
    // A lasting empty pointer lets the function answer a reference even when there is no device.
    static const std::shared_ptr<Gl::Device> none;
    return device ? device->device : none;
}

bool Renderer::createTarget(const Gl::Api& gl, std::shared_ptr<Gl::Device> shared, int w, int h, Format f) {
    // Stored before any GL object is made, because release reaches the render thread through it. A
    // failure further down returns with the objects made so far still in the members, for release
    // to delete.
    device = std::make_unique<Device>(std::move(shared));
    width = w;
    height = h;
    format = f;
    const GLenum internal = f == Format::kR32G32Float         ? GL_RG32F
                            : f == Format::kR32G32B32A32Float ? GL_RGBA32F
                                                              : GL_RGBA8;
    const GLsizei samples = multisampled() ? 2 : 0;
    // Takes away an error left by earlier calls, so that the check below judges this allocation.
    gl.GetError();
    gl.GenRenderbuffers(1, &colourBuffer);
    gl.BindRenderbuffer(GL_RENDERBUFFER, colourBuffer);
    gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internal, w, h);
    if (gl.GetError() != GL_NO_ERROR) return false;
    if (samples != 0) {
        // A driver may give more samples than asked, never fewer.
        GLint got = 0;
        gl.GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &got);
        if (got < samples) return false;
    }
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colourBuffer);
    rasteriser = std::make_unique<Rasteriser>(0, 0.0f, multisampled());
    rasteriser->apply(gl);
    return resize(gl, w, h);
}

bool Renderer::resize(const Gl::Api& gl, int w, int h) {
    // Needs the framebuffer from createTarget, and a positive height for the aspect division
    // below.
    if (!framebuffer || w <= 0 || h <= 0) return false;
    gl.GetError();
    // Later calls keep the buffer's name and only replace its storage.
    if (!depthBuffer) gl.GenRenderbuffers(1, &depthBuffer);
    gl.BindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    // Colour and depth must have the same number of samples, or the framebuffer is incomplete.
    gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, multisampled() ? 2 : 0, GL_DEPTH24_STENCIL8, w, h);
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete || gl.GetError() != GL_NO_ERROR) return false;
    // Only the 8-bit target blends; the float formats store what the shader writes unchanged.
    blend = format == Format::kB8G8R8A8;
    // Written only once every object exists.
    projection = glm::perspectiveLH_ZO(0.7853982f, static_cast<float>(w) / static_cast<float>(h), 0.1f, 100.0f);
    world = glm::mat4(1.0f);
    // One unit is one pixel with the origin in the middle: 800 x 600 covers x from -400 to 400 and
    // y from -300 to 300.
    orthographic = glm::orthoLH_ZO(-w / 2.0f, w / 2.0f, -h / 2.0f, h / 2.0f, 0.1f, 1000.0f);
    viewport = {0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1};
    return true;
}

void Renderer::releaseObjects(const Gl::Api& gl) {
    // GL ignores the name 0 when deleting, so a half-built target can be passed here too.
    gl.DeleteFramebuffers(1, &framebuffer);
    gl.DeleteRenderbuffers(1, &colourBuffer);
    gl.DeleteRenderbuffers(1, &depthBuffer);
}

void Renderer::release() {
    // Deletion comes before the names are zeroed and the device is dropped, since releaseObjects
    // reads the members and gpu() answers an empty pointer afterwards. When nothing was made, the
    // render thread is not involved.
    if (framebuffer || colourBuffer || depthBuffer) onDevice(gpu(), [this](const Gl::Api& gl) { releaseObjects(gl); });
    framebuffer = colourBuffer = depthBuffer = 0;
    blend = false;
    rasteriser.reset();
    device.reset();
}

void Renderer::setTarget(const Gl::Api& gl) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Depth less with writes; the stencil counts depth failures up on fronts, down on backs.
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LESS);
    // GL clears obey the depth, stencil and colour write masks as well, so all three are opened
    // here whatever was drawn before.
    gl.DepthMask(GL_TRUE);
    gl.Enable(GL_STENCIL_TEST);
    gl.StencilMask(0xFF);
    // The stencil test passes everywhere, so it rejects no pixel and only keeps the count.
    gl.StencilFuncSeparate(GL_FRONT_AND_BACK, GL_ALWAYS, 1, 0xFF);
    gl.StencilOpSeparate(GL_FRONT, GL_KEEP, GL_INCR_WRAP, GL_KEEP);
    gl.StencilOpSeparate(GL_BACK, GL_KEEP, GL_DECR_WRAP, GL_KEEP);
    if (blend) {
        // Colour: S Sa + D (1 - Sa); alpha: Sa Sa + Da Da.
        gl.Enable(GL_BLEND);
        gl.BlendEquation(GL_FUNC_ADD);
        // A source alpha of 0.5 over an empty target leaves 0.5 x 0.5 + 0 = 0.25.
        gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_DST_ALPHA);
    } else {
        gl.Disable(GL_BLEND);
    }
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (rasteriser) rasteriser->apply(gl);
    gl.Viewport(static_cast<GLint>(viewport.x), static_cast<GLint>(viewport.y), static_cast<GLsizei>(viewport.width),
                static_cast<GLsizei>(viewport.height));
}

//==================================================================================================
// Direct3D

Direct3D::~Direct3D() { Direct3D::release(); }

void Direct3D::release() {
    Renderer::release();
    picture.clear();
    rows.clear();
}

bool Direct3D::createD2DTarget(std::shared_ptr<Gl::Device> shared, int w, int h) {
    if (!shared || w <= 0 || h <= 0) return false;
    bool ok = false;
    // The lambda writes to a local by reference and the result is read right below, so this relies
    // on run returning only after the work is done.
    const bool ran = shared->run([&](const Gl::Api& gl) { ok = createTarget(gl, shared, w, h, Format::kB8G8R8A8); });
    if (!device) device = std::make_unique<Device>(shared);  // so release finds what was made
    if (!ran || !ok) return false;
    // Both buffers are sized only after success; readBack compares the picture's size with the
    // target's before it writes.
    picture.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    rows.assign(picture.size(), 0);
    return true;
}

void Direct3D::clearPicture() { std::fill(picture.begin(), picture.end(), 0u); }

void Direct3D::readBack(const Gl::Api& gl) {
    const int w = Renderer::width, h = Renderer::height;
    // Before a successful creation or after a release, the call leaves the picture as it is.
    if (picture.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) || !framebuffer) return;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    // A pixel is 4 bytes, so rows of any width are already aligned and arrive without padding.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA bytes are Cairo's 0xAARRGGBB words on this little-endian machine.
    gl.ReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL's rows run from the bottom.
    const std::size_t stride = static_cast<std::size_t>(w);
    // With h = 3, picture rows 0, 1 and 2 come from GL rows 2, 1 and 0.
    for (int y = 0; y < h; ++y)
        std::memcpy(picture.data() + static_cast<std::size_t>(y) * stride,
                    rows.data() + static_cast<std::size_t>(h - 1 - y) * stride, stride * sizeof(std::uint32_t));
}

}  // namespace DirectX
