// The help browser itself (quorvenda-help, WebKitGTK) under a private Xvfb, driven over its link
// as the library drives it: a view embedded in a window of ours shows the page we serve for its
// request; our page's messages arrive and a web page's never do; history keys, new windows, a
// killed page process and a missing or broken browser library behave as the help relies on.
#include <gtest/gtest.h>

#include "platform/web/HelpProcess.h"
#include "platform/web/HelpScheme.h"
#include "platform/x11/Connection.h"
#include "platform/x11/XEmbed.h"
#include "tests/platform/x11/XServer.h"

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TQ::Web {
namespace {

using namespace std::chrono_literals;
using test::XServer;

const std::string kHelper = std::string(QV_TEST_BUILD_DIR) + "/bin/quorvenda-help";

// The page world's posting call as our pages make it.
std::string postingPage(const std::string& colour, const std::string& message, const std::string& body = "") {
    return "<html><body style='margin:0;background:" + colour + "'>" + body +
           "<script>window.chrome.webview.postMessage(" + message + ");</script></body></html>";
}

// The sandbox is on in the helper. Where this machine cannot make the sandbox's namespaces the
// test says so and turns it off for its own helpers only.
void sandboxOrSay() {
    static const bool probed = [] {
        int status = -1;
        test::shellOutput("bwrap --unshare-all --ro-bind / / true 2>&1", &status);
        if (status != 0) {
            std::fprintf(stderr,
                         "NOTE: bwrap cannot make namespaces here: the help browser's sandbox is off "
                         "for this test\n");
            setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        }
        return true;
    }();
    (void)probed;
}

// The library's side in small: a window of ours holding one view, the pages it serves by name,
// and every frame the helper sent.
class Browser {
public:
    Browser(int width = 600, int height = 400) {
        display_ = X11::Connection::acquire();
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, 0);
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
        socket_ = std::make_unique<X11::XEmbedSocket>(window_);
        socket_->setSize(width, height);
        width_ = width;
        height_ = height;
    }
    ~Browser() {
        process.stop();
        socket_.reset();
        if (display_) {
            XDestroyWindow(display_, window_);
            XSync(display_, False);
            X11::Connection::release();
        }
    }

    bool start(std::string* why = nullptr) {
        sandboxOrSay();
        if (!process.start(kHelper, why)) return false;
        return process.link().send({FrameKind::open, 1, static_cast<std::uint32_t>(window_),
                                    (static_cast<std::uint32_t>(width_) << 16) | static_cast<std::uint32_t>(height_),
                                    ""});
    }
    void go(const std::string& address) { process.link().send({FrameKind::navigate, 1, 0, 0, address}); }

    void pump() {
        X11::Connection::pump();
        std::vector<Frame> frames;
        process.link().receive(frames);
        for (Frame& f : frames) {
            // As the library's view does: a click in the page gives the plug the focus.
            if (f.kind == FrameKind::clicked) socket_->focus();
            if (f.kind == FrameKind::request) {
                const std::optional<std::string> name = pageName(f.text);
                requests.push_back(name.value_or(""));
                const auto it = name ? pages.find(*name) : pages.end();
                process.link().send(
                    {FrameKind::page, f.view, f.first, 0, pageText("text/html", it == pages.end() ? "" : it->second)});
            }
            if (std::getenv("QV_HELP_TRACE"))
                std::fprintf(stderr, "frame %d view %u: %s\n", static_cast<int>(f.kind), f.view,
                             f.text.substr(0, 200).c_str());
            received.push_back(std::move(f));
        }
    }
    ::testing::AssertionResult until(const std::string& condition, const std::function<bool()>& done,
                                     std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pump();
            if (done()) return ::testing::AssertionSuccess();
            X11::Connection::waitForEvent(10);
        }
        return ::testing::AssertionFailure() << condition << ": not within " << test::describeLimit(limit);
    }
    bool got(FrameKind kind, const std::string& text) const {
        for (const Frame& f : received)
            if (f.kind == kind && f.text == text) return true;
        return false;
    }
    bool gotContaining(FrameKind kind, const std::string& part) const {
        for (const Frame& f : received)
            if (f.kind == kind && f.text.find(part) != std::string::npos) return true;
        return false;
    }
    std::size_t count(FrameKind kind, const std::string& text) const {
        std::size_t n = 0;
        for (const Frame& f : received) n += f.kind == kind && f.text == text;
        return n;
    }
    // The colour at the middle of our window as the screen shows it (the plug draws there).
    unsigned long middlePixel() {
        XImage* image = XGetImage(display_, window_, width_ / 2, height_ / 2, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }
    bool plugShown() const { return socket_->plug() != 0 && test::viewable(socket_->plug()); }
    X11::XEmbedSocket& socket() { return *socket_; }
    Window window() const { return window_; }

    HelpProcess process;
    std::map<std::string, std::string> pages;
    std::vector<std::string> requests;
    std::vector<Frame> received;

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    int width_ = 0, height_ = 0;
    std::unique_ptr<X11::XEmbedSocket> socket_;
};

class HelpBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(XServer::get().running()) << "Xvfb could not be started (scripts/setup installs it)";
        ASSERT_EQ(access(kHelper.c_str(), X_OK), 0) << kHelper << " was not built";
    }
};

TEST_F(HelpBrowserTest, OurPageIsEmbeddedShownAndItsMessagesArrive) {
    Browser b;
    b.pages["Green.htm"] = postingPage("#00ff00", "'CODE send(\"ok\")'");
    std::string why;
    ASSERT_TRUE(b.start(&why)) << why;
    b.go("qvhelp:Green.htm");
    ASSERT_TRUE(b.until("our page's message arrived", [&] { return b.got(FrameKind::message, "CODE send(\"ok\")"); }));
    ASSERT_TRUE(b.until("the page loaded", [&] { return b.got(FrameKind::loaded, "qvhelp:Green.htm"); }));
    EXPECT_EQ(b.requests.front(), "Green.htm");
    // Our side of the embedding maps the plug and sizes it to the window.
    ASSERT_TRUE(b.until("the plug is viewable in our window", [&] { return b.plugShown(); }));
    ASSERT_TRUE(b.until("the page's green shows in our window", [&] { return b.middlePixel() == 0x00FF00; }));
    // A name we do not serve is an empty page, not a failure.
    b.go("qvhelp:Missing.htm");
    ASSERT_TRUE(
        b.until("the unknown page loaded empty", [&] { return b.got(FrameKind::loaded, "qvhelp:Missing.htm"); }));
    EXPECT_FALSE(b.gotContaining(FrameKind::failed, "Missing"));
}

// Our pages post through their shared script, which raises its event on the document: the
// helper's own script hears it there and hands the text on.
TEST_F(HelpBrowserTest, PostsThroughOurPagesSharedScriptArrive) {
    Browser b;
    std::ifstream script(std::string(QV_HELP_PAGES) + "/include.js", std::ios::binary);
    b.pages["include.js"].assign(std::istreambuf_iterator<char>(script), std::istreambuf_iterator<char>());
    ASSERT_FALSE(b.pages["include.js"].empty());
    b.pages["Shared.htm"] =
        "<html><head><script src='qvhelp:include.js'></script></head><body>"
        "<script>code('send(\"ok\")'); run('Start'); closeHelp();</script></body></html>";
    ASSERT_TRUE(b.start());
    b.go("qvhelp:Shared.htm");
    ASSERT_TRUE(b.until("the page's three posts arrived", [&] {
        return b.got(FrameKind::message, "CODE send(\"ok\")") && b.got(FrameKind::message, "RUN Start") &&
               b.got(FrameKind::message, "HELP 0");
    }));
}

TEST_F(HelpBrowserTest, AWebPageCannotPostAndOtherSchemesDoNotLoad) {
    // A web page served by the test tries every way our pages post.
    char folder[] = "/tmp/qv-help-web-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string bad = "'CODE send(\"bad\")'";
    std::ofstream(std::string(folder) + "/bad.htm")
        << "<html><body><script>"
           "try { window.chrome.webview.postMessage("
        << bad
        << "); } catch (e) {}\n"
           "try { window.webkit.messageHandlers.quorvenda.postMessage("
        << bad
        << "); } catch (e) {}\n"
           "try { window.quorvenda.postMessage("
        << bad
        << "); } catch (e) {}\n"
           "window.dispatchEvent(new CustomEvent('quorvenda-post', { detail: "
        << bad
        << " }));\n"
           "</script></body></html>";
    // A free port, then python's server on it.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    close(probe);
    const pid_t server =
        test::spawnProgram({"python3", "-m", "http.server", port, "--bind", "127.0.0.1", "--directory", folder});
    ASSERT_NE(server, 0);
    ASSERT_TRUE(test::waitUntil(
        "python's web server listens",
        [&] {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            const bool up = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            close(s);
            return up;
        },
        10s));

    Browser b;
    b.pages["After.htm"] = postingPage("#ffffff", "'after'");
    ASSERT_TRUE(b.start());
    const std::string web = "http://127.0.0.1:" + port + "/bad.htm";
    b.go(web);
    ASSERT_TRUE(b.until("the web page loaded", [&] { return b.got(FrameKind::loaded, web); }));
    // Schemes other than ours and the web's are not followed: the view stays where it is.
    b.go("file:///etc/passwd");
    b.go("qvhelp:After.htm");
    // Messages keep their order: once our page's message is in, any of the web page's would be too.
    ASSERT_TRUE(b.until("our page's message arrived", [&] { return b.got(FrameKind::message, "after"); }));
    EXPECT_FALSE(b.gotContaining(FrameKind::message, "bad"));
    EXPECT_FALSE(b.gotContaining(FrameKind::loaded, "file:"));
    // That the web page posted is told once, without its text, so that the drop can be logged.
    EXPECT_EQ(b.count(FrameKind::dropped, "a message from a page not ours, in " + web), 1u);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::remove((std::string(folder) + "/bad.htm").c_str());
    rmdir(folder);
}

TEST_F(HelpBrowserTest, HistoryKeysAndButtonsAndNewWindowLinks) {
    XServer::get().startWindowManager();
    Browser b;
    b.pages["One.htm"] = postingPage("#ff0000", "'one'");
    b.pages["Two.htm"] = postingPage("#0000ff", "'two'",
                                     "<a id='n' href='qvhelp:New.htm' target='_blank'>new</a>"
                                     "<script>setTimeout(function () { document.getElementById('n').click(); }, 0);"
                                     "</script>");
    ASSERT_TRUE(b.start());
    b.go("qvhelp:One.htm");
    ASSERT_TRUE(b.until("page one loaded", [&] { return b.got(FrameKind::loaded, "qvhelp:One.htm"); }));
    b.go("qvhelp:Two.htm");
    ASSERT_TRUE(b.until("page two loaded", [&] { return b.got(FrameKind::loaded, "qvhelp:Two.htm"); }));
    // A link to a new window is handed to the library; the helper opens no window of its own.
    ASSERT_TRUE(b.until("the new-window link reached the library",
                        [&] { return b.got(FrameKind::newWindow, "qvhelp:New.htm"); }));
    ASSERT_TRUE(b.until("the plug is viewable", [&] { return b.plugShown(); }));
    // The click is meant for the page: it must be drawn where the click lands.
    ASSERT_TRUE(b.until("page two's blue shows in our window", [&] { return b.middlePixel() == 0x0000FF; }));

    // A click in the page is told to us, and we give the plug the focus.
    {
        test::QuietDisplay d;
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(d, b.window(), DefaultRootWindow(static_cast<Display*>(d)), 300, 300, &x, &y, &child);
        test::xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    ASSERT_TRUE(b.until("the clicked plug has the keyboard focus", [&] { return test::hasFocus(b.socket().plug()); }));

    // Going back may come from the page cache without running the page again: count the loads.
    const auto loads = [&](const char* page) { return b.count(FrameKind::loaded, page); };
    const std::size_t ones = loads("qvhelp:One.htm"), twos = loads("qvhelp:Two.htm");
    test::pressKeys({XK_Alt_L, XK_Left});
    ASSERT_TRUE(b.until("Alt+Left went back to page one", [&] { return loads("qvhelp:One.htm") > ones; }));
    test::pressKeys({XK_Alt_L, XK_Right});
    ASSERT_TRUE(b.until("Alt+Right went forward to page two", [&] { return loads("qvhelp:Two.htm") > twos; }));
    // The mouse's back and forward buttons do the same.
    test::xdotool("click 8");
    ASSERT_TRUE(b.until("button 8 went back", [&] { return loads("qvhelp:One.htm") > ones + 1; }));
    test::xdotool("click 9");
    ASSERT_TRUE(b.until("button 9 went forward", [&] { return loads("qvhelp:Two.htm") > twos + 1; }));
}

TEST_F(HelpBrowserTest, AKilledPageProcessIsReportedAndThePageReloadedOnce) {
    Browser b;
    b.pages["Page.htm"] = postingPage("#ffffff", "'page'");
    ASSERT_TRUE(b.start());
    b.go("qvhelp:Page.htm");
    ASSERT_TRUE(b.until("the page loaded", [&] { return b.got(FrameKind::message, "page"); }));
    std::vector<pid_t> pages = test::descendantsNamed(b.process.pid(), "WebKitWebProcess");
    ASSERT_FALSE(pages.empty()) << "the page's process was found";
    for (pid_t pid : pages) kill(pid, SIGKILL);
    ASSERT_TRUE(b.until("the ended page process was reported",
                        [&] { return b.gotContaining(FrameKind::failed, "page's process"); }));
    ASSERT_TRUE(b.until("the page was loaded again", [&] { return b.count(FrameKind::message, "page") == 2; }));
    // A second crash in a row stays down: reported, not reloaded for ever.
    pages = test::descendantsNamed(b.process.pid(), "WebKitWebProcess");
    for (pid_t pid : pages) kill(pid, SIGKILL);
    ASSERT_TRUE(b.until("the second end was reported", [&] {
        std::size_t n = 0;
        for (const Frame& f : b.received) n += f.kind == FrameKind::failed;
        return n >= 2;
    }));
    EXPECT_TRUE(b.process.running()) << "the browser itself lives on";
    // Killing the browser itself is seen by its pid.
    kill(b.process.pid(), SIGKILL);
    ASSERT_TRUE(test::waitUntil(
        "the killed browser was reaped", [&] { return !b.process.running(); }, 10s));
    EXPECT_EQ(b.process.ending(), "the help browser was ended by signal 9");
}

TEST_F(HelpBrowserTest, ABrokenBrowserLibraryEndsTheHelperWithAReason) {
    char folder[] = "/tmp/qv-help-broken-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string broken = std::string(folder) + "/libwebkit2gtk-4.1.so.0";
    std::ofstream(broken) << "not a library";
    const char* before = std::getenv("LD_LIBRARY_PATH");
    const std::string kept = before ? before : "";
    setenv("LD_LIBRARY_PATH", folder, 1);
    Browser b;
    const bool started = b.process.start(kHelper, nullptr);
    if (before) setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
    else unsetenv("LD_LIBRARY_PATH");
    // The program starts, and its loader gives up before it reads its link.
    ASSERT_TRUE(started);
    ASSERT_TRUE(test::waitUntil(
        "the broken helper ended", [&] { return !b.process.running(); }, 10s));
    EXPECT_EQ(b.process.ending(),
              "the help browser could not start: a library it needs is missing or broken (status 127)");
    std::remove(broken.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace TQ::Web
