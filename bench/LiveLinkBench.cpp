// The engine's live link beside a socat echo over the same kind of socket, measured in the same
// run: a ping's round trip to its "pong" (in through "QuorvendaLive", out through the writer to
// "QuorvendaOut") against a message echoed by `socat UNIX-LISTEN:PATH,type=5 PIPE`, and one-way
// messages into the engine's server against messages into socat. Each engine benchmark reports
// its time as a ratio to the peer's ("vs_socat", below 1 is faster).
//
// A pong says that every event sent before its ping has been carried out. With nothing pending
// and blocks running, the socket thread answers at once; the host here pauses 100 us after each
// block, as a host whose blocks come on time would, and the same round trip with blocks back to
// back shows that the answer does not depend on them. A ping right after an event waits for the
// block that carries the event out, so that round trip holds the wait for a block.
#include "engine/core/Engine.h"
#include "platform/ipc/LocalSocket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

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

// A running engine whose blocks follow one another (each after a pause of `pause`), and a listener
// in place of "QuorvendaOut".
struct EngineRig {
    explicit EngineRig(std::chrono::microseconds pause = std::chrono::microseconds(100)) {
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
        blocks = std::thread([this, pause] {
            while (!stopping) {
                engine->processBlock(64);
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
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

double median(std::vector<double>& values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Runs the engine's step for the benchmark's iterations, then as many engine and peer steps in
// turn, and reports the engine's time as a ratio to the peer's: of the sums ("vs_socat") and of
// the medians ("vs_socat_median", which leaves out the steps a loaded machine holds up for a
// whole time slice). Taking turns step by step, both meet the same load of a shared machine.
void measureBesidePeer(benchmark::State& state, const std::function<void()>& engineStep,
                       const std::function<void()>& peerStep) {
    for (auto _ : state) engineStep();
    const std::size_t n = static_cast<std::size_t>(state.iterations());
    std::vector<double> engine(n);
    std::vector<double> socat(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Clock::time_point start = Clock::now();
        engineStep();
        const Clock::time_point between = Clock::now();
        peerStep();
        engine[i] = std::chrono::duration<double>(between - start).count();
        socat[i] = std::chrono::duration<double>(Clock::now() - between).count();
    }
    const double engineSum = std::accumulate(engine.begin(), engine.end(), 0.0);
    const double socatSum = std::accumulate(socat.begin(), socat.end(), 0.0);
    state.counters["vs_socat"] = socatSum > 0 ? engineSum / socatSum : 0.0;
    const double socatMedian = n > 0 ? median(socat) : 0.0;
    state.counters["vs_socat_median"] = socatMedian > 0 ? median(engine) / socatMedian : 0.0;
}

bool ready(benchmark::State& state, const EngineRig& rig, const SocatEcho& echo) {
    if (rig.live >= 0 && echo.fd >= 0) return true;
    state.SkipWithError("no engine server or no socat");
    return false;
}

void pingToPong(benchmark::State& state, std::chrono::microseconds pause) {
    EngineRig rig(pause);
    SocatEcho echo;
    if (!ready(state, rig, echo)) return;
    auto pingPong = [&] {
        const int before = rig.pongs.load();
        ::send(rig.live, "ping", 4, MSG_NOSIGNAL);
        while (rig.pongs.load() == before) std::this_thread::yield();
    };
    measureBesidePeer(state, pingPong, [&] { echo.roundTrip(); });
}

void BM_PingToPong(benchmark::State& state) { pingToPong(state, std::chrono::microseconds(100)); }
BENCHMARK(BM_PingToPong)->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_PingToPongBlocksBackToBack(benchmark::State& state) { pingToPong(state, std::chrono::microseconds(0)); }
BENCHMARK(BM_PingToPongBlocksBackToBack)->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_EventThenPingToPong(benchmark::State& state) {
    EngineRig rig;
    SocatEcho echo;
    if (!ready(state, rig, echo)) return;
    // A no-op event, then the ping: its pong waits for the block that carries the event out.
    auto eventThenPing = [&] {
        const int before = rig.pongs.load();
        ::send(rig.live, "FOCUS", 5, MSG_NOSIGNAL);
        ::send(rig.live, "ping", 4, MSG_NOSIGNAL);
        while (rig.pongs.load() == before) std::this_thread::yield();
    };
    measureBesidePeer(state, eventThenPing, [&] { echo.roundTrip(); });
}
BENCHMARK(BM_EventThenPingToPong)->Unit(benchmark::kMicrosecond)->Iterations(500);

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
