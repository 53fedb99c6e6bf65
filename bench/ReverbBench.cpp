// What the reverbs cost: 60 s of stereo noise at 48 kHz through Freeverb (the "Large Room"
// preset) and through ReverbFDN (the "FDN Default" preset), beside `sox in.wav out.wav reverb`
// on the same file minus a plain `sox in.wav out.wav` copy (sox's processor time, from the
// children's usage). Counters: realTime (seconds of audio per second of work) and the run ratio
// soxRatio (sox's reverb time over ours; at least 1 means we are not slower).
#include "engine/sound/reverb/ReverbUnit.h"

#include "ProcessorTime.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;
constexpr int kSeconds = 60;
constexpr int kBlock = 512;

using bench::childSeconds;
using bench::threadSeconds;

struct Noise {
    std::vector<float> left, right;
    std::string wav;
};

// 60 s of stereo noise, and the same as a 16-bit WAV for sox.
const Noise& noise() {
    static const Noise n = [] {
        Noise out;
        std::mt19937 g(11);
        std::uniform_real_distribution<float> d(-0.25f, 0.25f);
        const std::size_t frames = static_cast<std::size_t>(kRate) * kSeconds;
        out.left.resize(frames);
        out.right.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) out.left[i] = d(g), out.right[i] = d(g);
        out.wav = (fs::temp_directory_path() / "qv-bench-reverb-noise.wav").string();
        std::ofstream f(out.wav, std::ios::binary);
        const auto u32 = [&f](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [&f](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        const auto bytes = static_cast<std::uint32_t>(frames * 4);
        f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(kRate),
            u32(kRate * 4), u16(4), u16(16), f.write("data", 4), u32(bytes);
        for (std::size_t i = 0; i < frames; ++i) {
            u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(out.left[i] * 32767.0f)));
            u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(out.right[i] * 32767.0f)));
        }
        return out;
    }();
    return n;
}

// sox's reverb time on the noise file: the reverb run minus a plain copy.
double soxReverbSeconds() {
    static const double seconds = [] {
        const std::string in = noise().wav;
        const std::string out = (fs::temp_directory_path() / "qv-bench-reverb-sox.wav").string();
        const auto timed = [&](const char* effect) {
            const double before = childSeconds();
            const std::string command = "sox '" + in + "' '" + out + "' " + effect + " > /dev/null 2>&1";
            if (std::system(command.c_str()) != 0) return -1.0;
            return childSeconds() - before;
        };
        const double copy = timed("");
        const double reverb = timed("reverb");
        return copy < 0.0 || reverb < 0.0 ? -1.0 : reverb - copy;
    }();
    return seconds;
}

// Runs preset `preset` over the noise in 512-frame blocks, in place on a copy.
void reverb(benchmark::State& state, int preset) {
    const Noise& n = noise();
    auto unit = std::make_unique<TQ::ReverbUnit>();
    unit->setSampleRate(static_cast<float>(kRate));
    unit->applyPreset(preset);
    std::vector<float> left(kBlock), right(kBlock);
    double work = 0.0;
    for (auto _ : state) {
        const double start = threadSeconds();
        for (std::size_t at = 0; at + kBlock <= n.left.size(); at += kBlock) {
            std::copy_n(n.left.begin() + static_cast<long>(at), kBlock, left.begin());
            std::copy_n(n.right.begin() + static_cast<long>(at), kBlock, right.begin());
            unit->process(left.data(), right.data(), kBlock);
        }
        benchmark::DoNotOptimize(left.data());
        work += threadSeconds() - start;
    }
    const double perRun = work / static_cast<double>(state.iterations());
    state.counters["realTime"] = kSeconds / perRun;
    const double sox = soxReverbSeconds();
    if (sox > 0.0) state.counters["soxRatio"] = sox / perRun;
    else state.SetLabel("sox did not run");
}

void freeverb(benchmark::State& state) { reverb(state, 3); }
void feedbackDelayNetwork(benchmark::State& state) { reverb(state, 6); }

BENCHMARK(freeverb)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(feedbackDelayNetwork)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
