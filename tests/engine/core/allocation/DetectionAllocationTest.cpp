// A live detection message reaches the editor through the engine's inbox: the block that handles
// it copies it there without allocating, also when the inbox is full and it is dropped.
#include "engine/core/Engine.h"
#include "engine/core/Live.h"
#include "engine/core/LiveEvent.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace TQ {
namespace {

TEST(DetectionAllocation, BlocksThatQueueOrDropDetectionMessagesAllocateNothing) {
    auto engine = std::make_unique<Engine>();
    ASSERT_TRUE(engine->isReady());
    auto event = std::make_unique<LiveEvent>();
    std::string text = "Ov00000001";
    while (text.size() + 21 <= 4096) text += "c00[500500100100-0.90";
    ASSERT_TRUE(LiveEvent::parse(text, *event));
    // A first block does what a first block does once.
    engine->live().send(*event);
    engine->processBlock(256);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i) ASSERT_EQ(engine->live().send(*event), Live::kSent);
        test::AllocationCount count;
        engine->processBlock(256);
        EXPECT_EQ(count.stop(), 0) << round;
    }
    EXPECT_EQ(engine->detectionsDropped(), 15u);
}

}  // namespace
}  // namespace TQ
