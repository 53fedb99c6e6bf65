// JUCE's own X declarations (its connection) are asked for before its header is first read.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "host/X11WindowForms.h"

#include "platform/x11/WindowForms.h"

#include <memory>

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

bool settleFrameAt(juce::Component& window, juce::Point<int> corner) {
    return withWindow(window, [corner](Display* d, ::Window w) {
        int x = 0, y = 0;
        if (!X11::frameCorner(d, w, x, y)) return false;
        if (x != corner.x || y != corner.y) X11::moveFrameTo(d, w, corner.x, corner.y);
        return true;
    });
}

bool windowManagerRuns() {
    Display* d = display();
    return d && X11::hasWindowManager(d);
}

int screenDpi() { return X11::readScreenDpi(display()); }

void QueuedEventWake::timerCallback() {
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* juceDisplay = system ? system->getDisplay() : nullptr;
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
