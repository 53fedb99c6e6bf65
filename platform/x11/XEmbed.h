// Our side of XEmbed: a window of ours (the socket) that holds another program's top-level window
// (the plug; the help browser's GtkPlug). A plug stays unmapped until its embedder maps it, takes
// the socket's size from us, and gets the keyboard focus when we give it (on a click: a plug's own
// requests are not followed, so a page that takes the focus never steals the editor's keys).
#pragma once

#include <X11/Xlib.h>

namespace TQ::X11 {

class XEmbedSocket {
public:
    /// Watches `socket` (a window of ours on the shared connection) for a plug.
    explicit XEmbedSocket(Window socket);
    ~XEmbedSocket();
    XEmbedSocket(const XEmbedSocket&) = delete;
    XEmbedSocket& operator=(const XEmbedSocket&) = delete;

    Window socket() const { return socket_; }
    /// The plug in the socket, 0 while none is.
    Window plug() const { return plug_; }
    /// The plug's size (it fills the socket); kept for a plug that comes later.
    void setSize(int width, int height);
    /// Gives the plug the keyboard focus (the socket must be viewable).
    void focus();
    /// Looks for a plug among the socket's children now (events do it as plugs arrive).
    void scan();
    /// A child window of our own in the socket (drawn over the plug) that is never taken for one.
    void ignore(Window own) { own_ = own; }

private:
    void event(XEvent& e);
    void adopt(Window plug);
    void follow();  // maps or unmaps the plug as its _XEMBED_INFO asks
    void sendMessage(long message, long detail, long data1, long data2);

    Window socket_;
    Window plug_ = 0;
    Window own_ = 0;
    int width_ = 1, height_ = 1;
    int watcher_ = 0;
};

}  // namespace TQ::X11
