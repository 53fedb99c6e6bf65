// The recorder beside ffmpeg: 600 moving 1280 x 720 pictures and 10 s of stereo audio at
// 48 kHz, held in memory, through DirectX::Capture into an MP4 file, and the same raw data
// through ffmpeg with the same settings (libx264 veryfast at 20 Mbit/s, 60 pictures a second, a
// key picture a second, yuv420p; AAC at 192 kbit/s), in the same run. Counters: processor
// seconds and wall seconds of each, and our share of ffmpeg's (cpu_ratio, wall_ratio; below 1
// is faster). Processor time is the whole process's (the encoder's threads included) for ours,
// and the child's own (wait4) for ffmpeg.
#include "platform/media/Capture.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Times one recording made in this process and the same recording made by a child ffmpeg, then
// reports both as counters. Material builds the source data once, and both halves of the benchmark
// loop read from it: the recorder by direct calls, ffmpeg through its standard input for pictures
// and a scratch file for sound. Each half adds to running totals of processor and wall time, which
// are divided by the iteration count after the loop. The scratch folder must exist before either
// half starts and is removed after both.
extern char** environ;

namespace {

// kBlock is 48000 / 60 = 800 frames, the sound of one picture; 600 blocks make 480,000 frames,
// exactly the length of Material's channels.
constexpr int kWidth = 1280, kHeight = 720, kPictures = 600, kRate = 48000, kBlock = kRate / 60;
// One wide picture the frames are windows of, moved on by 2 pixels a frame.
constexpr int kWide = kWidth + 2 * kPictures;

double processSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Holding one wide picture takes 2480 * 720 * 4 bytes, about 7 MB, where 600 separate pictures
// would take about 2.2 GB.
struct Material {
    std::vector<std::uint8_t> wide;
    std::vector<float> left, right;
    std::vector<std::int16_t> interleaved;
    Material() : wide(static_cast<std::size_t>(kWide) * kHeight * 4), left(kRate * 10), right(kRate * 10) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWide; ++x) {
                std::uint8_t* p = &wide[(static_cast<std::size_t>(y) * kWide + x) * 4];
                // The casts keep the low 8 bits, so the gradients wrap: x = 100, y = 0 gives 300,
                // stored as 44.
                p[0] = static_cast<std::uint8_t>(x * 3 + y);
                // A checkerboard of 40-pixel squares: x = 0, y = 0 gives 30 and x = 40, y = 0
                // gives 220.
                p[1] = static_cast<std::uint8_t>((x / 40 + y / 40) % 2 ? 220 : 30);
                p[2] = static_cast<std::uint8_t>(y * 2 - x);
                p[3] = 0;
            }
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kRate));
            right[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 660.0 * static_cast<double>(i) / kRate));
        }
        // Two values per frame; the size must be set first because the conversion writes through a
        // bare pointer.
        interleaved.resize(left.size() * 2);
        TQ::DirectX::convertCaptureAudio(left.data(), right.data(), static_cast<int>(left.size()), interleaved.data());
    }
    // Valid for n from 0 to kPictures - 1. The rows of the window lie kWide * 4 bytes apart, so a
    // reader must step by that and not by the picture's own width.
    const std::uint8_t* picture(int n) const { return wide.data() + static_cast<std::size_t>(2 * n) * 4; }
};

void BM_VideoCaptureBesideFfmpeg(benchmark::State& state) {
    // Static, so the material is built on the first call, before any clock is read.
    static const Material m;
    // A writable array, because mkdtemp replaces the X's in place.
    char folderName[] = "/tmp/qv-video-bench-XXXXXX";
    if (!mkdtemp(folderName)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string folder = folderName;
    // The sound goes through a file because ffmpeg's standard input already carries the pictures.
    const std::string audio = folder + "/audio.raw";
    if (std::FILE* f = std::fopen(audio.c_str(), "wb")) {
        std::fwrite(m.interleaved.data(), sizeof(std::int16_t), m.interleaved.size(), f);
        std::fclose(f);
    }
    double ourCpu = 0, ourWall = 0, refCpu = 0, refWall = 0;
    bool failed = false;
    for (auto _ : state) {
        // Ours.
        const double cpu0 = processSeconds(RUSAGE_SELF), wall0 = now();
        {
            TQ::DirectX::Capture capture;
            if (!capture.start(folder + "/ours.mp4", kWidth, kHeight, kRate)) {
                state.SkipWithError(("the recorder cannot start: " + capture.lastError()).c_str());
                break;
            }
            for (int n = 0; n < kPictures; ++n) {
                capture.writeAudio(m.left.data() + n * kBlock, m.right.data() + n * kBlock, kBlock);
                capture.writePicture(m.picture(n), static_cast<std::ptrdiff_t>(kWide) * 4);
            }
            // stop() stands first in the condition so that it runs even when an earlier failure is
            // already recorded. It lies inside the timed span, as does the recorder's destruction
            // at the end of this scope.
            failed = !capture.stop() || failed;
        }
        ourCpu += processSeconds(RUSAGE_SELF) - cpu0;
        ourWall += now() - wall0;

        // ffmpeg, fed the same pictures through a pipe.
        int pipeFds[2];
        if (pipe(pipeFds) != 0) break;
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        const std::string out = folder + "/ffmpeg.mp4";
        // Raw input has no header, so size, pixel format and rates are spelled out and must match
        // Material and the constants above.
        std::vector<std::string> args = {
            "ffmpeg",   "-v",      "error",    "-y",      "-f",      "rawvideo", "-pix_fmt", "bgra",  "-s",  size,
            "-r",       "60",      "-i",       "pipe:0",  "-f",      "s16le",    "-ar",      "48000", "-ac", "2",
            "-i",       audio,     "-c:v",     "libx264", "-preset", "veryfast", "-b:v",     "20M",   "-g",  "60",
            "-pix_fmt", "yuv420p", "-threads", "4",       "-c:a",    "aac",      "-b:a",     "192k",  out};
        std::vector<char*> argv;
        // The pointers refer into args, which must stay unchanged until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        // The child must not keep a copy of the write end, or its input would never reach end of
        // file.
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        pid_t pid = 0;
        const double wall1 = now();
        const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's read end closed, writing fails once ffmpeg has gone, instead of
        // blocking on a full pipe.
        close(pipeFds[0]);
        if (spawned != 0) {
            close(pipeFds[1]);
            state.SkipWithError("ffmpeg cannot start (scripts/setup installs it)");
            break;
        }
        // A write to a closed pipe then returns an error instead of ending the benchmark. Set
        // after the spawn, since a child inherits ignored signals.
        signal(SIGPIPE, SIG_IGN);
        for (int n = 0; n < kPictures; ++n)
            for (int y = 0; y < kHeight; ++y) {
                const std::uint8_t* row = m.picture(n) + static_cast<std::size_t>(y) * kWide * 4;
                // write may take fewer bytes than asked, so the rest of the 5120-byte row is
                // offered again.
                for (std::size_t done = 0; done < kWidth * 4u;) {
                    const ssize_t w = write(pipeFds[1], row + done, kWidth * 4u - done);
                    if (w <= 0) break;
                    done += static_cast<std::size_t>(w);
                }
            }
        // Ends ffmpeg's picture input; it has to come before the wait, or both processes would
        // wait for each other.
        close(pipeFds[1]);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        refWall += now() - wall1;
        refCpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        // ourWall is a running total, so it equals this iteration's time only because the
        // benchmark is registered with one iteration.
        state.SetIterationTime(ourWall);
    }
    std::system(("rm -rf '" + folder + "'").c_str());
    if (failed) state.SkipWithError("a recording failed");
    // At least 1, so leaving the loop early cannot divide by zero.
    const double runs = static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["our_cpu_s"] = ourCpu / runs;
    state.counters["ffmpeg_cpu_s"] = refCpu / runs;
    state.counters["our_wall_s"] = ourWall / runs;
    state.counters["ffmpeg_wall_s"] = refWall / runs;
    state.counters["cpu_ratio"] = refCpu > 0 ? ourCpu / refCpu : 0;
    state.counters["wall_ratio"] = refWall > 0 ? ourWall / refWall : 0;
}
BENCHMARK(BM_VideoCaptureBesideFfmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
