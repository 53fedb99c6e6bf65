// The help beside the plug-in's editor in the test host: the welcome page at start, the reason
// drawn in the panel when there is no browser or it was killed (the editor plays on), the next
// show starting the browser again, and the splitter setting the panel's width.
#include "tests/ui/shell/windows/HostedEditorTest.h"

#include "ui/visuals/help/HelpBrowser.h"

#include <csignal>

namespace TQ::test::helpwindow {
namespace {

using hosted::idleUntil;

class HelpWindowTest : public HostedEditorTest {
protected:
    // The editor with the help it opens at start left beside it.
    PluginEditor& openWithHelp() { return openEditor({}, &DUVorudPlugin::create, true, false); }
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
    void playsOnF5(PluginEditor& editor) {
        ASSERT_TRUE(host->setSampleRate(44100).ok());
        ASSERT_TRUE(host->setBlockSize(512).ok());
        ASSERT_TRUE(host->resume().ok());
        xdotool("key --clearmodifiers F5");
        EXPECT_TRUE(idleUntil(
            *host, [&] { return editor.engine().transport().mode() == TransportMode::pattern; }, 3000))
            << "F5 played the pattern: not within 3 s";
    }
};

TEST_F(HelpWindowTest, WithoutABrowserThePanelSaysWhyAndTheEditorPlaysOn) {
    HelpBrowser::setDefaultHelper("/nonexistent/quorvenda-help");
    PluginEditor& editor = openWithHelp();
    ASSERT_TRUE(idleUntil(
        *host, [&] { return editor.mainWindow()->help() && editor.mainWindow()->help()->isVisible(); }, 5000))
        << "the help panel showed at start: not within 5 s";
    HelpFrame& help = *editor.mainWindow()->help();
    EXPECT_NE(help.failure().find("not installed"), std::string::npos) << help.failure();
    ASSERT_TRUE(idleUntil(
        *host, [&] { return panelReads(help, "not installed"); }, 10000))
        << "the reason was read off the panel: not within 10 s";
    playsOnF5(editor);
}

TEST_F(HelpWindowTest, AKilledBrowserIsNamedAndTheNextShowStartsItAgain) {
    HelpBrowser::setDefaultHelper(std::string(QV_TEST_BUILD_DIR) + "/bin/quorvenda-help");
    PluginEditor& editor = openWithHelp();
    X11MainFrame& main = *editor.mainWindow();
    ASSERT_TRUE(idleUntil(
        *host, [&] { return main.help() && main.help()->view().shownAddress() == "qvhelp:Welcome.htm"; }, 30000))
        << "the welcome page loaded at start: not within 30 s";
    HelpFrame& help = *main.help();
    ASSERT_TRUE(idleUntil(
        *host, [&] { return help.view().socket().plug() && viewable(help.view().socket().plug()); }, 10000))
        << "the browser's view shows in the panel: not within 10 s";
    const int first = main.helpBrowser()->pid();
    ASSERT_GT(first, 0);
    kill(first, SIGKILL);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return help.failure().find("signal 9") != std::string::npos; }, 10000))
        << "the panel names the killed browser: not within 10 s (" << help.failure() << ")";
    playsOnF5(editor);
    // The next show, as the Help menu's, starts the browser again.
    main.showHelp("res://Welcome.htm", 6);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return main.helpBrowser()->pid() > 0 && help.view().shownAddress() == "qvhelp:Welcome.htm"; },
        30000))
        << "a new browser showed the page again: not within 30 s";
    EXPECT_NE(main.helpBrowser()->pid(), first);
    EXPECT_TRUE(help.failure().empty()) << help.failure();
}

// Open: the frame holds the reason (the test above) but the screen keeps the killed view's last
// picture where it was until the frame is exposed again.
TEST_F(HelpWindowTest, DISABLED_TheReasonIsReadWhereAKilledBrowsersViewWas) {
    HelpBrowser::setDefaultHelper(std::string(QV_TEST_BUILD_DIR) + "/bin/quorvenda-help");
    PluginEditor& editor = openWithHelp();
    X11MainFrame& main = *editor.mainWindow();
    ASSERT_TRUE(idleUntil(
        *host, [&] { return main.help() && main.help()->view().shownAddress() == "qvhelp:Welcome.htm"; }, 30000));
    HelpFrame& help = *main.help();
    kill(main.helpBrowser()->pid(), SIGKILL);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return help.failure().find("signal 9") != std::string::npos; }, 10000));
    ASSERT_TRUE(idleUntil(
        *host, [&] { return panelReads(help, "signal"); }, 10000))
        << "the reason was read off the panel: not within 10 s";
}

TEST_F(HelpWindowTest, TheSplitterSetsThePanelsWidth) {
    HelpBrowser::setDefaultHelper("/nonexistent/quorvenda-help");
    PluginEditor& editor = openWithHelp();
    X11MainFrame& main = *editor.mainWindow();
    ASSERT_TRUE(idleUntil(
        *host, [&] { return main.help() && main.help()->isVisible(); }, 5000));
    HelpFrame& help = *main.help();
    const int before = help.width();
    const int frameWidth = main.client().window().width();
    // From the splitter's middle, 100 pixels to the left.
    const X11::Box screen = main.client().window().screenBounds();
    const int x = screen.left + frameWidth - before - X11MainFrame::kSplitterWidth / 2 - 1, y = screen.top + 200;
    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 mousemove " +
            std::to_string(x - 50) + " " + std::to_string(y) + " mousemove " + std::to_string(x - 100) + " " +
            std::to_string(y) + " mouseup 1");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return help.width() >= before + 90; }, 5000))
        << "the panel grew by the drag: not within 5 s (" << before << " -> " << help.width() << ")";
    EXPECT_FALSE(help.isResizing(false));
    // The pattern editor keeps to the rest.
    EXPECT_LE(editor.patternPanel()->getRect().right, frameWidth - help.width());
}

}  // namespace
}  // namespace TQ::test::helpwindow
