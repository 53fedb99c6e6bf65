// Synthesizer voices per core beside fluidsynth. Ours: a three-oscillator patch (two saws and a
// pulse through the ladder filter) rendered in 256-frame blocks at 44.1 kHz through the
// instrument, as the voice renderer asks for notes. Theirs: `fluidsynth
// -F` rendering as many sustained TimGM6mb organ notes for as long (the Debian package's bank,
// fetched into the build folder), less a one-note run for its start-up. Each reports
// voices_per_core = voices x audio seconds / CPU seconds, from the median of five runs' CPU
// seconds (the processor time of the thread, or of the fluidsynth processes); fluidsynth's also
// reports ours over its figure, from rounds that render both.
//
// Measured on an eight-core machine shared with other builds (medians of three runs of five):
// voices rendered alone about 1,250 per core, side by side about 2,200 to 2,550; fluidsynth
// 2,450 to 2,800; ours over theirs 0.79 to 1.05.
#include "ProcessorTime.h"
#include "engine/instruments/Instrument.h"
#include "engine/sound/Note.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "platform/ScopedNoDenormals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100, kBlock = 256, kVoices = 256;
// Long enough that fluidsynth's notes cost several times the noise of its start-up, which the
// one-note run takes out.
constexpr double kSeconds = 6.0;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Our side: kVoices held notes of the patch on one channel, each block asked for note by note as
// the voice renderer asks (voice mode: each note's frames into the channel's input), then the
// channel's effects and the global effects.
class OurVoices {
public:
    explicit OurVoices(bool grouped = true)
        : synth_(std::make_unique<TQ::DUVorudV2>(nullptr)),
          notes_(kVoices),
          note_(kBlock),
          left_(kBlock),
          right_(kBlock) {
        TQ::V2::Synth& core = *synth_->core;
        core.groupVoices = grouped;
        TQ::V2::Patch& p = core.patches[0];
        p.voice[8] = 1;  // osc2 saw, detuned
        p.voice[11] = 70;
        p.voice[14] = 2;  // osc3 pulse an octave down
        p.voice[16] = 52;
        p.voice[18] = 40;
        p.voice[20] = 6;  // ladder low-pass
        p.voice[21] = 90;
        instrument_.MIDIOut = 1;
        instrument_.outputDevice = 1;
        instrument_.MIDIChannel = 1;
        instrument_.MIDIProgram = 0;
        for (int v = 0; v < kVoices; ++v) {
            TQ::Note& n = notes_[static_cast<std::size_t>(v)];
            n.instrument = &instrument_;
            n.playedKey = static_cast<std::int16_t>(36 + v % 48);
            n.cellVolume = 50;
            n.current.flags = TQ::VoiceFlag::kActive;
        }
    }
    /// One block of every note.
    void block() {
        float* outputs[2] = {note_.data(), nullptr};
        for (TQ::Note& n : notes_) {
            std::fill(note_.begin(), note_.end(), 0.0f);
            synth_->render(n, outputs, kBlock);
            synth_->mixIn(note_.data(), nullptr, 0, kBlock);
        }
        synth_->renderChannel(64, kBlock);
        std::fill(left_.begin(), left_.end(), 0.0f);
        std::fill(right_.begin(), right_.end(), 0.0f);
        synth_->renderOutput(left_.data(), right_.data(), kBlock);
        benchmark::DoNotOptimize(left_.data());
    }
    /// Processor seconds of kSeconds of all voices.
    double render() {
        const TQ::System::ScopedNoDenormals noDenormals;  // as block processing renders
        const int blocks = static_cast<int>(kSeconds * kRate / kBlock);
        const double start = bench::threadSeconds();
        for (int b = 0; b < blocks; ++b) block();
        return bench::threadSeconds() - start;
    }

private:
    std::unique_ptr<TQ::DUVorudV2> synth_;
    TQ::Instrument instrument_;
    std::vector<TQ::Note> notes_;
    std::vector<float> note_, left_, right_;
};

// Per processor second: the figure does not fall when other work shares the cores.
double perCore(int voices, double busy) { return voices * kSeconds / std::max(busy, 1e-9); }

void BM_SynthVoices(benchmark::State& state) {
    OurVoices ours;
    std::vector<double> busy;
    for (auto _ : state) busy.push_back(ours.render());
    state.counters["voices_per_core"] = perCore(kVoices, median(busy));
}
BENCHMARK(BM_SynthVoices)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same voices each rendered alone (no ladders side by side): what grouping gains.
void BM_SynthVoicesAlone(benchmark::State& state) {
    OurVoices ours(false);
    std::vector<double> busy;
    for (auto _ : state) busy.push_back(ours.render());
    state.counters["voices_per_core"] = perCore(kVoices, median(busy));
}
BENCHMARK(BM_SynthVoicesAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void put(std::vector<unsigned char>& track, std::initializer_list<int> bytes) {
    for (int b : bytes) track.push_back(static_cast<unsigned char>(b));
}

// A type-0 MIDI file: `notes` organ notes (program 16) on the 15 melodic channels, each channel
// and key once, sustained for kSeconds and then cut by all-sound-off. Without the cut the render
// would wait for sustained notes that never end.
void writeMidi(const std::string& path, int notes) {
    std::vector<unsigned char> track;
    constexpr int kChannels[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    for (int c : kChannels) put(track, {0x00, 0xC0 | c, 16});
    for (int n = 0; n < notes; ++n) put(track, {0x00, 0x90 | kChannels[n % 15], 24 + (n / 15) % 80, 100});
    constexpr int ticks = static_cast<int>(kSeconds * 2 * 96);  // 120 bpm, 96 per quarter
    static_assert(ticks < (1 << 14), "two-byte delta");
    put(track, {0x80 | (ticks >> 7), ticks & 0x7F});  // before the first cut
    for (int i = 0; i < 15; ++i) {
        if (i > 0) put(track, {0x00});
        put(track, {0xB0 | kChannels[i], 120, 0});
    }
    put(track, {0x00, 0xFF, 0x2F, 0x00});
    const unsigned size = static_cast<unsigned>(track.size());
    const unsigned char head[] = {'M',
                                  'T',
                                  'h',
                                  'd',
                                  0,
                                  0,
                                  0,
                                  6,
                                  0,
                                  0,
                                  0,
                                  1,
                                  0,
                                  96,
                                  'M',
                                  'T',
                                  'r',
                                  'k',
                                  static_cast<unsigned char>(size >> 24),
                                  static_cast<unsigned char>(size >> 16),
                                  static_cast<unsigned char>(size >> 8),
                                  static_cast<unsigned char>(size)};
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(head, 1, sizeof head, f);
        std::fwrite(track.data(), 1, track.size(), f);
        std::fclose(f);
    }
}

// CPU seconds of one fluidsynth render of `notes` notes, or -1 when it failed. `timeout` bounds a
// run that hangs; the one-note run pays the same start-up and bank loading.
double fluidsynthSeconds(const std::string& bank, int notes) {
    const std::string dir = std::string(QV_BENCH_DIR);
    const std::string midi = dir + "/synth-bench-" + std::to_string(notes) + ".mid";
    writeMidi(midi, notes);
    const std::string command = "timeout 60 fluidsynth -ni -q -o synth.polyphony=4096 -o synth.cpu-cores=1 -r " +
                                std::to_string(kRate) + " -F " + dir + "/synth-bench.wav " + bank + " " + midi +
                                " >/dev/null 2>&1";
    const double start = bench::childSeconds();
    if (std::system(command.c_str()) != 0) return -1.0;
    return bench::childSeconds() - start;
}

void BM_FluidsynthVoices(benchmark::State& state) {
    const std::string dir = std::string(QV_BENCH_DIR) + "/timgm6mb";
    if (!std::filesystem::exists(dir + "/manifest.txt"))
        std::system((std::string("bash ") + QV_FETCH_PACKAGE_FILES + " " + dir +
                     " timgm6mb-soundfont -- '*.sf2' >/dev/null 2>&1")
                        .c_str());
    std::string bank;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().filename() == "TimGM6mb.sf2") bank = it->path().string();
    if (bank.empty() || std::system("command -v fluidsynth >/dev/null") != 0) {
        state.SkipWithError("fluidsynth or the TimGM6mb bank is missing");
        return;
    }
    // The load of a shared machine changes from second to second: each round renders ours beside
    // fluidsynth's two runs, and the ratio is the median of the rounds'. Start-up noise is of the
    // order of the difference measured: medians of the runs, not their sums.
    OurVoices ours;
    std::vector<double> oursBusy, allBusy, oneBusy, ratios;
    for (auto _ : state) {
        const double our = ours.render();
        const double all = fluidsynthSeconds(bank, kVoices), one = fluidsynthSeconds(bank, 1);
        if (all < 0 || one < 0) {
            state.SkipWithError("fluidsynth failed or did not finish within a minute");
            return;
        }
        oursBusy.push_back(our);
        allBusy.push_back(all);
        oneBusy.push_back(one);
        ratios.push_back(perCore(kVoices, our) / perCore(kVoices - 1, std::max(all - one, 1e-6)));
    }
    state.counters["voices_per_core"] = perCore(kVoices - 1, std::max(median(allBusy) - median(oneBusy), 1e-6));
    state.counters["ours_per_core"] = perCore(kVoices, median(oursBusy));
    state.counters["ours_over_theirs"] = median(ratios);
}
BENCHMARK(BM_FluidsynthVoices)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
