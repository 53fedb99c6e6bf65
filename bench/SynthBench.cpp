// Synthesizer voices per core beside fluidsynth. Ours: a three-oscillator patch (two saws and a
// pulse through the ladder filter) rendered in 256-frame blocks at 44.1 kHz. Theirs: `fluidsynth
// -F` rendering as many sustained TimGM6mb organ notes for as long (the Debian package's bank,
// fetched into the build folder), less a one-note run for its start-up. Each reports
// voices_per_core = voices x audio seconds / CPU seconds.
#include "engine/sound/synth/Synth.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100, kBlock = 256, kVoices = 64;
constexpr double kSeconds = 4.0;

void BM_SynthVoices(benchmark::State& state) {
    auto synth = std::make_unique<TQ::V2::Synth>();
    synth->init(nullptr, kRate);
    TQ::V2::Patch& p = synth->patches[0];
    p.voice[8] = 1;  // osc2 saw, detuned
    p.voice[11] = 70;
    p.voice[14] = 2;  // osc3 pulse an octave down
    p.voice[16] = 52;
    p.voice[18] = 40;
    p.voice[20] = 6;  // ladder low-pass
    p.voice[21] = 90;
    synth->channelStates[0].program = 0;
    for (int v = 0; v < kVoices; ++v) {
        synth->slots[static_cast<std::size_t>(v)].channel = 0;
        synth->storeVoiceValues(v);
        synth->voices[static_cast<std::size_t>(v)].noteOn(static_cast<float>(36 + v % 48), 100);
    }
    std::vector<float> out(kBlock);
    const int blocks = static_cast<int>(kSeconds * kRate / kBlock);
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) {
            std::fill(out.begin(), out.end(), 0.0f);
            for (int v = 0; v < kVoices; ++v) {
                synth->storeVoiceValues(v);
                synth->renderVoice(v, out.data(), kBlock);
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["voices_per_core"] =
        benchmark::Counter(kVoices * kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SynthVoices)->Unit(benchmark::kMillisecond)->UseRealTime();

// A type-0 MIDI file holding `notes` organ notes (program 16) sustained for kSeconds.
void writeMidi(const std::string& path, int notes) {
    std::vector<unsigned char> track = {0x00, 0xC0, 16};
    for (int n = 0; n < notes; ++n) {
        track.insert(track.end(), {0x00, static_cast<unsigned char>(0x90 | (n % 16 == 9 ? 0 : n % 16)),
                                   static_cast<unsigned char>(36 + n % 64), 100});
    }
    // Programs on every channel but the drums.
    for (int c = 1; c < 16; ++c)
        if (c != 9) track.insert(track.end(), {0x00, static_cast<unsigned char>(0xC0 | c), 16});
    const unsigned ticks = static_cast<unsigned>(kSeconds * 2 * 96);  // 120 bpm, 96 per quarter
    track.insert(track.end(), {static_cast<unsigned char>(0x80 | (ticks >> 7)),
                               static_cast<unsigned char>(ticks & 0x7F), 0xFF, 0x2F, 0x00});
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const unsigned char head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    std::fwrite(head, 1, sizeof head, f);
    const unsigned size = static_cast<unsigned>(track.size());
    const unsigned char length[] = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                                    static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    std::fwrite(length, 1, 4, f);
    std::fwrite(track.data(), 1, track.size(), f);
    std::fclose(f);
}

double fluidsynthSeconds(const std::string& bank, int notes) {
    const std::string dir = std::string(QV_BENCH_DIR);
    const std::string midi = dir + "/synth-bench-" + std::to_string(notes) + ".mid";
    writeMidi(midi, notes);
    const std::string command = "fluidsynth -ni -q -o synth.polyphony=4096 -r 44100 -F " + dir + "/synth-bench.wav " +
                                bank + " " + midi + " >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FluidsynthVoices(benchmark::State& state) {
    const std::string dir = std::string(QV_BENCH_DIR) + "/sf2";
    std::string bank = dir + "/TimGM6mb.sf2";
    if (!std::filesystem::exists(bank))
        std::system(("bash " QV_FETCH_SOUNDFONTS " " + dir + " >/dev/null 2>&1").c_str());
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(dir, std::filesystem::directory_options::skip_permission_denied))
        if (e.path().filename() == "TimGM6mb.sf2") bank = e.path().string();
    if (!std::filesystem::exists(bank) || std::system("command -v fluidsynth >/dev/null") != 0) {
        state.SkipWithError("fluidsynth or the TimGM6mb bank is missing");
        return;
    }
    double busy = 0.0;
    for (auto _ : state) {
        const double all = fluidsynthSeconds(bank, kVoices), one = fluidsynthSeconds(bank, 1);
        busy += std::max(all - one, 1e-6);
    }
    state.counters["voices_per_core"] = (kVoices - 1) * kSeconds * static_cast<double>(state.iterations()) / busy;
}
BENCHMARK(BM_FluidsynthVoices)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
