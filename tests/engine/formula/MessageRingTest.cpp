/*
 * Checks a ring of 128 text lines that several threads may write while one takes lines out. A push
 * copies the text into the next slot and answers the slot's index, or nothing when the ring is
 * full; pop and drain hand the lines back in order and free their slots. The tests go from plain
 * order through filling, wrapping and cutting long text to writers racing each other. Most use a
 * ring of their own, so slot numbers start at 0.
 */
#include "engine/formula/MessageRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using TQ::MessageRing;

std::unique_ptr<MessageRing> makeRing() { return std::make_unique<MessageRing>(); }

// An empty text is a valid line, so an empty ring needs a marker of its own.
std::string popText(MessageRing& ring) {
    MessageRing::Line line;
    return ring.pop(line) ? std::string(line.view()) : std::string("<none>");
}

TEST(MessageRing, LinesComeOutInTheOrderPushed) {
    auto ring = makeRing();
    EXPECT_EQ(popText(*ring), "<none>");
    EXPECT_EQ(ring->push("first"), 0u);
    EXPECT_EQ(ring->push(""), 1u);
    EXPECT_EQ(ring->push("third line"), 2u);
    EXPECT_EQ(ring->size(), 3u);
    EXPECT_EQ(popText(*ring), "first");
    EXPECT_EQ(popText(*ring), "");
    EXPECT_EQ(popText(*ring), "third line");
    EXPECT_EQ(popText(*ring), "<none>");
    EXPECT_EQ(ring->size(), 0u);
}

TEST(MessageRing, AFullRingDropsTheTextUntilALineIsTaken) {
    auto ring = makeRing();
    for (std::uint32_t i = 0; i < MessageRing::kSlots; ++i) ASSERT_EQ(ring->push(std::to_string(i)), i);
    EXPECT_EQ(ring->size(), 128u);
    EXPECT_EQ(ring->push("dropped"), std::nullopt);
    EXPECT_EQ(popText(*ring), "0");
    // The freed slot is the next one written: slots are the write count modulo 128.
    EXPECT_EQ(ring->push("128"), 0u);
    EXPECT_EQ(ring->push("dropped too"), std::nullopt);
    for (int i = 1; i <= 128; ++i) EXPECT_EQ(popText(*ring), std::to_string(i));
    EXPECT_EQ(popText(*ring), "<none>");
}

TEST(MessageRing, WrapsAroundManyTimesKeepingOrder) {
    auto ring = makeRing();
    int next = 0, expected = 0;
    // Uneven batches so that the held lines straddle the end of the storage in many ways.
    for (int round = 0; round < 200; ++round) {
        // Round 0 pushes one line and pops one; round 1 pushes two and may pop up to eight,
        // stopping when none is left.
        const int pushes = 1 + round % 97, pops = 1 + (round * 7) % 89;
        for (int i = 0; i < pushes; ++i) {
            // A push into a full ring answers nothing and would fail the slot check below.
            if (ring->size() == MessageRing::kSlots) break;
            ASSERT_EQ(ring->push(std::to_string(next)), static_cast<std::uint32_t>(next) % 128);
            ++next;
        }
        for (int i = 0; i < pops && expected < next; ++i) ASSERT_EQ(popText(*ring), std::to_string(expected++));
    }
    // Guards the test itself: more than 2560 lines must have passed through, or the wrapping was
    // hardly exercised.
    EXPECT_GT(next, 128 * 20);
    // Worked out before the drain, because its callback advances expected.
    const int held = next - expected;
    EXPECT_EQ(ring->drain([&](std::string_view text) { EXPECT_EQ(text, std::to_string(expected++)); }),
              static_cast<std::uint32_t>(held));
    EXPECT_EQ(expected, next);
}

// With max - 1 letters before it, only one of the euro sign's three bytes would fit, so the cut
// moves back to max - 1. With max - 3 letters it ends exactly at the limit and only the "z" is
// lost.
TEST(MessageRing, LongTextIsCutToTheLineLengthWithoutSplittingACharacter) {
    struct Case {
        std::string text;
        std::size_t expectedLength;
    };
    const std::size_t max = MessageRing::kMaxLineLength;
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const Case cases[] = {
        {std::string(max, 'a'), max},
        {std::string(max + 1, 'a'), max},
        {std::string(5000, 'b'), max},
        // The euro sign would straddle the cut: it is left out whole.
        {std::string(max - 1, 'a') + euro, max - 1},
        {std::string(max - 3, 'a') + euro + "z", max},
    };
    for (const Case& c : cases) {
        auto ring = makeRing();
        ASSERT_TRUE(ring->push(c.text));
        MessageRing::Line line;
        ASSERT_TRUE(ring->pop(line));
        EXPECT_EQ(line.length, c.expectedLength);
        EXPECT_EQ(line.view(), std::string_view(c.text).substr(0, c.expectedLength));
        // The terminator lies after the counted length, so even a line of full length must have
        // room for one more byte.
        EXPECT_EQ(line.text[line.length], '\0');
    }
    // Text with a zero byte keeps its length.
    auto ring = makeRing();
    // The explicit length is needed, since a view made from the bare literal would stop at the
    // zero byte.
    ring->push(std::string_view("a\0b", 3));
    EXPECT_EQ(popText(*ring), std::string("a\0b", 3));
}

TEST(MessageRing, TheProcessRingIsOneObject) {
    EXPECT_EQ(&MessageRing::instance(), &MessageRing::instance());
}

// Two writers (the audio thread and the editor) push while the engine takes lines out: nothing
// is lost or torn, each writer's lines arrive in its order, and a line is dropped only when the
// ring was full.
TEST(MessageRing, TwoThreadsPushWhileOneTakesOut) {
    auto ring = makeRing();
    constexpr int kPerWriter = 20000;
    std::atomic<int> dropped[2] = {0, 0};
    std::atomic<bool> writersDone{false};
    auto writer = [&](int id) {
        for (int i = 0; i < kPerWriter; ++i) {
            // The number of x characters follows from the counter, 85 giving 5, so a line mixed
            // from two writes does not match its own number.
            const std::string text = std::to_string(id) + ":" + std::to_string(i) + ":" + std::string(i % 40, 'x');
            if (!ring->push(text)) dropped[id].fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::string> received;
    received.reserve(2 * kPerWriter);
    std::thread reader([&] {
        MessageRing::Line line;
        for (;;) {
            // The flag is read before the ring is emptied. If it is set, all pushes are finished
            // and the pops that follow get the last lines; reading it afterwards could miss lines
            // pushed in between.
            const bool done = writersDone.load(std::memory_order_acquire);
            while (ring->pop(line)) received.emplace_back(line.view());
            if (done) break;
            std::this_thread::yield();
        }
    });
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    writersDone.store(true, std::memory_order_release);
    reader.join();

    int last[2] = {-1, -1}, count[2] = {0, 0};
    for (const std::string& text : received) {
        const std::size_t c1 = text.find(':'), c2 = text.find(':', c1 + 1);
        ASSERT_NE(c2, std::string::npos) << text;
        const int id = std::stoi(text.substr(0, c1)), i = std::stoi(text.substr(c1 + 1, c2 - c1 - 1));
        ASSERT_TRUE(id == 0 || id == 1) << text;
        EXPECT_EQ(text.substr(c2 + 1), std::string(i % 40, 'x')) << "torn line " << text;
        // Greater, not one more: dropped lines leave gaps in a writer's numbers.
        EXPECT_GT(i, last[id]) << "out of order";
        last[id] = i;
        ++count[id];
    }
    // Lines received and lines refused must add up to the lines written, so none vanished
    // unreported.
    EXPECT_EQ(count[0] + dropped[0].load(), kPerWriter);
    EXPECT_EQ(count[1] + dropped[1].load(), kPerWriter);
    EXPECT_EQ(ring->size(), 0u);
}

// Without a reader, two writers fill the ring exactly: 128 lines held, the rest refused.
TEST(MessageRing, TwoThreadsFillTheRingExactly) {
    auto ring = makeRing();
    std::atomic<int> accepted{0};
    auto writer = [&] {
        for (int i = 0; i < 500; ++i)
            if (ring->push("line")) accepted.fetch_add(1, std::memory_order_relaxed);
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    // Of the 1000 attempts exactly 128 succeed, so no slot was given to both writers or skipped.
    EXPECT_EQ(accepted.load(), 128);
    EXPECT_EQ(ring->size(), 128u);
    EXPECT_EQ(ring->drain([](std::string_view text) { EXPECT_EQ(text, "line"); }), 128u);
}

}  // namespace
