#include "ui/visuals/help/WebView2.h"

#include "platform/SystemLog.h"
#include "platform/web/HelpScheme.h"
#include "ui/visuals/help/HelpFrame.h"

namespace TQ {

WebView2::WebView2(HelpBrowser& browser, Window host, HelpFrame& owner)
    : browser_(browser), owner_(owner), socket_(host), id_(browser.add(this)) {}

WebView2::~WebView2() {
    window_.reset();
    browser_.remove(id_);
}

bool WebView2::open() {
    if (!browser_.ensureRunning()) {
        owner_.showFailure(browser_.failure());
        return false;
    }
    if (openedIn_ == browser_.generation()) return true;
    const auto w = static_cast<std::uint32_t>(std::min(width_, 0xFFFF));
    const auto h = static_cast<std::uint32_t>(std::min(height_, 0xFFFF));
    if (!browser_.send({Web::FrameKind::open, id_, static_cast<std::uint32_t>(socket_.socket()), (w << 16) | h, ""}))
        return false;
    openedIn_ = browser_.generation();
    viewShown_ = true;
    owner_.clearFailure();
    return true;
}

void WebView2::navigate(const std::string& address) {
    if (!Web::mayLoad(address)) {
        System::logLine("Help: the address " + address + " is not one the help shows");
        return;
    }
    pending_ = address;
    if (open()) browser_.send({Web::FrameKind::navigate, id_, 0, 0, address});
}

void WebView2::setSize(int width, int height) {
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    socket_.setSize(width_, height_);
    if (openedIn_ == browser_.generation() && browser_.running())
        browser_.send(
            {Web::FrameKind::resize, id_, static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_), ""});
}

void WebView2::browserFrame(const Web::Frame& frame) {
    switch (frame.kind) {
        case Web::FrameKind::committed:
            page_ = frame.text;
            break;
        case Web::FrameKind::loaded:
            shown_ = page_ = frame.text;
            owner_.clearFailure();
            showView(true);
            socket_.scan();
            break;
        case Web::FrameKind::message:
            // The helper sends only our pages' messages; a view whose page is another (it moved
            // on since) passes nothing on either. A page may post while it loads, so this is the
            // page committed to, not the last one loaded.
            if (!Web::isHelpAddress(page_)) {
                ++owner_.droppedMessages;
                System::logLine("Help: a message from " + page_ + " was dropped: not one of our pages");
                break;
            }
            owner_.handleEventText(frame.text);
            break;
        case Web::FrameKind::dropped:
            ++owner_.droppedMessages;
            System::logLine("Help: a page's message was dropped: " + frame.text);
            break;
        case Web::FrameKind::newWindow:
            if (window_) window_->navigate(frame.text);
            else window_ = std::make_unique<WebView2Window>(browser_, frame.text);
            break;
        case Web::FrameKind::clicked:
            socket_.focus();
            break;
        case Web::FrameKind::failed:
            System::logLine("ERROR: " + frame.text);
            // The view steps aside (its window unmaps) so that the frame's reason shows where the
            // page was; the next page it loads brings it back.
            showView(false);
            owner_.showFailure(frame.text);
            break;
        case Web::FrameKind::open:
        case Web::FrameKind::navigate:
        case Web::FrameKind::resize:
        case Web::FrameKind::close:
        case Web::FrameKind::page:
        case Web::FrameKind::show:
        case Web::FrameKind::request:
            break;  // not the helper's to send to a view
    }
}

void WebView2::showView(bool on) {
    if (viewShown_ == on) return;
    viewShown_ = on;
    if (openedIn_ == browser_.generation() && browser_.running())
        browser_.send({Web::FrameKind::show, id_, on ? 1u : 0u, 0, ""});
}

void WebView2::browserEnded(const std::string& why) {
    openedIn_ = 0;
    viewShown_ = true;  // a view opened anew shows
    shown_.clear();
    page_.clear();
    socket_.scan();  // the ended browser's view is gone from the window
    owner_.showFailure(why);
}

std::string WebView2::textPage() { return owner_.textPage(); }

WebView2Window::WebView2Window(HelpBrowser& browser, const std::string& address)
    : frame_(std::make_unique<HelpFrame>(browser, 0, X11::Box{100, 100, 700, 900}, nullptr, "Quorvenda Help")) {
    navigate(address);
}

WebView2Window::~WebView2Window() {
    if (frame_->valid()) frame_->window().show(false);
}

void WebView2Window::navigate(const std::string& address) {
    frame_->navigate(address);
    frame_->show(true);
}

}  // namespace TQ
