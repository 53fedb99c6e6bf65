// A private X server for the windowing tests: Xvfb at 1920 x 1200 x 24 (else QV_TEST_SCREEN's
// size) on a display number it picks itself (-displayfd), started once per test program and
// stopped when it ends; openbox as window manager on demand. A test that needs the server fails
// when Xvfb is missing.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace TQ::test {

/// Starts a program by argv, its output and errors to /dev/null, ended by the kernel when the
/// test program ends whatever way (no server outlives a crashed test or holds its output open).
/// Answers its pid (0: not started). `keepFd` stays open in the program.
inline pid_t spawnProgram(const std::vector<std::string>& argv, int keepFd = -1) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid < 0 ? 0 : pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd) close(fd);
    execvp(args[0], args.data());
    _exit(127);
}

/// Runs a shell command line and answers its standard output; `status` gets its exit code.
inline std::string shellOutput(const std::string& command, int* status = nullptr) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        const int rc = pclose(p);
        if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    } else if (status) {
        *status = -1;
    }
    return out;
}

/// The processes below `root` whose command line holds `part`.
inline std::vector<pid_t> descendantsNamed(pid_t root, const std::string& part) {
    std::vector<pid_t> found, parents{root};
    for (std::size_t i = 0; i < parents.size(); ++i) {
        std::istringstream children(
            shellOutput("cat /proc/" + std::to_string(parents[i]) + "/task/*/children 2>/dev/null"));
        pid_t pid = 0;
        while (children >> pid) {
            parents.push_back(pid);
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
            const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (command.find(part) != std::string::npos) found.push_back(pid);
        }
    }
    return found;
}

/// Polls `done` every 20 ms until it holds or `limit` has passed; whether it held.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

/// How a limit reads in a failure message: "10 s", "500 ms".
inline std::string describeLimit(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

/// waitFor as an assertion: its failure names the condition that was not met and how long it was
/// awaited ("the Save dialog took the focus: not within 10 s").
inline ::testing::AssertionResult waitUntil(const std::string& condition, const std::function<bool()>& done,
                                            std::chrono::milliseconds limit) {
    if (waitFor(done, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << condition << ": not within " << describeLimit(limit);
}

/// A connection of the test's own on which errors about windows that went meanwhile (a dialog
/// closing while it is looked at) are ignored rather than ending the test program.
class QuietDisplay {
public:
    QuietDisplay() : display_(XOpenDisplay(nullptr)) {
        if (display_) previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~QuietDisplay() {
        if (!display_) return;
        XSync(display_, False);
        XSetErrorHandler(previous_);
        XCloseDisplay(display_);
    }
    QuietDisplay(const QuietDisplay&) = delete;
    QuietDisplay& operator=(const QuietDisplay&) = delete;
    operator Display*() const { return display_; }

private:
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

/// Whether the server shows the window (mapped, and every ancestor mapped).
inline bool viewable(unsigned long window) {
    QuietDisplay d;
    XWindowAttributes a{};
    return d && XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable;
}

/// Whether the keyboard focus is the window or one of its descendants (a toolkit may give the
/// focus to a child of its top-level window).
inline bool hasFocus(unsigned long window) {
    QuietDisplay d;
    if (!d) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    bool inside = false;
    while (focus != 0 && focus != PointerRoot && !inside) {
        inside = focus == window;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        focus = parent == root ? 0 : parent;
    }
    return inside;
}

/// A word for the shell, in single quotes.
inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

/// The first window the server shows whose whole name (_NET_WM_NAME, else WM_NAME) is `name`, or 0.
/// Read with Xlib, not xdotool: polled often, and found also where PATH holds no programs.
inline unsigned long visibleWindowNamed(const std::string& name) {
    QuietDisplay d;
    if (!d) return 0;
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    const auto nameOf = [&](Window w) {
        std::string text;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
            data) {
            text.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
            return text;
        }
        char* plain = nullptr;
        if (XFetchName(d, w, &plain) && plain) {
            text = plain;
            XFree(plain);
        }
        return text;
    };
    const std::function<unsigned long(Window)> search = [&](Window w) -> unsigned long {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 0;
        if (nameOf(w) == name) return w;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        unsigned long found = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) found = search(children[i]);
            if (children) XFree(children);
        }
        return found;
    };
    return search(DefaultRootWindow(static_cast<Display*>(d)));
}

/// Asks the window manager to activate the window (as a pager does) and gives it the focus.
inline void activateWindow(unsigned long window) {
    QuietDisplay d;
    if (!d) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(static_cast<Display*>(d)), False, SubstructureNotifyMask | SubstructureRedirectMask,
               &e);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
}

/// Waits for a window named `name` to show, then asks the window manager to activate it (again
/// each second, as a user clicks again) until it has the keyboard focus; `window` gets its id.
/// Keys sent before then go elsewhere.
inline ::testing::AssertionResult focusWindowNamed(const std::string& name, unsigned long& window,
                                                   std::chrono::milliseconds limit) {
    window = 0;
    if (!waitFor([&] { return (window = visibleWindowNamed(name)) != 0; }, limit))
        return ::testing::AssertionFailure()
               << "no window named \"" << name << "\" showed within " << describeLimit(limit);
    auto asked = std::chrono::steady_clock::time_point();
    const bool focused = waitFor(
        [&] {
            if (hasFocus(window)) return true;
            if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(1)) {
                activateWindow(window);
                asked = std::chrono::steady_clock::now();
            }
            return false;
        },
        limit);
    if (focused) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window \"" << name << "\" did not take the focus within "
                                         << describeLimit(limit);
}

/// The window's pixels as the server holds them (empty when it does not show).
inline std::vector<char> windowImage(unsigned long window) {
    std::vector<char> pixels;
    QuietDisplay d;
    if (!d) return pixels;
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable) {
        if (XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                      AllPlanes, ZPixmap)) {
            pixels.assign(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) * image->height);
            XDestroyImage(image);
        }
    }
    return pixels;
}

/// Whether a window has drawn itself and settled: three pictures taken 100 ms apart agree. A
/// dialog of another toolkit fills itself in after it shows (a folder listed, a field selected);
/// keys sent meanwhile can go to a part that is not there yet. A text field's caret blinks for
/// its toolkit's first 10 s: where taking a picture is slow (a loaded machine), three of them
/// may not fall between two blinks before the caret rests, so a limit of 20 s is given.
inline ::testing::AssertionResult pictureSettled(unsigned long window, std::chrono::milliseconds limit) {
    std::vector<char> last;
    int same = 0;
    const bool settled = waitFor(
        [&] {
            std::vector<char> now = windowImage(window);
            same = !now.empty() && now == last ? same + 1 : 0;
            last = std::move(now);
            if (same >= 2) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            return false;
        },
        limit);
    if (settled) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window " << window << " did not settle (three equal pictures) within "
                                         << describeLimit(limit);
}

class XServer {
public:
    /// The running server (started on first use); fails the test when it cannot start.
    static XServer& get() {
        static XServer server;
        return server;
    }
    bool running() const { return pid_ != 0; }
    const std::string& display() const { return display_; }

    /// Starts openbox once and waits until it manages the screen.
    void startWindowManager() {
        if (wm_) return;
        wm_ = spawnProgram({"openbox", "--sm-disable"});
        ASSERT_NE(wm_, 0) << "openbox could not be started (scripts/setup installs it)";
        Display* d = XOpenDisplay(display_.c_str());
        ASSERT_NE(d, nullptr);
        // The client list appears once openbox has finished starting and manages new windows.
        const Atom check = XInternAtom(d, "_NET_CLIENT_LIST", False);
        bool managed = false;
        for (int i = 0; i < 1000 && !managed; ++i) {  // up to 10 s on a loaded machine
            Atom type = None;
            int format;
            unsigned long count = 0, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                data) {
                XFree(data);
            }
            managed = type != None;
            if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The list can appear before openbox handles map requests: a probe window is mapped until it
        // is taken (reparented into a frame), so the tests' own windows never race its start-up.
        bool probed = false, listed = false, released = false;
        if (managed) {
            const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
            XSelectInput(d, probe, StructureNotifyMask);
            XMapWindow(d, probe);
            XSync(d, False);
            for (int i = 0; i < 1000 && !probed; ++i) {
                XEvent e;
                while (!probed && XCheckTypedWindowEvent(d, probe, ReparentNotify, &e)) probed = true;
                // A map made while openbox was still starting can go unseen by it: ask again.
                if (!probed && i % 100 == 99) {
                    XUnmapWindow(d, probe);
                    XMapWindow(d, probe);
                    XSync(d, False);
                }
                if (!probed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Openbox lists the probe once it has finished taking it.
            for (int i = 0; i < 1000 && probed && !listed; ++i) {
                listed = listsClient(d, check, probe);
                if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            XDestroyWindow(d, probe);
            XSync(d, False);
            // The probe's id is given again to the next client's first window once this
            // connection closes. Openbox still busy taking the probe would then frame that window
            // at the probe's size: wait until it has let the probe go.
            for (int i = 0; i < 1000 && listed && !released; ++i) {
                released = !listsClient(d, check, probe);
                if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        XCloseDisplay(d);
        ASSERT_TRUE(managed) << "openbox did not take the screen";
        ASSERT_TRUE(probed) << "openbox did not take a window";
        ASSERT_TRUE(listed) << "openbox did not list the window it took within 10 s";
        ASSERT_TRUE(released) << "openbox did not let the destroyed probe window go within 10 s";
    }

    // Whether the window manager's client list on the root holds `window`.
    static bool listsClient(Display* d, Atom list, Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            const auto* windows = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count && !found; ++i) found = windows[i] == window;
            XFree(data);
        }
        return found;
    }

    ~XServer() {
        if (wm_) kill(wm_, SIGTERM), waitpid(wm_, nullptr, 0);
        if (pid_) kill(pid_, SIGTERM), waitpid(pid_, nullptr, 0);
    }

private:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        // A program that tests a smaller screen names it in QV_TEST_SCREEN ("1280x800").
        const char* size = std::getenv("QV_TEST_SCREEN");
        const std::string screen = std::string(size && *size ? size : "1920x1200") + "x24";
        pid_ = spawnProgram({"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, fds[1]);
        close(fds[1]);
        if (!pid_) {
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
            return;
        }
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }

    pid_t pid_ = 0;
    pid_t wm_ = 0;
    std::string display_;
};

/// Presses the keys in order and releases them in reverse, by the key codes the server's map gives
/// the keysyms (as a keyboard does: xdotool may pick spare codes for keys with modifiers).
inline void pressKeys(std::initializer_list<KeySym> keys) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    std::vector<unsigned> codes;
    for (KeySym k : keys) codes.push_back(XKeysymToKeycode(d, k));
    for (unsigned c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

/// Releases every key the server holds down. xdotool gives up between a key's press and release
/// when the window it aims at goes on the press (a box that the key answers): the key then stays
/// down for every later client, and a button bound to it fires at the next key change.
inline void releaseHeldKeys() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (int code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(d, static_cast<unsigned>(code), False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

/// Runs xdotool with the arguments; fails the test when it fails. Its --sync waits have no end of
/// their own: 30 s bounds them.
inline void xdotool(const std::string& args) {
    int status = 0;
    shellOutput("timeout 30 xdotool " + args, &status);
    ASSERT_EQ(status, 0) << "xdotool " << args << (status == 124 ? " (waited 30 s for its condition)" : "");
}

/// The pixel of a window as ImageMagick's import reads it from the server, as "rrggbb".
inline std::string windowPixel(unsigned long window, int x, int y) {
    char name[] = "/tmp/qv-import-XXXXXX.png";
    const int fd = mkstemps(name, 4);
    close(fd);
    int status = 0;
    shellOutput("import -window " + std::to_string(window) + " " + name, &status);
    EXPECT_EQ(status, 0);
    std::string hex = shellOutput("convert " + std::string(name) + " -format '%[hex:p{" + std::to_string(x) + "," +
                                  std::to_string(y) + "}]' info:");
    unlink(name);
    if (hex.size() > 6) hex.resize(6);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

/// A window of xwininfo's tree by its name (under the root or e.g. "-id 1234"): its id, size and
/// place on the screen.
struct ListedWindow {
    bool found = false;
    unsigned long id = 0;
    int width = 0, height = 0, x = 0, y = 0;
};

inline ListedWindow listed(const std::string& name, const std::string& under = "-root") {
    const std::string tree = shellOutput("xwininfo -tree " + under + " 2>/dev/null");
    const std::string quoted = "\"" + name + "\":";
    for (std::size_t start = 0, end; start < tree.size(); start = end + 1) {
        end = tree.find('\n', start);
        if (end == std::string::npos) end = tree.size();
        const std::string line = tree.substr(start, end - start);
        const std::size_t paren = line.rfind(')');
        if (line.find(quoted) == std::string::npos || paren == std::string::npos) continue;
        ListedWindow l;
        int rx = 0, ry = 0;
        if (std::sscanf(line.c_str(), " %lx", &l.id) == 1 &&
            std::sscanf(line.c_str() + paren + 1, " %dx%d%d%d %d%d", &l.width, &l.height, &rx, &ry, &l.x, &l.y) == 6) {
            l.found = true;
            return l;
        }
    }
    return {};
}

/// A colour given as 0xRRGGBBAA the way windowPixel answers it ("rrggbb").
inline std::string rgbHex(std::uint32_t rgba) {
    char text[8];
    std::snprintf(text, sizeof text, "%06x", static_cast<unsigned>(rgba >> 8));
    return text;
}

/// Under load openbox has been seen to miss a map request now and then (the server never passes it
/// on). Runs the caller's event loop (`pump`: until its condition or the time in ms is up) until
/// `taken` holds; after each 3 s without it `remap` maps the window again, as a user would show it
/// again, up to 3 times.
inline bool mapUntilTaken(const std::function<void()>& remap, const std::function<bool()>& taken,
                          const std::function<bool(const std::function<bool()>&, int)>& pump) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) remap();
        if (pump(taken, 3000)) return true;
    }
    return false;
}

/// The fixture of every test that needs the server.
class XTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(XServer::get().running()) << "Xvfb could not be started (scripts/setup installs xvfb)";
        // The server outlives each test: a key an earlier one left down must not reach this one.
        releaseHeldKeys();
    }
    void TearDown() override { releaseHeldKeys(); }
};

}  // namespace TQ::test
