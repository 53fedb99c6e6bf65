// A person mixes and labels a song with the desktop program: F3 shows the channel strips, where a
// volume is typed; F2 the pattern options, where a label is typed and Return applies it; "?" shows
// the information bar; Ctrl+S saves, and the song tool reads both edits back from the file.
// tesseract reads the dialog's "Pattern Options" and the inspector's ".pitch =" off the window (the
// strip's small VOLUME caption is read only in a crop of its slider, which the plug-in's window
// test can place).
#include "tests/host/support/DesktopSession.h"
#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace TQ::test::channelsdesktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ChannelsDesktopTest : public desktop::DesktopTest {};

// Pixels that differ between two pictures of a window in their lower third, where the
// information bar comes up above the status bar.
long changedInLowerThird(const fs::path& before, const fs::path& after) {
    const auto lower = [](const fs::path& png) {
        const fs::path cut = png.string() + ".lower.png";
        shellOutput("convert '" + png.string() + "' -gravity South -crop 100%x33%+0+0 +repage '" + cut.string() +
                    "' 2>/dev/null");
        return cut;
    };
    const std::string count =
        shellOutput("compare -metric AE '" + lower(before).string() + "' '" + lower(after).string() + "' null: 2>&1");
    return count.empty() ? -1 : std::atol(count.c_str());
}

// Whether tesseract finds `text` in a part of the window (ImageMagick's gravity and crop
// geometry), enlarged, in dark on light or light on dark.
bool windowReads(const std::string& id, const fs::path& folder, const std::string& gravity, const std::string& crop,
                 const std::string& text) {
    const std::string png = (folder / "read.png").string();
    shellOutput("import -window " + id + " '" + png + "' 2>/dev/null");
    shellOutput("convert '" + png + "' -gravity " + gravity + " -crop " + crop + " +repage -resize 300% '" + png +
                "' 2>/dev/null");
    for (const char* invert : {"", " -negate"}) {
        shellOutput("mogrify" + std::string(invert) + " '" + png + "' 2>/dev/null");
        if (shellOutput("tesseract '" + png + "' - --psm 11 2>/dev/null").find(text) != std::string::npos) return true;
    }
    return false;
}

TEST_F(ChannelsDesktopTest, AVolumeTypedIntoTheStripsAndALabelIntoThePatternOptionsAreSavedByCtrlS) {
    const fs::path qvtool = fs::path(QV_TEST_BUILD_DIR) / "bin" / "qvtool";
    ASSERT_TRUE(fs::exists(qvtool)) << "build qvtool first: it writes the song";
    Installation app(QV_PLUGIN_LIBRARY);
    const std::string song = (app.folder() / "song.zq").string();
    int status = -1;
    shellOutput("'" + qvtool.string() + "' convert '" + QV_TEST_DATA_DIR + "/tools/clip-note.xml' '" + song + "' 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    const auto dump = [&] { return shellOutput("'" + qvtool.string() + "' dump '" + song + "' 2>&1"); };
    const std::regex volume(R"(<channel index="0"[^>]* volume="100"[^>]*/>)");
    const std::regex label(R"(<pattern index="0"[^>]* label="Intro")");
    const std::string before = dump();
    ASSERT_FALSE(std::regex_search(before, volume)) << before;
    ASSERT_FALSE(std::regex_search(before, label)) << before;

    const pid_t pid = app.start({"song.zq"});
    std::string id;
    ASSERT_TRUE(desktop::readyToType(app, pid, id));

    // The first key ends the splash if it still shows (Escape enters nothing either way). Five
    // rows down channel 0's strip is its volume; the options dialog opens on the label box.
    xdotool("windowactivate --sync " + id);
    xdotool("key --clearmodifiers --delay 60 Escape F3 Down Down Down Down Down 1 0 0");
    xdotool("key --clearmodifiers F2");
    EXPECT_TRUE(waitUntil(
        "\"Pattern Options\" is read on the dialog",
        [&] { return windowReads(id, app.folder(), "North", "100%x50%+0+0", "Pattern Options"); }, 10s));
    xdotool("key --clearmodifiers --delay 60 End BackSpace BackSpace BackSpace I n t r o Return");
    xdotool("key --clearmodifiers ctrl+s");
    std::string saved;
    EXPECT_TRUE(waitUntil(
        "the saved song holds the volume and the label",
        [&] {
            saved = dump();
            return std::regex_search(saved, volume) && std::regex_search(saved, label);
        },
        10s))
        << saved << app.lastOutput();
    // The rest of the song is as it was: the notes on channel 3 are still there.
    EXPECT_NE(saved.find("<track index=\"3\">\n   <row index=\"5\" pitch=\"60\">"), std::string::npos) << saved;

    // The help's welcome shares the window: wide enough, the editor's part keeps the inspector's
    // label whole left of its centred keyboard.
    xdotool("windowsize --sync " + id + " 1600 900");
    // "?" brings the information bar up over the grid's lowest rows: thousands of pixels change
    // (the cell inspector's keyboard alone is 560 by 16 at 96 dpi).
    const fs::path barless = app.folder() / "barless.png", withBar = app.folder() / "with-bar.png";
    shellOutput("import -window " + id + " '" + barless.string() + "' 2>/dev/null");
    xdotool("key --clearmodifiers question");
    long changed = -1;
    EXPECT_TRUE(waitUntil(
        "the information bar showed in the window's lower third",
        [&] {
            shellOutput("import -window " + id + " '" + withBar.string() + "' 2>/dev/null");
            return (changed = changedInLowerThird(barless, withBar)) > 2000;
        },
        10s))
        << changed << " pixels changed";
    // Without the strips, the cursor on the pitch: the inspector's keyboard after ".pitch =".
    xdotool("key --clearmodifiers --delay 60 Escape Right");
    EXPECT_TRUE(waitUntil(
        "the inspector's \".pitch =\" is read on the information bar",
        [&] { return windowReads(id, app.folder(), "SouthWest", "50%x25%+0+0", "pitch"); }, 10s));
    EXPECT_EQ(app.interrupt(pid), 0) << app.lastOutput();
}

}  // namespace
}  // namespace TQ::test::channelsdesktop
