// The scope drawing a known block off screen: where its box sits for the window size and the
// screen's dpi, its centre line, and the trace of the engine's first output channel.
#include "ui/panels/ScopeUI.h"

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "tests/support/EngineProbe.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace TQ {
namespace {

constexpr RGBA kUntouched = 0x00FF00FF;

std::uint8_t green(RGBA c) { return static_cast<std::uint8_t>(c >> 16); }

class ScopeUITest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine = new Engine(Engine::LiveLink::none, Engine::Instruments::onDemand); }
    static void TearDownTestSuite() {
        delete engine;
        engine = nullptr;
    }
    void TearDown() override {
        setScreenDpi(96);
        EngineProbe::output(*engine).frames = 0;
    }
    static inline Engine* engine = nullptr;
};

TEST_F(ScopeUITest, TheBoxKeepsItsSizeAndDistanceFromTheLowerRightCorner) {
    struct Case {
        int dpi;
        int width;
        int height;
        Rect box;
    };
    const Case cases[] = {
        {96, 1000, 700, {500, 300, 900, 600}},
        {96, 1920, 1080, {1420, 680, 1820, 980}},
        {192, 2000, 1400, {1000, 600, 1800, 1200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.width << " x " << c.height);
        setScreenDpi(c.dpi);
        ScopeUI scope(nullptr, engine);
        EXPECT_EQ(DUVorudClass::kScope, scope.getKind());
        D2DDrawContext ctx(c.width, c.height, 0, 5);
        ctx.clear(kUntouched);
        scope.draw(&ctx);
        const Rect& r = scope.getRect();
        EXPECT_EQ(c.box.left, r.left);
        EXPECT_EQ(c.box.top, r.top);
        EXPECT_EQ(c.box.right, r.right);
        EXPECT_EQ(c.box.bottom, r.bottom);
        // Filled inside, nothing drawn outside.
        EXPECT_EQ(themeColours[0], Inspection::readPixel(&ctx, r.left, r.top));
        EXPECT_EQ(themeColours[0], Inspection::readPixel(&ctx, r.right - 1, r.bottom - 1));
        EXPECT_EQ(kUntouched, Inspection::readPixel(&ctx, r.left - 1, r.top));
        EXPECT_EQ(kUntouched, Inspection::readPixel(&ctx, r.right, r.bottom - 1));
        EXPECT_EQ(kUntouched, Inspection::readPixel(&ctx, r.left, r.bottom));
    }
}

TEST_F(ScopeUITest, DrawsTheBlockAroundTheCentreLinePositiveSamplesBelow) {
    // 392 samples over the box's 392 inner pixels: +0.5 in the first half, -0.5 in the second.
    Audio::OutputBus& bus = EngineProbe::output(*engine);
    constexpr int n = 392;
    bus.frames = n;
    for (int i = 0; i < n; ++i) bus.channels[0][i] = i < n / 2 ? 0.5f : -0.5f;
    bus.channels[1][0] = 1.0f;  // only the first channel is drawn

    ScopeUI scope(nullptr, engine);
    D2DDrawContext ctx(1000, 700, 0, 5);
    ctx.clear(kUntouched);
    scope.draw(&ctx);
    // Box 500..900 x 300..600, inset by 4: 504..896 x 304..596; centre 450, amplitude 146.
    const int mid = (304 + 1 + 596) / 2;
    auto bright = [&](int x, int y) {
        // The trace may straddle two pixel rows.
        return green(Inspection::readPixel(&ctx, x, y)) > 0xC0 || green(Inspection::readPixel(&ctx, x, y + 1)) > 0xC0 ||
               green(Inspection::readPixel(&ctx, x, y - 1)) > 0xC0;
    };
    struct Probe {
        int x;
        int y;
        bool lit;
    };
    const Probe probes[] = {
        {554, mid + 73, true},  // first half, below the line
        {554, mid - 73, false},
        {804, mid - 73, true},  // second half, above it
        {804, mid + 73, false},
    };
    for (const Probe& p : probes) EXPECT_EQ(p.lit, bright(p.x, p.y)) << p.x << ", " << p.y;
    // The centre line where the trace is away from it.
    const RGBA centre = Inspection::readPixel(&ctx, 554, mid);
    EXPECT_NE(themeColours[0], centre);
    EXPECT_LT(green(centre), 0xC0);
}

TEST_F(ScopeUITest, AnEmptyBlockOrNoEngineDrawsOnlyTheBoxAndItsCentreLine) {
    const std::unique_ptr<ScopeUI> scopes[] = {std::make_unique<ScopeUI>(nullptr, engine),
                                               std::make_unique<ScopeUI>(nullptr, nullptr)};
    for (const auto& scope : scopes) {
        D2DDrawContext ctx(1000, 700, 0, 5);
        scope->draw(&ctx);
        const int mid = (304 + 1 + 596) / 2;
        for (int x = 505; x < 895; x += 13) {
            EXPECT_LT(green(Inspection::readPixel(&ctx, x, mid)), 0xC0) << x;
            EXPECT_EQ(themeColours[0], Inspection::readPixel(&ctx, x, mid + 40)) << x;
            EXPECT_EQ(themeColours[0], Inspection::readPixel(&ctx, x, mid - 40)) << x;
        }
    }
}

TEST_F(ScopeUITest, WhileTheSongIsBusyTheLastCopiedBlockIsDrawn) {
    Audio::OutputBus& bus = EngineProbe::output(*engine);
    bus.frames = 392;
    auto fill = [&](float v) { std::fill_n(bus.channels[0], 392, v); };
    ScopeUI scope(nullptr, engine);
    D2DDrawContext ctx(1000, 700, 0, 5);
    const int mid = (304 + 1 + 596) / 2;
    auto lit = [&](int y) {
        return green(Inspection::readPixel(&ctx, 700, y)) > 0xC0 ||
               green(Inspection::readPixel(&ctx, 700, y + 1)) > 0xC0;
    };
    fill(0.5f);
    scope.draw(&ctx);
    ASSERT_TRUE(lit(mid + 73));

    // Block processing holds the song: the new block is not read, the copy is drawn again.
    std::atomic<bool> held{false}, done{false};
    std::thread block([&] {
        ASSERT_TRUE(engine->module->lock(kWaitForever));
        held = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        engine->module->unlock();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fill(-0.5f);
    ctx.clear(0);
    scope.draw(&ctx);
    EXPECT_TRUE(lit(mid + 73));
    EXPECT_FALSE(lit(mid - 73));
    done = true;
    block.join();

    scope.draw(&ctx);
    EXPECT_TRUE(lit(mid - 73));
}

}  // namespace
}  // namespace TQ
