#include "ui/shell/EditorWindows.h"

#include "platform/Desktop.h"
#include "platform/x11/Connection.h"
#include "platform/x11/Input.h"
#include "platform/x11/Menu.h"
#include "platform/x11/MessageBox.h"
#include "platform/x11/WindowForms.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <cairo.h>

#include <algorithm>

#include <cstdint>
#include <vector>

namespace TQ {

// ---- X11Frame

X11Frame::X11Frame(DUVorudEditor* editor, Window parent, X11::Box bounds, const std::string& title)
    : editor_(editor), window_(*this, parent, bounds, title) {}

X11Frame::~X11Frame() {
    if (overlayAdded_ && window_.hasLayer()) window_.layer().remove(overlay_.get());
}

void X11Frame::PanelOverlay::drawOverlay(cairo_t* cr, const X11::Box& area) {
    // The panel's overlay lock is held by whoever changes the picture; a busy one is skipped.
    MutexLock hold(panel.overlayLock, 0);
    if (!hold.taken()) return;
    D2DDrawContext* picture = panel.overlayPicture();
    cairo_surface_t* image = picture ? picture->getSurface() : nullptr;
    if (!image) return;
    cairo_surface_flush(image);
    cairo_save(cr);
    cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint_with_alpha(cr, panel.overlayAlpha());
    cairo_restore(cr);
}

void X11Frame::setContent(DUVorudUI* view) {
    if (overlayAdded_ && window_.hasLayer()) window_.layer().remove(overlay_.get());
    overlayAdded_ = false;
    overlay_.reset();
    content_ = view;
    if (content_) {
        Rect r = contentRect(window_.width(), window_.height());
        content_->setRect(r);
        content_->setVisible(true);
        content_->setDirty(true);
    }
    window_.invalidate();
}

Rect X11Frame::getWindowRect() {
    const X11::Box b = window_.screenBounds();
    return {b.left, b.top, b.right, b.bottom};
}

void* X11Frame::getHWND() { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_.handle())); }

void X11Frame::setDropHandler(DropHandler* handler) {
    if (!handler) {
        window_.setDropHandler(nullptr);
        return;
    }
    window_.setDropHandler([handler](const std::string& path) { handler->onDrop(path.c_str()); });
}

void X11Frame::paint(cairo_t* cr, int width, int height) {
    if (!content_ || width <= 0 || height <= 0) return;
    // A panel with its own back buffer redraws it only while dirty: an unchanged frame is one
    // copy of it. Its overlay joins the frame's layer.
    // The panel keeps to its part of the frame: what is reserved on the right (the help) is not
    // its to cover.
    if (auto* buffered = dynamic_cast<BackBuffered*>(content_)) {
        const Rect part = contentRect(width, height);
        D2DDrawContext* picture = buffered->presentBackBuffer(part.width(), part.height());
        cairo_surface_t* image = picture ? picture->getSurface() : nullptr;
        if (!image) return;
        cairo_surface_flush(image);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_rectangle(cr, 0, 0, part.width(), part.height());
        cairo_fill(cr);
        // The overlay joins the layer only while it shows something: an empty one would cost
        // the layer's picture at every paint.
        if (auto* overlay = dynamic_cast<IOverlay*>(content_)) {
            if (!overlay_) overlay_ = std::make_unique<PanelOverlay>(*overlay);
            const bool wanted = overlay->overlayPicture() != nullptr;
            if (wanted && !overlayAdded_) window_.layer().add(overlay_.get());
            if (!wanted && overlayAdded_) window_.layer().remove(overlay_.get());
            overlayAdded_ = wanted;
        }
        return;
    }
    // Other panels draw into an image of the frame's size, laid into the back buffer whole.
    D2DDrawContext context(width, height, 0x000000FF);
    if (!context.beginDraw()) return;
    content_->setDirty(true);
    content_->draw(&context);
    if (!context.endDraw()) return;
    if (cairo_surface_t* image = context.getSurface()) {
        cairo_surface_flush(image);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
    }
}

void X11Frame::mouse(int x, int y, int flags) {
    if (mouseFirst && mouseFirst(x, y, flags)) return;
    // While the editor holds its input (a popup, a command's box) a press starts nothing.
    if (editor_ && editor_->blocked && (flags & X11::MouseFlag::kPress)) return;
    if (mouseFilter && mouseFilter(x, y, flags)) return;
    if (content_) content_->onMouse({x, y}, flags);
    Control::releaseCapture(flags);
    if (content_ && content_->isDirty()) window_.invalidate();
}

void X11Frame::wheel(int x, int y, float vertical, float horizontal) {
    // Both turns reach the panel: the horizontal one scrolls grids across.
    if (editor_ && editor_->blocked) return;
    if (content_) content_->onScroll({x, y}, vertical, horizontal);
}

void X11Frame::key(const KeyCode& key) {
    // Without an editor the frame handles no keys.
    if (editor_ && keys) keys(key);
}

void X11Frame::resized(int width, int height) {
    if (laidOut) laidOut(width, height);
    if (!content_) return;
    Rect r = contentRect(width, height);
    content_->setRect(r);
    content_->setDirty(true);
}

void X11Frame::moved(int, int) {
    if (movedTo) movedTo();
}

// ---- Menus

std::map<const VSTMenu*, int> menuNumbering(const VSTMenu& menu) {
    std::map<const VSTMenu*, int> first;
    int next = 0;
    auto number = [&](auto& self, const VSTMenu& m) -> void {
        first[&m] = next;
        next += static_cast<int>(m.getEntries().size());
        for (const VSTMenu::Entry& e : m.getEntries())
            if (e.submenu) self(self, *e.submenu);
    };
    number(number, menu);
    return first;
}

namespace {

int popupFlags(int flags) {
    int out = 0;
    if (flags & VSTMenu::kGreyed) out |= X11::MenuFlag::kGrayed;
    if (flags & (VSTMenu::kTitle | VSTMenu::kHeading)) out |= X11::MenuFlag::kInactive;
    if (flags & VSTMenu::kChecked) out |= X11::MenuFlag::kChecked;
    if (flags & VSTMenu::kColumnBreak) out |= X11::MenuFlag::kColumnBreak;
    if (flags & VSTMenu::kSeparator) out |= X11::MenuFlag::kSeparator;
    return out;
}

// The popup menus of a widget menu, each one's source kept beside it.
struct BuiltMenus {
    std::vector<std::unique_ptr<X11::PopupMenu>> menus;
    std::map<const X11::PopupMenu*, const VSTMenu*> source;

    X11::PopupMenu* build(const VSTMenu& m) {
        menus.push_back(std::make_unique<X11::PopupMenu>());
        X11::PopupMenu* p = menus.back().get();
        source[p] = &m;
        p->setValue(m.getValue());
        for (const VSTMenu::Entry& e : m.getEntries()) {
            if (e.submenu) p->addSubmenu(build(*e.submenu), e.text);
            else p->addItem(popupFlags(e.flags), e.text);
        }
        return p;
    }
};

}  // namespace

int X11MenuPresenter::popup(const VSTMenu& menu) {
    BuiltMenus built;
    X11::PopupMenu* top = built.build(menu);
    // Under the widget that opened it, as the menu's rectangle (frame coordinates) says.
    const X11::Box frame = frame_.window().screenBounds();
    const Rect& r = menu.getRect();
    const int chosen = top->popup(frame.left + r.left, frame.top + r.bottom);
    const X11::PopupMenu* from = top->chosenMenu();
    if (chosen < 0 || !from) return -1;
    const auto numbers = menuNumbering(menu);
    const auto source = built.source.find(from);
    if (source == built.source.end()) return -1;
    const auto base = numbers.find(source->second);
    return base == numbers.end() ? -1 : base->second + chosen;
}

// ---- X11MainFrame

X11MainFrame::X11MainFrame(DUVorudEditor* owner, Window parent, X11::Box bounds, Window transientFor, bool followParent)
    // Inside a host's window it is the editor's client frame; on its own it is the program's
    // window, which the window manager lists by the program's name.
    : client_(owner, parent, bounds, parent ? "Client" : "Quorvenda"), menus_(client_) {
    editor = owner;
    presenter = &menus_;
    if (!client_.valid()) return;
    if (transientFor) client_.window().setTransientFor(transientFor);
    if (followParent && parent) {
        // The own host's window is watched, not taken over: our window follows its size.
        parentWatch_ = std::make_unique<X11::WindowWatch>(parent, [this](int width, int height) {
            client_.window().setBounds({0, 0, width, height});
        });
        const X11::Box size = parentWatch_->size();
        if (size.width() > 0 && size.height() > 0) client_.window().setBounds({0, 0, size.width(), size.height()});
    }
}

X11MainFrame::~X11MainFrame() {
    help_.reset();
    helpBrowser_.reset();
}

HelpFrame* X11MainFrame::ensureHelp() {
    if (help_ || !client_.valid()) return help_.get();
    const Window parent = client_.window().handle();
    const int w = client_.window().width(), h = client_.window().height();
    const int hw = std::min(HelpFrame::defaultWidth(), std::max(1, w / 2));
    helpBrowser_ = std::make_unique<HelpBrowser>();
    help_ = std::make_unique<HelpFrame>(*helpBrowser_, parent, X11::Box{w - hw, 0, w, h}, helpOwner_);
    if (!help_->valid()) {
        help_.reset();
        return nullptr;
    }
    client_.laidOut = [this](int, int) { layout(); };
    client_.mouseFilter = [this](int x, int y, int flags) {
        if (!help_ || !help_->isVisible()) return false;
        const int frameWidth = client_.window().width();
        const int splitLeft = frameWidth - help_->width() - kSplitterWidth;
        const bool over = x >= splitLeft && x < splitLeft + kSplitterWidth;
        if ((flags & X11::MouseFlag::kPress) && over && (flags & X11::MouseFlag::kLeft)) {
            help_->setResizing(true, true);
            return true;
        }
        if (!help_->resizing) {
            help_->setResizing(false, over);
            return false;
        }
        if (flags & X11::MouseFlag::kRelease) {
            help_->setResizing(false, over);
            return true;
        }
        // Dragging: the help takes what is right of the pointer, leaving the editor some room.
        const int width = std::clamp(frameWidth - x - kSplitterWidth / 2, 100, std::max(100, frameWidth - 200));
        if (width != help_->width()) {
            help_->setWidth(width);
            layout();
        }
        (void)y;
        return true;
    };
    return help_.get();
}

void X11MainFrame::layout() {
    if (!client_.valid()) return;
    const int w = client_.window().width(), h = client_.window().height();
    const bool shown = help_ && help_->isVisible();
    const int hw = shown ? std::min(help_->width(), std::max(1, w - kSplitterWidth - 1)) : 0;
    client_.reservedRight = shown ? hw + kSplitterWidth : 0;
    if (shown) help_->setBounds({w - hw, 0, w, h});
    if (DUVorudUI* content = client_.getContent()) {
        Rect r = client_.contentRect(w, h);
        content->setRect(r);
        content->setDirty(true);
    }
    client_.redraw();
}

void X11MainFrame::showHelp(const char* topic, int mode) {
    const std::string text = topic ? topic : "";
    switch (mode) {
        case 0:
        case 4:
            if (text.empty()) {
                // No topic: the panel closes (Escape, the page's close button).
                if (help_) help_->show(false);
                layout();
                return;
            }
            if (HelpFrame* h = ensureHelp()) h->openTopic("", text);
            break;
        case 6:
        case 7:
            if (HelpFrame* h = ensureHelp()) {
                h->navigate(text);
                h->show(true);
            }
            break;
        case 12:
            // Made per request from memory when the browser asks for it.
            if (HelpFrame* h = ensureHelp()) {
                h->navigate("CodeReference.htm");
                h->show(true);
            }
            break;
        default:
            return;
    }
    layout();
}

void X11MainFrame::showHelpOverlay(bool on) {
    if (!help_) return;
    help_->showOverlay(on);
    help_->videoOverlay = on;
}

void X11MainFrame::pumpHelp() {
    if (helpBrowser_) helpBrowser_->pump();
}

int X11MainFrame::messageBox(const char* text, const char* caption, int type) {
    if (!client_.valid()) return VSTMainFrame::messageBox(text, caption, type);
    return X11::runMessageBox(text ? text : "", caption ? caption : "", type, client_.window().handle());
}

void X11MainFrame::setTopmost(bool on) {
    if (client_.valid() && client_.window().topLevel())
        client_.window().setState(X11::FrameWindow::WindowState::KeptAbove, on);
}

void X11MainFrame::setFullScreen(bool on) {
    X11::FrameWindow& window = client_.window();
    if (!client_.valid() || !window.topLevel()) return;
    window.setState(X11::FrameWindow::WindowState::FullScreen, on);
    // Without a window manager nobody acts on the state: the window takes the screen itself.
    if (!X11::hasWindowManager(X11::Connection::display())) {
        if (on) {
            boundsBeforeFullScreen_ = window.screenBounds();
            window.setBounds(X11::screenBox());
        } else if (boundsBeforeFullScreen_.width() > 0) {
            window.setBounds(boundsBeforeFullScreen_);
        }
    }
}

bool X11MainFrame::isFullScreen() const {
    const X11::FrameWindow& window = const_cast<X11Frame&>(client_).window();
    return client_.valid() && window.topLevel() && window.hasState(X11::FrameWindow::WindowState::FullScreen);
}

// ---- X11TimerService

X11TimerService::~X11TimerService() {
    for (auto& [timer, id] : ids_) X11::Connection::removeTimer(id);
}

bool X11TimerService::start(Timer* timer, int milliseconds) {
    stop(timer);
    // Timers fire from the pump, which runs only while a window of ours keeps the display open.
    if (!timer || !X11::Connection::display()) return false;
    ids_[timer] = X11::Connection::addTimer(milliseconds, [timer] { timer->notify(nullptr, Timer::kTimerFired); });
    return true;
}

void X11TimerService::stop(Timer* timer) {
    const auto it = ids_.find(timer);
    if (it == ids_.end()) return;
    X11::Connection::removeTimer(it->second);
    ids_.erase(it);
}

}  // namespace TQ
