// The help frame: the panel that shows help pages, tutorial texts and the code reference beside
// the pattern editor (and in the help window). It is an X window of ours that holds the browser's
// view; while the browser cannot show anything (no helper, a broken browser library, an ended
// process) the frame draws why. While a page's video plays, the editor's stored detections of it
// are drawn over the page's top (the video's place) in a shaped window of their own: the
// browser's view is another program's window, which the frame's own drawing cannot cover.
// User-interface thread only.
#pragma once

#include "platform/x11/Frame.h"
#include "ui/visuals/help/IHelp.h"
#include "ui/visuals/help/WebView2.h"

#include <memory>
#include <string>

namespace TQ {

namespace X11 {
class ShapedWindow;
}

class HelpFrame : public IHelp, public X11::FrameClient {
public:
    /// The default width: 344 at the screen's scale.
    static int defaultWidth();

    /// A child of `parent` at `bounds`, or (parent 0) a top-level window titled `title`. `owner`
    /// is the editor (null: a help window's frame, which ignores the engine's events).
    HelpFrame(HelpBrowser& browser, Window parent, X11::Box bounds, HelpOwner* owner,
              const std::string& title = "Help");
    ~HelpFrame() override;
    HelpFrame(const HelpFrame&) = delete;
    HelpFrame& operator=(const HelpFrame&) = delete;

    bool valid() const { return window_ && window_->valid(); }
    Window handle() const { return window_ ? window_->handle() : 0; }
    X11::FrameWindow& window() { return *window_; }
    WebView2& view() { return *view_; }

    /// Shows a page: "res://N" and topic names as our pages, http(s) as they are.
    void navigate(const std::string& address);
    /// A topic of the help: without an archive the topic itself, else the topic in it.
    void openTopic(const std::string& archive, const std::string& topic);
    /// The detection overlay over the page's video on or off. It shows only while the frame does
    /// and its editor holds detections with at least one frame, over the box of the frame's
    /// width and 9/16 of it at the frame's top.
    void showOverlay(bool on);
    bool overlayShown() const { return overlay_; }
    /// The overlay's window while one was made (tests).
    X11::ShapedWindow* overlayWindow() { return overlayWindow_.get(); }
    /// The overlay's box for a frame `width` wide.
    static X11::Box overlayBox(int width) { return {0, 0, width, width * 9 / 16}; }
    bool setBounds(X11::Box bounds);
    const std::string& url() const { return url_; }
    /// Why the frame shows no page; empty while it does.
    const std::string& failure() const { return failure_; }
    void showFailure(const std::string& why);
    /// The song's text page its owner serves (none in a help window).
    std::string textPage() { return owner_ ? owner_->songTextPage() : std::string(); }
    void clearFailure();

    // IHelp
    void show(bool on) override;
    bool isVisible() override { return valid() && window_->visible(); }
    bool handleEvent(const LiveEvent& event) override;
    bool setWidth(int width) override;
    int width() override { return valid() ? window_->width() : 0; }

    // FrameClient
    void paint(cairo_t* cr, int width, int height) override;
    void resized(int width, int height) override;
    void key(const KeyCode& key) override {
        if (owner_) owner_->key(key);
    }
    bool closeRequested() override { return false; }

private:
    void drawOverlay();

    HelpOwner* owner_;
    std::string url_;
    std::string failure_;
    bool overlay_ = false;
    X11::Box bounds_;
    std::unique_ptr<X11::FrameWindow> window_;
    std::unique_ptr<WebView2> view_;
    std::unique_ptr<X11::ShapedWindow> overlayWindow_;
};

}  // namespace TQ
