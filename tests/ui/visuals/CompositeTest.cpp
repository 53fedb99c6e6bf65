// A mode-5 context lays a scene's picture over its image as it is: Cairo OVER with the picture's
// channels taken as premultiplied even where they exceed the alpha (S + D (1 - Sa)).
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/Scene.h"

#include <cairo.h>
#include <gtest/gtest.h>

namespace TQ {
namespace {

// Draws scenes made of one repeated pixel word through D2DDrawContext and reads the result from
// its Cairo surface. drawScene asks the FixedScene for a FixedPicture of the context's size, has
// it rendered and lays its words over the background. The scene's counters show how often a target
// was requested and rendered.
class FixedPicture : public ISceneTarget {
public:
    FixedPicture(int w, int h, std::uint32_t word) : w_(w), h_(h), pixels_(static_cast<std::size_t>(w * h), word) {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    const std::uint32_t* pixels() const override { return pixels_.data(); }

private:
    int w_, h_;
    std::vector<std::uint32_t> pixels_;
};

class FixedScene : public IScene {
public:
    explicit FixedScene(std::uint32_t word, bool makesTarget = true) : word_(word), makesTarget_(makesTarget) {}
    bool isReady() override { return true; }
    std::unique_ptr<ISceneTarget> createTarget(int w, int h) override {
        // Counts before the outcome is known, so a request answered with null counts too.
        ++targetsMade;
        return makesTarget_ ? std::make_unique<FixedPicture>(w, h, word_) : nullptr;
    }
    bool render(ISceneTarget&) override {
        ++renders;
        return true;
    }
    int targetsMade = 0;
    int renders = 0;

private:
    std::uint32_t word_;
    bool makesTarget_;
};

std::uint32_t pixel(D2DDrawContext& c, int x, int y) {
    cairo_surface_t* s = c.getSurface();
    // Cairo may still hold pending drawing, so it is flushed before the memory is read directly.
    // The stride is in bytes, which is why the row is found before the cast to 32-bit words.
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
}

TEST(SceneComposite, PictureIsLaidOverUnclamped) {
    struct Case {
        const char* name;
        std::uint32_t picture;  // 0xAARRGGBB as read back
        std::uint32_t expected;
    };
    // First row: 128 + 128 (1 - 64 / 255) is about 224, or 0xE0, and the alpha is 64 + 191 = 255.
    // Clamping the grey to the alpha first would give 64 + 96 = 160, or 0xA0.
    const Case cases[] = {
        {"alpha 0x40, grey 0x80 over grey 0x80", 0x40808080u, 0xFFE0E0E0u},
        {"nothing drawn", 0x00000000u, 0xFF808080u},
        {"opaque white", 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D2DDrawContext context(8, 6, 0x808080FF, 5);
        FixedScene scene(c.picture);
        context.drawScene(&scene);
        const std::uint32_t got = pixel(context, 3, 2);
        // Channels are compared one by one, as a rounding difference of 1 is allowed in each.
        for (int shift : {0, 8, 16, 24})
            EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((c.expected >> shift) & 0xFF), 1)
                << std::hex << got;
    }
}

TEST(SceneComposite, TargetIsMadeOncePerSizeAndNeverAfterAFailure) {
    D2DDrawContext context(8, 6, 0, 5);
    FixedScene scene(0xFF000000u);
    context.drawScene(&scene);
    context.drawScene(&scene);
    EXPECT_EQ(scene.targetsMade, 1);
    EXPECT_EQ(scene.renders, 2);
    context.resize(10, 6);
    context.drawScene(&scene);
    EXPECT_EQ(scene.targetsMade, 2);

    FixedScene failing(0xFF000000u, false);
    D2DDrawContext other(8, 6, 0, 5);
    other.drawScene(&failing);
    other.drawScene(&failing);
    // The null answer is remembered: the second draw does not ask again, and render is not reached
    // without a target.
    EXPECT_EQ(failing.targetsMade, 1);
    EXPECT_EQ(failing.renders, 0);

    // A software-image context (mode 2) draws no scene.
    D2DDrawContext software(8, 6, 0, 2);
    software.drawScene(&scene);
    // Two draws before the resize and one after it make 3; the software context adds none.
    EXPECT_EQ(scene.renders, 3);
}

}  // namespace
}  // namespace TQ
