// How long single blocks take while a host plays a song through the plug-in: the library is
// loaded by dlopen into the test host, the song handed over as its chunk with every channel's
// strip at work and the reverb on, and 10,000 blocks of 512 frames at 48 kHz run through
// processReplacing while the host's transport moves to another place every second (by turns a
// jump while it plays and a stop with a start elsewhere). A block must be done within its own
// duration (10.67 ms); the worst ones, not the average, are what a listener hears as a drop-out.
// The modules: the packaged ones of the module playback reference test (fetched into the build
// folder by its fetch script) and a 64-channel IT the benchmark writes.
// Counters (fractions of the block's budget): p50, p999 (the 99.9th percentile) and worst, and the
// worst of the blocks the host moved or started in (worstMove) and of the others (worstPlay);
// p999Cpu and worstCpu the same of the thread's processor time in the blocks (on a loaded machine
// the wall-clock times also hold the time other programs ran), and of that time the worst block of
// each kind: the first start (firstStartCpu, where the engine's memory is first written), the
// other starts (startCpu), the stops (stopCpu), the jumps while playing (jumpCpu) and the blocks
// the host did not move (playCpu); blocks (how many were timed) and over25 (blocks above a quarter
// of the budget).
#include "bench/BenchSongs.h"
#include "engine/model/Module.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "engine/model/SongLoader.h"
#include "engine/model/ModuleDocument.h"
#include "tests/support/VstTestHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// This thread's processor time: a block's share of it leaves out the time the loaded machine
// gave to other threads meanwhile.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}
namespace F = TQ::Vst::TimeInfoFlags;

constexpr double kRate = 48000.0;
constexpr int kFrames = 512;
constexpr int kBlocks = 10000;
constexpr double kBudgetSeconds = kFrames / kRate;
constexpr int kBlocksPerSecond = static_cast<int>(kRate / kFrames);  // a move about every second

std::string packagedModule(const std::string& name, const std::string& extension) {
    return TQ::bench::packagedModule(QV_BUILD_DIR, QV_FETCH_VOICE_MODULES, "block-time-", name, extension);
}

// The 64-channel module: eight patterns (pattern 7 changes the tempo and the speed) over 96 order
// entries.
std::string write64ChannelIt() {
    const fs::path path = fs::path(QV_BUILD_DIR) / "bench" / "block-time-64-channels.it";
    constexpr int kPatterns = 8, kOrders = 96;
    std::vector<int> orders;
    for (int i = 0; i < kOrders; ++i) orders.push_back((i * 5) % kPatterns);
    TQ::bench::write64ChannelIt(path, "block time 64 channels", kPatterns, orders, true);
    return path.string();
}

// The song at `path` as a song archive with every channel's strip at work (the three bands and the
// compressor off their neutral values, a send into the reverb bus) and the song's reverb on; the
// beats its playlist lasts in `beats`. Empty when it does not load.
std::string songChunk(const std::string& path, double& beats) {
    auto song = std::make_unique<TQ::Module>();
    TQ::SongHost host(song.get());
    if (TQ::loadSong(host, path.c_str()) != 2) return {};
    for (TQ::Channel& c : song->channels) {
        c.eqlow = 90.0f, c.eqmid = 50.0f, c.eqhigh = 80.0f;
        c.ratio = 4.0f, c.threshold = 40.0f;
        c.reverb = 64;
    }
    song->reverbType = 6;
    song->reverbAmount = 64;
    TQ::Playlist playlist(TQ::kSongPlaylistItems, song->tempo, song->speed);
    TQ::buildSongPlaylist(*song, playlist, nullptr, false, false);
    const int items = playlist.songEnd >= 0 ? playlist.songEnd : playlist.count;
    beats = song->rowsPerQuarter > 0 ? items / static_cast<double>(song->rowsPerQuarter) : 0.0;
    std::string bytes;
    if (!TQ::saveSongArchive(host, bytes, TQ::DocumentFlags::kSongArchive)) return {};
    return bytes;
}

// `name` "" is the 64-channel module.
void blockTimes(benchmark::State& state, const std::string& name, const std::string& extension) {
    const std::string path = name.empty() ? write64ChannelIt() : packagedModule(name, extension);
    if (path.empty()) return state.SkipWithError("module not found: the reference packages could not be fetched");
    double beats = 0.0;
    const std::string song = songChunk(path, beats);
    if (song.empty() || beats <= 0.0) return state.SkipWithError(("could not load " + path).c_str());

    TQ::test::VstHostSettings settings;
    settings.sampleRate = kRate;
    settings.blockSize = kFrames;
    settings.time.sampleRate = kRate;
    settings.time.tempo = 125.0;
    TQ::test::VstTestHost host(settings);
    // QV_BLOCK_TIME_LIBRARY names another build of the library (an earlier one, to compare with).
    const char* library = std::getenv("QV_BLOCK_TIME_LIBRARY");
    if (!host.load(library && *library ? library : QV_PLUGIN_LIBRARY).ok() || !host.open().ok() ||
        !host.setSampleRate(kRate).ok() || !host.setBlockSize(kFrames).ok() || !host.resume().ok())
        return state.SkipWithError("the plug-in did not start");
    if (host.setChunk(std::vector<std::uint8_t>(song.begin(), song.end())) == 0)
        return state.SkipWithError("the plug-in refused the song");
    TQ::Vst::AEffect* effect = host.effect();
    std::vector<std::vector<float>> outputs(static_cast<std::size_t>(std::max(effect->numOutputs, 1)),
                                            std::vector<float>(kFrames));
    std::vector<std::vector<float>> inputs(static_cast<std::size_t>(std::max(effect->numInputs, 1)),
                                           std::vector<float>(kFrames));
    std::vector<float*> out, in;
    for (auto& channel : outputs) out.push_back(channel.data());
    for (auto& channel : inputs) in.push_back(channel.data());

    TQ::Vst::VstTimeInfo& time = host.time();
    const auto place = [&](double beat) {
        time.ppqPos = beat;
        time.samplePos = beat * 60.0 / time.tempo * kRate;
        time.barStartPos = std::floor(beat / 4.0) * 4.0;
    };
    // A host runs a resumed plug-in's blocks before its transport starts.
    for (int b = 0; b < 100; ++b) effect->processReplacing(effect, in.data(), out.data(), kFrames);
    // The test host records every call the plug-in makes (a block asks for the time): its records
    // have room for all the timed blocks' calls, so that no block times the host's own growth.
    const std::size_t callsBefore = host.calls().size();
    for (int b = 0; b < 10; ++b) effect->processReplacing(effect, in.data(), out.data(), kFrames);
    const std::size_t callsPerBlock = (host.calls().size() - callsBefore + 9) / 10;
    // Twice as many as idle blocks make, for what playing blocks ask more.
    host.reserveCalls(2 * std::max<std::size_t>(callsPerBlock, 1) * kBlocks);
    // QV_BLOCK_TIME_OUTPUT names a file the timed blocks' outputs go to (channel after channel,
    // raw floats, block after block): two builds' files compare the sound of the same run.
    const char* outputPath = std::getenv("QV_BLOCK_TIME_OUTPUT");
    std::ofstream output;
    if (outputPath && *outputPath)
        output.open(std::string(outputPath) + "." + (name.empty() ? "64" : name), std::ios::binary);
    std::mt19937 random(17);
    std::uniform_real_distribution<double> anywhere(0.0, beats);
    std::vector<double> seconds, cpuSeconds;
    seconds.reserve(kBlocks);
    cpuSeconds.reserve(kBlocks);
    double worstMove = 0.0, worstPlay = 0.0;  // blocks the host moved (or started) in, and the others
    // The worst processor time of each kind of block.
    enum Kind { kFirstStart, kStart, kStop, kJump, kPlay, kKinds };
    double worstCpu[kKinds] = {};
    for (auto _ : state) {
        seconds.clear();
        cpuSeconds.clear();
        place(0.0);
        time.flags |= F::transportPlaying | F::transportChanged;
        for (int b = 0; b < kBlocks; ++b) {
            if (b > 0 && b % kBlocksPerSecond == 0) {
                // By turns: a jump while playing; a stop here and a start elsewhere in the next block.
                if ((b / kBlocksPerSecond) % 2 == 1) {
                    place(std::floor(anywhere(random)));
                    time.flags |= F::transportChanged;
                } else {
                    time.flags = (time.flags & ~F::transportPlaying) | F::transportChanged;
                }
            } else if (!(time.flags & F::transportPlaying) && !(time.flags & F::transportChanged)) {
                place(std::floor(anywhere(random)));
                time.flags |= F::transportPlaying | F::transportChanged;
            }
            const bool changed = (time.flags & F::transportChanged) != 0;
            const Kind kind = b == 0                                ? kFirstStart
                              : !changed                            ? kPlay
                              : !(time.flags & F::transportPlaying) ? kStop
                              : b % kBlocksPerSecond == 0           ? kJump
                                                                    : kStart;
            const double cpuStart = threadSeconds();
            const auto start = std::chrono::steady_clock::now();
            effect->processReplacing(effect, in.data(), out.data(), kFrames);
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            cpuSeconds.push_back(threadSeconds() - cpuStart);
            worstCpu[kind] = std::max(worstCpu[kind], cpuSeconds.back());
            double& worst = (time.flags & F::transportChanged) ? worstMove : worstPlay;
            worst = std::max(worst, seconds.back());
            benchmark::DoNotOptimize(out[0][0]);
            if (output.is_open())
                for (const auto& channel : outputs)
                    output.write(reinterpret_cast<const char*>(channel.data()),
                                 static_cast<std::streamsize>(channel.size() * sizeof(float)));
            time.flags &= ~F::transportChanged;
            if (time.flags & F::transportPlaying) {
                place(time.ppqPos + kFrames / kRate * time.tempo / 60.0);
                if (time.ppqPos >= beats) place(0.0);
            }
        }
        double total = 0.0;
        for (const double s : seconds) total += s;
        state.SetIterationTime(total);
    }
    std::vector<double> sorted = seconds, sortedCpu = cpuSeconds;
    std::sort(sorted.begin(), sorted.end());
    std::sort(sortedCpu.begin(), sortedCpu.end());
    const auto share = [](double quantile, const std::vector<double>& of) {
        const std::size_t at = std::min(of.size() - 1, static_cast<std::size_t>(quantile * of.size()));
        return of[at] / kBudgetSeconds;
    };
    state.counters["p999Cpu"] = share(0.999, sortedCpu);
    state.counters["worstCpu"] = sortedCpu.back() / kBudgetSeconds;
    state.counters["blocks"] = static_cast<double>(sorted.size());
    state.counters["p50"] = share(0.5, sorted);
    state.counters["p999"] = share(0.999, sorted);
    state.counters["worst"] = sorted.back() / kBudgetSeconds;
    state.counters["worstMove"] = worstMove / kBudgetSeconds;
    state.counters["worstPlay"] = worstPlay / kBudgetSeconds;
    const char* kindNames[kKinds] = {"firstStartCpu", "startCpu", "stopCpu", "jumpCpu", "playCpu"};
    for (int k = 0; k < kKinds; ++k) state.counters[kindNames[k]] = worstCpu[k] / kBudgetSeconds;
    state.counters["over25"] = static_cast<double>(
        std::count_if(sorted.begin(), sorted.end(), [](double s) { return s > 0.25 * kBudgetSeconds; }));
}

}  // namespace

// The 64-channel module first, then one packaged module of each format.
const bool kRegistered = [] {
    benchmark::RegisterBenchmark("blockTimes/it_64_channels", blockTimes, std::string(), std::string())
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (const auto& m : TQ::bench::kPackagedModules)
        benchmark::RegisterBenchmark((std::string("blockTimes/") + m.label).c_str(), blockTimes, std::string(m.name),
                                     std::string(m.extension))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();
