// JUCE's own X declarations (its connection) are asked for before its header is first read.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "host/X11WindowForms.h"

#include "platform/x11/WindowForms.h"
#include "platform/x11/WorkArea.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

// Xlib's converter of one wire event into the queue's form (Xlibint.h, not included here: its
// macros would meet JUCE's headers).
struct _xEvent;
using WireToEvent = Bool (*)(Display*, XEvent*, _xEvent*);
extern "C" WireToEvent XESetWireToEvent(Display*, int, WireToEvent);

namespace TQ::Host {

namespace {

// One connection for these requests, opened on first use and closed when the program ends. JUCE's
// own connection is private to it; X windows belong to the server, so any connection may change
// their properties.
Display* display() {
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    static std::unique_ptr<Display, Closer> connection(XOpenDisplay(nullptr));
    return connection.get();
}

::Window nativeWindow(juce::Component& window) {
    juce::ComponentPeer* peer = window.getPeer();
    if (!peer) return 0;
    return static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
}

template <typename Action>
bool withWindow(juce::Component& window, Action action) {
    Display* d = display();
    const ::Window w = nativeWindow(window);
    if (!d || !w) return false;
    return action(d, w);
}

}  // namespace

bool hasFrame(juce::Component& window) {
    return withWindow(window, [](Display* d, ::Window w) { return X11::isDecorated(d, w); });
}

void setFrame(juce::Component& window, bool framed) {
    withWindow(window, [framed](Display* d, ::Window w) {
        X11::setDecorated(d, w, framed);
        return true;
    });
}

bool hasFullScreenState(juce::Component& window) {
    return withWindow(window, [](Display* d, ::Window w) { return X11::hasFullScreenState(d, w); });
}

bool hasMaximisedState(juce::Component& window) {
    return withWindow(window, [](Display* d, ::Window w) { return X11::hasMaximisedState(d, w); });
}

void setFullScreenState(juce::Component& window, bool fullScreen) {
    withWindow(window, [fullScreen](Display* d, ::Window w) {
        X11::setFullScreenState(d, w, fullScreen);
        return true;
    });
}

void setMaximisedState(juce::Component& window, bool maximised) {
    withWindow(window, [maximised](Display* d, ::Window w) {
        X11::setMaximisedState(d, w, maximised);
        return true;
    });
}

void setDarkTitleBar(juce::Component& window) {
    withWindow(window, [](Display* d, ::Window w) {
        X11::setDarkTitleBar(d, w, true);
        return true;
    });
}

void setWindowManagerName(juce::Component& window, const juce::String& name) {
    withWindow(window, [&name](Display* d, ::Window w) {
        X11::setUtf8Name(d, w, name.toStdString());
        return true;
    });
}

void keepPlaceOnMap(juce::Component& window) {
    withWindow(window, [](Display* d, ::Window w) {
        X11::keepPlaceOnMap(d, w);
        XSync(d, False);
        return true;
    });
}

namespace {

// Puts the frame's corner at `corner` (none: where it is), the window made smaller and the corner
// moved as far as the whole frame needs to lie in the work area. False while the frame is unknown.
bool placeFrame(juce::Component& window, std::optional<juce::Point<int>> corner) {
    return withWindow(window, [&window, corner](Display* d, ::Window w) {
        int x = 0, y = 0;
        X11::FrameExtents frame;
        XWindowAttributes a{};
        if (!X11::frameCorner(d, w, x, y) || !X11::frameExtents(d, w, frame) || !XGetWindowAttributes(d, w, &a))
            return false;
        const juce::Point<int> at = corner.value_or(juce::Point<int>(x, y));
        const X11::Box outer{at.x, at.y, at.x + frame.left + a.width + frame.right,
                             at.y + frame.top + a.height + frame.bottom};
        const X11::Box fitted = X11::fitInside(outer, X11::workArea(d));
        if (fitted.width() != outer.width() || fitted.height() != outer.height())
            window.setSize(window.getWidth() - (outer.width() - fitted.width()),
                           window.getHeight() - (outer.height() - fitted.height()));
        if (x != fitted.left || y != fitted.top) X11::moveFrameTo(d, w, fitted.left, fitted.top);
        return true;
    });
}

}  // namespace

bool settleFrameAt(juce::Component& window, juce::Point<int> corner) { return placeFrame(window, corner); }

bool fitFrameInWorkArea(juce::Component& window) { return placeFrame(window, std::nullopt); }

juce::Rectangle<int> workArea() {
    Display* d = display();
    const X11::Box area = d ? X11::workArea(d) : X11::Box{};
    return {area.left, area.top, area.width(), area.height()};
}

bool placeFirstChildWindow(juce::Component& editor) {
    juce::ComponentPeer* peer = editor.getPeer();
    Display* d = display();
    if (!peer || !d) return false;
    const auto parent = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    ::Window root = 0, parentOfParent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &parentOfParent, &children, &count)) return false;
    const ::Window child = count > 0 ? children[0] : 0;
    if (children) XFree(children);
    if (!child) return false;
    const double scale = peer->getPlatformScaleFactor();
    const juce::Rectangle<int> area =
        (peer->getComponent().getLocalArea(&editor, editor.getLocalBounds()).toDouble() * scale).toNearestInt();
    XMoveResizeWindow(d, child, area.getX(), area.getY(), static_cast<unsigned>(std::max(area.getWidth(), 1)),
                      static_cast<unsigned>(std::max(area.getHeight(), 1)));
    // Mapped where it lies in the stack, not raised: a plug-in may lay windows of its own over its
    // first one (our library's client frame over its toolbar frame), which a raise would cover.
    XMapWindow(d, child);
    XFlush(d);
    return true;
}

bool windowManagerRuns() {
    Display* d = display();
    return d && X11::hasWindowManager(d);
}

int screenDpi() { return X11::readScreenDpi(display()); }

namespace {

// What the hooks on JUCE's connection ring: the wake's descriptor, and whether a ring waits for the
// loop (so that a burst of events writes it once). The hooks may run on any thread that uses
// JUCE's connection, under Xlib's lock of it.
std::atomic<int> wakeDescriptor{-1};
std::atomic<bool> wakeRung{false};
Display* hookedDisplay = nullptr;
// Event types 2 to 127 (0 and 1 are errors and replies); each slot holds the converter ours wraps.
std::array<WireToEvent, 128> wrappedConverters{};
int (*previousAfterFunction)(Display*) = nullptr;

void ring() {
    if (wakeRung.exchange(true, std::memory_order_acq_rel)) return;
    const int fd = wakeDescriptor.load(std::memory_order_acquire);
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

// Every event that enters the queue, whoever read it from the socket.
Bool convertAndRing(Display* d, XEvent* event, _xEvent* wire) {
    const int type = *reinterpret_cast<const unsigned char*>(wire) & 0x7F;
    const WireToEvent convert = wrappedConverters[static_cast<std::size_t>(type)];
    const Bool queued = convert ? convert(d, event, wire) : False;
    ring();
    return queued;
}

// After every request on the connection (a reply read may have queued events whose converter an
// extension installed after ours).
int afterRequest(Display* d) {
    if (XQLength(d) > 0) ring();
    return previousAfterFunction ? previousAfterFunction(d) : 0;
}

}  // namespace

QueuedEventWake::QueuedEventWake() {
    // Made at the program's start, before any window: JUCE's connection is opened now if it is not
    // yet (it would be with the first window), so that the hooks are on it from the start.
    auto* system = juce::XWindowSystem::getInstance();
    ::Display* juceDisplay = system ? system->getDisplay() : nullptr;
    if (!juceDisplay || hookedDisplay) return;
    descriptor_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor_ < 0) return;
    wakeDescriptor.store(descriptor_, std::memory_order_release);
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        hookedDisplay = juceDisplay;
        for (int type = 2; type < 128; ++type)
            wrappedConverters[static_cast<std::size_t>(type)] = XESetWireToEvent(juceDisplay, type, convertAndRing);
        previousAfterFunction = XSetAfterFunction(juceDisplay, afterRequest);
    }
    installed_ = true;
    juce::LinuxEventLoop::registerFdCallback(descriptor_, [this](int fd) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
        wakeRung.store(false, std::memory_order_release);
        look();
    });
    // Events queued before the hooks were in place are looked for once.
    ring();
}

QueuedEventWake::~QueuedEventWake() {
    if (!installed_) return;
    juce::LinuxEventLoop::unregisterFdCallback(descriptor_);
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // A converter an extension set over ours since stays; ours give their slot back.
        for (int type = 2; type < 128; ++type) {
            const WireToEvent current = XESetWireToEvent(hookedDisplay, type, wrappedConverters[std::size_t(type)]);
            if (current != convertAndRing) XESetWireToEvent(hookedDisplay, type, current);
        }
        const auto current = XSetAfterFunction(hookedDisplay, previousAfterFunction);
        if (current != afterRequest) XSetAfterFunction(hookedDisplay, current);
        hookedDisplay = nullptr;
    }
    wakeDescriptor.store(-1, std::memory_order_release);
    wakeRung.store(false, std::memory_order_release);
    ::close(descriptor_);
}

void QueuedEventWake::look() {
    ++looks_;
    ::Display* juceDisplay = hookedDisplay;
    if (!juceDisplay) return;
    int queued = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = XEventsQueued(juceDisplay, QueuedAlready);
    }
    juce::ComponentPeer* peer = juce::ComponentPeer::getNumPeers() > 0 ? juce::ComponentPeer::getPeer(0) : nullptr;
    Display* d = display();
    if (queued == 0 || !peer || !d) return;
    // Sent through our connection to a window JUCE made: the server hands it to JUCE's.
    const auto target = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = target;
    wake.xclient.message_type = XInternAtom(d, "_QUORVENDA_WAKE", False);
    wake.xclient.format = 32;
    XSendEvent(d, target, False, NoEventMask, &wake);
    XFlush(d);
}

}  // namespace TQ::Host
