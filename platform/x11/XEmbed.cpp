/*
 * Runs the embedder's half of XEmbed for one socket window, with plug_ as the state that the
 * methods test and share. The constructor widens the socket's event mask, registers a watcher and
 * scans for a plug that is already there; later arrivals reach adopt() through event(). Adopting a
 * window sizes it, announces the embedding and then maps or unmaps it by its _XEMBED_INFO
 * property. When the plug is destroyed or moved elsewhere plug_ returns to 0, and the socket can
 * take another.
 */
#include "platform/x11/XEmbed.h"

#include "platform/x11/Connection.h"

#include <X11/Xatom.h>

namespace TQ::X11 {

namespace {
// The protocol's messages and flags.
constexpr long kEmbeddedNotify = 0;
constexpr long kWindowActivate = 1;
constexpr long kFocusIn = 4;
constexpr long kFocusCurrent = 0;
constexpr long kProtocolVersion = 0;
constexpr unsigned long kMappedFlag = 1;
}  // namespace

XEmbedSocket::XEmbedSocket(Window socket) : socket_(socket) {
    Display* d = Connection::display();
    if (!d || !socket_) return;
    // Add what we need to the socket's mask without taking the frame's away.
    XWindowAttributes a{};
    {
        ErrorTrap trap(d);
        if (XGetWindowAttributes(d, socket_, &a)) XSelectInput(d, socket_, a.your_event_mask | SubstructureNotifyMask);
    }
    watcher_ = Connection::addWatcher([this](XEvent& e) { event(e); });
    // Scanning comes after the mask and the watcher are in place. A plug that arrived earlier
    // sends no event and is found here; one found here whose event is still queued is not adopted
    // twice, because event() checks plug_.
    scan();
}

XEmbedSocket::~XEmbedSocket() {
    if (watcher_) Connection::removeWatcher(watcher_);
}

void XEmbedSocket::scan() {
    Display* d = Connection::display();
    if (!d || !socket_ || plug_) return;
    ErrorTrap trap(d);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, socket_, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count && !plug_; ++i) adopt(children[i]);
    if (children) XFree(children);
}

void XEmbedSocket::adopt(Window plug) {
    // ignore() has to be called before the CreateNotify of our own child is handled, or that child
    // is taken as the plug.
    if (plug == own_) return;
    Display* d = Connection::display();
    ErrorTrap trap(d);
    plug_ = plug;
    // These masks bring the PropertyNotify that event() passes to follow(), and the DestroyNotify
    // and ReparentNotify that clear plug_.
    XSelectInput(d, plug_, PropertyChangeMask | StructureNotifyMask);
    XMoveResizeWindow(d, plug_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    sendMessage(kEmbeddedNotify, 0, static_cast<long>(socket_), kProtocolVersion);
    follow();
    XFlush(d);
}

void XEmbedSocket::follow() {
    Display* d = Connection::display();
    if (!plug_) return;
    ErrorTrap trap(d);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool mapped = true;  // a plug without the property is shown, as the protocol allows
    if (XGetWindowProperty(d, plug_, Connection::atom("_XEMBED_INFO"), 0, 2, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
        // Xlib returns format 32 data as an array of longs, even where a long has 64 bits. Element
        // 1 holds the flags: 1 maps the plug, 0 unmaps it.
        if (format == 32 && items >= 2) mapped = (reinterpret_cast<unsigned long*>(data)[1] & kMappedFlag) != 0;
        XFree(data);
    }
    if (mapped) XMapWindow(d, plug_);
    else XUnmapWindow(d, plug_);
}

void XEmbedSocket::setSize(int width, int height) {
    // X rejects a window size of 0 with BadValue, so a collapsed socket still gives its plug one
    // pixel.
    width_ = width > 0 ? width : 1;
    height_ = height > 0 ? height : 1;
    Display* d = Connection::display();
    if (!d || !plug_) return;
    ErrorTrap trap(d);
    XMoveResizeWindow(d, plug_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
}

void XEmbedSocket::focus() {
    Display* d = Connection::display();
    if (!d || !plug_) return;
    ErrorTrap trap(d);
    XSetInputFocus(d, plug_, RevertToParent, Connection::lastEventTime());
    sendMessage(kWindowActivate, 0, 0, 0);
    sendMessage(kFocusIn, kFocusCurrent, 0, 0);
}

void XEmbedSocket::sendMessage(long message, long detail, long data1, long data2) {
    Display* d = Connection::display();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = plug_;
    e.xclient.message_type = Connection::atom("_XEMBED");
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(Connection::lastEventTime());
    e.xclient.data.l[1] = message;
    e.xclient.data.l[2] = detail;
    e.xclient.data.l[3] = data1;
    e.xclient.data.l[4] = data2;
    // With an empty event mask the server delivers the message to the client that created the
    // plug, whatever events that client selected.
    XSendEvent(d, plug_, False, NoEventMask, &e);
}

void XEmbedSocket::event(XEvent& e) {
    switch (e.type) {
        case CreateNotify:
            if (e.xcreatewindow.parent == socket_ && !plug_) adopt(e.xcreatewindow.window);
            break;
        case ReparentNotify:
            if (e.xreparent.parent == socket_ && !plug_) adopt(e.xreparent.window);
            else if (e.xreparent.window == plug_ && e.xreparent.parent != socket_) plug_ = 0;
            break;
        case DestroyNotify:
            if (e.xdestroywindow.window == plug_) plug_ = 0;
            break;
        case PropertyNotify:
            if (e.xproperty.window == plug_ && e.xproperty.atom == Connection::atom("_XEMBED_INFO")) follow();
            break;
        default:
            break;
    }
}

}  // namespace TQ::X11
