// Each process of the desktop program's tests plays through a JACK server of its own (jackd's
// dummy backend: no sound card, paced in real time), named after the process: the programs it
// starts and the jack_* tools it runs find it by JACK_DEFAULT_SERVER. Tests of other processes
// then never see its ports, and run beside it.
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;

class PrivateJack : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string name = "qv-test-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // A client that takes longer than the server's timeout to answer while it opens is dropped
        // ("Server is not running" to the program, which then falls back to ALSA): the default half
        // second is too short on a busy machine.
        pid_ = TQ::test::spawnProgram({"jackd", "-t", "10000", "-n", name, "-d", "dummy", "-r", "48000", "-p", "512"});
        ASSERT_NE(pid_, 0) << "jackd could not be started (scripts/setup installs jackd2)";
        ASSERT_TRUE(TQ::test::waitUntil(
            "the test's JACK server " + name + " answered jack_lsp",
            [] {
                int status = -1;
                TQ::test::shellOutput("jack_lsp >/dev/null 2>&1", &status);
                return status == 0;
            },
            20s));
    }
    void TearDown() override {
        if (!pid_) return;
        kill(pid_, SIGTERM);
        // jackd ends its driver's cycle first; one that hangs is killed.
        const bool ended = TQ::test::waitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10s);
        if (!ended) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new PrivateJack);

}  // namespace
