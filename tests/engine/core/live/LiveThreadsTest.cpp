// Events sent from three threads at once while blocks run: every event the ring took is carried
// out once, every line reaches the receiver, and a pong never overtakes the lines of the events
// sent before its ping (the threaded label runs this under TSan too).
#include "engine/core/Engine.h"
#include "tests/engine/core/LineCollector.h"
#include "tests/engine/core/live/LiveTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace {

TEST(LiveThreads, SendsFromThreeThreadsDuringBlocksAreEachCarriedOutOnce) {
    test::LineCollector written;
    auto engine = std::make_unique<Engine>();
    engine->live().setReceiver(&written);
    std::atomic<bool> stopping{false};
    std::thread blocks([&] {
        while (!stopping) engine->processBlock(128);
    });

    constexpr int kEach = 100;
    std::atomic<int> queued{0};
    auto sender = [&](const char* text) {
        for (int i = 0; i < kEach; ++i) {
            auto event = std::make_unique<LiveEvent>();
            LiveEvent::parse(text, *event);
            // A full ring refuses (2): the sender tries again later.
            while (engine->live().send(*event) != Live::kSent) std::this_thread::yield();
            ++queued;
        }
    };
    std::thread pings(sender, "ping");
    std::thread code(sender, "CODE send(\"line\")");
    // The third through the link's server, as another program's messages arrive.
    std::thread socket([&] {
        for (int i = 0; i < kEach; ++i) {
            while (engine->live().receive("ping") != nullptr) std::this_thread::yield();
            ++queued;
        }
    });
    pings.join();
    code.join();
    socket.join();
    std::vector<std::string> lines;
    test::waitFor([&] {
        for (std::string& line : written.take()) lines.push_back(std::move(line));
        return lines.size() >= 3u * kEach;
    });
    stopping = true;
    blocks.join();
    engine->live().setReceiver(nullptr);
    EXPECT_EQ(queued.load(), 3 * kEach);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "pong"), 2 * kEach);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "line"), kEach);
    EXPECT_FALSE(engine->live().hasEvents());
}

TEST(LiveThreads, APingAfterCodeFromOneSenderIsAnsweredAfterTheCodesLineWhileBlocksRun) {
    // The socket thread's order of messages: code, then a ping, over and over, while blocks run
    // back to back and another sender keeps the ring busy. Some pings find the code carried out
    // and are answered at once, others wait for the block; no pong may come before its line.
    test::LineCollector written;
    auto engine = std::make_unique<Engine>(Engine::LiveLink::none);
    engine->live().setReceiver(&written);
    std::atomic<bool> stopping{false};
    std::thread blocks([&] {
        while (!stopping) engine->processBlock(64);
    });
    std::thread other([&] {
        auto focus = std::make_unique<LiveEvent>();
        LiveEvent::parse("FOCUS", *focus);
        while (!stopping) {
            engine->live().send(*focus);
            std::this_thread::yield();
        }
    });
    constexpr int kPairs = 200;
    std::vector<std::string> expected;
    for (int i = 0; i < kPairs; ++i) {
        const std::string code = "CODE send(" + std::to_string(i) + ")";
        while (engine->live().receive(code) != nullptr) std::this_thread::yield();
        while (engine->live().receive("ping") != nullptr) std::this_thread::yield();
        expected.push_back(std::to_string(i));
        expected.push_back("pong");
    }
    std::vector<std::string> lines;
    test::waitFor([&] {
        for (std::string& line : written.take()) lines.push_back(std::move(line));
        return lines.size() >= expected.size();
    });
    stopping = true;
    other.join();
    blocks.join();
    engine->live().setReceiver(nullptr);
    // The first line out of order, if any, names the fault better than the whole list.
    for (std::size_t i = 0; i < std::min(lines.size(), expected.size()); ++i)
        ASSERT_EQ(lines[i], expected[i]) << "line " << i;
    EXPECT_EQ(lines.size(), expected.size());
}

}  // namespace
}  // namespace TQ
