// What the speech voices cost: 128 voices speaking over a sawtooth, 10 s at 48 kHz in 10 ms
// blocks, as a share of one core; beside espeak-ng speaking a text (espeak-ng runs as a program;
// its processor time comes from the children's usage, divided by the length of what it said).
// Counters: coreShare (processor seconds per second of audio) and espeakCoreShare.
#include "engine/sound/speech/Voice.h"

#include "ProcessorTime.h"
#include "tests/support/RunProgram.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 10;
constexpr int kBlock = 480;
constexpr int kVoices = 128;

using bench::threadSeconds;

void BM_SpeechVoices128(benchmark::State& state) {
    TQ::Speech::setSpeechRate(kRate);
    auto voices = std::make_unique<std::array<TQ::Speech::Voice, kVoices>>();
    float settings[TQ::Speech::kSettings] = {1, 1, 1, 0, 1, 1, 0, 12000};
    for (auto& v : *voices) {
        v.settings = settings;
        v.setPhrase("DHAX kwIHk brAWn fAAks jAHmps OWvER DHAX lEYzIY dAAg _");
    }
    std::vector<float> saw(kBlock), block(kBlock);
    float phase = 0.0f;
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = threadSeconds();
        for (int b = 0; b < kRate * kSeconds / kBlock; ++b) {
            for (float& s : saw) {
                s = phase - 0.5f;
                phase += 110.0f / kRate;
                if (phase >= 1.0f) phase -= 1.0f;
            }
            for (auto& v : *voices) {
                if (b % 300 == 0) v.noteOn();
                block = saw;
                v.advance(1);
                v.renderChannel(block.data(), kBlock);
                benchmark::DoNotOptimize(block[0]);
            }
        }
        cpu += threadSeconds() - start;
    }
    state.counters["coreShare"] = cpu / static_cast<double>(state.iterations()) / kSeconds;
}
BENCHMARK(BM_SpeechVoices128)->Unit(benchmark::kMillisecond)->Iterations(2);

// Seconds of audio in a WAV file, from sox's soxi; 0 when it cannot tell.
double wavSeconds(const std::string& path) {
    const TQ::test::ProgramRun run = TQ::test::runProgram({"soxi", "-D", path});
    return run.exitCode == 0 ? std::strtod(run.output.c_str(), nullptr) : 0.0;
}

void BM_EspeakNgSpeaking(benchmark::State& state) {
    // espeak-ng writes into a file of this run alone, never a fixed name in a shared folder.
    const std::string wav = TQ::test::makeTempFile(TQ::test::ownFolder(), "quorvenda-speech-bench");
    if (wav.empty()) {
        state.SkipWithError("no temporary file");
        return;
    }
    const double cpu = bench::childSecondsOfRuns(
        state, {"espeak-ng", "-v", "en-us", "-w", wav,
                "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs. "
                "How vexingly quick daft zebras jump. Sphinx of black quartz, judge my vow."});
    const bool ran = cpu >= 0.0;
    const double seconds = ran ? wavSeconds(wav) : 0.0;
    std::remove(wav.c_str());
    if (!ran || seconds <= 0.0) {
        state.SkipWithError("espeak-ng or soxi did not run");
        return;
    }
    state.counters["espeakCoreShare"] = cpu / static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_EspeakNgSpeaking)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
