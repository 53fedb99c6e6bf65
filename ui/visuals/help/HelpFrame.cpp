#include "ui/visuals/help/HelpFrame.h"

#include "engine/core/LiveEvent.h"
#include "platform/Dpi.h"
#include "platform/MulDiv.h"
#include "platform/web/HelpScheme.h"
#include "platform/x11/ShapedWindow.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <cairo.h>

#include <cstring>

namespace TQ {

int HelpFrame::defaultWidth() { return MulDiv(344, scaleToDpi(15), 15); }

HelpFrame::HelpFrame(HelpBrowser& browser, Window parent, X11::Box bounds, HelpOwner* owner, const std::string& title)
    : owner_(owner), bounds_(bounds) {
    window_ = std::make_unique<X11::FrameWindow>(*this, parent, bounds, title);
    if (!window_->valid()) return;
    view_ = std::make_unique<WebView2>(browser, window_->handle(), *this);
    view_->setSize(window_->width(), window_->height());
}

HelpFrame::~HelpFrame() {
    overlayWindow_.reset();
    view_.reset();  // the browser's view first, while its window is there
    window_.reset();
}

void HelpFrame::navigate(const std::string& address) {
    if (!view_) return;
    const std::string target = Web::helpAddress(address);
    url_ = target.substr(0, 1023);
    if (!url_.empty()) view_->navigate(url_);
    showOverlay(false);
}

void HelpFrame::openTopic(const std::string& archive, const std::string& topic) {
    // Our pages are one flat name space: an archive's topic is the topic's own page.
    if (!topic.empty()) navigate(topic);
    else if (!archive.empty()) navigate(archive);
    show(true);
}

void HelpFrame::showOverlay(bool on) {
    overlay_ = on;
    drawOverlay();
}

void HelpFrame::drawOverlay() {
    const X11::Box box = overlayBox(valid() ? window_->width() : 0);
    const bool shown = overlay_ && owner_ && valid() && window_->visible() && owner_->detectionFrames() > 0 &&
                       box.width() > 0 && box.height() > 0;
    if (!shown) {
        if (overlayWindow_) overlayWindow_->hide();
        return;
    }
    if (!overlayWindow_) {
        overlayWindow_ = std::make_unique<X11::ShapedWindow>(window_->handle());
        if (view_) view_->socket().ignore(overlayWindow_->handle());
    }
    if (!overlayWindow_->valid()) return;
    // Transparent where nothing is drawn: the page shows there.
    D2DDrawContext picture(box.width(), box.height(), 0);
    picture.clear(0);
    const bool drawn = owner_->drawDetections(picture, {box.left, box.top, box.right, box.bottom});
    picture.endDraw();
    if (!drawn || !overlayWindow_->show(picture.getSurface(), box.left, box.top)) overlayWindow_->hide();
}

bool HelpFrame::setBounds(X11::Box bounds) {
    if (!valid()) return false;
    bounds_ = bounds;
    if (!window_->setBounds(bounds)) return false;
    if (view_) view_->setSize(window_->width(), window_->height());
    drawOverlay();
    return true;
}

void HelpFrame::show(bool on) {
    if (!valid()) return;
    if (on && url_.empty()) navigate("res://Welcome.htm");
    // A shown frame whose browser went (or never came) tries again now.
    else if (on && view_ && view_->shownAddress().empty() && !url_.empty() && !failure_.empty()) view_->navigate(url_);
    window_->show(on);
    if (view_) view_->setSize(window_->width(), window_->height());
    drawOverlay();
}

bool HelpFrame::setWidth(int newWidth) {
    if (!valid() || newWidth <= 0) return false;
    // The left edge stays; whoever lays the frame out moves it.
    return setBounds({bounds_.left, bounds_.top, bounds_.left + newWidth, bounds_.top + window_->height()});
}

bool HelpFrame::handleEvent(const LiveEvent& event) {
    // A help window's frame has no editor: the engine's and its pages' events stop here.
    if (!owner_) return false;
    switch (event.type) {
        case LiveEvent::kVideoFrame: {
            std::int32_t frame = 0;
            std::memcpy(&frame, event.payload, sizeof frame);
            // A negative number is no frame: ignored, as is the current one.
            if (frame < 0 || owner_->detectionFrames() == 0) return false;
            // While another page loads, frames the last page's video told late are not its.
            if (view_ && !url_.empty() && view_->shownAddress() != url_) return false;
            if (static_cast<std::uint32_t>(frame) == owner_->currentDetectionFrame()) return false;
            if (!owner_->selectDetectionFrame(static_cast<std::uint32_t>(frame))) return false;
            showOverlay(true);
            return true;
        }
        case LiveEvent::kFocus:
            owner_->focusEditor();
            return true;
        case LiveEvent::kHelp:
            show(event.length > 0 && event.payload[0] == 1);
            return true;
        default:
            return owner_->sendToEngine(event);
    }
}

void HelpFrame::showFailure(const std::string& why) {
    if (failure_ == why) return;
    failure_ = why;
    // Painted at once: while the browser's view covered the frame, an exposure of ours may never
    // have come, and the reason must show where the view was.
    if (valid()) window_->paintNow();
}

void HelpFrame::clearFailure() {
    if (failure_.empty()) return;
    failure_.clear();
    if (valid()) window_->invalidate();
}

void HelpFrame::paint(cairo_t* cr, int paintWidth, int paintHeight) {
    // Under the browser's view the frame is dark; without one it says why.
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
    cairo_rectangle(cr, 0, 0, paintWidth, paintHeight);
    cairo_fill(cr);
    if (failure_.empty()) return;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 15);
    // Word by word into the frame's width.
    const std::string text = "Help is not available: " + failure_;
    double y = 30;
    std::string line;
    std::size_t at = 0;
    const auto flush = [&] {
        cairo_move_to(cr, 12, y);
        cairo_show_text(cr, line.c_str());
        y += 20;
        line.clear();
    };
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        const std::string candidate = line.empty() ? word : line + " " + word;
        cairo_text_extents_t extents;
        cairo_text_extents(cr, candidate.c_str(), &extents);
        if (!line.empty() && extents.x_advance > paintWidth - 24) {
            flush();
            line = word;
        } else {
            line = candidate;
        }
        at = end + 1;
    }
    if (!line.empty()) flush();
}

void HelpFrame::resized(int newWidth, int newHeight) {
    if (view_) view_->setSize(newWidth, newHeight);
    drawOverlay();
}

}  // namespace TQ
