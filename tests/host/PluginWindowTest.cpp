// Plug-in windows on a real X server: one window per node, the list closed at once, positions
// kept in the node, the product's close button asking before it quits, and borderless full
// screen (command 1; maximising is not full screen).
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names; JUCE's own X
// declarations (its connection, read by the queued-request test) before its header is first read.
#include <gtest/gtest.h>
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "host/PluginWindow.h"
#include "host/X11WindowForms.h"
#include "tests/host/support/FakeProcessor.h"

#include <gtest/gtest.h>

#include "platform/x11/WindowForms.h"
#include "tests/platform/x11/XServer.h"

#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace TQ::Host {
namespace {

// Processors with or without an editor of their own, plain or an instance as plug-ins are.
Testing::FakeShape windowShape(juce::String name, bool editor) {
    return {.name = std::move(name),
            .inputs = juce::AudioChannelSet::stereo(),
            .outputs = juce::AudioChannelSet::stereo(),
            .editor = editor};
}

class PlainProcessor : public Testing::FakeProcessor {
public:
    PlainProcessor(juce::String name, bool editor) : FakeProcessorOf(windowShape(std::move(name), editor)) {}
};

class TestInstance : public Testing::FakeInstance {
public:
    TestInstance(juce::String name, bool editor) : FakeInstance(windowShape(std::move(name), editor)) {}
};

void runMessages(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (done()) return true;
        runMessages(20);
    }
    return done();
}

// Shown and, under a window manager, taken by it: state requests made earlier can go unheard.
bool waitUntilViewable(juce::Component& window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool viewable = waitFor([&] {
        juce::ComponentPeer* peer = window.getPeer();
        XWindowAttributes a{};
        return peer &&
               XGetWindowAttributes(d, reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()), &a) &&
               a.map_state == IsViewable;
    });
    XCloseDisplay(d);
    if (windowManagerRuns()) runMessages(300);
    return viewable;
}

// The private X server starts before JUCE looks for a display.
struct WithXServer {
    WithXServer() { test::XServer::get(); }
};

class PluginWindowTest : public ::testing::Test, WithXServer {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::XServer::get().running()) << "Xvfb could not be started (scripts/setup installs it)";
        // JUCE answers X errors itself only in a program of its own; without a window manager it
        // asks for properties whose names no one has made yet, which Xlib's default handler ends.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        PluginWindow::setQuitQuestion(nullptr);
    }
    void TearDown() override {
        PluginWindow::closeAll();
        PluginWindow::setQuitQuestion(nullptr);
        graph.clear();
    }

    PluginWindow::Node* add(std::unique_ptr<juce::AudioProcessor> processor) {
        return graph.addNode(std::move(processor)).get();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioProcessorGraph graph;
};

TEST_F(PluginWindowTest, ANodeHasOneWindowUnlessItIsGeneric) {
    PluginWindow::Node* own = add(std::make_unique<PlainProcessor>("own", true));
    PluginWindow* first = PluginWindow::windowForNode(own);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(PluginWindow::windowForNode(own), first);
    EXPECT_FALSE(first->isGeneric());
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(first->getPosition(), juce::Point<int>(100, 100));
    EXPECT_EQ(first->findColour(juce::ResizableWindow::backgroundColourId).getARGB(), 0xFFADD8E6u);
    // The window fits the editor.
    ASSERT_NE(first->getContentComponent(), nullptr);
    EXPECT_EQ(first->getContentComponent()->getWidth(), 320);

    // Without an editor: JUCE's generic one, in a window that is never handed out again.
    PluginWindow::Node* bare = add(std::make_unique<PlainProcessor>("bare", false));
    PluginWindow* generic = PluginWindow::windowForNode(bare);
    ASSERT_NE(generic, nullptr);
    EXPECT_TRUE(generic->isGeneric());
    EXPECT_NE(PluginWindow::windowForNode(bare), generic);
    EXPECT_EQ(PluginWindow::openWindows().size(), 3);

    // An instance's editor is named after the plug-in, and so is its window.
    PluginWindow::Node* product = add(std::make_unique<TestInstance>("Quorvenda", true));
    PluginWindow* productWindow = PluginWindow::windowForNode(product);
    EXPECT_EQ(productWindow->getName(), "Quorvenda");
    EXPECT_EQ(product->getProcessor()->getActiveEditor()->getName(), "Quorvenda");
}

TEST_F(PluginWindowTest, CloseAllDeletesNewestFirstAndReturnsAtOnceWhenEmpty) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    PluginWindow::closeAll();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(20)) << "no message loop without windows";

    PluginWindow::Node* a = add(std::make_unique<PlainProcessor>("a", true));
    PluginWindow::Node* b = add(std::make_unique<PlainProcessor>("b", true));
    PluginWindow::windowForNode(a);
    PluginWindow::windowForNode(b);
    ASSERT_EQ(PluginWindow::openWindows().size(), 2);
    // Timed by the clock closeAll's wait is measured with (JUCE's message loop counts whole
    // milliseconds of the wall clock): a finer clock may read a fraction of a millisecond less.
    const juce::int64 before = juce::Time::currentTimeMillis();
    PluginWindow::closeAll();
    EXPECT_GE(juce::Time::currentTimeMillis() - before, 50);
    EXPECT_TRUE(PluginWindow::openWindows().isEmpty());
    // The editors closed with their windows.
    EXPECT_EQ(a->getProcessor()->getActiveEditor(), nullptr);
    EXPECT_EQ(b->getProcessor()->getActiveEditor(), nullptr);
}

TEST_F(PluginWindowTest, MovingAWindowStoresItsPlaceInTheNode) {
    PluginWindow::Node* node = add(std::make_unique<PlainProcessor>("moved", true));
    PluginWindow* window = PluginWindow::windowForNode(node);
    window->setTopLeftPosition(300, 200);
    EXPECT_EQ(static_cast<int>(node->properties["uiLastX"]), 300);
    EXPECT_EQ(static_cast<int>(node->properties["uiLastY"]), 200);
}

// The program arranges its window off the desktop, then shows it: by then JUCE has rewritten the
// size hints on a configure event, with its size limits but without the place (written here as
// JUCE does, so as not to wait for that event). The window manager must still read the place.
TEST_F(PluginWindowTest, AWindowShownLaterTellsTheWindowManagerToKeepItsPlace) {
    PluginWindow* window = PluginWindow::windowForNode(add(std::make_unique<PlainProcessor>("placed", true)));
    window->removeFromDesktop();
    window->setResizeLimits(400, 300, 4096, 2160);
    window->setResizable(true, false);
    window->setUsingNativeTitleBar(true);
    window->setTopLeftPosition(250, 350);
    window->addToDesktop();
    runMessages(100);
    ASSERT_FALSE(window->isVisible());
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const ::Window w = reinterpret_cast<juce::pointer_sized_uint>(window->getPeer()->getNativeHandle());
    XSizeHints limits{};
    limits.flags = PMinSize | PMaxSize;
    limits.min_width = 400;
    limits.min_height = 300;
    limits.max_width = 4096;
    limits.max_height = 2160;
    XSetWMNormalHints(d, w, &limits);
    XSync(d, False);

    window->setVisible(true);
    XSizeHints hints{};
    long supplied = 0;
    const Status read = XGetWMNormalHints(d, w, &hints, &supplied);
    XCloseDisplay(d);
    ASSERT_NE(read, 0);
    EXPECT_TRUE(hints.flags & USPosition);
    EXPECT_EQ(hints.x, 250);
    EXPECT_EQ(hints.y, 350);
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 400);
    EXPECT_EQ(hints.max_height, 2160);
}

TEST_F(PluginWindowTest, TheCloseButtonAsksForTheProductAndClosesOthers) {
    int asked = 0, forgotten = 0;
    bool answer = false;
    PluginWindow::setQuitQuestion([&] {
        ++asked;
        return answer;
    });
    // Not a plug-in instance: the window stays, nobody is asked.
    PluginWindow::Node* plain = add(std::make_unique<PlainProcessor>("Quorvenda", true));
    PluginWindow* plainWindow = PluginWindow::windowForNode(plain);
    plainWindow->closeButtonPressed();
    EXPECT_TRUE(PluginWindow::openWindows().contains(plainWindow));
    EXPECT_EQ(asked, 0);

    // Another plug-in's window closes itself.
    PluginWindow::Node* other = add(std::make_unique<TestInstance>("Other", true));
    PluginWindow* otherWindow = PluginWindow::windowForNode(other);
    otherWindow->closeButtonPressed();
    EXPECT_FALSE(PluginWindow::openWindows().contains(otherWindow));
    EXPECT_EQ(asked, 0);

    // The product's: Cancel leaves everything as it was.
    PluginWindow::Node* product = add(std::make_unique<TestInstance>("Quorvenda", true));
    PluginWindow* productWindow = PluginWindow::windowForNode(product);
    juce::Component mainWindow;
    productWindow->setMainWindow(&mainWindow, [&] { ++forgotten; });
    productWindow->closeButtonPressed();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(forgotten, 0);
    EXPECT_TRUE(PluginWindow::openWindows().contains(productWindow));
    EXPECT_EQ(PluginWindow::openWindows().size(), 2);

    // A close while the question shows (its own loop takes messages) asks nothing more and closes
    // nothing: the open question answers.
    bool closedInside = true;
    PluginWindow::setQuitQuestion([&] {
        ++asked;
        productWindow->closeButtonPressed();
        closedInside = !PluginWindow::openWindows().contains(productWindow);
        return answer;
    });
    productWindow->closeButtonPressed();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(closedInside);
    EXPECT_TRUE(PluginWindow::openWindows().contains(productWindow));
    PluginWindow::setQuitQuestion([&] {
        ++asked;
        return answer;
    });

    // Confirm: the main window forgets it, then every window closes.
    answer = true;
    productWindow->closeButtonPressed();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(forgotten, 1);
    EXPECT_TRUE(PluginWindow::openWindows().isEmpty());
}

TEST_F(PluginWindowTest, CommandOneTogglesBorderlessFullScreen) {
    PluginWindow::Node* node = add(std::make_unique<TestInstance>("Quorvenda", true));
    PluginWindow* window = PluginWindow::windowForNode(node);
    window->setUsingNativeTitleBar(true);
    window->setTopLeftPosition(50, 50);
    window->setVisible(true);
    ASSERT_TRUE(waitUntilViewable(*window));
    const juce::Rectangle<int> before = window->getBounds();
    const juce::Rectangle<int> screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    ASSERT_TRUE(hasFrame(*window));

    EXPECT_TRUE(window->toggleBorderlessFullScreen());
    EXPECT_TRUE(window->countsAsFullScreen());
    EXPECT_FALSE(hasFrame(*window));
    EXPECT_TRUE(waitFor([&] { return window->getScreenBounds() == screen; })) << window->getScreenBounds().toString();

    EXPECT_FALSE(window->toggleBorderlessFullScreen());
    EXPECT_TRUE(hasFrame(*window));

    EXPECT_TRUE(waitFor([&] { return !window->countsAsFullScreen(); }));
    EXPECT_TRUE(waitFor([&] { return window->getBounds().getWidth() == before.getWidth(); }));
    EXPECT_EQ(window->getBounds().getHeight(), before.getHeight());
}

// The window manager maximises the window: it keeps its frame and is not full screen (that took
// the frame and left no way back). Command 1 then goes full screen and back to the maximised
// window. Needs a window manager on the server.
TEST_F(PluginWindowTest, AMaximisedWindowKeepsItsFrameAndCommandOneReturnsToIt) {
    test::XServer::get().startWindowManager();
    PluginWindow::Node* node = add(std::make_unique<TestInstance>("Quorvenda", true));
    PluginWindow* window = PluginWindow::windowForNode(node);
    window->setUsingNativeTitleBar(true);
    window->setResizable(true, false);
    window->setVisible(true);
    ASSERT_TRUE(waitUntilViewable(*window));
    setMaximisedState(*window, true);
    ASSERT_TRUE(waitFor([&] { return hasMaximisedState(*window); })) << "openbox maximised the window";
    runMessages(200);
    EXPECT_TRUE(hasFrame(*window));
    EXPECT_FALSE(window->countsAsFullScreen());

    EXPECT_TRUE(window->toggleBorderlessFullScreen());
    EXPECT_FALSE(hasFrame(*window));
    const juce::Rectangle<int> screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    EXPECT_TRUE(waitFor([&] { return window->getScreenBounds() == screen; })) << window->getScreenBounds().toString();
    EXPECT_FALSE(window->toggleBorderlessFullScreen());
    EXPECT_TRUE(hasFrame(*window));
    EXPECT_TRUE(waitFor([&] { return !hasFullScreenState(*window); })) << "openbox left full screen";
    EXPECT_TRUE(hasMaximisedState(*window));
    EXPECT_FALSE(window->countsAsFullScreen());
}

// The window manager put the frame elsewhere (it read the size hints after JUCE had rewritten them
// without the place): once framed, the window asks for its place again, once.
TEST_F(PluginWindowTest, AWindowTheManagerPutElsewhereGoesBackToItsPlaceOnce) {
    test::XServer::get().startWindowManager();
    PluginWindow* window = PluginWindow::windowForNode(add(std::make_unique<PlainProcessor>("placed", true)));
    window->removeFromDesktop();
    window->setUsingNativeTitleBar(true);
    window->setTopLeftPosition(250, 350);
    window->addToDesktop();
    window->setVisible(true);
    ASSERT_TRUE(waitUntilViewable(*window));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const auto w =
        static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(window->getPeer()->getNativeHandle()));
    const auto corner = [&] {
        int x = -1, y = -1;
        return X11::frameCorner(d, w, x, y) ? juce::Point<int>(x, y) : juce::Point<int>(-1, -1);
    };
    ASSERT_TRUE(waitFor([&] { return corner() == juce::Point<int>(250, 350); })) << corner().toString();
    // Where a window manager placing the window itself would have put it.
    test::shellOutput("wmctrl -i -r " + std::to_string(w) + " -e 0,700,500,-1,-1");
    ASSERT_TRUE(waitFor([&] { return corner() == juce::Point<int>(700, 500); })) << corner().toString();

    window->settlePlace();
    EXPECT_TRUE(waitFor([&] { return corner() == juce::Point<int>(250, 350); }, 5000)) << corner().toString();
    // The user's own move later stays.
    test::shellOutput("wmctrl -i -r " + std::to_string(w) + " -e 0,600,400,-1,-1");
    ASSERT_TRUE(waitFor([&] { return corner() == juce::Point<int>(600, 400); })) << corner().toString();
    window->settlePlace();
    runMessages(300);
    EXPECT_EQ(corner(), juce::Point<int>(600, 400));
    XCloseDisplay(d);
}

// A window that counts the close requests it is handed.
struct ClosedCounter : juce::DocumentWindow {
    explicit ClosedCounter(const char* title) : DocumentWindow(title, juce::Colours::black, 0, true) {
        setSize(200, 100);
    }
    void closeButtonPressed() override { ++closes; }
    int closes = 0;
};

// Sends the window a close request from another connection and waits until it reaches the
// program's connection unread: readable there, or already in Xlib's queue.
bool queueCloseRequest(juce::Component& window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const auto w =
        static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(window.getPeer()->getNativeHandle()));
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &close);
    XSync(d, False);
    XCloseDisplay(d);
    ::Display* juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();
    return test::waitUntil(
        "the close request reached the program's connection",
        [&] {
            pollfd connection{ConnectionNumber(juceDisplay), POLLIN, 0};
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            return XEventsQueued(juceDisplay, QueuedAlready) > 0 || poll(&connection, 1, 0) > 0;
        },
        std::chrono::seconds(5));
}

// A close request that a reply read elsewhere took into Xlib's queue (a timer asked whether the
// window is minimised just as it came) waits there until more data reaches JUCE's socket; the
// wake hands it on.
TEST_F(PluginWindowTest, AQueuedCloseRequestReachesTheWindowThroughTheWake) {
    ClosedCounter window("Queued");
    window.setVisible(true);
    ASSERT_TRUE(waitUntilViewable(window));
    runMessages(200);

    // Nobody reads JUCE's connection meanwhile: the request waits in it, readable (or already in
    // Xlib's queue).
    ASSERT_TRUE(queueCloseRequest(window));
    // A reply read outside JUCE's reader: the request comes with it into the queue.
    EXPECT_TRUE(window.isShowing());
    runMessages(500);
    ASSERT_EQ(window.closes, 0) << "the request did not wait: this test shows nothing";

    QueuedEventWake wake;
    EXPECT_TRUE(waitFor([&] { return window.closes == 1; }, 2000));
}

// The program makes its wake at the start, before any window: it hooks JUCE's connection then,
// and a request queued later the same way reaches the window.
TEST_F(PluginWindowTest, AWakeMadeBeforeAnyWindowHandsOnARequestQueuedLater) {
    QueuedEventWake wake;
    ClosedCounter window("Queued later");
    window.setVisible(true);
    ASSERT_TRUE(waitUntilViewable(window));
    runMessages(200);

    ASSERT_TRUE(queueCloseRequest(window));
    // A reply read outside JUCE's reader takes the request into the queue, as above.
    EXPECT_TRUE(window.isShowing());
    EXPECT_TRUE(waitFor([&] { return window.closes == 1; }, 2000));
}

}  // namespace
}  // namespace TQ::Host
