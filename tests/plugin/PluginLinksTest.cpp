// The library's other ways in, beside a host's: an embedding linked over the local sockets to
// the engine of the plug-in a host runs, and the audio-bus library pulling that engine's output.
#include "tests/support/VstTestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

namespace TQ {
namespace {

namespace fs = std::filesystem;
using test::VstTestHost;

// The process's links live in a socket folder of its own (set before any thread starts).
const std::string kRuntime = [] {
    char pattern[] = "/tmp/qv-links-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", made ? made : "/tmp", 1);
    return std::string(made ? made : "/tmp");
}();

template <typename F>
F entry(VstTestHost& host, const char* name) {
    return reinterpret_cast<F>(host.symbol(name));
}

void startHost(VstTestHost& host, const std::string& library) {
    const auto loaded = host.load(library);
    ASSERT_TRUE(loaded.ok()) << loaded.message;
    host.open();
    host.setSampleRate(44100.0);
    host.setBlockSize(256);
    host.resume();
}

TEST(PluginLinks, ALinkedEmbeddingsCodeRunsInThePluginAndItsLinesComeBackToItsInbox) {
    VstTestHost host;
    startHost(host, QV_PLUGIN_LIBRARY);
    using Create = void* (*)(int);
    using Destroy = void (*)(void*);
    using Send = int (*)(void*, const char*);
    using Ping = int (*)(void*);
    using Receive = int (*)(void*, char*, int);
    const auto create = entry<Create>(host, "QuorvendaCreate");
    const auto destroy = entry<Destroy>(host, "QuorvendaDestroy");
    const auto code = entry<Send>(host, "QuorvendaCode");
    const auto ping = entry<Ping>(host, "QuorvendaTest");
    const auto receive = entry<Receive>(host, "QuorvendaReceive");
    ASSERT_TRUE(create && destroy && code && ping && receive);
    void* linked = create(1);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(code(linked, "send(\"linked\", 1)"), 1);
    EXPECT_EQ(ping(linked), 1);
    // A text too long for one message is refused, not cut.
    EXPECT_EQ(code(linked, std::string(1100, ' ').c_str()), 4);
    std::vector<std::string> inbox;
    char message[1100];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (inbox.size() < 2 && std::chrono::steady_clock::now() < end) {
        host.processBlocks(1);
        while (receive(linked, message, sizeof message) == 1) inbox.emplace_back(message);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(inbox.begin(), inbox.end());
    EXPECT_EQ(inbox, (std::vector<std::string>{"linked 1\n", "pong"}));
    destroy(linked);
}

// Quorvenda.so and the bus library in a folder of their own, as an installation would have them.
class BusFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv-bus-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        ::chmod(folder.c_str(), 0755);
        fs::copy_file(QV_PLUGIN_LIBRARY, folder + "/Quorvenda.so");
        fs::copy_file(QV_BUS_LIBRARY, folder + "/vaBUS.so");
        ::chmod((folder + "/vaBUS.so").c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(folder); }

    template <typename T>
    T busValue(const char* name) {
        void* bus = ::dlopen((folder + "/vaBUS.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!bus) return T{};
        const T value = *static_cast<T*>(::dlsym(bus, name));
        ::dlclose(bus);
        return value;
    }

    std::string folder;
};

TEST_F(BusFolder, TheBusLibraryRendersABlockAndReadsTheBusAsLaidOut) {
    VstTestHost host;
    startHost(host, folder + "/Quorvenda.so");
    const auto connect = entry<int (*)()>(host, "TovanelConnect");
    const auto disconnect = entry<int (*)()>(host, "TovanelDisconnect");
    const auto getBus = entry<float* (*)(int)>(host, "TovanelGetBus");
    const auto getSetup = entry<void* (*)()>(host, "TovanelGetSetup");
    const auto prepare = entry<int (*)(unsigned)>(host, "TovanelPrepare");
    ASSERT_TRUE(connect && disconnect && getBus && getSetup && prepare);
    EXPECT_EQ(getBus(-1), nullptr);
    EXPECT_EQ(getBus(1), nullptr);
    ASSERT_NE(getBus(0), nullptr);
    EXPECT_NE(getSetup(), nullptr);
    EXPECT_EQ(disconnect(), 1);  // nothing connected

    ASSERT_EQ(connect(), 1);
    // The library stays loaded while this holds it, so its records can be read.
    void* bus = ::dlopen((folder + "/vaBUS.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(connect(), 1);  // loaded once, attached once
    EXPECT_EQ(busValue<int>("vaBUSAttachCount"), 1);
    EXPECT_EQ(busValue<int>("vaBUSPrepared"), 1);
    EXPECT_EQ(busValue<std::int32_t>("vaBUSFrames"), 256);
    const auto* flags = static_cast<const std::uint8_t*>(::dlsym(bus, "vaBUSFlags"));
    EXPECT_EQ(flags[0], 2);  // channel cap
    EXPECT_EQ(flags[1], 2);  // channel count
    EXPECT_EQ(flags[2], 1);  // block ready
    EXPECT_EQ(flags[3], 1);  // ready
    EXPECT_EQ(busValue<const void*>("vaBUSAddress"), static_cast<const void*>(getBus(0)));
    EXPECT_EQ(busValue<void*>("vaBUSSetup"), getSetup());
    EXPECT_EQ(busValue<void*>("vaBUSSetupCall"), getSetup());
    EXPECT_EQ(disconnect(), 1);
    EXPECT_EQ(busValue<int>("vaBUSDetachCount"), 1);
    ::dlclose(bus);
    EXPECT_EQ(prepare(100000), 1);  // capped at the bus
    host.close();
    EXPECT_EQ(prepare(256), 0);  // no engine
    EXPECT_EQ(getBus(0), nullptr);
}

TEST_F(BusFolder, ALibraryOthersMayChangeIsNotLoaded) {
    VstTestHost host;
    startHost(host, folder + "/Quorvenda.so");
    const auto connect = entry<int (*)()>(host, "TovanelConnect");
    ASSERT_NE(connect, nullptr);
    ::chmod((folder + "/vaBUS.so").c_str(), 0775);
    EXPECT_EQ(connect(), 0);
    ::chmod((folder + "/vaBUS.so").c_str(), 0755);
    ::chmod(folder.c_str(), 0757);
    EXPECT_EQ(connect(), 0);
    ::chmod(folder.c_str(), 0755);
    fs::remove(folder + "/vaBUS.so");
    EXPECT_EQ(connect(), 0);  // missing
}

}  // namespace
}  // namespace TQ
