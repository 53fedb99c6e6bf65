// What the guitars cost: both guitars with all twelve strings ringing (plucked again every
// second), 10 s at 48 kHz, as a share of one core; beside `sox synth pluck` on twelve strings for
// as long (sox runs as a program; its processor time comes from the children's usage).
// Counters: coreShare (processor seconds per second of audio) and soxCoreShare.
#include "engine/sound/ChannelX.h"
#include "engine/sound/Note.h"
#include "engine/sound/guitar/Guitar.h"

#include "ProcessorTime.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 10;
constexpr int kBlock = 256;

using bench::threadSeconds;

// The twelve strings' keys: two guitars in standard tuning, the second an octave up.
constexpr int kKeys[12] = {40, 45, 50, 55, 59, 64, 52, 57, 62, 67, 71, 76};

void BM_TwoGuitarsTwelveStrings(benchmark::State& state) {
    std::array<std::unique_ptr<TQ::Guitar>, 2> guitars;
    std::array<std::unique_ptr<TQ::ChannelX>, 6> strips;
    for (int s = 0; s < 6; ++s) strips[static_cast<std::size_t>(s)] = std::make_unique<TQ::ChannelX>(s);
    TQ::Channel settings;
    std::array<TQ::Note, 12> notes;
    for (auto& g : guitars) {
        g = std::make_unique<TQ::Guitar>();
        g->setSampleRate(kRate);
    }
    static float left[kBlock], right[kBlock];
    float* outputs[2] = {left, right};
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = threadSeconds();
        for (int block = 0; block < kRate * kSeconds / kBlock; ++block) {
            const bool pluck = block % (kRate / kBlock) == 0;
            for (int i = 0; i < 12; ++i) {
                TQ::Note& n = notes[static_cast<std::size_t>(i)];
                if (pluck) {
                    n.processor = strips[static_cast<std::size_t>(i % 6)].get();
                    n.channel = &settings;
                    n.playedKey = static_cast<std::int16_t>(kKeys[i]);
                    n.velocity = 50;
                    n.cellVolume = 64;
                    n.current.flags = TQ::VoiceFlag::kActive;
                    n.guitarState = 0;
                }
                guitars[static_cast<std::size_t>(i / 6)]->updateNote(0, n);
            }
            for (auto& g : guitars) g->renderOutput(outputs, 2, kBlock);
            benchmark::DoNotOptimize(left[0]);
        }
        cpu += threadSeconds() - start;
    }
    state.counters["coreShare"] = cpu / static_cast<double>(state.iterations()) / kSeconds;
}
BENCHMARK(BM_TwoGuitarsTwelveStrings)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SoxPluckTwelveStrings(benchmark::State& state) {
    std::string command = "sox -q -n -r " + std::to_string(kRate) + " -c 12 -b 16 -t wav /dev/null synth " +
                          std::to_string(kSeconds);
    for (int key : kKeys) command += " pluck %" + std::to_string(key - 69);
    command += " remix - > /dev/null 2>&1";
    const double cpu = bench::childSecondsOfRuns(state, command);
    const bool ran = cpu >= 0.0;
    if (!ran) state.SkipWithError("sox did not run");
    state.counters["soxCoreShare"] = cpu / static_cast<double>(state.iterations()) / kSeconds;
}
BENCHMARK(BM_SoxPluckTwelveStrings)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
