// A person writes code into a song with the desktop program: the program and the library installed
// side by side, started with a song; "=" opens the cell's formulas, "60" and Return store and run
// the pitch formula, Ctrl+Shift+= opens the effect macros, a text and Escape store it; after each,
// Ctrl+S, and the song tool reads the code back from the saved file. Whether a popup shows is read
// from the window's pixels: the popups' panel colour covers a block of them.
#include "tests/host/support/DesktopSession.h"
#include "tests/host/support/ProgramUnderTest.h"
#include "tests/platform/x11/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>

namespace TQ::test::codepopupdesktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CodePopupDesktopTest : public desktop::DesktopTest {};

// Pixels of the window in the code popups' panel colour 0x404650 (the server's 32-bit pixels are
// blue, green, red, pad).
long panelPixels(unsigned long window) {
    const std::vector<char> image = windowImage(window);
    long count = 0;
    for (std::size_t i = 0; i + 3 < image.size(); i += 4)
        if (static_cast<std::uint8_t>(image[i]) == 0x50 && static_cast<std::uint8_t>(image[i + 1]) == 0x46 &&
            static_cast<std::uint8_t>(image[i + 2]) == 0x40)
            ++count;
    return count;
}

// A popup covers thousands of pixels in its panel colour; the grid alone far fewer.
constexpr long kPopupPixels = 4000;

TEST_F(CodePopupDesktopTest, TypedFormulaAndMacroReachTheSavedSong) {
    const fs::path qvtool = fs::path(QV_TEST_BUILD_DIR) / "bin" / "qvtool";
    ASSERT_TRUE(fs::exists(qvtool)) << "build qvtool first: it writes the song";
    Installation app(QV_PLUGIN_LIBRARY);
    const std::string song = (app.folder() / "song.zq").string();
    int status = -1;
    // Channel 0 of pattern 0, where the cursor starts, is empty.
    shellOutput("'" + qvtool.string() + "' convert '" + QV_TEST_DATA_DIR + "/tools/clip-note.xml' '" + song + "' 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    const auto dump = [&] { return shellOutput("'" + qvtool.string() + "' dump '" + song + "' 2>&1"); };
    ASSERT_EQ(dump().find("<formula"), std::string::npos) << "the song holds no code to begin with";

    const pid_t pid = app.start({"song.zq"});
    std::string id;
    ASSERT_TRUE(desktop::readyToType(app, pid, id));
    const unsigned long window = std::stoul(id);

    // The first key ends the splash if it still shows (Escape enters nothing either way).
    xdotool("windowactivate --sync " + id);
    xdotool("key --clearmodifiers Escape");
    ASSERT_TRUE(waitUntil(
        "the editor showed without a popup", [&] { return panelPixels(window) < kPopupPixels; }, 10s));

    // "=" (the default OpenFormula key) on channel 0, row 0, the pitch column: the pitch row.
    xdotool("key --clearmodifiers equal");
    ASSERT_TRUE(waitUntil(
        "the formula popup showed after =", [&] { return panelPixels(window) >= kPopupPixels; }, 10s))
        << app.lastOutput();
    xdotool("key --clearmodifiers --delay 60 6 0 Return");
    ASSERT_TRUE(waitUntil(
        "the formula popup closed after Return", [&] { return panelPixels(window) < kPopupPixels; }, 10s));
    xdotool("key --clearmodifiers ctrl+s");
    const std::regex formula(R"(<row index="0" pitch="60"[^>]*>\s*<formula expression="1">60</formula>)");
    std::string saved;
    EXPECT_TRUE(waitUntil(
        "the saved song holds the formula 60 and pitch 60", [&] { return std::regex_search(saved = dump(), formula); },
        10s))
        << saved << app.lastOutput();

    // Ctrl+Shift+= opens the effect macros on the first; a text, then Escape closes and stores
    // (a second Escape when the first only dropped a completion's proposal).
    xdotool("key --clearmodifiers ctrl+shift+equal");
    ASSERT_TRUE(waitUntil(
        "the macro popup showed after Ctrl+Shift+=", [&] { return panelPixels(window) >= kPopupPixels; }, 10s))
        << app.lastOutput();
    xdotool("key --clearmodifiers --delay 60 x asterisk 2 Escape");
    if (!waitFor([&] { return panelPixels(window) < kPopupPixels; }, 2s)) xdotool("key --clearmodifiers Escape");
    ASSERT_TRUE(waitUntil(
        "the macro popup closed after Escape", [&] { return panelPixels(window) < kPopupPixels; }, 10s));
    xdotool("key --clearmodifiers ctrl+s");
    EXPECT_TRUE(waitUntil(
        "the saved song holds the macro x*2",
        [&] { return (saved = dump()).find("<formula expression=\"0\">x*2</formula>") != std::string::npos; }, 10s))
        << saved << app.lastOutput();
    // The cell's formula is saved with it still.
    EXPECT_TRUE(std::regex_search(saved, formula)) << saved;
    EXPECT_EQ(app.interrupt(pid), 0) << app.lastOutput();
}

}  // namespace
}  // namespace TQ::test::codepopupdesktop
