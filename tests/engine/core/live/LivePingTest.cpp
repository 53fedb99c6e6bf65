// When the engine answers a ping from "QuorvendaLive": its pong means that every event sent before
// the ping has been carried out. The socket thread answers at once when that already holds and
// blocks are running; otherwise the block that carries the events out answers, after their lines.
#include "engine/core/Engine.h"
#include "platform/ipc/LocalSocket.h"
#include "tests/engine/core/LineCollector.h"
#include "tests/engine/core/live/LiveTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace {

using Lines = std::vector<std::string>;

struct PingCase {
    const char* name;
    bool blockFirst;                  // a block runs before anything is sent
    std::vector<const char*> before;  // sent before the ping
    bool blockBetween;                // a block runs between them and the ping
    bool takenNotCarriedOut;          // the block has taken the first event out, still handling it
    int idleMs;                       // the blocks then stop this long
    bool atOnce;                      // the pong comes without another block
    Lines lines;                      // what the receiver got once a block ran after the ping
};

TEST(LivePing, APingIsAnsweredAtOnceOnlyWhenEveryEventBeforeItIsCarriedOutAndBlocksRun) {
    const std::vector<PingCase> cases = {
        {"nothing pending, blocks running", true, {}, false, false, 0, true, {"pong"}},
        {"before any block has run", false, {}, false, false, 0, false, {"pong"}},
        {"code queued before it", true, {"CODE send(\"a\")"}, false, false, 0, false, {"a", "pong"}},
        {"events queued before it, one a ping",
         true,
         {"CODE send(\"a\")", "ping"},
         false,
         false,
         0,
         false,
         {"a", "pong", "pong"}},
        {"code carried out by an earlier block", true, {"CODE send(\"a\")"}, true, false, 0, true, {"a", "pong"}},
        {"an event taken out of the ring, not yet carried out", true, {"FOCUS"}, false, true, 0, false, {"pong"}},
        {"blocks stopped for longer than they may",
         true,
         {},
         false,
         false,
         static_cast<int>(Live::kBlocksRunningMs) + 100,
         false,
         {"pong"}},
    };
    for (const PingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An engine of its own for each case, whose blocks the test runs by hand.
        Engine engine(Engine::LiveLink::none);
        ASSERT_TRUE(engine.isReady());
        test::LineCollector out;
        Live& live = engine.live();
        live.setReceiver(&out);
        if (c.blockFirst) engine.processBlock(64);
        // What the socket thread does with each message of a connection, in its order.
        for (const char* text : c.before) ASSERT_EQ(live.receive(text), nullptr) << text;
        if (c.blockBetween) engine.processBlock(64);
        auto taken = std::make_unique<LiveEvent>();
        if (c.takenNotCarriedOut) {
            MutexLock whole(live.lock, 100);
            ASSERT_TRUE(live.takeEvent(*taken, 100));
        }
        if (c.idleMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.idleMs));
        ASSERT_EQ(live.receive("ping"), nullptr);
        Lines lines = out.take();
        if (c.atOnce) {
            EXPECT_EQ(lines, c.lines);
            EXPECT_FALSE(live.hasEvents()) << "answered and queued too";
        } else {
            EXPECT_EQ(lines, Lines{}) << "answered before the block";
            if (c.takenNotCarriedOut) live.eventCarriedOut();
            engine.processBlock(64);
            for (std::string& line : out.take()) lines.push_back(std::move(line));
            EXPECT_EQ(lines, c.lines);
        }
        // Answered once: a later block finds nothing left to answer.
        engine.processBlock(64);
        EXPECT_EQ(out.take(), Lines{});
        live.setReceiver(nullptr);
    }
}

TEST(LivePing, OverTheSocketAPingWithNothingPendingIsAnsweredWithoutABlockAndOneAfterCodeAfterItsLine) {
    Engine engine;
    ASSERT_TRUE(engine.isReady());
    ASSERT_TRUE(test::waitFor([&] { return engine.live().pipe.serving(); })) << "the engine never served its link";
    test::LineCollector out;
    engine.live().setReceiver(&out);
    engine.processBlock(64);
    Ipc::Connection link(Live::kLiveName);
    ASSERT_EQ(link.send("ping", 4), Ipc::SendResult::sent);
    Lines lines;
    EXPECT_TRUE(test::waitFor([&] {
        for (std::string& line : out.take()) lines.push_back(std::move(line));
        return !lines.empty();
    })) << "no pong without a block";
    EXPECT_EQ(lines, Lines{"pong"});

    // The same connection: code, then a ping, which waits for the block that runs the code.
    const std::string code = "CODE send(\"after code\")";
    ASSERT_EQ(link.send(code.data(), code.size()), Ipc::SendResult::sent);
    ASSERT_EQ(link.send("ping", 4), Ipc::SendResult::sent);
    lines.clear();
    EXPECT_TRUE(test::waitFor([&] {
        engine.processBlock(64);
        for (std::string& line : out.take()) lines.push_back(std::move(line));
        return lines.size() >= 2;
    }));
    EXPECT_EQ(lines, (Lines{"after code", "pong"}));
    engine.live().setReceiver(nullptr);
}

TEST(LivePing, OverBothSocketsEachPingWithNothingPendingGetsOnePongWithoutABlock) {
    // A listener on "QuorvendaOut" in place of a user's program: the pong goes out over the
    // engine's kept connection, from the socket thread or the writer.
    Ipc::Server listener;
    ASSERT_TRUE(listener.open(Live::kOutName, nullptr));
    std::mutex heardLock;
    Lines heard;
    std::thread serving([&] {
        listener.serve([&](std::string_view message, const Ipc::Server::Reply&) {
            std::lock_guard<std::mutex> one(heardLock);
            heard.emplace_back(message);
            return Ipc::Server::Next::goOn;
        });
    });
    auto heardSoFar = [&] {
        std::lock_guard<std::mutex> one(heardLock);
        return heard;
    };
    {
        Engine engine;
        ASSERT_TRUE(engine.isReady());
        ASSERT_TRUE(test::waitFor([&] { return engine.live().pipe.serving(); }));
        engine.processBlock(64);
        Ipc::Connection link(Live::kLiveName);
        for (std::size_t n = 1; n <= 3; ++n) {
            ASSERT_EQ(link.send("ping", 4), Ipc::SendResult::sent);
            EXPECT_TRUE(test::waitFor([&] { return heardSoFar().size() >= n; })) << "no pong without a block";
        }
        // A line from a block after them: a pong given twice would come before it.
        const std::string code = "CODE send(\"end\")";
        ASSERT_EQ(link.send(code.data(), code.size()), Ipc::SendResult::sent);
        EXPECT_TRUE(test::waitFor([&] {
            engine.processBlock(64);
            return heardSoFar().size() >= 4;
        }));
        EXPECT_EQ(heardSoFar(), (Lines{"pong", "pong", "pong", "end\n"}));
    }
    listener.stop();
    serving.join();
}

}  // namespace
}  // namespace TQ
