// Reading a SoundFont bank: sf_GMbank read and parsed once, its preset and sample listings, and
// every preset converted into an instrument with its samples in a bank cleared before each, as
// qvtool play imports a bank's presets; beside libfluidsynth loading the same file
// (fluid_synth_sfload, which reads every preset's zones and the sample data). One run each; the
// ratio is in the counters. The bank is in Debian's csound-soundfont, fetched by the SoundFont
// reference test into the build folder.
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/SoundFont.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

std::string bankPath() {
    std::ifstream list(std::string(QV_BUILD_DIR) + "/reference-soundfonts/manifest.txt");
    for (std::string line; std::getline(list, line);)
        if (std::filesystem::path(line).filename() == "sf_GMbank.sf2") return line;
    return {};
}

double ourSeconds(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    auto bank = std::make_unique<TQ::DUVorudInstruments>(99, 2000);
    TQ::SF2::Bank source;
    if (!source.open(path.c_str())) return 0.0;
    const auto presets = source.presets();
    benchmark::DoNotOptimize(source.samples().size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        bank->clear();
        const int result =
            TQ::Instrument::importSoundFont(*bank->instrumentAt(0), source, static_cast<std::uint32_t>(i), *bank, -1);
        benchmark::DoNotOptimize(result);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double fluidSeconds(const std::string& path) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_synth_t* synth = new_fluid_synth(settings);
    const auto start = std::chrono::steady_clock::now();
    const int id = fluid_synth_sfload(synth, path.c_str(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(id);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return seconds;
}

void BM_SoundFontImportVsFluidsynthLoad(benchmark::State& state) {
    const std::string path = bankPath();
    if (path.empty()) {
        state.SkipWithError("sf_GMbank.sf2 not found: run the SoundFont reference test once to fetch it");
        return;
    }
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    for (auto _ : state) {
        const double ours = ourSeconds(path);
        const double theirs = fluidSeconds(path);
        state.SetIterationTime(ours);
        state.counters["ours_s"] = ours;
        state.counters["fluidsynth_s"] = theirs;
        state.counters["ratio"] = ours / theirs;
    }
}
BENCHMARK(BM_SoundFontImportVsFluidsynthLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
