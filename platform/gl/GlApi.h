// The OpenGL 3.3 core functions the 3-D renderer calls, taken through eglGetProcAddress from the
// libEGL loaded at run time: nothing of GL or EGL is linked, so a host without them still loads
// the plug-in. The types come from the system's GL header; only the table is ours.
#pragma once

#include <GL/glcorearb.h>

namespace Gl {

// Every function of the table: X(return type, name without the "gl" prefix, parameter list).
#define QV_GL_FUNCTIONS(X)                                                                                     \
    X(GLenum, GetError, (void))                                                                                \
    X(const GLubyte*, GetString, (GLenum))                                                                     \
    X(void, GetIntegerv, (GLenum, GLint*))                                                                     \
    X(void, Enable, (GLenum))                                                                                  \
    X(void, Disable, (GLenum))                                                                                 \
    X(void, Viewport, (GLint, GLint, GLsizei, GLsizei))                                                        \
    X(void, ClearColor, (GLfloat, GLfloat, GLfloat, GLfloat))                                                  \
    X(void, ClearDepth, (GLdouble))                                                                            \
    X(void, ClearStencil, (GLint))                                                                             \
    X(void, Clear, (GLbitfield))                                                                               \
    X(void, ColorMask, (GLboolean, GLboolean, GLboolean, GLboolean))                                           \
    X(void, DepthFunc, (GLenum))                                                                               \
    X(void, DepthMask, (GLboolean))                                                                            \
    X(void, StencilMask, (GLuint))                                                                             \
    X(void, StencilFuncSeparate, (GLenum, GLenum, GLint, GLuint))                                              \
    X(void, StencilOpSeparate, (GLenum, GLenum, GLenum, GLenum))                                               \
    X(void, BlendFuncSeparate, (GLenum, GLenum, GLenum, GLenum))                                               \
    X(void, BlendEquation, (GLenum))                                                                           \
    X(void, CullFace, (GLenum))                                                                                \
    X(void, FrontFace, (GLenum))                                                                               \
    X(void, GenFramebuffers, (GLsizei, GLuint*))                                                               \
    X(void, DeleteFramebuffers, (GLsizei, const GLuint*))                                                      \
    X(void, BindFramebuffer, (GLenum, GLuint))                                                                 \
    X(void, FramebufferRenderbuffer, (GLenum, GLenum, GLenum, GLuint))                                         \
    X(void, FramebufferTextureLayer, (GLenum, GLenum, GLuint, GLint, GLint))                                   \
    X(GLenum, CheckFramebufferStatus, (GLenum))                                                                \
    X(void, ReadBuffer, (GLenum))                                                                              \
    X(void, BlitFramebuffer, (GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum))     \
    X(void, GenRenderbuffers, (GLsizei, GLuint*))                                                              \
    X(void, DeleteRenderbuffers, (GLsizei, const GLuint*))                                                     \
    X(void, BindRenderbuffer, (GLenum, GLuint))                                                                \
    X(void, RenderbufferStorageMultisample, (GLenum, GLsizei, GLenum, GLsizei, GLsizei))                       \
    X(void, GetRenderbufferParameteriv, (GLenum, GLenum, GLint*))                                              \
    X(void, GenTextures, (GLsizei, GLuint*))                                                                   \
    X(void, DeleteTextures, (GLsizei, const GLuint*))                                                          \
    X(void, BindTexture, (GLenum, GLuint))                                                                     \
    X(void, ActiveTexture, (GLenum))                                                                           \
    X(void, TexImage3D, (GLenum, GLint, GLint, GLsizei, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)) \
    X(void, TexParameteri, (GLenum, GLenum, GLint))                                                            \
    X(void, GetTexImage, (GLenum, GLint, GLenum, GLenum, void*))                                               \
    X(void, GenSamplers, (GLsizei, GLuint*))                                                                   \
    X(void, DeleteSamplers, (GLsizei, const GLuint*))                                                          \
    X(void, BindSampler, (GLuint, GLuint))                                                                     \
    X(void, SamplerParameteri, (GLuint, GLenum, GLint))                                                        \
    X(void, SamplerParameterf, (GLuint, GLenum, GLfloat))                                                      \
    X(void, SamplerParameterfv, (GLuint, GLenum, const GLfloat*))                                              \
    X(void, GetSamplerParameterfv, (GLuint, GLenum, GLfloat*))                                                 \
    X(void, ReadPixels, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*))                               \
    X(void, PixelStorei, (GLenum, GLint))                                                                      \
    X(void, GenBuffers, (GLsizei, GLuint*))                                                                    \
    X(void, DeleteBuffers, (GLsizei, const GLuint*))                                                           \
    X(void, BindBuffer, (GLenum, GLuint))                                                                      \
    X(void, BufferData, (GLenum, GLsizeiptr, const void*, GLenum))                                             \
    X(void, BindBufferBase, (GLenum, GLuint, GLuint))                                                          \
    X(void*, MapBufferRange, (GLenum, GLintptr, GLsizeiptr, GLbitfield))                                       \
    X(GLboolean, UnmapBuffer, (GLenum))                                                                        \
    X(void, GenVertexArrays, (GLsizei, GLuint*))                                                               \
    X(void, DeleteVertexArrays, (GLsizei, const GLuint*))                                                      \
    X(void, BindVertexArray, (GLuint))                                                                         \
    X(void, EnableVertexAttribArray, (GLuint))                                                                 \
    X(void, VertexAttribPointer, (GLuint, GLint, GLenum, GLboolean, GLsizei, const void*))                     \
    X(GLuint, CreateShader, (GLenum))                                                                          \
    X(void, ShaderSource, (GLuint, GLsizei, const GLchar* const*, const GLint*))                               \
    X(void, CompileShader, (GLuint))                                                                           \
    X(void, GetShaderiv, (GLuint, GLenum, GLint*))                                                             \
    X(void, GetShaderInfoLog, (GLuint, GLsizei, GLsizei*, GLchar*))                                            \
    X(void, DeleteShader, (GLuint))                                                                            \
    X(GLuint, CreateProgram, (void))                                                                           \
    X(void, AttachShader, (GLuint, GLuint))                                                                    \
    X(void, BindAttribLocation, (GLuint, GLuint, const GLchar*))                                               \
    X(void, LinkProgram, (GLuint))                                                                             \
    X(void, GetProgramiv, (GLuint, GLenum, GLint*))                                                            \
    X(void, GetProgramInfoLog, (GLuint, GLsizei, GLsizei*, GLchar*))                                           \
    X(void, DeleteProgram, (GLuint))                                                                           \
    X(void, UseProgram, (GLuint))                                                                              \
    X(GLuint, GetUniformBlockIndex, (GLuint, const GLchar*))                                                   \
    X(void, UniformBlockBinding, (GLuint, GLuint, GLuint))                                                     \
    X(void, GetActiveUniformBlockiv, (GLuint, GLuint, GLenum, GLint*))                                         \
    X(void, GetUniformIndices, (GLuint, GLsizei, const GLchar* const*, GLuint*))                               \
    X(void, GetActiveUniformsiv, (GLuint, GLsizei, const GLuint*, GLenum, GLint*))                             \
    X(GLint, GetUniformLocation, (GLuint, const GLchar*))                                                      \
    X(void, Uniform1i, (GLint, GLint))                                                                         \
    X(void, DrawElements, (GLenum, GLsizei, GLenum, const void*))

/// The function table of one GL context; every entry is set once the context is made.
struct Api {
// Turns a table row into a function pointer member: X(void, Enable, (GLenum)) becomes
// void(APIENTRY* Enable)(GLenum) = nullptr. The parameter list keeps its own parentheses in the
// row, so its commas do not split it into further macro arguments, and it can be pasted directly
// behind the pointer. APIENTRY gives the pointer the calling convention of the GL header. The null
// start value matters: a context that cannot be made current leaves the table unfilled, and the
// loader recognises a missing function by its null entry.
#define QV_GL_MEMBER(ret, name, params) ret(APIENTRY* name) params = nullptr;
    // The render thread's loader in Device.cpp expands the same list, so a row added there gives
    // both the member and its lookup. It also raises what a driver must offer: if one lookup
    // answers null, the device fails to open and the error names the function. Jobs therefore get
    // a table without null entries and need no test before a call. They receive it as a const
    // reference, on the thread where the context is current, and the pointers are meant to be
    // called there and not kept for use elsewhere. The order of the rows decides only which
    // missing function is reported first.
    QV_GL_FUNCTIONS(QV_GL_MEMBER)
#undef QV_GL_MEMBER
};

}  // namespace Gl
