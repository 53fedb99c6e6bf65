// drawScene of 1,000 boxes at 1280 x 720 (three shadow passes, the main pass, the read-back and
// the composite) beside the same buffers and programs drawn by plain GL calls with glReadPixels,
// in the same run. Reports the time per frame and the ratio to plain GL ("ratio" counter).
#include "bench/BesidePeer.h"
#include "bench/PlainSceneFrame.h"
#include "platform/gl/Device.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/D2DFactory.h"
#include "ui/visuals/BuiltInScenes.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 1280, kHeight = 720;

void BM_SceneOf1000Boxes(benchmark::State& state) {
    TQ::D2DDrawContext context(kWidth, kHeight, 0, 5);
    const auto device = DirectX::Factory::instance()->graphics();
    if (!device) {
        state.SkipWithError("no GL device");
        return;
    }
    DirectX::Scene scene;
    DirectX::buildBoxesScene(scene, 1000);
    context.drawScene(&scene);
    DirectX::placeSceneCamera(scene, 1);
    auto ours = [&] {
        context.drawScene(&scene);
        context.endDraw();
    };
    ours();

    // The plain frame: the same scene drawn by GL calls alone.
    bench::PlainSceneFrame plainFrame(device, scene, kWidth, kHeight);
    auto plain = [&] { plainFrame.draw(); };
    plain();
    state.counters["plain_ms"] = bench::ratioBesidePeer(state, ours, 5, plain, 5) * 1000;
}
BENCHMARK(BM_SceneOf1000Boxes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
