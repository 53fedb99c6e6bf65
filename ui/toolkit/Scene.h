// What a drawing context knows of a 3-D scene: the scene makes the context a 3-D target of the
// context's size once, renders into it, and the context lays the picture over its own.
// ui/visuals implements both (DirectX::Scene and DirectX::Direct3D).
#pragma once

#include <cstdint>
#include <memory>

namespace TQ {

/// A 3-D render target a context keeps: the picture of its last render, ready to composite.
class ISceneTarget {
public:
    virtual ~ISceneTarget() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    /// The last picture: width x height premultiplied 32-bit pixels (0xAARRGGBB words, Cairo's
    /// ARGB32), rows from the top; colour channels may exceed the alpha, as the 3-D blend leaves
    /// them. Null before the first picture.
    virtual const std::uint32_t* pixels() const = 0;
};

class IScene {
public:
    virtual ~IScene() = default;
    /// True once the model's buffers and the main shader program exist.
    virtual bool isReady() = 0;
    /// A target of that size, or null (the reason logged) when no 3-D picture can be made.
    virtual std::unique_ptr<ISceneTarget> createTarget(int width, int height) = 0;
    /// Prepares the scene when not ready, renders it into the target and reads the picture
    /// back; false when nothing was rendered (the target's picture then shows nothing).
    virtual bool render(ISceneTarget& target) = 0;
};

}  // namespace TQ
