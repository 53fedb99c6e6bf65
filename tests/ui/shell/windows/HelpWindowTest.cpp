// The help beside the plug-in's editor in the test host: the welcome page at start, the reason
// drawn in the panel when there is no browser or it was killed (the editor plays on), the next
// show starting the browser again, and the splitter setting the panel's width.
#include "tests/ui/shell/windows/HelpPanelTest.h"

#include <csignal>

namespace TQ::test::helpwindow {
namespace {

using hosted::idleUntil;

class HelpWindowTest : public HelpPanelTest {
protected:
    // The fixture closes the welcome the editor opens with; the panel shows again as the Help
    // menu's entry shows it.
    static void showWelcome(PluginEditor& editor) { editor.mainWindow()->showHelp("res://Welcome.htm", 6); }
};

TEST_F(HelpWindowTest, WithoutABrowserThePanelSaysWhyAndTheEditorPlaysOn) {
    HelpBrowser::setDefaultHelper("/nonexistent/quorvenda-help");
    PluginEditor& editor = openEditor();
    showWelcome(editor);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return editor.mainWindow()->help() && editor.mainWindow()->help()->isVisible(); }, 5000))
        << "the help panel showed: not within 5 s";
    HelpFrame& help = *editor.mainWindow()->help();
    EXPECT_NE(help.failure().find("not installed"), std::string::npos) << help.failure();
    ASSERT_TRUE(idleUntil(
        *host, [&] { return panelReads(help, "not installed"); }, 10000))
        << "the reason was read off the panel: not within 10 s";
    playsOnF5(editor);
}

TEST_F(HelpWindowTest, AKilledBrowserIsNamedAndTheNextShowStartsItAgain) {
    HelpBrowser::setDefaultHelper(std::string(QV_TEST_BUILD_DIR) + "/bin/quorvenda-help");
    PluginEditor& editor = openEditor();
    X11MainFrame& main = *editor.mainWindow();
    showWelcome(editor);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return main.help() && main.help()->view().shownAddress() == "qvhelp:Welcome.htm"; }, 30000))
        << "the welcome page loaded: not within 30 s";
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

TEST_F(HelpWindowTest, TheReasonIsReadWhereAKilledBrowsersViewWas) {
    HelpBrowser::setDefaultHelper(std::string(QV_TEST_BUILD_DIR) + "/bin/quorvenda-help");
    PluginEditor& editor = openEditor();
    X11MainFrame& main = *editor.mainWindow();
    showWelcome(editor);
    ASSERT_TRUE(idleUntil(
        *host,
        [&] {
            return main.help() && main.help()->view().shownAddress() == "qvhelp:Welcome.htm" &&
                   main.help()->view().socket().plug() && viewable(main.help()->view().socket().plug());
        },
        30000))
        << "the welcome page showed in the panel: not within 30 s";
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
    PluginEditor& editor = openEditor();
    X11MainFrame& main = *editor.mainWindow();
    showWelcome(editor);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return main.help() && main.help()->isVisible(); }, 5000));
    HelpFrame& help = *main.help();
    const int frameWidth = main.client().window().width();
    ASSERT_TRUE(dragSplitterLeft(main, help, 100));
    EXPECT_FALSE(help.isResizing(false));
    // The pattern editor keeps to the rest once it is laid out again.
    EXPECT_TRUE(idleUntil(
        *host, [&] { return editor.patternPanel()->getRect().right <= frameWidth - help.width(); }, 5000))
        << "the pattern editor kept left of the panel: not within 5 s (" << editor.patternPanel()->getRect().right
        << " > " << frameWidth - help.width() << ")";
}

}  // namespace
}  // namespace TQ::test::helpwindow
