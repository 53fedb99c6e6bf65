// The help panel beside the plug-in's editor in the test host: what its tests read off it and do
// to the editor while it shows.
#pragma once

#include "tests/ui/shell/windows/HostedEditorTest.h"

#include "ui/visuals/help/HelpBrowser.h"

#include <string>

namespace TQ::test {

class HelpPanelTest : public HostedEditorTest {
protected:
    void TearDown() override {
        HostedEditorTest::TearDown();
        HelpBrowser::setDefaultHelper("");
    }
    // Whether the help panel's picture reads `text` (OCR of its window, enlarged).
    bool panelReads(HelpFrame& help, const std::string& text) {
        const std::string png = root_ + "/help.png";
        shellOutput("import -window " + std::to_string(help.handle()) + " -resize 200% '" + png + "' 2>/dev/null");
        return shellOutput("tesseract '" + png + "' - 2>/dev/null").find(text) != std::string::npos;
    }
    // F5 in the editor's main window plays the pattern.
    void playsOnF5(PluginEditor& editor) {
        ASSERT_TRUE(host->setSampleRate(44100).ok());
        ASSERT_TRUE(host->setBlockSize(512).ok());
        ASSERT_TRUE(host->resume().ok());
        const std::string main = std::to_string(editor.mainWindow()->client().window().handle());
        xdotool("windowfocus --sync " + main + " key --clearmodifiers F5");
        EXPECT_TRUE(hosted::idleUntil(
            *host, [&] { return editor.engine().transport().mode() == TransportMode::pattern; }, 3000))
            << "F5 played the pattern: not within 3 s";
    }
    // A drag of the splitter from its middle `pixels` to the left; whether the panel grew by
    // (nearly) that much within 5 s.
    ::testing::AssertionResult dragSplitterLeft(X11MainFrame& main, HelpFrame& help, int pixels) {
        const int before = help.width();
        const int frameWidth = main.client().window().width();
        const X11::Box screen = main.client().window().screenBounds();
        const int x = screen.left + frameWidth - before - X11MainFrame::kSplitterWidth / 2 - 1, y = screen.top + 200;
        xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 mousemove " +
                std::to_string(x - pixels / 2) + " " + std::to_string(y) + " mousemove " + std::to_string(x - pixels) +
                " " + std::to_string(y) + " mouseup 1");
        // The release comes after the moves: the drag is over once it is handled too.
        if (hosted::idleUntil(
                *host, [&] { return help.width() >= before + pixels - 10 && !help.isResizing(false); }, 5000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the panel grew by the drag and the drag ended: not within 5 s (" << before << " -> " << help.width()
               << (help.isResizing(false) ? ", still resizing" : "") << ")";
    }
};

}  // namespace TQ::test
