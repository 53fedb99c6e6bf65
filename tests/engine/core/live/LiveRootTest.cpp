// Other users never reach a link: these need root, to act as another user.
#include "engine/core/Engine.h"
#include "platform/ipc/LocalSocket.h"
#include "tests/engine/core/LineCollector.h"
#include "tests/engine/core/live/LiveTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TQ {
namespace {

// Serves as uid and gid alike. The skip message and the setpriv prefix below spell the same number
// out, so a change has to reach all of them.
constexpr uid_t kNobody = 65534;

// GTEST_SKIP returns from the function it stands in, so this has to expand in the test body
// itself, ahead of the steps that need root.
#define QV_NEEDS_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: acting as another user (uid 65534) takes root's rights"

using test::kSocat;

TEST(LiveRoot, AnotherUserCannotConnectToTheEngine) {
    QV_NEEDS_ROOT();
    QV_NEEDS_SOCAT();
    test::LineCollector written;
    Engine engine;
    engine.live().setReceiver(&written);
    const std::string live = test::linkPath("QuorvendaLive");
    ASSERT_TRUE(engine.live().pipe.serving());
    // Only socat runs under the other uid: the shell, still root, opens the message file.
    // socatSend joins standard error to the answer, so socat's own complaint can be searched.
    const std::string answer =
        test::socatSend(kSocat, live, "ping", "0.3", "setpriv --reuid=65534 --regid=65534 --clear-groups ");
    EXPECT_NE(answer.find("Permission denied"), std::string::npos) << answer;
    // Gives a queued event its block: without one, an event that got in might leave no line and
    // the check below would prove little.
    engine.processBlock(64);
    EXPECT_TRUE(written.take().empty());
    engine.live().setReceiver(nullptr);
}

TEST(LiveRoot, AnEngineOfAnotherUserRefusesRoot) {
    QV_NEEDS_ROOT();
    QV_NEEDS_SOCAT();
    // Its own folder in /tmp: the test's folder is closed to other users.
    char pattern[] = "/tmp/qv-nobody-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    ASSERT_EQ(::chown(base.c_str(), kNobody, kNobody), 0);
    const std::string live = base + "/quorvenda/QuorvendaLive";
    const pid_t child = ::fork();
    // A failed step can reach the parent through the exit status only. _exit also skips static
    // destructors, so RuntimeFolderRemoval runs in the parent alone.
    if (child == 0) {
        // The engine's process, as uid 65534: its exit status is the number of events it took.
        ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
        // The group goes first: once the uid is no longer root, the process may not change its
        // gid.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        test::LineCollector written;
        Engine engine;
        engine.live().setReceiver(&written);
        if (!engine.live().pipe.serving()) ::_exit(101);
        for (int i = 0; i < 100; ++i) {
            engine.processBlock(64);
            ::usleep(10000);
        }
        const int taken = static_cast<int>(written.take().size());
        engine.live().setReceiver(nullptr);
        ::_exit(taken);
    }
    ASSERT_GT(child, 0);
    // An engine starting under the thread checker on a busy machine takes its time.
    ASSERT_TRUE(test::waitFor([&] { return ::access(live.c_str(), F_OK) == 0; }, 30000));
    // Root passes the socket's permission bits, so the connection itself succeeds and the refusal
    // has to come from the server, as a reply.
    const std::string answer = test::socatSend(kSocat, live, "ping", "0.3");
    EXPECT_NE(answer.find("ERROR: not the user of this link."), std::string::npos) << "[" << answer << "]";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "events taken (100: no uid change, 101: no server)";
    test::run("rm -rf " + base);
}

TEST(LiveRoot, AFolderOfAnotherOwnerGetsNoServer) {
    QV_NEEDS_ROOT();
    const std::string base = test::runtimeFolder() + "/owner";
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    const std::string folder = base + "/quorvenda";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The mode stays 0700, so the owner is the one thing left to refuse.
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    const std::string saved = test::runtimeFolder();
    ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
    std::string why;
    EXPECT_EQ(Ipc::socketPath("QuorvendaLive", &why), "");
    EXPECT_NE(why.find("another user"), std::string::npos) << why;
    {
        Engine engine;
        EXPECT_FALSE(engine.live().pipe.serving());
    }
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace TQ
