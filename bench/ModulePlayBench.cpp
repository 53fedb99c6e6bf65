// `qvtool play` beside `openmpt123 --render --filter 4 --samplerate 48000` on the same packaged
// modules, one of each format (the files of the module playback reference test, fetched into the
// build folder by its fetch script). Both run as programs, whole: start, load, render and WAV
// writing, timed by the processor time of the child processes. Counters: realTime (seconds
// rendered per processor second of qvtool play; above 1 keeps up), openmptRealTime (the same of
// openmpt123, measured in the same run) and ratio (ours over openmpt123's: at least 1 means
// qvtool play is not the slower). The time shown is qvtool play's processor time.
#include "ProcessorTime.h"
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/support/RunProgram.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The fetched module named `name`, copied into the benchmark's folder under the extension of its
// format (the loader picks the reader by extension); "" when the packages could not be fetched.
std::string module(const std::string& name, const std::string& extension) {
    const fs::path folder = fs::path(QV_BUILD_DIR) / "playback-modules";
    static const TQ::test::ReferenceFiles files =
        TQ::test::fetchReferenceFiles(QV_FETCH_VOICE_MODULES, folder, "modules");
    for (const fs::path& file : files.files)
        if (file.filename() == name) {
            const fs::path copy =
                fs::path(QV_BUILD_DIR) / "bench" / ("module-play-" + fs::path(name).stem().string() + extension);
            std::error_code failed;
            fs::create_directories(copy.parent_path(), failed);
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing, failed);
            return failed ? std::string() : copy.string();
        }
    return {};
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
    double ourWork = 0.0, ourMusic = 0.0, theirWork = 0.0, theirMusic = 0.0;
    for (auto _ : state) {
        double before = bench::childSeconds();
        if (TQ::test::runProgram({QV_QVTOOL, "play", path, ours}).exitCode != 0) {
            state.SkipWithError("qvtool play failed");
            return;
        }
        const double seconds = bench::childSeconds() - before;
        ourWork += seconds;
        ourMusic += wavSeconds(ours);
        state.SetIterationTime(seconds);
        // openmpt123 in the same iteration, so both meet the same load on the machine.
        before = bench::childSeconds();
        if (TQ::test::runProgram({"openmpt123", "--quiet", "--render", "--force", "--subsong", "0", "--filter", "4",
                                  "--samplerate", "48000", path})
                .exitCode != 0) {
            state.SkipWithError("openmpt123 failed (is it installed?)");
            return;
        }
        theirWork += bench::childSeconds() - before;
        theirMusic += wavSeconds(theirs);
    }
    std::error_code failed;
    fs::remove(ours, failed);
    fs::remove(theirs, failed);
    const double ourFactor = ourWork > 0 ? ourMusic / ourWork : 0.0;
    const double theirFactor = theirWork > 0 ? theirMusic / theirWork : 0.0;
    state.counters["seconds"] = ourMusic / static_cast<double>(state.iterations());
    state.counters["realTime"] = ourFactor;
    state.counters["openmptRealTime"] = theirFactor;
    state.counters["ratio"] = theirFactor > 0 ? ourFactor / theirFactor : 0.0;
}

}  // namespace

// One module of each format, each played twice by both programs.
const bool kRegistered = [] {
    const struct {
        const char *label, *name, *extension;
    } modules[] = {{"pingus_1_it", "pingus-1.it", ".it"},
                   {"ritam_s3m", "ritam.s3m", ".s3m"},
                   {"tecnoballz_mod", "tecnoballz.mod", ".mod"},
                   {"heroes01_xm", "heroes01.xm", ".xm"}};
    for (const auto& m : modules)
        benchmark::RegisterBenchmark((std::string("playModule/") + m.label).c_str(), playModule, m.name, m.extension)
            ->UseManualTime()
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond);
    return true;
}();
