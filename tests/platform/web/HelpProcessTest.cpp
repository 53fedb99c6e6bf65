// The helper's process: found or reported missing, started with its link on descriptor 3, seen
// to end however it ends, and never left behind.
#include "platform/web/HelpProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace TQ::Web {
namespace {

// A stand-in helper: a shell script in a scratch folder.
class ScriptHelper {
public:
    // mkdtemp writes the final name into the array, which is why it is not a string literal.
    explicit ScriptHelper(const std::string& body) {
        char folder[] = "/tmp/qv-help-process-XXXXXX";
        dir_ = mkdtemp(folder) ? folder : "";
        path_ = dir_ + "/" + kHelperName;
        // The stream is a temporary, closed at the end of this statement. The system refuses to
        // execute a file that is still open for writing.
        std::ofstream(path_) << "#!/bin/sh\n" << body << "\n";
        chmod(path_.c_str(), 0700);
    }
    // The file goes first, because rmdir removes only an empty folder. The tests declare the
    // script before its HelpProcess, so the process is gone by then.
    ~ScriptHelper() {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

// Polls every 5 ms and asks running() once more at the end, so a helper that ends right at the
// limit still counts.
bool endsWithin(HelpProcess& p, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (p.running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !p.running();
}

TEST(HelpProcess, AMissingHelperIsReportedNotStarted) {
    HelpProcess p;
    std::string why;
    EXPECT_FALSE(p.start("/nonexistent/quorvenda-help", &why));
    EXPECT_NE(why.find("not installed"), std::string::npos) << why;
    EXPECT_FALSE(p.running());
    EXPECT_FALSE(p.link().open());
}

TEST(HelpProcess, TheLinkIsDescriptorThreeOfTheHelper) {
    // The script echoes its link: a frame sent comes back.
    ScriptHelper echo("test \"$1\" = --link && test \"$2\" = 3 && exec cat <&3 >&3");
    HelpProcess p;
    std::string why;
    ASSERT_TRUE(p.start(echo.path(), &why)) << why;
    EXPECT_TRUE(p.running());
    ASSERT_TRUE(p.link().send({FrameKind::loaded, 5, 0, 0, "qvhelp:Welcome.htm"}));
    std::vector<Frame> frames;
    // The echo takes its time to start, so an empty receive is no failure while the link stays up.
    for (int i = 0; i < 2000 && frames.empty(); ++i) {
        ASSERT_TRUE(p.link().receive(frames)) << p.link().why();
        if (frames.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].text, "qvhelp:Welcome.htm");
    // Closing the link is how the helper is told to quit.
    p.stop();
    EXPECT_FALSE(p.running());
    // Once the link closes, cat reads the end of its input and quits with 0; a wrong argument
    // would have given the shell's status 1.
    EXPECT_NE(p.ending().find("status 0"), std::string::npos) << p.ending();
}

TEST(HelpProcess, HowTheHelperEndedIsTold) {
    {
        ScriptHelper quits("exit 3");
        HelpProcess p;
        ASSERT_TRUE(p.start(quits.path(), nullptr));
        ASSERT_TRUE(endsWithin(p, std::chrono::seconds(10))) << "the helper quit: not within 10 s";
        EXPECT_EQ(p.ending(), "the help browser quit with status 3");
    }
    {
        // With exec, sleep takes over the shell's pid, so the signal below hits the sleeper itself
        // and leaves no child behind.
        ScriptHelper waits("exec sleep 30");
        HelpProcess p;
        ASSERT_TRUE(p.start(waits.path(), nullptr));
        const pid_t pid = p.pid();
        kill(pid, SIGKILL);
        ASSERT_TRUE(endsWithin(p, std::chrono::seconds(10))) << "the killed helper was reaped: not within 10 s";
        EXPECT_EQ(p.ending(), "the help browser was ended by signal 9");
        // Signal 0 sends nothing and only asks whether the pid exists. A zombie would still be
        // found, so a failure shows that it was reaped.
        EXPECT_NE(kill(pid, 0), 0) << "no zombie is left";
    }
}

TEST(HelpProcess, AHelperThatIgnoresItsLinkIsKilledAtStop) {
    // An ignored signal stays ignored across exec, and sleep never reads its link, so neither a
    // closed link nor SIGTERM ends it.
    ScriptHelper stubborn("trap '' TERM; exec sleep 30");
    HelpProcess p;
    ASSERT_TRUE(p.start(stubborn.path(), nullptr));
    const pid_t pid = p.pid();
    const auto begin = std::chrono::steady_clock::now();
    p.stop(200);
    // Far below the 30 s of the sleep, so stop() cannot have waited for the helper to finish by
    // itself.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_NE(kill(pid, 0), 0) << "the helper was killed and reaped";
    EXPECT_NE(p.ending().find("signal 9"), std::string::npos) << p.ending();
}

}  // namespace
}  // namespace TQ::Web
