// The one process-wide graphics factory every off-screen ("Direct2D" kind) drawing context
// shares. On this platform it holds the private font configuration; its use count keeps it
// alive while any context (or the editor) uses it. It also holds the 3-D device (an OpenGL
// context on a render thread of its own), made at the first scene and shared with every 3-D
// object made on it, so that it goes with its last use.
#pragma once

#include <memory>
#include <string>

typedef struct _FcConfig FcConfig;

namespace Gl {
class Device;
}

namespace DirectX {

class Factory {
public:
    /// Takes one use, making the factory when there is none (use count 1).
    static Factory* acquire();
    /// Drops one use; the last one shuts the factory down. A release without a use is a
    /// programming error and changes nothing.
    static void release();
    /// The factory, or null when none exists.
    static Factory* instance();

    int useCount() const;
    FcConfig* fontConfig() const { return fonts; }

    /// The 3-D device, opened at the first call; null (with the reason, logged once per
    /// factory) when the system has no usable EGL driver. Any thread.
    std::shared_ptr<Gl::Device> graphics(std::string* why = nullptr);

private:
    Factory();
    ~Factory();

    FcConfig* fonts = nullptr;
    int uses = 0;
    std::shared_ptr<Gl::Device> device;
    bool deviceTried = false;
    std::string deviceError;
};

}  // namespace DirectX
