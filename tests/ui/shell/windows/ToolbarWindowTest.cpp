// The toolbars as a person reads them in the test host: the host's "Toolbar" frame shows the row
// readout, the main window's toolbar its menus (text read off the windows with tesseract).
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
};

TEST_F(ToolbarWindowTest, TheHostsToolbarFrameReadsTheRowAndTheMainToolbarItsMenus) {
    PluginEditor& editor = openEditor();
    ASSERT_NE(editor.toolbarWindow(), nullptr);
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

}  // namespace
}  // namespace TQ::test
