// One view of the help browser: the helper's page view embedded in its help frame's X window
// (XEmbed), the address asked for and the one showing, and the separate help window that links
// asking for a new window open in. Only a view showing one of our pages ("qvhelp:") passes its
// page's messages on; the helper checks the same before it sends them.
#pragma once

#include "platform/x11/XEmbed.h"
#include "ui/visuals/help/HelpBrowser.h"

#include <memory>
#include <string>

namespace TQ {

class HelpFrame;
class WebView2Window;

class WebView2 : public HelpBrowserView {
public:
    WebView2(HelpBrowser& browser, Window host, HelpFrame& owner);
    ~WebView2() override;
    WebView2(const WebView2&) = delete;
    WebView2& operator=(const WebView2&) = delete;

    /// Goes to the address (ours or http(s); anything else is refused and logged). Starts the
    /// helper when it does not run; without one the frame shows why.
    void navigate(const std::string& address);
    void setSize(int width, int height);
    /// The address asked for last, and the page's own address once it loaded.
    const std::string& pendingAddress() const { return pending_; }
    const std::string& shownAddress() const { return shown_; }
    /// The help window that new-window links opened (null until one did).
    WebView2Window* helpWindow() { return window_.get(); }
    X11::XEmbedSocket& socket() { return socket_; }

    // HelpBrowserView
    void browserFrame(const Web::Frame& frame) override;
    void browserEnded(const std::string& why) override;
    std::string textPage() override;

private:
    bool open();
    /// The helper's view shown in the frame, or set aside while the frame tells why it fails.
    void showView(bool on);

    HelpBrowser& browser_;
    HelpFrame& owner_;
    X11::XEmbedSocket socket_;
    std::uint32_t id_;
    int openedIn_ = 0;  // the helper generation the view was opened in (0: none)
    int width_ = 1, height_ = 1;
    std::string pending_, shown_;
    bool viewShown_ = true;
    std::string page_;  // the page the view committed to, loaded or still loading
    std::unique_ptr<WebView2Window> window_;
};

/// The separate help window ("Quorvenda Help") that pages' new-window links open in; one per
/// main help view, reused for every later link.
class WebView2Window {
public:
    WebView2Window(HelpBrowser& browser, const std::string& address);
    ~WebView2Window();
    void navigate(const std::string& address);
    HelpFrame& frame() { return *frame_; }

private:
    std::unique_ptr<HelpFrame> frame_;
};

}  // namespace TQ
