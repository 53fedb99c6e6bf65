// The desktop program as a user starts it: the program and the test plug-in (as "Quorvenda.so")
// copied into a folder of their own, a settings folder of its own, the private X server with
// openbox, and the tests' JACK server (dummy backend). Checked from outside: windows by xwininfo,
// ports by jack_lsp, the plug-in's log of its host's calls, the settings file after a quit.
#include "tests/platform/x11/XServer.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace TQ::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// One copy of the program in a folder of its own.
class Installation {
public:
    /// `library`: the file installed as "Quorvenda.so" (none when empty).
    explicit Installation(const std::string& library = QV_TEST_PLUGIN) {
        char name[] = "/tmp/qv-host-test.XXXXXX";
        folder_ = mkdtemp(name);
        fs::copy_file(QV_HOST_PROGRAM, folder_ / "Quorvenda");
        if (!library.empty()) fs::copy_file(library, folder_ / "Quorvenda.so");
        fs::create_directories(folder_ / "config");
    }
    ~Installation() {
        for (pid_t pid : running_) stop(pid);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    const fs::path& folder() const { return folder_; }
    fs::path settingsFile() const { return folder_ / "config" / "Quorvenda" / "Quorvenda.settings"; }
    std::string log() const { return readFile(folder_ / "plugin.log"); }

    /// Starts the program with `args` in the installation's folder; its output goes to out-N.txt.
    pid_t start(const std::vector<std::string>& args) {
        const std::string program = (folder_ / "Quorvenda").string();
        const std::string out = (folder_ / ("out-" + std::to_string(running_.size()) + ".txt")).string();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env.emplace_back(*e);
        env.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
        std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        pid_t pid = 0;
        const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed) return 0;
        running_.push_back(pid);
        return pid;
    }

    /// Waits for the program to end; its exit status, or -1 when it did not end in time (it is
    /// then killed).
    int wait(pid_t pid, std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        std::erase(running_, pid);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /// Asks the program to quit as a terminal's Ctrl+C does.
    int interrupt(pid_t pid) {
        kill(pid, SIGINT);
        return wait(pid, 10s);
    }

private:
    void stop(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    fs::path folder_;
    std::vector<pid_t> running_;
};

ListedWindow waitForWindow(const std::string& name, std::chrono::milliseconds limit) {
    ListedWindow found;
    waitFor([&] { return (found = listed(name)).found; }, limit);
    return found;
}

class HostAppTest : public XTest {
protected:
    void SetUp() override {
        XTest::SetUp();
        XServer::get().startWindowManager();
        ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr) << "run through ctest: the JACK fixture sets it";
    }
};

TEST_F(HostAppTest, StartsWithTheVersionTitlePlaysThroughJackHandsOverAndSavesTheGraphOnInterrupt) {
    Installation app;
    const pid_t pid = app.start({"first.zq"});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(waitForWindow("Quorvenda 2.0 Beta 13", 5s).found) << readFile(app.folder() / "out-0.txt");

    // Both outputs reach the device.
    std::string ports;
    EXPECT_TRUE(waitFor(
        [&] {
            ports = shellOutput("jack_lsp -c 2>/dev/null");
            return ports.find("Quorvenda:out_1\n   system:playback_1") != std::string::npos &&
                   ports.find("Quorvenda:out_2\n   system:playback_2") != std::string::npos;
        },
        5s))
        << ports;

    // The host object (-2), then the version (49), then the argument text (-3).
    const std::string log = app.log();
    const std::size_t host = log.find("50 -2 0\n"),
                      version = log.find("49 0 0\n", host == std::string::npos ? 0 : host),
                      argument = log.find("50 -3 0 first.zq\n");
    ASSERT_NE(host, std::string::npos) << log;
    ASSERT_NE(version, std::string::npos) << log;
    ASSERT_NE(argument, std::string::npos) << log;
    EXPECT_LT(version, argument);

    // A second start hands its file over, absolute, and quits at once.
    const pid_t second = app.start({"song.zq"});
    EXPECT_EQ(app.wait(second, 2s), 0);
    const std::string absolute = "50 -3 0 " + (app.folder() / "song.zq").string() + "\n";
    EXPECT_TRUE(waitFor([&] { return app.log().find(absolute) != std::string::npos; }, 2s)) << app.log();

    ASSERT_EQ(app.interrupt(pid), 0);
    const auto settings = juce::parseXML(juce::String(readFile(app.settingsFile())));
    ASSERT_NE(settings, nullptr);
    const juce::XmlElement* graph = nullptr;
    for (const auto* value : settings->getChildIterator())
        if (value->getStringAttribute("name") == "filterGraph") graph = value->getFirstChildElement();
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(graph->getTagName(), "FILTERGRAPH");

    const char* const expected[][2] = {{"0.4000000059604645", "0.10000000149011612"},
                                       {"0.30000001192092896", "0.8500000238418579"},
                                       {"0.6000000238418579", "0.65"},
                                       {"0.4000000059604645", "0.4000000059604645"}};
    std::vector<const juce::XmlElement*> filters;
    for (const auto* f : graph->getChildWithTagNameIterator("FILTER")) filters.push_back(f);
    ASSERT_EQ(filters.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(filters[i]->getStringAttribute("x"), expected[i][0]) << i;
        EXPECT_EQ(filters[i]->getStringAttribute("y"), expected[i][1]) << i;
    }
    std::vector<std::string> connections;
    const auto uid = [&](int i) {
        return filters[static_cast<std::size_t>(i)]->getStringAttribute("uid").toStdString();
    };
    for (const auto* c : graph->getChildWithTagNameIterator("CONNECTION"))
        connections.push_back(c->getStringAttribute("srcFilter").toStdString() + ":" +
                              c->getStringAttribute("srcChannel").toStdString() + ">" +
                              c->getStringAttribute("dstFilter").toStdString() + ":" +
                              c->getStringAttribute("dstChannel").toStdString());
    std::sort(connections.begin(), connections.end());
    std::vector<std::string> wanted{uid(0) + ":4096>" + uid(3) + ":4096", uid(3) + ":0>" + uid(1) + ":0",
                                    uid(3) + ":1>" + uid(1) + ":1", uid(3) + ":4096>" + uid(2) + ":4096"};
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(connections, wanted);

    // The library's state: JUCE's bank record around the plug-in's chunk.
    juce::MemoryBlock state;
    ASSERT_TRUE(state.fromBase64Encoding(filters[3]->getChildByName("STATE")->getAllSubText()));
    ASSERT_GT(state.getSize(), 160u);
    const auto* bytes = static_cast<const char*>(state.getData());
    EXPECT_EQ(std::string(bytes, 4), "CcnK");
    EXPECT_EQ(std::string(bytes + 8, 4), "FBCh");
    EXPECT_EQ(std::string(bytes + 16, 4), "QVND");
    EXPECT_EQ(std::string(bytes + 160, state.getSize() - 160), "test chunk: the song of the last run");
}

TEST_F(HostAppTest, ConcertTakesTheGivenSizeAtTheOrigin) {
    Installation app;
    const pid_t pid = app.start({"-concert", "800", "600"});
    const ListedWindow window = waitForWindow("Quorvenda 2.0 Beta 13 CONCERT", 5s);
    ASSERT_TRUE(window.found) << readFile(app.folder() / "out-0.txt");
    EXPECT_EQ(window.width, 800);
    EXPECT_EQ(window.height, 600);
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 0);
    EXPECT_TRUE(app.log().find("50 -3 0 -concert\n") != std::string::npos) << app.log();
    EXPECT_EQ(app.interrupt(pid), 0);
}

TEST_F(HostAppTest, ABrokenSavedGraphGivesTheDefaultGraph) {
    Installation app;
    fs::create_directories(app.settingsFile().parent_path());
    std::ofstream(app.settingsFile()) << "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"filterGraph\">"
                                         "&lt;FILTERGRAPH&gt;&lt;FILTER uid=</VALUE></PROPERTIES>\n";
    const pid_t pid = app.start({});
    ASSERT_TRUE(waitForWindow("Quorvenda 2.0 Beta 13", 5s).found) << readFile(app.folder() / "out-0.txt");
    ASSERT_EQ(app.interrupt(pid), 0);
    const std::string saved = readFile(app.settingsFile());
    std::size_t filters = 0;
    for (std::size_t at = 0; (at = saved.find("<FILTER ", at)) != std::string::npos; ++at) ++filters;
    EXPECT_EQ(filters, 4u) << saved;
}

TEST_F(HostAppTest, WithoutTheLibraryABoxNamesTheFileThenTheProgramExitsWithOne) {
    Installation app("");
    const pid_t pid = app.start({});
    // The box carries the program's name; the main window stays hidden.
    std::string shown;
    ASSERT_TRUE(waitFor(
        [&] {
            shown = shellOutput("xdotool search --onlyvisible --name '^Quorvenda$' 2>/dev/null");
            return !shown.empty();
        },
        5s))
        << readFile(app.folder() / "out-0.txt");
    const std::string output = readFile(app.folder() / "out-0.txt");
    EXPECT_NE(output.find((app.folder() / "Quorvenda.so").string()), std::string::npos) << output;
    EXPECT_NE(output.find("does not exist"), std::string::npos) << output;
    const std::string id = shown.substr(0, shown.find('\n'));
    xdotool("windowactivate --sync " + id);
    xdotool("key --window " + id + " Return");
    EXPECT_EQ(app.wait(pid, 5s), 1);
}

TEST_F(HostAppTest, NetworkStartsOneSlaveCopyOfItsOwn) {
    Installation app;
    const pid_t pid = app.start({"-network"});
    ASSERT_TRUE(waitForWindow("Quorvenda 2.0 Beta 13", 5s).found) << readFile(app.folder() / "out-0.txt");
    const ListedWindow slave = waitForWindow("Quorvenda (slave)", 8s);
    ASSERT_TRUE(slave.found);
    // Its frame's corner: the window manager's frame extents before the window's own place.
    int left = 0, right = 0, top = 0, bottom = 0;
    const std::string extents = shellOutput("xprop -id " + std::to_string(slave.id) + " _NET_FRAME_EXTENTS");
    const std::size_t equals = extents.find('=');
    ASSERT_NE(equals, std::string::npos) << extents;
    ASSERT_EQ(std::sscanf(extents.c_str() + equals + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom), 4);
    EXPECT_EQ(slave.x - left, 250);
    EXPECT_EQ(slave.y - top, 350);
    std::this_thread::sleep_for(1s);
    const std::string slaves = shellOutput("xdotool search --name '^Quorvenda \\(slave\\)$' 2>/dev/null");
    EXPECT_EQ(std::count(slaves.begin(), slaves.end(), '\n'), 1) << slaves;
    // The slave keeps a settings file of its own.
    const std::string slavePid = shellOutput("xdotool getwindowpid " + std::to_string(slave.id) + " 2>/dev/null");
    ASSERT_FALSE(slavePid.empty());
    kill(std::stoi(slavePid), SIGINT);
    EXPECT_TRUE(
        waitFor([&] { return fs::exists(app.settingsFile().parent_path() / "Quorvenda-slave.settings"); }, 10s));
    EXPECT_EQ(app.interrupt(pid), 0);
}

TEST_F(HostAppTest, TheLibrarysEditorSitsInTheProgramsWindow) {
    Installation app(QV_PLUGIN_LIBRARY);
    const pid_t pid = app.start({});
    std::string ids;
    ASSERT_TRUE(waitFor(
        [&] {
            ids = shellOutput("xdotool search --onlyvisible --name '^Quorvenda [0-9]' 2>/dev/null");
            return !ids.empty();
        },
        15s))
        << readFile(app.folder() / "out-0.txt");
    const std::string id = ids.substr(0, ids.find('\n'));
    // The editor's frames are children of our window, and draw over its background.
    const auto editorShown = [&] {
        return listed("Toolbar", "-id " + id).found &&
               windowPixel(std::stoul(id), listed("Toolbar", "-id " + id).width / 2,
                           listed("Toolbar", "-id " + id).height / 2) != "add8e6";
    };
    EXPECT_TRUE(waitFor(editorShown, 10s)) << shellOutput("xwininfo -tree -id " + id);
    // A first start of the library asks about the song-file association, in a modal loop of its
    // own: answered "No" (its right button) so that the program takes messages again.
    if (waitFor([] { return listed("File Association").found; }, 10s)) {
        const ListedWindow question = listed("File Association");
        xdotool("mousemove --window " + std::to_string(question.id) + " " + std::to_string(question.width * 2 / 3) +
                " " + std::to_string(question.height * 2 / 3) + " click 1");
        EXPECT_TRUE(waitFor([] { return !listed("File Association").found; }, 5s));
    }
    xdotool("windowsize " + id + " 900 700");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(waitFor(editorShown, 5s));
    EXPECT_EQ(app.interrupt(pid), 0) << shellOutput("xwininfo -root -tree") << readFile(app.folder() / "out-0.txt");
}

TEST_F(HostAppTest, TenStartsAndQuitsLeaveNoProcessAndNoSocket) {
    Installation app;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    const fs::path socket = fs::path(runtime) / "quorvenda" / "QuorvendaHost";
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(cycle);
        const pid_t pid = app.start({});
        ASSERT_TRUE(waitForWindow("Quorvenda 2.0 Beta 13", 5s).found);
        EXPECT_TRUE(waitFor([&] { return fs::exists(fs::symlink_status(socket)); }, 2s)) << "the copy serves";
        ASSERT_EQ(app.interrupt(pid), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    }
    // No process runs from the installation's folder any more (a slave or a stray child).
    const std::string program = (app.folder() / "Quorvenda").string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error) {
            EXPECT_NE(exe.string(), program) << entry.path();
        }
    }
    EXPECT_EQ(shellOutput("jack_lsp 2>/dev/null").find("Quorvenda:"), std::string::npos);
}

}  // namespace
}  // namespace TQ::test
