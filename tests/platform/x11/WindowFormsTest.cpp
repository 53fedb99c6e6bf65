// The forms of the desktop program's windows under openbox: frame or none, full screen, dark
// title bar, and the screen's dots per inch from the X resources.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's templates.
#include <gtest/gtest.h>

#include "platform/x11/WindowForms.h"
#include "tests/platform/x11/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace TQ::X11 {
namespace {

using test::XServer;

// Polls every 10 ms and counts the sleeps, not the clock, so slow checks stretch the wait beyond
// timeoutMs. The default of 20000 gives up to 2000 polls before the last one.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the final sleep; with a timeout of 0 this is the only check.
    return done();
}

// The frame openbox drew around a window: left, right, top, bottom (all 0 without one).
std::vector<long> frameExtents(Display* d, Window w) {
    // Stays empty while the window has no such property, which callers tell apart from four zeros
    // by checking size() == 4.
    std::vector<long> extents;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        // Xlib hands out 32-bit property items as an array of long, even where long has 64 bits.
        const auto* values = reinterpret_cast<const long*>(data);
        extents.assign(values, values + count);
        XFree(data);
    }
    return extents;
}

// Ties a mapped window to a scope. The destructor still talks to the display, so the tests close
// the connection only after the inner block has ended.
struct MappedWindow {
    Display* d;
    Window w, spare;
    MappedWindow(Display* display, bool decorated) : d(display) {
        // The server hands a new connection the id range of the last one that closed: the first
        // window would have the id of the window manager start-up's probe, which openbox may still
        // hold geometry for. A spare window takes that id.
        spare = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 50, 400, 300, 0, 0, 0);
        XStoreName(d, w, "forms");
        // As toolkits do: the size and place are the program's (window managers restore to them).
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = 50;
        hints.y = 50;
        hints.width = 400;
        hints.height = 300;
        XSetWMNormalHints(d, w, &hints);
        // Set before mapping, so that the wish is already on the window when the window manager
        // first handles it.
        setDecorated(d, w, decorated);
        XMapWindow(d, w);
        // Waits until the server has handled the requests, not until openbox has reacted to them;
        // that is why the tests poll for its effects.
        XSync(d, False);
    }
    ~MappedWindow() {
        XDestroyWindow(d, w);
        XDestroyWindow(d, spare);
        XSync(d, False);
    }
    // Asks the server anew on each call. Width and height are those of the window itself, without
    // the frame around it.
    XWindowAttributes attributes() const {
        XWindowAttributes a{};
        XGetWindowAttributes(d, w, &a);
        return a;
    }
};

TEST(WindowForms, DpiComesFromXftDpi) {
    struct Case {
        const char* resources;
        int dpi;
    };
    // Values that are missing, not a number, zero, negative or followed by other text give 96, as
    // do names that are longer or differ in case. 96.6 rounds to 97, and of two entries the last
    // one counts: 120, then 192 gives 192.
    const Case cases[] = {
        {"", 96},
        {"Xft.dpi:\t120\n", 120},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
        {"Xft.dpi: 96.6", 97},
        {"Xft.dpi:\t120\nXft.dpi:\t192\n", 192},
        {"Xft.dpi:\tabc\n", 96},
        {"Xft.dpi:\t0\n", 96},
        {"Xft.dpi:\t-120\n", 96},
        {"Xft.dpi:\t120x\n", 96},
        {"Xft.dpix:\t120\n", 96},
        {"xft.dpi:\t120\n", 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resources);
        EXPECT_EQ(dpiFromXResources(c.resources), c.dpi);
    }

    ASSERT_TRUE(XServer::get().running());
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Atom manager = XInternAtom(d, "RESOURCE_MANAGER", False);
    const std::string resources = "Xft.dpi:\t144\n";
    XChangeProperty(d, DefaultRootWindow(d), manager, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    // readScreenDpi() is not given this connection, so the change must have left its buffer and
    // reached the server before the call.
    XSync(d, False);
    EXPECT_EQ(readScreenDpi(), 144);
    // Removing the property checks the fallback to 96 and keeps the 144 from reaching later tests
    // on the same server.
    XDeleteProperty(d, DefaultRootWindow(d), manager);
    XSync(d, False);
    EXPECT_EQ(readScreenDpi(), 96);
    XCloseDisplay(d);
}

TEST(WindowForms, AWindowWithoutDecorationsHasNoFrame) {
    XServer::get().startWindowManager();
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(hasWindowManager(d));
    {
        MappedWindow framed(d, true);
        EXPECT_TRUE(isDecorated(d, framed.w));
        // The wish reads back at once, but the frame is openbox's work and comes later. Item 2 is
        // the top extent, which the title bar makes greater than 0.
        ASSERT_TRUE(waitUntil([&] {
            const std::vector<long> e = frameExtents(d, framed.w);
            return e.size() == 4 && e[2] > 0;
        })) << "openbox framed the window with a title bar";
    }
    {
        MappedWindow bare(d, false);
        EXPECT_FALSE(isDecorated(d, bare.w));
        // Waits for four values first: an empty answer would only mean that openbox has not yet
        // set the extents.
        ASSERT_TRUE(waitUntil([&] { return frameExtents(d, bare.w).size() == 4; }));
        EXPECT_EQ(frameExtents(d, bare.w), (std::vector<long>{0, 0, 0, 0}));
        // And the frame comes back when asked for.
        setDecorated(d, bare.w, true);
        EXPECT_TRUE(isDecorated(d, bare.w));
        // Four values are there already from the bare state, so the size alone would pass at once;
        // the top extent has to grow from 0.
        EXPECT_TRUE(waitUntil([&] {
            const std::vector<long> e = frameExtents(d, bare.w);
            return e.size() == 4 && e[2] > 0;
        }));
    }
    XCloseDisplay(d);
}

TEST(WindowForms, BorderlessFullScreenCoversTheScreenAndComesBack) {
    XServer::get().startWindowManager();
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    {
        MappedWindow window(d, true);
        // Asked before openbox has mapped it, the window's state would be the property's, which a
        // managed window's client no longer sets.
        ASSERT_TRUE(waitUntil([&] { return window.attributes().map_state == IsViewable; }));
        setDecorated(d, window.w, false);
        setFullScreenState(d, window.w, true);
        ASSERT_TRUE(waitUntil([&] { return hasFullScreenState(d, window.w); }));
        // State and size may change at different moments, so the size gets a wait of its own. 1920
        // x 1200 has to match the test server's screen.
        EXPECT_TRUE(waitUntil([&] {
            const XWindowAttributes a = window.attributes();
            return a.width == 1920 && a.height == 1200;
        })) << window.attributes().width
            << " x " << window.attributes().height;

        setFullScreenState(d, window.w, false);
        setDecorated(d, window.w, true);
        ASSERT_TRUE(waitUntil([&] { return !hasFullScreenState(d, window.w); }));
        // Back to the 400 x 300 that MappedWindow asked for in its size hints.
        EXPECT_TRUE(waitUntil([&] {
            const XWindowAttributes a = window.attributes();
            return a.width == 400 && a.height == 300;
        })) << window.attributes().width
            << " x " << window.attributes().height;

        setMaximisedState(d, window.w, true);
        EXPECT_TRUE(waitUntil([&] { return hasMaximisedState(d, window.w); }));
        setMaximisedState(d, window.w, false);
        EXPECT_TRUE(waitUntil([&] { return !hasMaximisedState(d, window.w); }));
    }
    XCloseDisplay(d);
}

// The window is never mapped here, so the setters' effects are read back directly, without
// polling.
TEST(WindowForms, AWindowNotYetMappedKeepsItsStateInItsProperty) {
    ASSERT_TRUE(XServer::get().running());
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    setFullScreenState(d, w, true);
    setMaximisedState(d, w, true);
    EXPECT_TRUE(hasFullScreenState(d, w));
    EXPECT_TRUE(hasMaximisedState(d, w));
    // Clearing one state must leave the other in place.
    setFullScreenState(d, w, false);
    EXPECT_FALSE(hasFullScreenState(d, w));
    EXPECT_TRUE(hasMaximisedState(d, w));

    setDarkTitleBar(d, w, true);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length of 16 counts 32-bit units, so up to 64 bytes are read. Any type is accepted here
    // so that a wrong one shows up in the type check below.
    ASSERT_EQ(XGetWindowProperty(d, w, XInternAtom(d, "_GTK_THEME_VARIANT", False), 0, 16, False, AnyPropertyType,
                                 &type, &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    // Built from the item count, so a stored terminating zero would make five characters and fail
    // the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), count), "dark");
    EXPECT_EQ(type, XInternAtom(d, "UTF8_STRING", False));
    XFree(data);
    setDarkTitleBar(d, w, false);
    // The old pointer has been freed; clearing it keeps the XFree below from freeing it again
    // should the call leave it untouched.
    data = nullptr;
    XGetWindowProperty(d, w, XInternAtom(d, "_GTK_THEME_VARIANT", False), 0, 16, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    // A type of None means that the property is gone: switching the dark bar off deletes it
    // instead of storing another value.
    EXPECT_EQ(type, static_cast<Atom>(None));
    if (data) XFree(data);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace TQ::X11
