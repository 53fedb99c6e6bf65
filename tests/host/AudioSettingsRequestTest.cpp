// The library's "Audio..." command reaching the program: the test plug-in, given "request:3" as
// its argument text, raises request 3; the program's upkeep opens the "Audio Settings" dialog,
// and closing it stores the device state in the settings file. The program runs from a folder of
// its own with the test plug-in as "Quorvenda.so", under the private X server with openbox and the
// tests' JACK server.
#include "tests/host/support/ProgramUnderTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace TQ::test {
namespace {

using namespace std::chrono_literals;

class AudioSettingsRequestTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr) << "support/PrivateJack.cpp sets it";
    }
    std::string settings() const { return readFile(app_.settingsFile()); }
    std::string output() const { return app_.output(); }
    // The upkeep's polls of the request word the plug-in has logged ("-2 0 0").
    std::size_t polls() const {
        const std::string log = "\n" + app_.log();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find("\n-2 0 0\n", at)) != std::string::npos; ++at) ++count;
        return count;
    }

    Installation app_;
};

TEST_F(AudioSettingsRequestTest, RequestThreeOpensTheDialogAndClosingItStoresTheDeviceState) {
    const pid_t pid = app_.start({"request:3"});
    ASSERT_NE(pid, 0);
    std::string dialog;
    ASSERT_TRUE(waitUntil(
        "the Audio Settings dialog opened", [&] { return !(dialog = windowNamed("Audio Settings")).empty(); }, 30s))
        << output();
    // The request word was taken: the upkeep goes on polling it while the dialog shows, and a
    // word left set would open a second dialog at the next poll. Two more polls read it.
    const std::size_t before = polls();
    EXPECT_TRUE(waitUntil(
        "the upkeep polled the request word twice more while the dialog showed", [&] { return polls() >= before + 2; },
        10s))
        << app_.log();
    EXPECT_EQ(shellOutput("xdotool search --name '^Audio Settings$' 2>/dev/null | wc -l"), "1\n");
    EXPECT_EQ(settings().find("audioDeviceState"), std::string::npos);

    int status = 0;
    // As the window manager's close button does.
    const std::string closed = shellOutput("wmctrl -i -c " + dialog + " 2>&1", &status);
    ASSERT_EQ(status, 0) << closed << shellOutput("wmctrl -l 2>&1");
    EXPECT_TRUE(waitUntil(
        "the Audio Settings dialog closed", [&] { return windowNamed("Audio Settings").empty(); }, 5s));
    EXPECT_TRUE(waitUntil(
        "the settings file held the device state",
        [&] { return settings().find("audioDeviceState") != std::string::npos; }, 5s))
        << settings();

    // The program goes on and quits cleanly.
    const int code = app_.interrupt(pid);
    EXPECT_NE(code, -1) << "still running 10 s after SIGINT";
    EXPECT_EQ(code, 0) << output();
}

}  // namespace
}  // namespace TQ::test
