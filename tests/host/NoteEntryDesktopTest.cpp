// A person writes into a song with the desktop program: the program and the library installed
// side by side, started with a song, keys typed through the X server after the splash, Ctrl+S,
// and the song tool reads the typed cells back from the saved file.
#include "tests/host/support/DesktopSession.h"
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

class NoteEntryDesktopTest : public desktop::DesktopTest {};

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
    ASSERT_TRUE(desktop::readyToType(app, pid, id));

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
