// What the desktop program's editing tests share: a fixture on the private X server with its
// window manager, and the start of an installation with a song, until a person could type: the
// program's main window shown, the library loaded and the first start's association question
// answered "No".
#pragma once

#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/types.h>

namespace TQ::test::desktop {

class DesktopTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
    }
};

// The first start of an installation asks about the song-file association once the library has
// loaded: answered "No" (its right button), clicked again while the box stays.
inline void answerAssociationNo() {
    using namespace std::chrono_literals;
    ASSERT_TRUE(waitUntil(
        "the file association question showed", [] { return listed("File Association").found; }, 30s));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ListedWindow question = listed("File Association");
        if (!question.found) return;
        shellOutput("xdotool mousemove --window " + std::to_string(question.id) + " " +
                    std::to_string(question.width * 2 / 3) + " " + std::to_string(question.height * 2 / 3) +
                    " click 1 >/dev/null 2>&1");
        if (waitFor([] { return !listed("File Association").found; }, 2s)) return;
    }
    ADD_FAILURE() << "the file association question stays";
}

// Waits until the started program's main window shows (`id` gets it), its library has loaded and
// the first start's question is answered.
inline ::testing::AssertionResult readyToType(const Installation& app, pid_t pid, std::string& id) {
    using namespace std::chrono_literals;
    const bool shown = waitFor(
        [&] {
            const std::string ids = shellOutput("xdotool search --onlyvisible --all --pid " + std::to_string(pid) +
                                                " --name '^Quorvenda [0-9]' 2>/dev/null");
            id = ids.substr(0, ids.find('\n'));
            return !id.empty();
        },
        30s);
    if (!shown)
        return ::testing::AssertionFailure() << "the program's main window did not show within 30 s\n"
                                             << app.lastOutput();
    if (!waitFor([&] { return app.lastOutput().find("Instrument library loaded.") != std::string::npos; }, 30s))
        return ::testing::AssertionFailure() << "the library did not say its instruments were loaded within 30 s\n"
                                             << app.lastOutput();
    // The splash then waits for a key; the question follows it.
    dismissSplash(id, true);
    answerAssociationNo();
    return ::testing::AssertionSuccess();
}

}  // namespace TQ::test::desktop
