// The engine keeps its connections to the programs it writes to: a listener that stays up gets
// every line over one connection, a restarted listener gets the next line over a new one, two
// engines writing to one listener both get through, and a linked embedding whose engine went away
// is told that its message was not sent.
#include "engine/core/Engine.h"
#include "tests/engine/core/LineCollector.h"
#include "tests/engine/core/live/LiveTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace TQ {
namespace {

using test::kSocat;

// Queues code's event and runs the block that carries it out.
void runCode(Engine& engine, const std::string& code) {
    auto event = std::make_unique<LiveEvent>();
    ASSERT_TRUE(event->setText(LiveEvent::kCode, code));
    ASSERT_EQ(engine.live().send(*event), Live::kSent);
    engine.processBlock(64);
}

// socat listening on "QuorvendaOut" without forking: it takes one connection only, and ends with it.
std::unique_ptr<test::Child> oneConnectionListener(const std::string& outputFile) {
    EXPECT_NE(Ipc::socketFolder(), "");
    const std::string path = test::linkPath("QuorvendaOut");
    auto child = std::make_unique<test::Child>(
        std::vector<std::string>{kSocat, "-u", "UNIX-LISTEN:" + path + ",type=5,unlink-early", "-"}, outputFile);
    EXPECT_TRUE(test::waitFor([&] { return ::access(path.c_str(), F_OK) == 0; }));
    return child;
}

TEST(LiveConnection, AListenerGetsEveryLineOverOneConnectionAndARestartedOneTheNextOverANewOne) {
    QV_NEEDS_SOCAT();
    const std::string first = test::runtimeFolder() + "/first.txt";
    const std::string second = test::runtimeFolder() + "/second.txt";
    auto listener = oneConnectionListener(first);
    Engine engine;
    std::string expected;
    for (int i = 0; i < 8; ++i) {
        runCode(engine, "send(\"line " + std::to_string(i) + "\")");
        expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(test::waitFor([&] { return test::readFile(first) == expected; })) << test::readFile(first);

    listener.reset();  // ended: its connection is gone
    listener = oneConnectionListener(second);
    // A line written before the new listener took its socket may be lost, never doubled.
    EXPECT_TRUE(test::waitFor([&] {
        runCode(engine, "send(\"after\")");
        return test::readFile(second).find("after\n") != std::string::npos;
    })) << test::readFile(second);
    EXPECT_EQ(test::readFile(first), expected);
}

TEST(LiveConnection, TwoEnginesWritingToOneListenerBothGetThrough) {
    // The listener is a linked embedding's "QuorvendaOut" server, which each engine's writer keeps
    // a connection to.
    test::LineCollector received;
    Live listener(true);
    listener.setReceiver(&received);
    ::testing::internal::CaptureStdout();
    Engine one;
    Engine two;  // serves no "QuorvendaLive": the first has it
    ::testing::internal::GetCapturedStdout();
    std::string text;
    const auto arrived = [&](const char* line) {
        for (const std::string& message : received.take()) text += message;
        return text.find(line) != std::string::npos;
    };
    runCode(one, "send(\"one 1\")");
    ASSERT_TRUE(test::waitFor([&] { return arrived("one 1\n"); })) << text;
    runCode(two, "send(\"two 1\")");
    runCode(one, "send(\"one 2\")");
    runCode(two, "send(\"two 2\")");
    EXPECT_TRUE(test::waitFor([&] { return arrived("two 1\n") && arrived("one 2\n") && arrived("two 2\n"); })) << text;
    listener.setReceiver(nullptr);
}

TEST(LiveConnection, ALinkedEmbeddingIsToldWhenItsEngineWentAwayAndReachesTheNextOne) {
    test::LineCollector received;
    Live linked(true);
    auto ping = std::make_unique<LiveEvent>();
    ASSERT_TRUE(LiveEvent::parse("ping", *ping));
    ::testing::internal::CaptureStdout();
    auto engine = std::make_unique<Engine>();
    EXPECT_EQ(linked.send(*ping), Live::kSent);
    engine.reset();
    EXPECT_EQ(linked.send(*ping), Live::kNotSent);
    engine = std::make_unique<Engine>();
    engine->live().setReceiver(&received);
    EXPECT_EQ(linked.send(*ping), Live::kSent);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(test::waitFor([&] {
        engine->processBlock(64);
        return !received.take().empty();
    }));
    engine->live().setReceiver(nullptr);
}

}  // namespace
}  // namespace TQ
