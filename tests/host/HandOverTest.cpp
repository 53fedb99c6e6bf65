// The hand-over as the program uses it: a second process parses its command line in its own
// working folder and hands the text over; the running copy gets it on JUCE's message thread.
#include "host/HandOver.h"
#include "host/HostCommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

namespace TQ::Host {
namespace {

constexpr std::string_view kName = "QuorvendaHostTest";

void runMessagesUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    for (int waited = 0; waited < timeoutMs && !done(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

// A second start in another folder: parses "song.zq -concert" there and hands the text over.
// Its exit status is 0 when the running copy took it.
int secondStart(const std::string& folder, const std::vector<std::string>& tokens) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(2);
        std::string line;
        for (const std::string& t : tokens) line += t + " ";
        const HostCommandLine parsed = parseHostCommandLine(tokens, line);
        ::_exit(handOverToRunningCopy(parsed.handOverText, nullptr, kName) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(HandOver, TheRunningCopyGetsTheSecondStartsAbsolutePathsOnTheMessageThread) {
    juce::ScopedJuceInitialiser_GUI gui;
    std::vector<juce::String> taken;
    bool onMessageThread = true;
    HandOverServer server(
        [&](const juce::String& text) {
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            taken.push_back(text);
        },
        kName);
    ASSERT_TRUE(server.isServing()) << server.why();

    const std::string folder = std::filesystem::temp_directory_path() / ("qv-second-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    EXPECT_EQ(secondStart(folder, {"song.zq", "-concert"}), 0);
    EXPECT_EQ(secondStart(folder, {"\"My Songs/b \xC3\xA9.zq\""}), 0);
    runMessagesUntil([&] { return taken.size() == 2; });
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0], juce::String(folder + "/song.zq-concert"));
    EXPECT_EQ(taken[1], juce::String::fromUTF8((folder + "/My Songs/b \xC3\xA9.zq").c_str()));
    EXPECT_TRUE(onMessageThread);

    // While this copy serves, another cannot; a slave or a copy that could not serve hands over
    // nothing itself.
    HandOverServer second([](const juce::String&) {}, kName);
    EXPECT_FALSE(second.isServing());
    EXPECT_FALSE(second.why().empty());
    std::filesystem::remove_all(folder);
}

TEST(HandOver, ATextOverTheLimitIsNotTaken) {
    juce::ScopedJuceInitialiser_GUI gui;
    int calls = 0;
    HandOverServer server([&](const juce::String&) { ++calls; }, kName);
    ASSERT_TRUE(server.isServing()) << server.why();
    Ipc::HandOverResult result = Ipc::HandOverResult::failed;
    EXPECT_FALSE(handOverToRunningCopy(std::string(4097, 'a'), &result, kName));
    EXPECT_EQ(result, Ipc::HandOverResult::tooLong);
    EXPECT_TRUE(handOverToRunningCopy(std::string(4096, 'a'), &result, kName));
    runMessagesUntil([&] { return calls == 1; });
    EXPECT_EQ(calls, 1);
}

TEST(HandOver, TextsArrivingAfterTheServerWentAreDropped) {
    juce::ScopedJuceInitialiser_GUI gui;
    int calls = 0;
    {
        HandOverServer server([&](const juce::String&) { ++calls; }, kName);
        ASSERT_TRUE(server.isServing()) << server.why();
        EXPECT_TRUE(handOverToRunningCopy("song.zq", nullptr, kName));
        // The text waits in the message queue while the server goes.
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(calls, 0);
    // And the socket went with it.
    EXPECT_FALSE(handOverToRunningCopy("song.zq", nullptr, kName));
}

}  // namespace
}  // namespace TQ::Host
