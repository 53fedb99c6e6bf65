// The widgets' window interfaces over the X windowing layer: a frame is an X window whose back
// buffer the content panel draws into, the main frame a top-level window (or, in the own host, a
// child of the host's window that follows its size), popup menus our own override-redirect
// menus, and the widgets' timers the pump's timers.
#pragma once

#include "platform/x11/Frame.h"
#include "ui/toolkit/EditorSeams.h"
#include "ui/toolkit/Panel.h"
#include "ui/visuals/help/HelpFrame.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace TQ {

/// A frame in an X window: holds one content panel (not owned), paints it into the window's back
/// buffer and hands the window's mouse input to it; keys go to `keys` (the editor's key handling).
class X11Frame : public IFrame, public X11::FrameClient {
public:
    /// A child of `parent`, or (parent 0) a top-level window titled `title`.
    X11Frame(DUVorudEditor* editor, Window parent, X11::Box bounds, const std::string& title);
    ~X11Frame() override;

    bool valid() const { return window_.valid(); }
    X11::FrameWindow& window() { return window_; }
    void setContent(DUVorudUI* view);
    DUVorudUI* getContent() const { return content_; }

    // IFrame
    Rect getWindowRect() override;
    void redraw() override { window_.invalidate(); }
    void* getHWND() override;
    DUVorudEditor* getEditor() override { return editor_; }
    void setDropHandler(DropHandler* handler) override;

    // FrameClient
    void paint(cairo_t* cr, int width, int height) override;
    void mouse(int x, int y, int flags) override;
    void wheel(int x, int y, float vertical, float horizontal) override;
    void key(const KeyCode& key) override;
    void resized(int width, int height) override;
    void moved(int x, int y) override;

    std::function<void(const KeyCode&)> keys;
    /// Top-level windows: runs when the window moved (its place on the screen).
    std::function<void()> movedTo;
    /// Sees every mouse event before the content; answering true takes it (an overlay that
    /// covers the content, such as the splash).
    std::function<bool(int x, int y, int flags)> mouseFirst;
    /// Pixels on the right the content leaves to a panel of another window (the help).
    int reservedRight = 0;
    /// Runs after the frame took a new size, to place what sits beside the content.
    std::function<void(int width, int height)> laidOut;
    /// Sees the mouse before the content while the editor takes input (the splitter beside the
    /// help); true when it took the event.
    std::function<bool(int x, int y, int flags)> mouseFilter;
    /// The content's rectangle for a frame of this size.
    Rect contentRect(int width, int height) const { return {0, 0, std::max(1, width - reservedRight), height}; }

private:
    // A content panel's overlay on the window's layer.
    struct PanelOverlay : X11::Overlay {
        explicit PanelOverlay(IOverlay& p) : panel(p) {}
        void drawOverlay(cairo_t* cr, const X11::Box& area) override;
        IOverlay& panel;
    };

    DUVorudEditor* editor_;
    DUVorudUI* content_ = nullptr;
    std::unique_ptr<PanelOverlay> overlay_;
    bool overlayAdded_ = false;  // the overlay is on the window's layer
    X11::FrameWindow window_;    // last: it may call back while it is made
};

/// Shows the widgets' menus as our own popup menus under the frame's rectangle of the menu.
class X11MenuPresenter : public MenuPresenter {
public:
    explicit X11MenuPresenter(X11Frame& frame) : frame_(frame) {}
    int popup(const VSTMenu& menu) override;

private:
    X11Frame& frame_;
};

/// The editor's main window: outside the own host a top-level window kept above the host's
/// window (`owner`); in the own host a child of the host's window that takes its size.
class X11MainFrame : public VSTMainFrame {
public:
    X11MainFrame(DUVorudEditor* owner, Window parent, X11::Box bounds, Window transientFor, bool followParent);
    ~X11MainFrame() override;

    bool valid() const { return client_.valid(); }
    int messageBox(const char* text, const char* caption, int type) override;
    void relayout() override { client_.redraw(); }
    void setTopmost(bool on) override;
    IFrame* getClientFrame() override { return &client_; }

    /// A top-level main frame covers the screen without the window manager's frame, or goes
    /// back to the frame and the place it had (the window manager keeps them). A main frame in
    /// a host's window has no full screen of its own: the host's window does.
    void setFullScreen(bool on);
    bool isFullScreen() const;

    void setContent(DUVorudUI* view) { client_.setContent(view); }

    /// The help beside the pattern editor: kinds 0 and 4 open a topic (none: the panel hides),
    /// 6 and 7 a page, 12 the code reference; any other kind does nothing.
    void showHelp(const char* topic, int mode) override;
    /// The help panel, made at its first use (null without a display).
    HelpFrame* ensureHelp();
    HelpFrame* help() { return help_.get(); }
    HelpBrowser* helpBrowser() { return helpBrowser_.get(); }
    /// The detection overlay over the help's video on or off.
    void showHelpOverlay(bool on);
    /// What the help panel asks of the editor.
    void setHelpOwner(HelpOwner* owner) { helpOwner_ = owner; }
    /// The help browser's traffic, from the editor's idle and update.
    void pumpHelp();
    /// Whether the help browser spoke within the last second (a page loading asks for its parts):
    /// the editor's idle then keeps the display's beat.
    bool helpBusy() const { return helpBrowser_ && helpBrowser_->recentlyBusy(); }
    /// The content and the help side by side, the splitter between them.
    void layout();
    static constexpr int kSplitterWidth = 5;
    void show(bool visible) { client_.window().show(visible); }
    bool shown() const { return const_cast<X11Frame&>(client_).window().visible(); }
    /// The window's place on the screen.
    X11::Box getBounds() { return client_.window().screenBounds(); }
    X11Frame& client() { return client_; }

private:
    X11Frame client_;
    X11MenuPresenter menus_;
    std::unique_ptr<X11::WindowWatch> parentWatch_;
    X11::Box boundsBeforeFullScreen_;  // where to go back without a window manager
    HelpOwner* helpOwner_ = nullptr;
    std::unique_ptr<HelpBrowser> helpBrowser_;
    std::unique_ptr<HelpFrame> help_;  // after the browser: its view leaves the browser first
};

/// The widgets' timers on the pump's timers: they fire while a display is open.
class X11TimerService : public TimerService {
public:
    ~X11TimerService() override;
    bool start(Timer* timer, int milliseconds) override;
    void stop(Timer* timer) override;

private:
    std::map<Timer*, int> ids_;
};

/// The menu's entries numbered as the widgets count them: the entries of a menu, then those of
/// each of its submenus in order, depth first. Answers each menu's first number.
std::map<const VSTMenu*, int> menuNumbering(const VSTMenu& menu);

}  // namespace TQ
