// Each process of the desktop program's tests plays through a JACK server of its own (jackd's
// dummy backend: no sound card, paced in real time): the programs it starts and the jack_* tools
// it runs find it by JACK_DEFAULT_SERVER. Tests of other processes then never see its ports, and
// run beside it.
//
// The machine's JACK servers share one registry of eight slots, and a server that ends without
// cleaning up (killed, crashed) keeps its slot until a server of the same name starts. So the
// names come from a pool of eight, each held by a lock file while a process uses it: a killed
// server's slot is taken back by the next process that gets its name.
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

class PrivateJack : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string name = takeName();
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (start(name)) return;
            stop();
            std::this_thread::sleep_for(2s);
        }
        // A failure of the environment would mark every test of the process skipped, which the
        // test run counts as passed: the process ends as failed instead.
        std::fprintf(stderr, "FAIL: the test's JACK server %s did not answer jack_lsp in %d attempts\n", name.c_str(),
                     kAttempts);
        std::_Exit(1);
    }
    void TearDown() override {
        stop();
        if (!log_.empty()) std::remove(log_.c_str());
    }

private:
    static constexpr int kAttempts = 3;
    static constexpr int kNames = 8;

    // The first name of the pool no other process holds, waiting a minute for one to free.
    std::string takeName() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (int n = 0; n < kNames; ++n) {
                const std::string lock = "/tmp/quorvenda-jack-" + std::to_string(getuid()) + "-" + std::to_string(n);
                const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0) continue;
                if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    lockFd_ = fd;  // held until the process ends
                    return "qv-test-" + std::to_string(n);
                }
                close(fd);
            }
            std::this_thread::sleep_for(200ms);
        }
        std::fprintf(stderr, "FAIL: all %d JACK server names stayed taken for a minute\n", kNames);
        std::_Exit(1);
    }

    // A client that takes longer than the server's timeout to answer while it opens is dropped
    // ("Server is not running" to the program, which then falls back to ALSA): the default half
    // second is too short on a busy machine.
    bool start(const std::string& name) {
        // What the server says goes to a file of this process, which a test that waited in vain
        // for the device shows (support/ProgramUnderTest.h).
        log_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qv-jackd-" +
               std::to_string(getpid()) + ".log";
        setenv("QV_TEST_JACK_LOG", log_.c_str(), 1);
        pid_ = TQ::test::spawnProgram(
            {"sh", "-c", "exec jackd -t 10000 -n " + name + " -d dummy -r 48000 -p 512 >>'" + log_ + "' 2>&1"});
        if (!pid_) return false;
        bool ended = false;
        const bool answered = TQ::test::waitFor(
            [&] {
                // A server that ended will not answer: no use waiting for it.
                ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
                int status = -1;
                if (!ended) TQ::test::shellOutput("jack_lsp >/dev/null 2>&1", &status);
                return ended || status == 0;
            },
            20s);
        if (ended) pid_ = 0;  // reaped: nothing left to stop
        return answered && !ended;
    }
    void stop() {
        if (!pid_) return;
        kill(pid_, SIGTERM);
        // jackd ends its driver's cycle first; one that hangs is killed.
        const bool ended = TQ::test::waitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10s);
        if (!ended) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    pid_t pid_ = 0;
    int lockFd_ = -1;
    std::string log_;
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new PrivateJack);

}  // namespace
