// `qvtool play` beside `openmpt123 --render --filter 4 --samplerate 48000` on the same packaged
// modules, one of each format (the files of the module playback reference test, fetched into the
// build folder by its fetch script). Both run as programs, whole: start, load, render and WAV
// writing, each measured by its own resource usage (wait4). Counters per module: realTime and
// openmptRealTime (seconds rendered per processor second, measured in the same run), cpuRatio
// (qvtool play's processor time per second of sound over openmpt123's: at most 1 means it is not
// the costlier) and memoryRatio (qvtool play's peak resident memory over openmpt123's: the bound
// is 4), with both peaks in MiB. The time shown is qvtool play's processor time.
//
// playLonger: an XM module (endscroll.xm, whose song ends at the end of its order list rather than
// at a jump of its own) made 2 and 4 times as long (its order list repeated, restart at the
// first order so that the song ends) plays in the same peak memory: the counter spread is the
// largest of the three peaks over the smallest, less 1 (the bound is 0.1); length2x and length4x
// are the renders' lengths over the first's.
#include "ProcessorTime.h"
#include "bench/BenchSongs.h"
#include "tests/support/RunProgram.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The fetched module named `name`, copied into the benchmark's folder under the extension of its
// format; "" when the packages could not be fetched.
std::string module(const std::string& name, const std::string& extension) {
    return TQ::bench::packagedModule(QV_BUILD_DIR, QV_FETCH_VOICE_MODULES, "module-play-", name, extension);
}

// The frames of a WAV file's data chunk; 0 when it is no WAV.
double wavSeconds(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0) return 0.0;
    const auto u32 = [](const unsigned char* at) {
        return static_cast<std::uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16) |
                                          (static_cast<std::uint32_t>(at[3]) << 24));
    };
    unsigned channels = 0, bits = 0, rate = 0;
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), 8)) {
        const std::uint32_t size = u32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char body[16];
            in.read(reinterpret_cast<char*>(body), 16);
            channels = static_cast<unsigned>(body[2] | (body[3] << 8));
            rate = u32(body + 4);
            bits = static_cast<unsigned>(body[14] | (body[15] << 8));
            in.seekg(size - 16 + (size & 1), std::ios::cur);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            const unsigned width = channels * bits / 8;
            return width == 0 || rate == 0 ? 0.0 : static_cast<double>(size / width) / rate;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    return 0.0;
}

void playModule(benchmark::State& state, const std::string& name, const std::string& extension) {
    const std::string path = module(name, extension);
    if (path.empty()) {
        state.SkipWithError((name + " not found: the reference packages could not be fetched").c_str());
        return;
    }
    const std::string ours = path + ".ours.wav", theirs = path + ".wav";
    double ourWork = 0.0, ourMusic = 0.0, theirWork = 0.0, theirMusic = 0.0, ourPeak = 0.0, theirPeak = 0.0;
    for (auto _ : state) {
        const bench::ChildCost our = bench::runCosted({QV_QVTOOL, "play", path, ours});
        if (!our.ran) {
            state.SkipWithError("qvtool play failed");
            return;
        }
        ourWork += our.seconds;
        ourMusic += wavSeconds(ours);
        ourPeak = std::max(ourPeak, our.peakMiB);
        state.SetIterationTime(our.seconds);
        // openmpt123 in the same iteration, so both meet the same load on the machine.
        const bench::ChildCost their = bench::runCosted({"openmpt123", "--quiet", "--render", "--force", "--subsong",
                                                         "0", "--filter", "4", "--samplerate", "48000", path});
        if (!their.ran) {
            state.SkipWithError("openmpt123 failed (is it installed?)");
            return;
        }
        theirWork += their.seconds;
        theirMusic += wavSeconds(theirs);
        theirPeak = std::max(theirPeak, their.peakMiB);
    }
    std::error_code failed;
    fs::remove(ours, failed);
    fs::remove(theirs, failed);
    const double ourFactor = ourWork > 0 ? ourMusic / ourWork : 0.0;
    const double theirFactor = theirWork > 0 ? theirMusic / theirWork : 0.0;
    state.counters["seconds"] = ourMusic / static_cast<double>(state.iterations());
    state.counters["realTime"] = ourFactor;
    state.counters["openmptRealTime"] = theirFactor;
    state.counters["cpuRatio"] = ourFactor > 0 ? theirFactor / ourFactor : 0.0;
    state.counters["peakMiB"] = ourPeak;
    state.counters["openmptPeakMiB"] = theirPeak;
    state.counters["memoryRatio"] = theirPeak > 0 ? ourPeak / theirPeak : 0.0;
}

// A copy of the XM module at `path` whose order list plays `times` times over, restarting at its
// first order (where the song ends); "" when the list would pass the format's 256 orders.
std::string repeatedXm(const std::string& path, int times) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header: song length at 64, restart position at 66, the order table at 80.
    if (bytes.size() < 336 || std::memcmp(bytes.data(), "Extended Module: ", 17) != 0) return {};
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                 << 8);
    };
    const unsigned length = u16(64);
    if (length == 0 || length * static_cast<unsigned>(times) > 256) return {};
    for (int t = 1; t < times; ++t)
        std::copy_n(bytes.begin() + 80, length, bytes.begin() + 80 + t * static_cast<std::ptrdiff_t>(length));
    const unsigned total = length * static_cast<unsigned>(times);
    bytes[64] = static_cast<char>(total & 0xFF);
    bytes[65] = static_cast<char>(total >> 8);
    bytes[66] = bytes[67] = 0;
    const std::string copy = fs::path(path).replace_extension("").string() + "-x" + std::to_string(times) + ".xm";
    std::ofstream(copy, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return copy;
}

void playLonger(benchmark::State& state, const std::string& name) {
    const std::string path = module(name, ".xm");
    if (path.empty()) {
        state.SkipWithError((name + " not found: the reference packages could not be fetched").c_str());
        return;
    }
    const int kTimes[3] = {1, 2, 4};
    double peaks[3] = {}, seconds[3] = {};
    for (auto _ : state) {
        double work = 0.0;
        for (int i = 0; i < 3; ++i) {
            const std::string song = kTimes[i] == 1 ? path : repeatedXm(path, kTimes[i]);
            if (song.empty()) {
                state.SkipWithError("the order list cannot be repeated within 256 orders");
                return;
            }
            const std::string wav = song + ".longer.wav";
            const bench::ChildCost run = bench::runCosted({QV_QVTOOL, "play", song, wav});
            seconds[i] = wavSeconds(wav);
            std::error_code failed;
            fs::remove(wav, failed);
            if (!run.ran) {
                state.SkipWithError("qvtool play failed");
                return;
            }
            peaks[i] = std::max(peaks[i], run.peakMiB);
            work += run.seconds;
        }
        state.SetIterationTime(work);
    }
    const double low = *std::min_element(std::begin(peaks), std::end(peaks));
    const double high = *std::max_element(std::begin(peaks), std::end(peaks));
    state.counters["peak1xMiB"] = peaks[0];
    state.counters["peak2xMiB"] = peaks[1];
    state.counters["peak4xMiB"] = peaks[2];
    state.counters["spread"] = low > 0 ? high / low - 1.0 : 0.0;
    state.counters["length2x"] = seconds[0] > 0 ? seconds[1] / seconds[0] : 0.0;
    state.counters["length4x"] = seconds[0] > 0 ? seconds[2] / seconds[0] : 0.0;
}

}  // namespace

// One module of each format, each played twice by both programs.
const bool kRegistered = [] {
    for (const auto& m : TQ::bench::kPackagedModules)
        benchmark::RegisterBenchmark((std::string("playModule/") + m.label).c_str(), playModule, m.name, m.extension)
            ->UseManualTime()
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("playLonger/endscroll_xm", playLonger, std::string("endscroll.xm"))
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return true;
}();
