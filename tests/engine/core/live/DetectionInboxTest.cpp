// Live detection messages ("Ov") on their way from the block to the editor: queued in order,
// dropped and counted when the editor falls behind, and handed over whole across threads.
#include "engine/core/DetectionInbox.h"
#include "engine/core/Engine.h"
#include "engine/core/Live.h"
#include "engine/core/LiveEvent.h"
#include "tests/engine/core/live/LiveTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace {

std::string frameMessage(unsigned frame, std::size_t records = 1) {
    char header[16];
    std::snprintf(header, sizeof header, "Ov%08X", frame);
    std::string text = header;
    for (std::size_t i = 0; i < records; ++i) text += "c00[500500100100-0.90";
    return text;
}

std::string take(DetectionInbox& inbox) {
    std::vector<std::uint8_t> out(DetectionInbox::kMessageBytes);
    std::size_t length = 0;
    if (!inbox.take(out.data(), length)) return "(none)";
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

bool put(DetectionInbox& inbox, const std::string& text) {
    return inbox.put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(DetectionInbox, HoldsSixteenMessagesInOrderAndCountsWhatItDrops) {
    auto inbox = std::make_unique<DetectionInbox>();
    EXPECT_EQ(take(*inbox), "(none)");
    for (unsigned i = 0; i < 16; ++i) ASSERT_TRUE(put(*inbox, frameMessage(i))) << i;
    EXPECT_FALSE(put(*inbox, frameMessage(16)));
    EXPECT_FALSE(put(*inbox, frameMessage(17)));
    EXPECT_EQ(inbox->dropped(), 2u);
    EXPECT_EQ(take(*inbox), frameMessage(0));
    ASSERT_TRUE(put(*inbox, frameMessage(18)));
    for (unsigned i = 1; i < 16; ++i) EXPECT_EQ(take(*inbox), frameMessage(i)) << i;
    EXPECT_EQ(take(*inbox), frameMessage(18));
    EXPECT_EQ(take(*inbox), "(none)");
    // A message past the payload keeps its first 4,096 bytes; an empty one stays empty.
    const std::string longest = frameMessage(1, 200);
    ASSERT_TRUE(put(*inbox, longest));
    EXPECT_EQ(take(*inbox), longest.substr(0, DetectionInbox::kMessageBytes));
    ASSERT_TRUE(inbox->put(nullptr, 5));
    EXPECT_EQ(take(*inbox), "");
}

TEST(DetectionInbox, MessagesCrossFromOneThreadToAnotherWhole) {
    auto inbox = std::make_unique<DetectionInbox>();
    constexpr unsigned kCount = 3000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (unsigned i = 0; i < kCount; ++i)
            while (!put(*inbox, frameMessage(i, 1 + i % 190))) std::this_thread::yield();
        done = true;
    });
    unsigned next = 0;
    while (next < kCount) {
        const std::string got = take(*inbox);
        if (got == "(none)") {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(got, frameMessage(next, 1 + next % 190)) << next;
        ++next;
    }
    producer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(take(*inbox), "(none)");
}

TEST(DetectionInbox, TheBlockQueuesLinkMessagesForTheEditorToTake) {
    auto engine = std::make_unique<Engine>();
    ASSERT_TRUE(engine->isReady());
    auto event = std::make_unique<LiveEvent>();
    const auto send = [&](const std::string& text) {
        ASSERT_TRUE(LiveEvent::parse(text, *event));
        ASSERT_EQ(engine->live().send(*event), Live::kSent);
    };
    // The editor takes nothing for a while: the inbox keeps 16, the rest are counted.
    for (unsigned round = 0; round < 2; ++round) {
        for (unsigned i = 0; i < 10; ++i) send(frameMessage(round * 10 + i, 3));
        ASSERT_EQ(engine->processBlock(64), Engine::kBlockDone);
    }
    EXPECT_EQ(engine->detectionsDropped(), 4u);
    std::vector<std::uint8_t> out(DetectionInbox::kMessageBytes);
    std::size_t length = 0;
    for (unsigned i = 0; i < 16; ++i) {
        ASSERT_TRUE(engine->takeDetections(out.data(), length)) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), length), frameMessage(i, 3)) << i;
    }
    EXPECT_FALSE(engine->takeDetections(out.data(), length));
}

}  // namespace
}  // namespace TQ

namespace TQ {
namespace {

// The engine's own profiler times every block: handing a thousand full messages to the inbox
// while a pattern plays (an editor thread taking them) leaves that time where it was.
TEST(DetectionInbox, AThousandMessagesDuringPlaybackLeaveTheBlockTimeAsItWas) {
    auto engine = std::make_unique<Engine>();
    ASSERT_TRUE(engine->isReady());
    auto event = std::make_unique<LiveEvent>();
    ASSERT_TRUE(LiveEvent::parse("PLAY 1 0 0", *event));
    ASSERT_EQ(engine->live().send(*event), Live::kSent);
    for (int b = 0; b < 200; ++b) ASSERT_EQ(engine->processBlock(256), Engine::kBlockDone);
    ASSERT_TRUE(engine->isPlaying());
    const double before = engine->audioProfiler().averageTime();
    ASSERT_TRUE(LiveEvent::parse(frameMessage(1, 194), *event));
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread editor([&] {
        std::vector<std::uint8_t> out(DetectionInbox::kMessageBytes);
        std::size_t length = 0;
        while (!stop)
            if (engine->takeDetections(out.data(), length)) ++taken;
            else std::this_thread::yield();
    });
    for (int b = 0; b < 1000; ++b) {
        ASSERT_EQ(engine->live().send(*event), Live::kSent);
        ASSERT_EQ(engine->processBlock(256), Engine::kBlockDone);
    }
    const double after = engine->audioProfiler().averageTime();
    stop = true;
    editor.join();
    std::vector<std::uint8_t> rest(DetectionInbox::kMessageBytes);
    for (std::size_t length = 0; engine->takeDetections(rest.data(), length);) ++taken;
    EXPECT_EQ(taken + static_cast<int>(engine->detectionsDropped()), 1000);
    // Averages of the last hundred blocks each; the bound leaves room for a busy machine.
    EXPECT_LT(after, 3.0 * before + 200e-6)
        << "block time " << before * 1e6 << " us before, " << after * 1e6 << " us with the messages";
}

}  // namespace
}  // namespace TQ
