// Two PCMs of the ALSA "jack" plug-in type grouped under one made-up card play through the
// multi-endpoint device into a private dummy JACK server: 440 Hz on channels 0-1 and 880 Hz on 2-3
// must land each on its own PCM's ports only, starting at the same frame (recorded with jack_rec,
// read back with sox).
#include "platform/alsa/AlsaAudioSystem.h"
#include "platform/alsa/MultiEndpointDevice.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

extern char** environ;

namespace TQ::System::Audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kBlock = 1024;
constexpr double kRate = 48000;

bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// `output`: a file for the program's output and errors (the terminal's when empty).
pid_t spawn(const std::vector<std::string>& args, const std::string& output = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// How many times the server's log says a cycle ran late.
unsigned serverXruns(const fs::path& log) {
    std::ifstream in(log);
    unsigned count = 0;
    for (std::string line; std::getline(in, line);) count += line.find("XRun") != std::string::npos;
    return count;
}

int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two tones, one per PCM, from the first callback on.
class Tones : public DeviceCallback {
public:
    void aboutToStart() override {}
    void process(const float* const*, int, float* const* outputs, int numOutputs, int frames) override {
        for (int f = 0; f < frames; ++f, ++frame) {
            const float low = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * frame / kRate));
            const float high = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 880 * frame / kRate));
            for (int c = 0; c < numOutputs; ++c) outputs[c][f] = c < 2 ? low : high;
        }
    }
    void stopped() override {}
    long frame = 0;
};

// Whether every port of our two PCMs has a connection to something other than the system ports:
// the recorder has connected its inputs.
bool recorderConnected(const std::string& server) {
    FILE* lsp = popen(("jack_lsp -s " + server + " -c 2>/dev/null").c_str(), "r");
    if (!lsp) return false;
    std::string port;
    int connected = 0;
    char line[512];
    while (std::fgets(line, sizeof line, lsp)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.empty()) continue;
        if (text[0] != ' ' && text[0] != '\t') {
            port = text;
            continue;
        }
        const std::string peer = text.substr(text.find_first_not_of(" \t"));
        if (port.rfind("qv", 0) == 0 && peer.rfind("system:", 0) != 0) ++connected;
    }
    pclose(lsp);
    return connected >= 4;
}

double goertzel(const std::vector<float>& x, int channels, int channel, std::size_t from, std::size_t count,
                double hz) {
    const double w = 2 * std::numbers::pi * hz / kRate;
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double s = x[i * channels + channel] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / (count / 2.0);
}

TEST(JackPcm, TonesLandOnTheirOwnPcmStartingAtTheSameFrame) {
    if (!fs::exists("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_jack.so") || !onPath("jackd") ||
        !onPath("jack_rec") || !onPath("jack_wait") || !onPath("sox"))
        GTEST_SKIP() << "needs libasound2-plugins, jackd2 and sox (scripts/setup installs them)";

    const fs::path dir = fs::path(QV_TEST_BUILD_DIR) / "tests" / ("jackpcm-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        std::ofstream conf(dir / "asound.conf");
        for (const char* pcm : {"A", "B"})
            conf << "pcm.qvjack" << pcm << " {\n  type jack\n  name \"qv" << pcm
                 << "\"\n  playback_ports { 0 system:playback_1 1 system:playback_2 }\n}\n";
    }
    const std::string server = "qvalsa" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + (dir / "asound.conf").string()).c_str(), 1);
    snd_config_update_free_global();  // read the configuration again with our PCMs
    setAlsaErrorLog([](const std::string& line) { ADD_FAILURE() << line; });

    // The server's log tells the cycles it ran late: a client it skipped starts a period later.
    const fs::path serverLog = dir / "jackd.log";
    const pid_t jackd =
        // A client slower than the server's timeout to answer while it opens is dropped: the default
        // half second is too short on a busy machine.
        spawn({"jackd", "-t", "10000", "-n", server, "-d", "dummy", "-r", "48000", "-p", std::to_string(kBlock)},
              serverLog.string());
    ASSERT_GT(jackd, 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            finish(pid);
        }
    } stopJack{jackd};
    ASSERT_EQ(finish(spawn({"jack_wait", "-s", server, "-w", "-t", "10"})), 0);

    AlsaAudioSystem system([] {
        return std::vector<EndpointInfo>{{"qvjackA", "A (Test)", "Test", Direction::playback},
                                         {"qvjackB", "B (Test)", "Test", Direction::playback}};
    });
    MultiEndpointDevice device(system, std::string("Test"), "");
    ASSERT_TRUE(device.initialise());
    ASSERT_EQ(device.memberCount(), 2);
    unsigned xruns = 0;
    // One recording of the device starting with the tones; four channels, interleaved.
    auto record = [&](int attempt) {
        ChannelMask four;
        four.setRange(0, 4);
        EXPECT_EQ(device.open({}, four, kRate, kBlock), "");
        EXPECT_EQ(device.openedChannelTotal(), 4);
        const fs::path wav = dir / ("rec" + std::to_string(attempt) + ".wav");
        // A ring of 5 s: a busy machine that holds up jack_rec's disk writer loses nothing (its
        // default of 16,384 frames overran beside stress-ng).
        const pid_t rec = spawn({"jack_rec", "-f", wav.string(), "-d", "2", "-b", "16", "-B", "262144", "qvA:out_000",
                                 "qvA:out_001", "qvB:out_000", "qvB:out_001"});
        EXPECT_GT(rec, 0);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!recorderConnected(server) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(recorderConnected(server)) << "jack_rec did not connect its ports within 10 s";
        Tones tones;
        const unsigned lateBefore = serverXruns(serverLog);
        device.start(&tones);
        EXPECT_EQ(finish(rec), 0);
        xruns = device.xruns() + (serverXruns(serverLog) - lateBefore);
        device.close();
        const fs::path raw = dir / ("rec" + std::to_string(attempt) + ".f32");
        EXPECT_EQ(std::system(("sox " + wav.string() + " -t f32 -e floating-point " + raw.string()).c_str()), 0);
        std::vector<float> samples(fs::exists(raw) ? fs::file_size(raw) / sizeof(float) : 0, 0.0f);
        std::ifstream in(raw, std::ios::binary);
        in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
        return samples;
    };
    // A recording is whole when each tone begins with its first frame and never stops for longer
    // than a sine's zero crossing.
    auto whole = [](const std::vector<float>& x) {
        const std::size_t frames = x.size() / 4;
        for (int c : {0, 2}) {
            std::size_t i = 0;
            while (i < frames && std::fabs(x[i * 4 + c]) <= 0.01f) ++i;
            const double first = 0.5 * std::sin(2 * std::numbers::pi * (c == 0 ? 440 : 880) / kRate);
            if (i == frames || std::fabs(x[i * 4 + c] - first) > 0.002) return false;
            int quiet = 0;
            for (std::size_t j = i; j < std::min(frames, i + 48000); ++j) {
                quiet = std::fabs(x[j * 4 + c]) < 1e-4f ? quiet + 1 : 0;
                if (quiet > 16) return false;
            }
        }
        return true;
    };
    // A measured xrun (the machine was too busy to feed the streams in time) earns another
    // recording, and so do tones a whole period apart: the two PCMs are two clients of the server,
    // started one after the other, and on a loaded machine a cycle can begin between the two
    // starts. Anything else wrong with a recording fails the test, and so do tones apart in
    // every recording.
    std::vector<float> x;
#if defined(__SANITIZE_THREAD__)
    // Under the thread checker the device plays through the server once, checked for races; the
    // server's cycles fail under the checker's slowdown, so its frame timing is measured only in
    // the other builds.
    x = record(1);
    ASSERT_FALSE(HasFailure());
    EXPECT_FALSE(x.empty());
    return;
#endif
    // Both tones' first frames within one frame of each other (a late cycle can hold one back).
    auto together = [](const std::vector<float>& recording) {
        const std::size_t frames = recording.size() / 4;
        long first[2] = {-1, -1};
        for (int c : {0, 2})
            for (std::size_t i = 0; i < frames && first[c / 2] < 0; ++i)
                if (std::fabs(recording[i * 4 + c]) > 0.01f) first[c / 2] = static_cast<long>(i);
        return first[0] >= 0 && first[1] >= 0 && std::labs(first[0] - first[1]) <= 1;
    };
    bool ok = false;
    for (int attempt = 1; attempt <= 3 && !ok; ++attempt) {
        x = record(attempt);
        const bool isWhole = whole(x), isTogether = together(x);
        ok = isWhole && isTogether;
        if (ok || (!isWhole && xruns == 0)) break;
        std::fprintf(stderr, "recording %d saw %u xruns, tones %s (a loaded machine); recording again\n", attempt,
                     xruns, isTogether ? "together" : "apart");
    }
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(whole(x)) << "no whole recording (" << xruns << " xruns in the last)";
    const int channels = 4;
    const std::size_t frames = x.size() / channels;
    ASSERT_GT(frames, 48000u);

    long onset[channels];
    for (int c = 0; c < channels; ++c) {
        onset[c] = -1;
        for (std::size_t i = 0; i < frames; ++i)
            if (std::fabs(x[i * channels + c]) > 0.01f) {
                onset[c] = static_cast<long>(i);
                break;
            }
        ASSERT_GE(onset[c], 0) << "channel " << c << " stayed silent";
    }
    // Both PCMs begin at the same frame.
    EXPECT_LE(std::labs(onset[0] - onset[2]), 1) << onset[0] << " vs " << onset[2];
    EXPECT_EQ(onset[0], onset[1]);
    EXPECT_EQ(onset[2], onset[3]);

    const std::size_t from = static_cast<std::size_t>(onset[0]) + 4800;
    ASSERT_GT(frames, from + 9600);
    for (int c = 0; c < channels; ++c) {
        const double own = goertzel(x, channels, c, from, 9600, c < 2 ? 440 : 880);
        const double other = goertzel(x, channels, c, from, 9600, c < 2 ? 880 : 440);
        SCOPED_TRACE("channel " + std::to_string(c));
        // A loaded machine may drop a JACK cycle now and then; the other PCM's tone never leaks in.
        EXPECT_GT(own, 0.3);
        EXPECT_LT(own, 0.55);
        EXPECT_LT(other, 0.005);
    }
    setAlsaErrorLog(nullptr);
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace TQ::System::Audio
