// The help panel when its browser fails, as a person sees it beside the editor: a page whose
// process is killed comes back once, a second kill leaves the reason drawn where the page was,
// and a browser whose library is broken is named the same way; the editor plays on through it
// all, and the next show loads the page again.
#include "tests/ui/shell/windows/HelpPanelTest.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace TQ::test::helpfailure {
namespace {

using hosted::idleUntil;

class HelpFailureTest : public HelpPanelTest {
protected:
    // The welcome page shown again as the Help menu's entry shows it.
    ::testing::AssertionResult welcomeShows(X11MainFrame& main) {
        main.showHelp("res://Welcome.htm", 6);
        if (idleUntil(
                *host,
                [&] {
                    HelpFrame* help = main.help();
                    return help && help->view().shownAddress() == "qvhelp:Welcome.htm" && help->failure().empty() &&
                           help->view().socket().plug() && viewable(help->view().socket().plug());
                },
                30000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the welcome page showed in the panel: not within 30 s ("
                                             << (main.help() ? main.help()->failure() : "no panel") << ")";
    }
};

TEST_F(HelpFailureTest, AKilledPageComesBackOnceThenItsReasonShowsAndTheNextShowLoadsIt) {
    HelpBrowser::setDefaultHelper(std::string(QV_TEST_BUILD_DIR) + "/bin/quorvenda-help");
    PluginEditor& editor = openEditor();
    X11MainFrame& main = *editor.mainWindow();
    const int errors = X11::Connection::untrappedErrors();
    ASSERT_TRUE(welcomeShows(main));
    HelpFrame& help = *main.help();
    const pid_t browser = main.helpBrowser()->pid();

    std::vector<pid_t> pages = descendantsNamed(browser, "WebKitWebProcess");
    ASSERT_FALSE(pages.empty()) << "the page's process was found";
    for (pid_t pid : pages) kill(pid, SIGKILL);
    bool told = false;
    ASSERT_TRUE(idleUntil(
        *host,
        [&] {
            told = told || help.failure().find("page's process") != std::string::npos;
            const std::vector<pid_t> now = descendantsNamed(browser, "WebKitWebProcess");
            return told && help.failure().empty() && !now.empty() && now != pages &&
                   viewable(help.view().socket().plug());
        },
        30000))
        << "the killed page was named and loaded once more: not within 30 s";

    // A second crash in a row is not reloaded: the reason shows where the page was.
    pages = descendantsNamed(browser, "WebKitWebProcess");
    for (pid_t pid : pages) kill(pid, SIGKILL);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return help.failure().find("page's process") != std::string::npos; }, 10000))
        << "the second kill was named: not within 10 s";
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panelReads(help, "process"); }, 10000))
        << "the reason was read off the panel: not within 10 s (" << help.failure() << ")";
    EXPECT_EQ(main.helpBrowser()->pid(), browser) << "the browser itself lives on";
    playsOnF5(editor);
    ASSERT_TRUE(welcomeShows(main));
    EXPECT_EQ(X11::Connection::untrappedErrors(), errors) << "no X error";
}

TEST_F(HelpFailureTest, ABrokenBrowserLibraryIsNamedInThePanelAndTheNextShowStartsItAgain) {
    // A library of the browser's name that is none: the helper's loader gives up at its start.
    const std::string folder = root_ + "/broken";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/libwebkit2gtk-4.1.so.0") << "not a library";
    const char* before = std::getenv("LD_LIBRARY_PATH");
    const std::string kept = before ? before : "";
    setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
    HelpBrowser::setDefaultHelper(std::string(QV_TEST_BUILD_DIR) + "/bin/quorvenda-help");
    PluginEditor& editor = openEditor();
    X11MainFrame& main = *editor.mainWindow();
    const int errors = X11::Connection::untrappedErrors();
    main.showHelp("res://Welcome.htm", 6);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return main.help() && main.help()->failure().find("broken") != std::string::npos; }, 10000))
        << "the panel names the broken library: not within 10 s";
    HelpFrame& help = *main.help();
    EXPECT_TRUE(idleUntil(
        *host, [&] { return panelReads(help, "broken"); }, 10000))
        << "the reason was read off the panel: not within 10 s (" << help.failure() << ")";
    playsOnF5(editor);

    // Mended, the next show starts the browser again.
    if (before) setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
    else unsetenv("LD_LIBRARY_PATH");
    EXPECT_TRUE(welcomeShows(main));
    EXPECT_EQ(X11::Connection::untrappedErrors(), errors) << "no X error";
}

}  // namespace
}  // namespace TQ::test::helpfailure
