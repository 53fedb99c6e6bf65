// A splash frame at 1280 x 720 once its city has settled (the veil, the scene's three shadow
// passes and main pass, the read-back, the composite and the title card) beside the same mesh and
// programs drawn by plain GL calls with glReadPixels, in the same run. Reports the time per frame
// and the ratio to plain GL ("ratio" counter).
#include "bench/BesidePeer.h"
#include "bench/PlainSceneFrame.h"
#include "platform/Random.h"
#include "platform/gl/Device.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/D2DFactory.h"
#include "ui/visuals/Splash.h"

#include <benchmark/benchmark.h>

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

    // The plain frame: the same scene drawn by GL calls alone.
    bench::PlainSceneFrame plainFrame(device, scene, kWidth, kHeight);
    auto plain = [&] { plainFrame.draw(); };
    plain();
    state.counters["plain_ms"] = bench::ratioBesidePeer(state, ours, 5, plain, 5) * 1000;
    TQ::setFixedFrameRate(0);
}
BENCHMARK(BM_SettledSplashFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
