// The help beside the plug-in's editor in the test host, with the build's browser, as a person
// meets it: the welcome page at start and F1's page of an effect read off the screen, a caret of
// the code reference opening its list, Alt+Left and Alt+Right, new-window links in one help
// window, the splitter resizing the page's view, the page in the browser's sandbox, a song's page
// running code in the engine while a web page's posts go nowhere, and a storm of the engine's help
// messages while the song plays.
#include "tests/ui/shell/windows/HelpPanelTest.h"

#include "engine/core/Global.h"
#include "engine/support/Log.h"
#include "platform/ipc/LocalSocket.h"
#include "ui/pattern/editor/PatternEditorUI.h"
#include "ui/visuals/help/HelpBrowser.h"
#include "ui/visuals/help/HelpFrame.h"

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace TQ::test::helpscreen {
namespace {

using hosted::idleUntil;
using namespace std::chrono_literals;

const std::string kData = std::string(QV_TEST_DATA_DIR) + "/help/";

// A socket folder of the process's own, set before any engine serves or thread reads the
// environment: each test process's links never meet another's.
const std::string& runtimeFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/qv-help-live-XXXXXX";
        const char* made = mkdtemp(pattern);
        const std::string path = made ? made : "/tmp";
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        return path;
    }();
    return folder;
}
const bool runtimeFolderSet = !runtimeFolder().empty();
struct RuntimeFolderRemoval {
    ~RuntimeFolderRemoval() {
        std::error_code ignored;
        if (runtimeFolder() != "/tmp") std::filesystem::remove_all(runtimeFolder(), ignored);
    }
} runtimeFolderRemoval;

// The browser's sandbox is on. Where this machine cannot make the sandbox's namespaces, the tests
// say so and turn it off for their own browsers only; set before any thread reads the environment.
const bool sandboxOff = [] {
    int status = -1;
    const std::string why = shellOutput("bwrap --unshare-all --ro-bind / / true 2>&1", &status);
    if (status != 0) {
        std::fprintf(stderr,
                     "NOTE: bwrap cannot make namespaces here (%s): the help browser's sandbox is off "
                     "for these tests\n",
                     why.c_str());
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    }
    return status != 0;
}();

// The page processes among a process's descendants.
std::vector<pid_t> pageProcesses(pid_t root) {
    std::vector<pid_t> found, parents{root};
    for (std::size_t i = 0; i < parents.size(); ++i) {
        std::istringstream children(
            shellOutput("cat /proc/" + std::to_string(parents[i]) + "/task/*/children 2>/dev/null"));
        for (pid_t child = 0; children >> child;) {
            parents.push_back(child);
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind("WebKitWebProces", 0) == 0) found.push_back(child);
        }
    }
    return found;
}

std::string namespaceOf(pid_t pid, const char* space) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + space, error).string();
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class HelpScreenTest : public HelpPanelTest {
protected:
    void SetUp() override {
        HostedEditorTest::SetUp();
        HelpBrowser::setDefaultHelper(std::string(QV_TEST_BUILD_DIR) + "/bin/quorvenda-help");
        // The standard output into a file the test reads as it goes: the help prints its page
        // requests there.
        std::fflush(stdout);
        savedStdout_ = dup(1);
        const int fd = open((root_ + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    void TearDown() override {
        stopAudio();
        stopServer();
        std::fflush(stdout);
        dup2(savedStdout_, 1);
        close(savedStdout_);
        if (HasFailure()) {
            const std::string printed = printedSoFar();
            std::fprintf(stderr, "---- printed:\n%s\n",
                         printed.substr(printed.size() > 8000 ? printed.size() - 8000 : 0).c_str());
        }
        HostedEditorTest::TearDown();
        HelpBrowser::setDefaultHelper("");
    }

    std::string printedSoFar() {
        std::fflush(stdout);
        return readAll(root_ + "/stdout.txt");
    }
    bool printed(const std::string& line) { return printedSoFar().find(line) != std::string::npos; }

    // The editor's log, newest line first.
    std::string logOf(PluginEditor& editor) {
        std::string text;
        Log::Reader reader(editor.engine().services()->log);
        for (int i = 0; i < reader.stored(); ++i) text += std::string(reader.line(i)) + "\n";
        return text;
    }

    // The editor with the welcome page it opens at start left showing.
    PluginEditor& openWithHelp() { return openEditor({}, &DUVorudPlugin::create, true, false); }

    ::testing::AssertionResult shows(X11MainFrame& main, const std::string& address, int timeoutMs = 30000) {
        if (idleUntil(
                *host,
                [&] {
                    return main.help() && main.help()->isVisible() && main.help()->view().shownAddress() == address;
                },
                timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the help panel showed " << address << ": not within " << timeoutMs / 1000 << " s (it shows \""
               << (main.help() ? main.help()->view().shownAddress() : "no panel") << "\", failure \""
               << (main.help() ? main.help()->failure() : "") << "\")";
    }

    // The picture of a window (its children's too), enlarged, read by OCR.
    std::string readWindow(unsigned long window) {
        const std::string png = root_ + "/read.png";
        shellOutput("import -window " + std::to_string(window) + " -resize 200% '" + png + "' 2>/dev/null");
        return shellOutput("tesseract '" + png + "' - 2>/dev/null");
    }
    ::testing::AssertionResult reads(HelpFrame& help, const std::string& text, int timeoutMs = 20000) {
        std::string read;
        if (idleUntil(
                *host, [&] { return (read = readWindow(help.handle())).find(text) != std::string::npos; }, timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "\"" << text << "\" was read off the help panel: not within " << timeoutMs / 1000 << " s; it read:\n"
               << read;
    }

    // Where a word shows in the panel, in the panel's pixels: OCR of the enlarged picture with
    // the words' boxes.
    std::optional<std::pair<int, int>> wordAt(HelpFrame& help, const std::string& word) {
        const std::string png = root_ + "/words.png";
        shellOutput("import -window " + std::to_string(help.handle()) + " -resize 200% '" + png + "' 2>/dev/null");
        std::istringstream rows(shellOutput("tesseract '" + png + "' - tsv 2>/dev/null"));
        std::string row;
        while (std::getline(rows, row)) {
            std::vector<std::string> cells;
            std::istringstream split(row);
            for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
            if (cells.size() < 12 || cells[11] != word) continue;
            const int left = std::stoi(cells[6]), top = std::stoi(cells[7]);
            const int width = std::stoi(cells[8]), height = std::stoi(cells[9]);
            return std::make_pair((left + width / 2) / 2, (top + height / 2) / 2);
        }
        return std::nullopt;
    }

    void clickIn(unsigned long window, int x, int y) {
        xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y) +
                " click 1");
    }

    // A song archive holding the small song of the fixtures and `readme` as its page.
    std::string songWithPage(const std::string& name, const std::string& readme) {
        const std::string folder = root_ + "/" + name;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(kData + "Module.xml", folder + "/Module.xml");
        std::ofstream(folder + "/readme.htm", std::ios::binary) << readme;
        const std::string song = root_ + "/" + name + ".zq";
        int status = -1;
        const std::string said = shellOutput(
            "python3 -m zipfile -c '" + song + "' '" + folder + "/Module.xml' '" + folder + "/readme.htm' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << said;
        return song;
    }

    // The host's audio thread, running blocks until stopped.
    void startAudio() {
        ASSERT_TRUE(host->setSampleRate(44100).ok());
        ASSERT_TRUE(host->setBlockSize(512).ok());
        ASSERT_TRUE(host->resume().ok());
        running_ = true;
        audio_ = std::thread([this] {
            while (running_.load())
                if (!host->processBlocks(4).ok()) break;
        });
    }
    void stopAudio() {
        running_ = false;
        if (audio_.joinable()) audio_.join();
    }

    // python's web server for the fixtures' folder copy; its address.
    std::string serve(const std::string& folder) {
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
        const std::string port = std::to_string(ntohs(addr.sin_port));
        close(probe);
        server_ = spawnProgram({"python3", "-m", "http.server", port, "--bind", "127.0.0.1", "--directory", folder});
        EXPECT_NE(server_, 0);
        EXPECT_TRUE(waitUntil(
            "python's web server listens",
            [&] {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                const bool up = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
                close(s);
                return up;
            },
            10s));
        return port;
    }
    void stopServer() {
        if (server_ <= 0) return;
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
        server_ = 0;
    }

    int savedStdout_ = -1;
    std::atomic<bool> running_{false};
    std::thread audio_;
    pid_t server_ = 0;
};

TEST_F(HelpScreenTest, TheWelcomeShowsAtStartAndF1OnAnAEffectShowsItsPage) {
    PluginEditor& editor = openWithHelp();
    X11MainFrame& main = *editor.mainWindow();
    ASSERT_TRUE(shows(main, "qvhelp:Welcome.htm", 60000));
    EXPECT_TRUE(printed("Request: qvhelp:Welcome.htm"));
    HelpFrame& help = *main.help();
    EXPECT_TRUE(reads(help, "Welcome to Quorvenda"));
    // The page runs in the browser's sandbox: namespaces of its own for files, network and
    // processes.
    if (!sandboxOff) {
        const std::vector<pid_t> pages = pageProcesses(main.helpBrowser()->pid());
        ASSERT_FALSE(pages.empty()) << "the page's process was found";
        for (const pid_t page : pages)
            for (const char* space : {"mnt", "net", "pid"})
                EXPECT_NE(namespaceOf(page, space), namespaceOf(getpid(), space)) << space << " of " << page;
    }

    // A click in the pattern editor gives it the keyboard; an A effect typed into row 0's effect
    // column, then F1 with the cursor on it.
    const unsigned long window = main.client().window().handle();
    clickIn(window, 100, 300);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return hasFocus(window); }, 10000))
        << "the clicked editor has the keyboard focus: not within 10 s";
    DUVorudPatternEditorUI& panel = *editor.patternPanel();
    const Pattern& shown = *editor.engine().module->patterns[0];
    panel.setCursor(Position{0, 6, 0, 0});
    xdotool("key --clearmodifiers a");
    ASSERT_TRUE(idleUntil(
        *host, [&] { return shown.trackAt(0).cellAt(0).effect.command == 'A'; }, 5000))
        << "the A effect was entered: not within 5 s";
    panel.setCursor(Position{0, 6, 0, 0});
    xdotool("key --clearmodifiers F1");
    ASSERT_TRUE(shows(main, "qvhelp:FX_Axx.htm"));
    EXPECT_TRUE(printed("Request: qvhelp:FX_Axx.htm"));
    EXPECT_TRUE(reads(help, "Pattern Resolution"));
}

TEST_F(HelpScreenTest, ACaretOpensItsListHistoryKeysGoBackAndForthAndTheSplitterResizesThePage) {
    PluginEditor& editor = openWithHelp();
    X11MainFrame& main = *editor.mainWindow();
    ASSERT_TRUE(shows(main, "qvhelp:Welcome.htm", 60000));
    HelpFrame& help = *main.help();
    // The Help menu's Code Reference.
    main.showHelp("CodeReference.htm", 12);
    ASSERT_TRUE(shows(main, "qvhelp:CodeReference.htm"));
    EXPECT_TRUE(printed("Request: qvhelp:CodeReference.htm"));
    ASSERT_TRUE(reads(help, "Code Reference"));
    // A caret's list is closed until it is clicked: the wheel scrolls to the equaliser's entry,
    // whose bands are hidden under it.
    // The page scrolls smoothly: the entry is clicked where two pictures in a row show it.
    std::pair<int, int> caret{-1, -1}, previous{-2, -2};
    for (int turn = 0; turn < 40 && caret != previous; ++turn) {
        previous = caret;
        caret = wordAt(help, "equaliser").value_or(std::make_pair(-1, -1));
        if (caret.first < 0) {
            previous = {-2, -2};
            xdotool("mousemove --window " + std::to_string(help.handle()) + " 100 300 click --repeat 3 5");
        }
    }
    ASSERT_TRUE(caret.first >= 0 && caret == previous) << "the equaliser's entry was found on the page, standing still";
    const std::string closed = readWindow(help.handle());
    EXPECT_EQ(closed.find("low band"), std::string::npos) << closed;
    clickIn(help.handle(), caret.first, caret.second);
    EXPECT_TRUE(reads(help, "low band"));

    // The click gave the page the keyboard: Alt+Left goes back to the welcome, Alt+Right forward.
    ASSERT_TRUE(idleUntil(
        *host, [&] { return help.view().socket().plug() && hasFocus(help.view().socket().plug()); }, 10000))
        << "the clicked page has the keyboard focus: not within 10 s";
    pressKeys({XK_Alt_L, XK_Left});
    ASSERT_TRUE(shows(main, "qvhelp:Welcome.htm")) << "after Alt+Left";
    pressKeys({XK_Alt_L, XK_Right});
    ASSERT_TRUE(shows(main, "qvhelp:CodeReference.htm")) << "after Alt+Right";

    // The splitter, dragged 100 pixels to the left, widens the panel and the page's view with it.
    ASSERT_TRUE(dragSplitterLeft(main, help, 100));
    const auto plugWidth = [&] {
        QuietDisplay d;
        XWindowAttributes a{};
        return help.view().socket().plug() && XGetWindowAttributes(d, help.view().socket().plug(), &a) ? a.width : 0;
    };
    EXPECT_TRUE(idleUntil(
        *host, [&] { return plugWidth() == help.width(); }, 5000))
        << "the page's view took the panel's width: not within 5 s (" << plugWidth() << " vs " << help.width() << ")";
}

TEST_F(HelpScreenTest, NewWindowLinksOpenOneHelpWindowAndTheNextReusesIt) {
    PluginEditor& editor = openEditor();
    X11MainFrame& main = *editor.mainWindow();
    const std::string song = songWithPage("windows", readAll(kData + "windows.htm"));
    ASSERT_TRUE(editor.load(song.c_str(), true));
    ASSERT_TRUE(shows(main, "qvhelp:~tqmotmp.htm"));
    HelpFrame& help = *main.help();
    ASSERT_TRUE(idleUntil(
        *host, [&] { return help.view().socket().plug() && viewable(help.view().socket().plug()); }, 10000));
    const auto helpWindows = [] {
        const std::string ids = shellOutput("xdotool search --onlyvisible --name '^Quorvenda Help$' 2>/dev/null");
        return std::count(ids.begin(), ids.end(), '\n');
    };
    const auto windowShows = [&](const std::string& address) {
        WebView2Window* window = help.view().helpWindow();
        return window && window->frame().view().shownAddress() == address;
    };
    EXPECT_EQ(helpWindows(), 0);
    // The links are blocks 150 pixels high, one under the other.
    clickIn(help.handle(), 60, 60);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return windowShows("qvhelp:FX_Axx.htm") && helpWindows() == 1; }, 30000))
        << "the first link showed its page in one help window: not within 30 s (" << helpWindows() << " windows)";
    EXPECT_TRUE(reads(help.view().helpWindow()->frame(), "Pattern Resolution"));
    clickIn(help.handle(), 60, 210);
    ASSERT_TRUE(idleUntil(
        *host, [&] { return windowShows("qvhelp:FX_Cxx.htm"); }, 30000))
        << "the second link showed its page in the help window: not within 30 s";
    EXPECT_EQ(helpWindows(), 1);
    // The editor's own panel stayed where it was.
    EXPECT_EQ(help.view().shownAddress(), "qvhelp:~tqmotmp.htm");
}

TEST_F(HelpScreenTest, OurPagesCodeReachesTheEngineAndAWebPagesPostsGoNowhere) {
    // The engine's output link, listened to as a user's program does.
    const std::string out = root_ + "/out.txt";
    const std::string outLink = Ipc::socketPath("QuorvendaOut");
    ASSERT_FALSE(outLink.empty());
    const pid_t listener = spawnProgram(
        {"/bin/sh", "-c",
         std::string("exec ") + QV_SOCAT + " -u UNIX-LISTEN:" + outLink + ",type=5,fork - > '" + out + "'"});
    ASSERT_NE(listener, 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stopListener{listener};
    ASSERT_TRUE(waitUntil(
        "socat listens on QuorvendaOut", [&] { return access(outLink.c_str(), F_OK) == 0; }, 10s));

    // The web page not ours, served by python.
    const std::string site = root_ + "/site";
    std::filesystem::create_directories(site);
    std::filesystem::copy_file(kData + "foreign.htm", site + "/foreign.htm");
    const std::string port = serve(site);
    std::string readme = readAll(kData + "posting.htm");
    readme.replace(readme.find("@PORT@"), 6, port);
    const std::string song = songWithPage("posting", readme);

    PluginEditor& editor = openEditor();
    X11MainFrame& main = *editor.mainWindow();
    ASSERT_TRUE(editor.load(song.c_str(), true));
    startAudio();
    ASSERT_TRUE(idleUntil(
        *host, [&] { return readAll(out).find("ok") != std::string::npos; }, 30000))
        << "our page's CODE send(\"ok\") reached the output link: not within 30 s; it holds \"" << readAll(out)
        << "\"; the panel shows " << main.help()->view().shownAddress() << ", dropped " << main.help()->droppedMessages
        << "; the log:\n"
        << logOf(editor);
    HelpFrame& help = *main.help();
    const std::string web = "http://127.0.0.1:" + port + "/foreign.htm";
    // Our page then went to the web page, which posts every way it can at once.
    ASSERT_TRUE(idleUntil(
        *host, [&] { return help.view().shownAddress() == web; }, 30000))
        << "our page went on to the web page: not within 30 s (" << help.view().shownAddress() << ")";
    const std::string dropped = "Help: a page's message was dropped: a message from a page not ours, in " + web;
    EXPECT_TRUE(idleUntil(
        *host, [&] { return logOf(editor).find(dropped) != std::string::npos; }, 10000))
        << "the web page's post was dropped and logged: not within 10 s; the log:\n"
        << logOf(editor);
    // Its own way to our pages is refused by the browser (our scheme is local); the Help menu's
    // welcome goes there, and anything of the web page's still under way would arrive now.
    main.showHelp("res://Welcome.htm", 6);
    ASSERT_TRUE(shows(main, "qvhelp:Welcome.htm"));
    idleUntil(
        *host, [] { return false; }, 5000);
    EXPECT_EQ(readAll(out).find("bad"), std::string::npos) << readAll(out);
    EXPECT_EQ(readAll(out).find("ok"), readAll(out).rfind("ok")) << "our page's message arrived once";
    EXPECT_EQ(logOf(editor).find("Help: a message from"), std::string::npos) << logOf(editor);
}

TEST_F(HelpScreenTest, AThousandHelpVideoFrameAndFocusMessagesBySocketWhileTheSongPlays) {
    PluginEditor& editor = openWithHelp();
    X11MainFrame& main = *editor.mainWindow();
    ASSERT_TRUE(shows(main, "qvhelp:Welcome.htm", 60000));
    editor.engine().module->pattern(0)->track(0)->row(0)->pitch = 48;
    ASSERT_TRUE(editor.engine().playSong(0, 0));
    startAudio();
    std::atomic<int> sent{0};
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        Ipc::Connection live("QuorvendaLive");
        const char* kinds[] = {"HELP 1", "VFRM ", "FOCUS", "HELP 0"};
        for (int i = 0; i < 1000; ++i) {
            std::string text = kinds[i % 4];
            if (i % 4 == 1) text += std::to_string(i);
            if (live.send(text.c_str(), text.size() + 1, 1000) == Ipc::SendResult::sent) sent.fetch_add(1);
        }
        sending = false;
    });
    // The editor keeps idling as a host does while the messages come.
    const bool done = idleUntil(
        *host, [&] { return !sending.load(); }, 120000);
    sender.join();
    ASSERT_TRUE(done) << "the thousand messages were sent: not within 120 s";
    EXPECT_GT(sent.load(), 900) << "messages the link took";
    EXPECT_EQ(editor.engine().transport().mode(), TransportMode::song);
    // The panel still answers: hidden and shown again by the link. The flood's tail can still
    // fill the editor's inbox for a while, and a message that finds it full is dropped (counted):
    // each is sent again, at most twice a second, until the panel has done it.
    Ipc::Connection live("QuorvendaLive");
    const auto sendUntil = [&](const char* message, const std::function<bool()>& taken) {
        auto next = std::chrono::steady_clock::now();
        return idleUntil(
            *host,
            [&] {
                if (taken()) return true;
                if (std::chrono::steady_clock::now() >= next) {
                    live.send(message, std::strlen(message) + 1, 1000);
                    next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                }
                return false;
            },
            10000);
    };
    EXPECT_TRUE(sendUntil("HELP 0", [&] { return !main.help()->isVisible(); })) << "HELP 0 hid the panel";
    EXPECT_TRUE(sendUntil("HELP 1", [&] { return main.help()->isVisible(); })) << "HELP 1 showed the panel";
    EXPECT_TRUE(main.help()->failure().empty()) << main.help()->failure();
}

}  // namespace
}  // namespace TQ::test::helpscreen
