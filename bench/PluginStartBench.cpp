// Starting our plug-in beside starting ZynAddSubFX's VST (Debian zynaddsubfx-vst), as a host
// starts one: dlopen of the library, its VSTPluginMain, then effOpen, through our test host. Each
// start runs in a fresh child process (this program again, with an argument), so that loading the
// library and its dependencies counts; the child times itself from before dlopen to after effOpen,
// prints the time and leaves at once (what effOpen started in the background, our library's
// worker, is not waited for: a host does not wait for it either).
//
// Counters (over the runs of one benchmark run, the two plug-ins alternating): oursMin/Median/Max
// and theirsMin/Median/Max in milliseconds, oursRssMB and theirsRssMB (the children's median
// peak resident memory), and ratio = our median over theirs (at most 1: we start no slower) and
// rssRatio likewise. The time shown is our median.
#include "tests/support/VstTestHost.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kChildFlag = "--start-plugin";
constexpr const char* kTheirs = "/usr/lib/vst/ZynAddSubFX.so";
constexpr int kRuns = 9;

std::string selfPath;

// The child: load, enter and open the plug-in at `path`; prints "start-ns N" on success.
int startPlugin(const char* path) {
    const auto begin = std::chrono::steady_clock::now();
    // Left to the process's end: closing would wait for what effOpen started.
    auto* host = new TQ::test::VstTestHost;
    const TQ::test::VstHostResult loaded = host->load(path);
    if (!loaded.ok()) {
        std::fprintf(stderr, "%s\n", loaded.message.c_str());
        std::_Exit(2);
    }
    host->open();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin);
    std::printf("\nstart-ns %lld\n", static_cast<long long>(ns.count()));
    std::fflush(stdout);
    std::_Exit(0);
}

struct Start {
    bool ok = false;
    double ms = 0;     // dlopen to effOpen's return
    double rssMB = 0;  // the child's peak resident memory
};

// One start of the plug-in at `path` in a child process.
Start runChild(const std::string& path) {
    Start start;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return start;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        execl(selfPath.c_str(), selfPath.c_str(), kChildFlag, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return start;
    const std::size_t at = output.rfind("start-ns ");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return start;
    start.ok = true;
    start.ms = std::strtod(output.c_str() + at + 9, nullptr) / 1e6;
    start.rssMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return start;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_PluginStart(benchmark::State& state) {
    if (access(kTheirs, R_OK) != 0) {
        state.SkipWithError("ZynAddSubFX's VST is not installed (scripts/setup installs zynaddsubfx-vst)");
        return;
    }
    for (auto _ : state) {
        std::vector<double> ours, theirs, oursRss, theirsRss;
        for (int run = 0; run < kRuns; ++run) {
            const Start a = runChild(QV_PLUGIN_LIBRARY), b = runChild(kTheirs);
            if (!a.ok || !b.ok) {
                state.SkipWithError(!a.ok ? "our plug-in did not start" : "ZynAddSubFX's VST did not start");
                return;
            }
            ours.push_back(a.ms);
            theirs.push_back(b.ms);
            oursRss.push_back(a.rssMB);
            theirsRss.push_back(b.rssMB);
        }
        const double oursMedian = median(ours), theirsMedian = median(theirs);
        state.SetIterationTime(oursMedian / 1000.0);
        state.counters["oursMin"] = *std::min_element(ours.begin(), ours.end());
        state.counters["oursMedian"] = oursMedian;
        state.counters["oursMax"] = *std::max_element(ours.begin(), ours.end());
        state.counters["theirsMin"] = *std::min_element(theirs.begin(), theirs.end());
        state.counters["theirsMedian"] = theirsMedian;
        state.counters["theirsMax"] = *std::max_element(theirs.begin(), theirs.end());
        state.counters["ratio"] = theirsMedian > 0 ? oursMedian / theirsMedian : 0.0;
        state.counters["oursRssMB"] = median(oursRss);
        state.counters["theirsRssMB"] = median(theirsRss);
        state.counters["rssRatio"] = median(theirsRss) > 0 ? median(oursRss) / median(theirsRss) : 0.0;
    }
}
BENCHMARK(BM_PluginStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return startPlugin(argv[2]);
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    selfPath = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
