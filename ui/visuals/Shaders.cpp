/*
 * Compiles a scene's two programs, fills their uniform blocks and draws the model.
 * Renderer::drawModel first has Shadows::render draw the model once for each light and resolve
 * each result into a layer of an array texture, then draws the main pass, which has that array
 * bound. Both kinds of pass take their constants from setConstants, which packs them at fixed byte
 * offsets. The drawing code relies on the attribute locations, block bindings and texture unit
 * that compile sets, so these must change together.
 */
#include "ui/visuals/Shaders.h"

#include "platform/Resources.h"
#include "ui/visuals/Scene.h"

#include <glm/gtc/type_ptr.hpp>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace DirectX {

namespace {

// Atomic because compile reads it on the render thread, whichever thread sets it. Null means the
// built-in resources.
std::atomic<Shaders::SourceLookup> sourceLookup{nullptr};

std::optional<std::string> resourceText(std::string_view name) {
    // A lookup replaces the resources altogether: a name it does not find is not searched for
    // among them.
    if (const Shaders::SourceLookup lookup = sourceLookup.load()) return lookup(name);
    const auto bytes = TQ::findResource("OTHER", name);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->size);
}

// A scene that fails to compile tries again at every frame: the same error text is printed once.
void printError(const char* name, const std::string& text) {
    static std::mutex lock;
    static std::string lastPrinted;
    std::lock_guard guard(lock);
    // The name is part of the comparison, so the same text from two shaders is printed for both.
    // Only the latest message is remembered.
    const std::string message = std::string(name) + '\n' + text;
    if (message == lastPrinted) return;
    lastPrinted = message;
    std::printf("SHADER ERROR (%s):\n%s\n", name, text.c_str());
    std::fflush(stdout);
}

// The driver's log of a shader or program (the matching query and log functions).
std::string infoLog(GLuint object, PFNGLGETSHADERIVPROC getParameter, PFNGLGETSHADERINFOLOGPROC getLog) {
    GLint length = 0;
    getParameter(object, GL_INFO_LOG_LENGTH, &length);
    // The length GL reports includes the closing zero, and is 0 when there is no log. One byte at
    // least keeps room for that zero, which the resize then cuts off.
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    getLog(object, static_cast<GLsizei>(log.size()), nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    return log;
}

// Compiles one stage: the text with "#define <stage>" after its first line (the #version).
GLuint compileStage(const Gl::Api& gl, GLenum kind, const std::string& source, const char* stage, std::string& error) {
    const std::size_t lineEnd = source.find('\n');
    // GLSL wants #version ahead of everything but comments and blanks, so the define cannot go
    // first. A source without a line break gets one here, or the define would run on in the same
    // line.
    const std::string head = lineEnd == std::string::npos ? source + '\n' : source.substr(0, lineEnd + 1);
    const std::string tail = lineEnd == std::string::npos ? std::string() : source.substr(lineEnd + 1);
    const std::string define = std::string("#define ") + stage + "\n";
    const GLchar* parts[] = {head.c_str(), define.c_str(), tail.c_str()};
    const GLuint shader = gl.CreateShader(kind);
    // A null length array makes GL read each part up to its closing zero.
    gl.ShaderSource(shader, 3, parts, nullptr);
    gl.CompileShader(shader);
    GLint ok = GL_FALSE;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    // The log belongs to the shader, so it is fetched before the delete.
    error = infoLog(shader, gl.GetShaderiv, gl.GetShaderInfoLog);
    gl.DeleteShader(shader);
    return 0;
}

// Writes `size` bytes into the buffer, orphaning its old storage (the draws still reading it
// keep theirs); false when it cannot be mapped.
bool fill(const Gl::Api& gl, GLuint buffer, const void* data, std::size_t size) {
    gl.BindBuffer(GL_UNIFORM_BUFFER, buffer);
    // The whole buffer is invalidated, not just the mapped range, so `size` should be the full
    // size given in compile; bytes beyond it would become undefined.
    void* target = gl.MapBufferRange(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(size),
                                     GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (!target) return false;
    std::memcpy(target, data, size);
    // GL answers false when the storage was lost while mapped. The contents are then undefined,
    // and the caller gives up the draw.
    return gl.UnmapBuffer(GL_UNIFORM_BUFFER) == GL_TRUE;
}

// The bytes the shaders read a row-vector matrix from: its transpose (glm keeps the row-vector
// matrix's bytes, so the transpose of glm's).
void putMatrix(unsigned char* at, const glm::mat4& m) {
    // glm stores columns, so a translation held in floats 12 to 14 ends up in floats 3, 7 and 11.
    const glm::mat4 t = glm::transpose(m);
    std::memcpy(at, glm::value_ptr(t), 64);
}
void putFloats(unsigned char* at, const float* values, int n) {
    std::memcpy(at, values, sizeof(float) * static_cast<std::size_t>(n));
}

// The part of a camera record both buffers share: view, view x projection, position, FOV, alpha.
void putCamera(unsigned char* record, Camera& camera, float alpha, bool withFov) {
    // The callers run the camera's update for the target size before this, and hand in a zeroed
    // record: bytes not written here or by them reach the shader as 0.
    const glm::mat4& projection = camera.projection();
    putMatrix(record, camera.view);
    // In glm's column convention the view stands on the right, as it applies first.
    putMatrix(record + 64, projection * camera.view);
    const Float4 position = camera.position.current();
    putFloats(record + 128, position.data(), 4);
    if (withFov) putFloats(record + 200, &camera.fieldOfView, 1);
    putFloats(record + 204, &alpha, 1);
}

}  // namespace

void Shaders::setSourceLookup(SourceLookup lookup) { sourceLookup.store(lookup); }

void Shaders::release(const Gl::Api& gl) {
    // Names of 0 are ignored by GL, so a program that was never compiled can be released too.
    gl.DeleteBuffers(4, buffers);
    for (unsigned& b : buffers) b = 0;
    if (program) gl.DeleteProgram(program);
    program = 0;
}

bool Shaders::compile(const Gl::Api& gl, const char* name) {
    // Dropping the old program first means that every failure below leaves `program` at 0.
    release(gl);
    const std::optional<std::string> source = resourceText(name);
    if (!source) {
        printError(name, "no such resource");
        return false;
    }
    std::string error;
    const GLuint vertex = compileStage(gl, GL_VERTEX_SHADER, *source, "VERTEX_SHADER", error);
    // Skipped when the vertex stage failed, so that `error` still holds that stage's log.
    const GLuint pixel = vertex ? compileStage(gl, GL_FRAGMENT_SHADER, *source, "PIXEL_SHADER", error) : 0;
    if (!vertex || !pixel) {
        if (vertex) gl.DeleteShader(vertex);
        printError(name, error);
        return false;
    }
    const GLuint p = gl.CreateProgram();
    gl.AttachShader(p, vertex);
    gl.AttachShader(p, pixel);
    // Locations take effect at the link, so they are set before it. They must match the attributes
    // 0, 1 and 2 of Model::createBuffers.
    gl.BindAttribLocation(p, 0, "inPosition");
    gl.BindAttribLocation(p, 1, "inColour");
    gl.BindAttribLocation(p, 2, "inNormal");
    gl.LinkProgram(p);
    // An attached shader is only marked for deletion here and goes when the program does, so no
    // path below has to free it.
    gl.DeleteShader(vertex);
    gl.DeleteShader(pixel);
    GLint linked = GL_FALSE;
    gl.GetProgramiv(p, GL_LINK_STATUS, &linked);
    if (!linked) {
        const std::string log = infoLog(p, gl.GetProgramiv, gl.GetProgramInfoLog);
        gl.DeleteProgram(p);
        printError(name, log);
        return false;
    }
    // The position in this list is the binding point, and setConstants binds each buffer by the
    // same number: the names, the sizes below and the Buffers indices must keep one order.
    static const char* const blockNames[] = {"MatrixBuffer", "CameraBuffer", "LightBuffer", "MaterialBuffer"};
    for (GLuint binding = 0; binding < 4; ++binding) {
        const GLuint index = gl.GetUniformBlockIndex(p, blockNames[binding]);
        // A block the program does not use may have been dropped by the linker and has no index;
        // that is no error.
        if (index != GL_INVALID_INDEX) gl.UniformBlockBinding(p, index, binding);
    }
    gl.UseProgram(p);
    const GLint shadowTexture = gl.GetUniformLocation(p, "shadowTexture");
    // Unit 0 is where setConstants binds the shadow maps and drawModel the sampler. Uniform1i
    // writes to the program in use, hence the UseProgram around it.
    if (shadowTexture >= 0) gl.Uniform1i(shadowTexture, 0);
    gl.UseProgram(0);
    static constexpr std::size_t sizes[] = {Buffers::kMatrixSize, Buffers::kCameraSize, Buffers::kLightSize,
                                            Buffers::kMaterialSize};
    gl.GenBuffers(4, buffers);
    for (int i = 0; i < 4; ++i) {
        gl.BindBuffer(GL_UNIFORM_BUFFER, buffers[i]);
        gl.BufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(sizes[i]), nullptr, GL_DYNAMIC_DRAW);
    }
    gl.BindBuffer(GL_UNIFORM_BUFFER, 0);
    // Set before the error check, so that release finds the new program and deletes it together
    // with the buffers.
    program = p;
    if (gl.GetError() != GL_NO_ERROR) {
        release(gl);
        return false;
    }
    return true;
}

// Serves both kinds of pass. A shadow pass gives a light, whose view replaces the scene's camera,
// and no shadows; the main pass gives shadows and no light. On false some buffers may already hold
// the new values, so the caller must not draw.
bool Shaders::setConstants(const Gl::Api& gl, Shaders& program, Renderer& renderer, glm::mat4 world, Scene& scene,
                           Light* light, Shadows* shadows) {
    // Matrix buffer: the world matrix.
    unsigned char matrix[Buffers::kMatrixSize] = {};
    putMatrix(matrix, world);
    if (!fill(gl, program.buffers[Buffers::kMatrix], matrix, sizeof matrix)) return false;
    gl.BindBufferBase(GL_UNIFORM_BUFFER, Buffers::kMatrix, program.buffers[Buffers::kMatrix]);

    // Camera buffer: the scene's camera, or the light whose shadow map is drawn.
    Camera& camera = light ? static_cast<Camera&>(*light) : scene.camera;
    // The target's size goes in at each call because the same scene may be drawn into targets of
    // different shapes.
    camera.update(static_cast<float>(renderer.width), static_cast<float>(renderer.height));
    unsigned char cameraRecord[Buffers::kCameraSize] = {};
    putCamera(cameraRecord, camera, camera.fade.current()[0], false);
    if (!fill(gl, program.buffers[Buffers::kCamera], cameraRecord, sizeof cameraRecord)) return false;
    gl.BindBufferBase(GL_UNIFORM_BUFFER, Buffers::kCamera, program.buffers[Buffers::kCamera]);

    // Light buffer: the three lights, each projected square.
    unsigned char lights[Buffers::kLightSize] = {};
    for (int i = 0; i < 3; ++i) {
        Light& l = scene.lights[i];
        unsigned char* record = lights + Buffers::kLightRecord * static_cast<std::size_t>(i);
        // The size is the shadow map's, not the target's. The main pass thus gets each light's
        // matrices for the same square the map was drawn with; another aspect would shift the
        // shadows.
        l.update(Shadows::kSide, Shadows::kSide);
        putCamera(record, l, 1.0f, true);
        const glm::vec3 look(l.lookDirection);
        const float length = glm::length(look);
        // Turned round to point against the light's view: a look of (0, 0, 4) gives (0, 0, -1, 0).
        // A zero look would divide by 0 and send NaN to the shader, so it stays zero.
        const glm::vec4 direction = length > 0 ? glm::vec4(-look / length, 0) : glm::vec4(0);
        putFloats(record + 160, glm::value_ptr(direction), 4);
        putFloats(record + 208, l.colour.current().data(), 4);
        const glm::vec2 nearFar = l.linearNearFar();
        putFloats(record + 224, glm::value_ptr(nearFar), 2);
        putFloats(record + 232, l.distanceFalloff.current().data(), 2);
        putFloats(record + 240, glm::value_ptr(l.angleFalloff), 2);
    }
    if (!fill(gl, program.buffers[Buffers::kLight], lights, sizeof lights)) return false;
    gl.BindBufferBase(GL_UNIFORM_BUFFER, Buffers::kLight, program.buffers[Buffers::kLight]);

    // Only the main pass gets a material and the maps. A shadow pass is still filling those maps
    // and must not have them bound for reading.
    if (shadows) {
        unsigned char material[Buffers::kMaterialSize] = {};
        putFloats(material, scene.ambientColour.current().data(), 4);
        putFloats(material + 16, scene.specularColour.data(), 4);
        putFloats(material + 32, &scene.specularPower, 1);
        if (!fill(gl, program.buffers[Buffers::kMaterial], material, sizeof material)) return false;
        gl.BindBufferBase(GL_UNIFORM_BUFFER, Buffers::kMaterial, program.buffers[Buffers::kMaterial]);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D_ARRAY, shadows->shadowMaps);
    }
    gl.BindBuffer(GL_UNIFORM_BUFFER, 0);
    return true;
}

//==================================================================================================
// Shadows

void Shadows::release(const Gl::Api& gl) {
    if (sampler) gl.DeleteSamplers(1, &sampler);
    if (shadowMaps) gl.DeleteTextures(1, &shadowMaps);
    if (resolveTarget) gl.DeleteFramebuffers(1, &resolveTarget);
    // Render makes whatever is 0 again, so clearing the names is what lets the next frame start
    // over.
    sampler = shadowMaps = resolveTarget = 0;
    Shaders::release(gl);
    if (shadowRenderer) {
        shadowRenderer->release();  // on this thread: the device runs it at once
        shadowRenderer.reset();
    }
}

bool Shadows::render(const Gl::Api& gl, const glm::mat4& world, Scene& scene, int indexCount) {
    if (!sampler) {
        gl.GenSamplers(1, &sampler);
        gl.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // No anisotropic filtering: the map has a single level, so it would add nothing but
        // cost, and llvmpipe (Mesa 22.3) never finishes sampling an array texture with it.
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            gl.SamplerParameteri(sampler, wrap, GL_CLAMP_TO_EDGE);
        gl.SamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, GL_NONE);
        const float border[4] = {1, 1, 1, 1};
        gl.SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        gl.SamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, -FLT_MAX);
        gl.SamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, 256.0f);
        gl.SamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, 0.0f);
    }
    if (!shadowRenderer) {
        shadowRenderer = std::make_unique<Renderer>();
        // The model's device is the one Scene::render set from the target, so the maps live beside
        // the buffers they are drawn from. The format gives this target two samples.
        if (!shadowRenderer->createTarget(gl, scene.model.gpu(), kSide, kSide, Format::kR32G32Float)) return false;
    }
    if (!shadowMaps) {
        // Takes an error left by earlier calls, so that it is not blamed on the texture below.
        gl.GetError();
        gl.GenTextures(1, &shadowMaps);
        gl.BindTexture(GL_TEXTURE_2D_ARRAY, shadowMaps);
        // One layer for each of the three lights, in the order of scene.lights.
        gl.TexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RG32F, kSide, kSide, 3, 0, GL_RG, GL_FLOAT, nullptr);
        // Only level 0 has storage; the default limit would make the texture incomplete for a
        // filter that uses mipmaps.
        gl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
        gl.BindTexture(GL_TEXTURE_2D_ARRAY, 0);
        gl.GenFramebuffers(1, &resolveTarget);
        // Each pass resolves into a layer of the array: the layer must take a float target.
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveTarget);
        gl.FramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, shadowMaps, 0, 0);
        const bool complete = gl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if (!complete || gl.GetError() != GL_NO_ERROR) return false;
    }
    Renderer& target = *shadowRenderer;
    // Viewport and states hold for all three passes, so once is enough; inside the loop only the
    // framebuffer changes.
    target.setTarget(gl);
    for (int i = 0; i < 3; ++i) {
        // Bound again in each pass because the resolve of the pass before left resolveTarget as
        // the draw framebuffer.
        gl.BindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        const float clearColour[4] = {0, 0, 0, 1};
        gl.ClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
        gl.ClearDepth(1.0);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Without a program the pass still clears and resolves, so the layer holds the clear
        // values and not undefined memory.
        if (hasShaders()) {
            if (!setConstants(gl, *this, target, world, scene, &scene.lights[i], nullptr)) return false;
            gl.UseProgram(program);
            if (indexCount > 0) gl.DrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
        }
        // The two samples averaged into layer i.
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveTarget);
        gl.FramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, shadowMaps, 0, i);
        // Source and destination are the same size because GL refuses to scale when it resolves
        // samples.
        gl.BlitFramebuffer(0, 0, kSide, kSide, 0, 0, kSide, kSide, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D_ARRAY, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

//==================================================================================================
// The draw of a scene's model.

void Renderer::drawModel(const Gl::Api& gl, Scene* scene) {
    if (!scene) return;
    Model& model = scene->model;
    // Without buffers the count is 0: the passes then clear their targets but make no draw call.
    const int count = model.hasBuffers() ? model.indexCount : 0;
    // Bound once for the shadow passes and the main pass; Shadows::render draws from whatever
    // vertex array it finds bound.
    gl.BindVertexArray(model.vertexArray);
    // If the maps fail, the main pass is left out, and the target keeps what Scene::render cleared
    // it to.
    if (!scene->shadows.render(gl, world, *scene, count)) {
        gl.BindVertexArray(0);
        return;
    }
    // The shadow passes changed framebuffer, viewport and states, so this target's own are set
    // again before the draw.
    setTarget(gl);
    if (scene->main.hasShaders() &&
        Shaders::setConstants(gl, scene->main, *this, world, *scene, nullptr, &scene->shadows)) {
        gl.UseProgram(scene->main.program);
        // A bound sampler object overrides the texture's own filter and wrap settings.
        gl.BindSampler(0, scene->shadows.sampler);
        if (count > 0) gl.DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
    }
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D_ARRAY, 0);
    // The context is shared, and a sampler left on unit 0 would go on overriding the settings of
    // the next texture bound there.
    gl.BindSampler(0, 0);
    gl.UseProgram(0);
    gl.BindVertexArray(0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace DirectX
