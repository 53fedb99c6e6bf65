// The engine's links as a user's program meets them: socat talks to "QuorvendaLive" and listens
// on "QuorvendaOut".
#include "engine/core/Engine.h"
#include "platform/ipc/LocalSocket.h"
#include "tests/engine/core/live/LiveTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace TQ {
namespace {

using test::kSocat;

// An engine whose blocks run on a thread of their own, as a host's would.
class RunningEngine {
public:
    RunningEngine() {
        // The loop uses the engine without a null check, so the engine has to exist before the
        // thread starts.
        engine = std::make_unique<Engine>();
        blocks = std::thread([this] {
            while (!stopping) {
                engine->processBlock(256);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~RunningEngine() {
        // The order matters: the flag ends the loop, join waits for the block under way, and only
        // then may the engine go. A thread still joinable at its destruction would end the
        // process.
        stopping = true;
        blocks.join();
        engine.reset();
    }
    std::unique_ptr<Engine> engine;
    std::atomic<bool> stopping{false};
    std::thread blocks;
};

TEST(LiveSocket, SocatPingsRunsCodeAndGetsErrorRepliesForBadMessages) {
    QV_NEEDS_SOCAT();
    const std::string out = test::runtimeFolder() + "/out.txt";
    ASSERT_NE(Ipc::socketFolder(), "");
    // type=5 is SOCK_SEQPACKET on Linux, which keeps each message whole. With fork, socat goes on
    // listening after the first connection, so one file gathers the output of the whole test.
    test::Child listener({kSocat, "-u", "UNIX-LISTEN:" + test::linkPath("QuorvendaOut") + ",type=5,fork", "-"}, out);
    // The socket must exist before the ping is sent, or the pong would have nobody to go to.
    ASSERT_TRUE(test::waitFor([] { return ::access(test::linkPath("QuorvendaOut").c_str(), F_OK) == 0; }));
    ::testing::internal::CaptureStdout();
    RunningEngine running;
    const std::string live = test::linkPath("QuorvendaLive");
    ASSERT_TRUE(test::waitFor([&] { return ::access(live.c_str(), F_OK) == 0; }));
    struct stat info {};
    ASSERT_EQ(::stat(live.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An empty answer is the good case here: errors come back on this connection, while the pong
    // goes out through "QuorvendaOut" into the file.
    EXPECT_EQ(test::socatSend(kSocat, live, "ping"), "");
    EXPECT_TRUE(test::waitFor([&] { return test::readFile(out).find("pong") != std::string::npos; }));
    EXPECT_EQ(test::socatSend(kSocat, live, "CODE send(\"x\")\n"), "");
    EXPECT_TRUE(test::waitFor([&] { return test::readFile(out).find("x\n") != std::string::npos; }))
        << test::readFile(out);

    for (const std::string& bad : {std::string(1025, 'C'), std::string("C"), std::string("MIDI 9"),
                                   std::string("SET x"), std::string("DATA n"), std::string("WHAT now")}) {
        SCOPED_TRACE(bad.substr(0, 12));
        // rfind with position 0 can match only at the start, so this asks whether the reply begins
        // with "ERROR: ".
        EXPECT_EQ(test::socatSend(kSocat, live, bad, "0.5").rfind("ERROR: ", 0), 0u);
    }
    // The server goes on.
    EXPECT_EQ(test::socatSend(kSocat, live, "ping"), "");
    // The first pong is still in the file. The first and last match differ only once a second one
    // has arrived, which shows that this ping was answered too.
    EXPECT_TRUE(test::waitFor([&] {
        const std::string text = test::readFile(out);
        return text.find("pong") != text.rfind("pong");
    })) << test::readFile(out);
    // The condition never holds, so this is a plain pause of 100 ms before the capture of standard
    // output ends.
    test::waitFor([] { return false; }, 100);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("PIPE: Test successful."), std::string::npos) << printed;
}

TEST(LiveSocket, ALiveServerIsNeverTakenOverAndAStaleSocketIsReplaced) {
    {
        // A socket left behind by a server that ended without removing it.
        Ipc::Server stale;
        ASSERT_TRUE(stale.open("QuorvendaLive", nullptr));
        const std::string path = stale.path();
        // With the socket moved aside, close() finds nothing to remove at its path. Moving it back
        // leaves a name in the folder that no server listens on.
        ASSERT_EQ(::rename(path.c_str(), (path + ".kept").c_str()), 0);
        stale.close();
        ASSERT_EQ(::rename((path + ".kept").c_str(), path.c_str()), 0);
    }
    Engine first;
    EXPECT_TRUE(first.live().pipe.serving());
    ::testing::internal::CaptureStdout();
    Engine second;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(second.live().pipe.serving());
    EXPECT_NE(printed.find("PIPE: No server: [QuorvendaLive]"), std::string::npos) << printed;
    // Sent after the second engine's failed start: the first one's link must still take messages.
    EXPECT_EQ(Ipc::sendMessage("QuorvendaLive", "ping", 4), Ipc::SendResult::sent);
}

TEST(LiveSocket, AnEngineThatServesNoLinkLeavesItToTheNextEngine) {
    // An offline render's engine: it neither binds the name nor prints that it could not.
    ::testing::internal::CaptureStdout();
    // Built first on purpose: if this engine bound the name, the one after it would find the link
    // taken and print so.
    Engine offline(Engine::LiveLink::none);
    Engine served;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(offline.live().pipe.serving());
    EXPECT_TRUE(served.live().pipe.serving());
    EXPECT_EQ(printed.find("PIPE: No server"), std::string::npos) << printed;
}

TEST(LiveSocket, SendingToNobodyFailsAtOnceAndLongMessagesAreNotSent) {
    EXPECT_EQ(Ipc::sendMessage("NobodyServesThis", "ping", 4), Ipc::SendResult::noServer);
    const std::string longer(1025, 'a');
    // Nobody serves this name in the test either, so tooLong instead of noServer shows that the
    // length is judged before the connection.
    EXPECT_EQ(Ipc::sendMessage("QuorvendaLive", longer.data(), longer.size()), Ipc::SendResult::tooLong);
}

TEST(LiveSocket, AnUnsafeSocketFolderGetsNoServer) {
    // Mode and link checks; the owner check needs root (LiveRootTest).
    const std::string base = test::runtimeFolder() + "/unsafe";
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    // runtimeFolder() fills its string once and does not follow the variable, so this is still the
    // folder to restore at the end.
    const std::string saved = test::runtimeFolder();
    ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
    const std::string folder = base + "/quorvenda";
    // mkdir's mode is cut by the umask: under 077 the folder would come out as 0700 and pass. The
    // chmod after it sets 0755 whatever the umask is.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ::chmod(folder.c_str(), 0755);
    std::string why;
    EXPECT_EQ(Ipc::socketPath("QuorvendaLive", &why), "");
    EXPECT_NE(why.find("mode 0700"), std::string::npos) << why;
    ::rmdir(folder.c_str());
    // The link points into the process's own runtime folder, so the refusal must rest on the link
    // itself and not on where it leads.
    ASSERT_EQ(::symlink((saved + "/quorvenda").c_str(), folder.c_str()), 0);
    {
        ::testing::internal::CaptureStdout();
        Engine engine;
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(engine.live().pipe.serving());
        EXPECT_NE(printed.find("is not a folder"), std::string::npos) << printed;
    }
    ::unlink(folder.c_str());
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace TQ
