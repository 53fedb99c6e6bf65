// A person writes into a song with the desktop program: the program and the library installed
// side by side, started with a song, keys typed through the X server after the splash, Ctrl+S,
// and the song tool reads the typed cells back from the saved file.
#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

namespace TQ::test::entrydesktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NoteEntryDesktopTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
    }
};

// The first start of an installation asks about the song-file association once the library has
// loaded: answered "No" (its right button), clicked again while the box stays.
void answerAssociationNo() {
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

TEST_F(NoteEntryDesktopTest, KeysTypedAfterTheSplashEnterANoteAVolumeAndAnEffectThatCtrlSSaves) {
    const fs::path qvtool = fs::path(QV_TEST_BUILD_DIR) / "bin" / "qvtool";
    ASSERT_TRUE(fs::exists(qvtool)) << "build qvtool first: it writes the song";
    Installation app(QV_PLUGIN_LIBRARY);
    const std::string song = (app.folder() / "song.zq").string();
    int status = -1;
    // Channels 3 and 4 of pattern 0 hold notes; channel 0, where the keys go, is empty.
    shellOutput("'" + qvtool.string() + "' convert '" + QV_TEST_DATA_DIR + "/tools/clip-note.xml' '" + song + "' 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    const auto dump = [&] { return shellOutput("'" + qvtool.string() + "' dump '" + song + "' 2>&1"); };
    const std::string before = dump();

    const pid_t pid = app.start({"song.zq"});
    std::string id;
    ASSERT_TRUE(waitUntil(
        "the program's main window showed",
        [&] {
            const std::string ids = shellOutput("xdotool search --onlyvisible --all --pid " + std::to_string(pid) +
                                                " --name '^Quorvenda [0-9]' 2>/dev/null");
            id = ids.substr(0, ids.find('\n'));
            return !id.empty();
        },
        30s))
        << app.lastOutput();
    ASSERT_TRUE(waitUntil(
        "the library said its instruments were loaded",
        [&] { return app.lastOutput().find("Instrument library loaded.") != std::string::npos; }, 30s))
        << app.lastOutput();
    answerAssociationNo();

    // The first key ends the splash if it still shows (Escape enters nothing either way); then, at
    // base octave 4 from the cursor's start (channel 0, row 0): "z" is C-4 and moves down a row;
    // Up and Right to the volume, "48"; to the effect command, "a"; to its parameter, "0f".
    xdotool("windowactivate --sync " + id);
    xdotool("key --clearmodifiers --delay 60 Escape z Up Right Right Right Right 4 8 Up Right Right a Up Right 0 f");
    xdotool("key --clearmodifiers ctrl+s");
    // The note takes the current instrument (the program starts on the library's first).
    const std::regex cell(R"(<row index="0" pitch="48" volume="48" instrument="[1-9][0-9]*" effect="A0F">)");
    std::string saved;
    EXPECT_TRUE(waitUntil(
        "the saved song holds the typed cell", [&] { return std::regex_search(saved = dump(), cell); }, 10s))
        << saved << app.lastOutput();
    // Nothing else of the song changed: its notes on channels 3 and 4 are still there.
    EXPECT_NE(saved.find("<track index=\"3\">\n   <row index=\"5\" pitch=\"60\">"), std::string::npos) << saved;
    EXPECT_NE(before.find("<track index=\"3\">\n   <row index=\"5\" pitch=\"60\">"), std::string::npos) << before;
    EXPECT_EQ(app.interrupt(pid), 0) << app.lastOutput();
}

}  // namespace
}  // namespace TQ::test::entrydesktop
