// The toolbars as a person reads them in the test host: the host's "Toolbar" frame shows the row
// readout, the main window's toolbar its menus (text read off the windows with tesseract); F5
// lights the frame's Play and moves its row; a thumbnail click scrolls the open editor's grid
// and does nothing while it is closed; "Edit Pattern" closes and opens the main window.
#include "tests/ui/shell/windows/HostedEditorTest.h"

namespace TQ::test {
namespace {

class ToolbarWindowTest : public HostedEditorTest {
protected:
    // What is read off the window in the box (window coordinates), enlarged: as it stands and
    // negated, so that light text on dark and dark on light both read.
    std::string textOf(unsigned long window, const Rect& box, int percent) {
        const std::string png = root_ + "/toolbar.png";
        shellOutput("import -window " + std::to_string(window) + " -crop " + std::to_string(box.width()) + "x" +
                    std::to_string(box.height()) + "+" + std::to_string(box.left) + "+" + std::to_string(box.top) +
                    " -resize " + std::to_string(percent) + "% '" + png + "' 2>/dev/null");
        std::string read;
        for (const char* invert : {"", " -negate"}) {
            shellOutput("mogrify" + std::string(invert) + " '" + png + "' 2>/dev/null");
            read += shellOutput("tesseract '" + png + "' - --psm 6 2>/dev/null");
        }
        return read;
    }
    // A box of the window as ImageMagick reads it: its pixels as text, to compare two looks.
    std::string pixelsOf(unsigned long window, const Rect& box) {
        return shellOutput("import -window " + std::to_string(window) + " -crop " + std::to_string(box.width()) + "x" +
                           std::to_string(box.height()) + "+" + std::to_string(box.left) + "+" +
                           std::to_string(box.top) + " -depth 8 txt:- 2>/dev/null | tail -n +2 | md5sum");
    }
    // Whether xwininfo says the window is viewable.
    static bool viewable(unsigned long window) {
        return shellOutput("xwininfo -id " + std::to_string(window) + " 2>/dev/null").find("IsViewable") !=
               std::string::npos;
    }
    // A left click at a point of the window (its coordinates).
    static void clickAt(unsigned long window, Point p) {
        xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(p.x) + " " + std::to_string(p.y) +
                " click 1");
    }
    static Point centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    // The host's window moved clear of the editor's main window (which the window manager
    // centres on the 1920 x 1200 screen), so that clicks and pictures of its "Toolbar" frame
    // reach that frame and not the window over it.
    void moveHostWindowClear(PluginEditor& editor) {
        const unsigned long frame = editor.toolbarWindow()->window().handle();
        xdotool("windowmove --sync " + std::to_string(parent->handle()) + " 1490 20");
        EXPECT_TRUE(hosted::idleUntil(
            *host,
            [&] {
                const std::string info = shellOutput("xwininfo -id " + std::to_string(frame) + " 2>/dev/null");
                const std::size_t at = info.find("Absolute upper-left X:");
                return at != std::string::npos && std::atoi(info.c_str() + at + 22) >= 1480;
            },
            5000))
            << "the host's window did not move right of the main window within 5 s";
    }
};

TEST_F(ToolbarWindowTest, TheHostsToolbarFrameReadsTheRowAndTheMainToolbarItsMenus) {
    PluginEditor& editor = openEditor();
    ASSERT_NE(editor.toolbarWindow(), nullptr);
    moveHostWindowClear(editor);
    const unsigned long frame = editor.toolbarWindow()->window().handle();
    // The row readout, between the stop button and "Edit Pattern".
    EXPECT_TRUE(hosted::idleUntil(
        *host,
        [&] {
            return textOf(frame, {95, 0, 200, 34}, 400).find("Row 000") != std::string::npos;
        },
        10000))
        << "\"Row 000\" was not read off the host's toolbar frame within 10 s";
    const unsigned long main = editor.mainWindow()->client().window().handle();
    const int width = editor.mainWindow()->client().window().width();
    std::string band;
    EXPECT_TRUE(hosted::idleUntil(
        *host,
        [&] {
            band = textOf(main, {0, 0, width, 30}, 200);
            return band.find("File") != std::string::npos && band.find("Octave") != std::string::npos &&
                   band.find("Help") != std::string::npos;
        },
        10000))
        << "\"File\", \"Octave\" and \"Help\" were not read off the main window's toolbar within 10 s: " << band;
}

TEST_F(ToolbarWindowTest, F5LightsTheFramesPlayAndMovesItsRow) {
    PluginEditor& editor = openEditor();
    ASSERT_NE(editor.compactToolbar(), nullptr);
    ASSERT_TRUE(host->setSampleRate(44100).ok());
    ASSERT_TRUE(host->setBlockSize(512).ok());
    ASSERT_TRUE(host->resume().ok());
    moveHostWindowClear(editor);
    DUVorudToolbarUI& bar = *editor.compactToolbar();
    const unsigned long frame = editor.toolbarWindow()->window().handle();
    const Rect play = bar.playButton.getRect();
    std::string unlit;
    ASSERT_TRUE(hosted::idleUntil(
        *host,
        [&] {
            unlit = pixelsOf(frame, play);
            return textOf(frame, {95, 0, 200, 34}, 400).find("Row 000") != std::string::npos;
        },
        10000))
        << "\"Row 000\" was not read off the host's toolbar frame within 10 s";
    Engine& e = editor.engine();
    xdotool("key --clearmodifiers F5");
    ASSERT_TRUE(hosted::idleUntil(
        *host, [&] { return e.transport().mode() == TransportMode::pattern; }, 3000))
        << "F5 did not play the pattern within 3 s";
    ASSERT_TRUE(host->processBlocks(60).ok());
    ASSERT_GT((*e.slots())[0].rowIndex, 0);
    EXPECT_TRUE(hosted::idleUntil(
        *host, [&] { return bar.playButton.getValue() == 1 && pixelsOf(frame, play) != unlit; }, 5000))
        << "the frame's Play did not light within 5 s";
    std::string read;
    EXPECT_TRUE(hosted::idleUntil(
        *host,
        [&] {
            read = textOf(frame, {95, 0, 200, 34}, 400);
            return read.find("Row 0") != std::string::npos && read.find("Row 000") == std::string::npos;
        },
        10000))
        << "the frame's row readout did not move on from \"Row 000\" within 10 s: " << read;
}

TEST_F(ToolbarWindowTest, AThumbnailClickScrollsTheOpenEditorAndEditPatternClosesAndOpensIt) {
    PluginEditor& editor = openEditor();
    ASSERT_NE(editor.compactToolbar(), nullptr);
    DUVorudToolbarUI& bar = *editor.compactToolbar();
    const unsigned long frame = editor.toolbarWindow()->window().handle();
    const unsigned long main = editor.mainWindow()->client().window().handle();
    DUVorudEditInfo& edit = editor.patternPanel()->edit;
    moveHostWindowClear(editor);
    ASSERT_TRUE(hosted::idleUntil(
        *host, [&] { return bar.thumb.getRect().width() > 4 && bar.thumb.pattern != nullptr; }, 5000))
        << "the thumbnail was not laid out with the shown pattern within 5 s";
    ASSERT_EQ(edit.origin.firstX, 0);
    ASSERT_EQ(edit.origin.firstY, 0);
    // The lower right corner answers the last row of channel 63: the grid scrolls to it.
    const Rect t = bar.thumb.getRect();
    const Point corner{t.right - 2, t.bottom - 2};
    clickAt(frame, corner);
    EXPECT_TRUE(hosted::idleUntil(
        *host, [&] { return edit.origin.firstX > 0 && edit.origin.firstY > 0; }, 5000))
        << "a click on the thumbnail's corner did not scroll the open editor's grid: " << edit.origin.firstX << ", "
        << edit.origin.firstY;

    // "Edit Pattern" closes the main window; a thumbnail click then moves nothing.
    ASSERT_TRUE(viewable(main));
    clickAt(frame, centre(bar.editButton.getRect()));
    EXPECT_TRUE(hosted::idleUntil(
        *host, [&] { return !viewable(main); }, 5000))
        << "\"Edit Pattern\" did not unmap the main window within 5 s";
    edit.origin.firstX = edit.origin.firstY = 0;
    clickAt(frame, corner);
    // The frame takes its clicks in order: once the next one has mapped the window again, the
    // thumbnail's click has been answered.
    clickAt(frame, centre(bar.editButton.getRect()));
    EXPECT_TRUE(hosted::idleUntil(
        *host, [&] { return viewable(main); }, 5000))
        << "\"Edit Pattern\" did not map the main window again within 5 s";
    EXPECT_EQ(edit.origin.firstX, 0) << "a click on the thumbnail scrolled the closed editor";
    EXPECT_EQ(edit.origin.firstY, 0);
}

}  // namespace
}  // namespace TQ::test
