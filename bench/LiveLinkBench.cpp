// The engine's live link beside a socat echo over the same kind of socket, measured in the same
// run: a ping's round trip to its "pong" (in through "QuorvendaLive", out through the writer to
// "QuorvendaOut") against a message echoed by `socat UNIX-LISTEN:PATH,type=5 PIPE`, and one-way
// messages into the engine's server against messages into socat. Each engine benchmark reports
// its time as a ratio to the peer's ("vs_socat", below 1 is faster).
#include "engine/core/Engine.h"
#include "platform/ipc/LocalSocket.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const std::string& folder() {
    static const std::string made = [] {
        char pattern[] = "/tmp/qv-bench-XXXXXX";
        const char* path = ::mkdtemp(pattern);
        ::setenv("XDG_RUNTIME_DIR", path ? path : "/tmp", 1);
        return TQ::Ipc::socketFolder();
    }();
    return made;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    for (int i = 0; i < 500; ++i) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
    return -1;
}

// A running engine whose blocks follow one another, and a listener in place of "QuorvendaOut".
struct EngineRig {
    EngineRig() {
        folder();
        out = std::make_unique<TQ::Ipc::Server>();
        out->open("QuorvendaOut", nullptr);
        outThread = std::thread([this] {
            out->serve([this](std::string_view message, const TQ::Ipc::Server::Reply&) {
                if (message == "pong") pongs.fetch_add(1);
                return TQ::Ipc::Server::Next::goOn;
            });
        });
        engine = std::make_unique<TQ::Engine>();
        blocks = std::thread([this] {
            while (!stopping) {
                engine->processBlock(64);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        live = connectTo(folder() + "/QuorvendaLive");
    }
    ~EngineRig() {
        ::close(live);
        stopping = true;
        blocks.join();
        engine.reset();
        out->stop();
        outThread.join();
    }
    std::unique_ptr<TQ::Ipc::Server> out;
    std::thread outThread;
    std::unique_ptr<TQ::Engine> engine;
    std::thread blocks;
    std::atomic<bool> stopping{false};
    std::atomic<int> pongs{0};
    int live = -1;
};

// socat echoing every message of one connection.
struct SocatEcho {
    SocatEcho() {
        const std::string path = folder() + "/Echo";
        ::unlink(path.c_str());
        pid = ::fork();
        if (pid == 0) {
            ::execlp("socat", "socat", ("UNIX-LISTEN:" + path + ",type=5").c_str(), "PIPE",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        fd = connectTo(path);
    }
    ~SocatEcho() {
        if (fd >= 0) ::close(fd);
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool roundTrip() {
        char buffer[64];
        return ::send(fd, "ping", 4, MSG_NOSIGNAL) == 4 && ::recv(fd, buffer, sizeof buffer, 0) == 4;
    }
    pid_t pid = -1;
    int fd = -1;
};

double secondsFor(int n, const std::function<void()>& step) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) step();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the engine's step for the benchmark's iterations, then as many engine and peer steps
// timed one after the other, and reports the engine's time as a ratio to the peer's.
void measureBesidePeer(benchmark::State& state, const std::function<void()>& engineStep,
                       const std::function<void()>& peerStep) {
    for (auto _ : state) engineStep();
    const int n = static_cast<int>(state.iterations());
    const double engine = secondsFor(n, engineStep);
    const double socat = secondsFor(n, peerStep);
    state.counters["vs_socat"] = socat > 0 ? engine / socat : 0.0;
}

bool ready(benchmark::State& state, const EngineRig& rig, const SocatEcho& echo) {
    if (rig.live >= 0 && echo.fd >= 0) return true;
    state.SkipWithError("no engine server or no socat");
    return false;
}

void BM_PingToPong(benchmark::State& state) {
    EngineRig rig;
    SocatEcho echo;
    if (!ready(state, rig, echo)) return;
    auto pingPong = [&] {
        const int before = rig.pongs.load();
        ::send(rig.live, "ping", 4, MSG_NOSIGNAL);
        while (rig.pongs.load() == before) std::this_thread::yield();
    };
    measureBesidePeer(state, pingPong, [&] { echo.roundTrip(); });
}
BENCHMARK(BM_PingToPong)->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_OneWayMessages(benchmark::State& state) {
    EngineRig rig;
    SocatEcho echo;
    if (!ready(state, rig, echo)) return;
    // The engine's server takes each message (a no-op event) and queues it; replies (a full
    // ring) and echoes are read and dropped so that neither side ever waits for the reader.
    auto oneWay = [](int fd) {
        ::send(fd, "FOCUS", 5, MSG_NOSIGNAL);
        char buffer[128];
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {}
    };
    measureBesidePeer(
        state, [&] { oneWay(rig.live); }, [&] { oneWay(echo.fd); });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneWayMessages)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
