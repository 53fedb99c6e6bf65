#include "platform/x11/Connection.h"

#include "platform/Dpi.h"
#include "platform/SystemLog.h"
#include "platform/x11/Input.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace TQ::X11 {

namespace {

struct Timer {
    int periodMs = 0;
    std::int64_t dueMs = 0;
    std::function<void()> callback;
};

struct State {
    Display* display = nullptr;
    int users = 0;
    std::unordered_map<Window, EventTarget*> windows;
    std::unordered_map<std::string, Atom> atoms;
    Connection::KeyFilter keyFilter;
    Connection::RootKeyHandler rootKeys;
    std::map<int, Connection::Watcher> watchers;
    std::map<int, Timer> timers;
    int nextId = 1;
    Time lastTime = CurrentTime;
    XErrorHandler previousHandler = nullptr;
    ErrorTrap* trap = nullptr;
    int untrapped = 0;
    std::function<void()> mappingChanged;
    std::function<void()> dpiChanged;
};

State& state() {
    static State s;
    return s;
}

int onXError(Display* display, XErrorEvent* error) {
    State& s = state();
    if (display != s.display) {
        // Another connection of the process (the host's): its own handler decides.
        return s.previousHandler ? s.previousHandler(display, error) : 0;
    }
    if (s.trap) {
        if (!s.trap->firstError) s.trap->firstError = error->error_code;
        return 0;
    }
    if (s.untrapped++ == 0) {
        char text[128] = {};
        XGetErrorText(display, error->error_code, text, sizeof text);
        System::logLine(std::string("WARNING: X error ignored: ") + text + " (request " +
                        std::to_string(error->request_code) + ")");
    }
    return 0;
}

// Xft.dpi from the server's resources, as desktops publish the user's scaling; else 96. Read
// from the root window's property, not Xlib's copy taken at opening, so that a change counts.
void readDpi(Display* display) {
    int dpi = 96;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Resources are a few kilobytes; 1 MiB bounds what a client can make us parse.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, (1 << 20) / 4, False,
                           XA_STRING, &type, &format, &count, &after, &data) == Success &&
        data && format == 8) {
        XrmInitialize();
        const std::string resources(reinterpret_cast<const char*>(data), count);
        if (XrmDatabase db = XrmGetStringDatabase(resources.c_str())) {
            char* valueType = nullptr;
            XrmValue value{};
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &valueType, &value) && value.addr) {
                const double read = std::strtod(value.addr, nullptr);
                if (read >= 24 && read <= 1200) dpi = static_cast<int>(std::lround(read));
            }
            XrmDestroyDatabase(db);
        }
    }
    if (data) XFree(data);
    setScreenDpi(dpi);
}

void runTimers() {
    State& s = state();
    if (s.timers.empty()) return;
    const std::int64_t now = nowMs();
    std::vector<int> due;
    for (auto& [id, timer] : s.timers)
        if (now >= timer.dueMs) due.push_back(id);
    for (int id : due) {
        auto it = s.timers.find(id);
        if (it == s.timers.end()) continue;  // removed by an earlier callback
        it->second.dueMs = now + it->second.periodMs;
        auto callback = it->second.callback;  // the callback may remove its own timer
        callback();
    }
}

Time timeOf(const XEvent& e) {
    switch (e.type) {
        case KeyPress:
        case KeyRelease:
            return e.xkey.time;
        case ButtonPress:
        case ButtonRelease:
            return e.xbutton.time;
        case MotionNotify:
            return e.xmotion.time;
        case EnterNotify:
        case LeaveNotify:
            return e.xcrossing.time;
        case PropertyNotify:
            return e.xproperty.time;
        default:
            return CurrentTime;
    }
}

void dispatch(XEvent& e) {
    State& s = state();
    if (const Time t = timeOf(e); t != CurrentTime) s.lastTime = t;
    if (e.type == MappingNotify) {
        // Keys were remapped: Xlib's copy of the map must follow, or keys read as before.
        XRefreshKeyboardMapping(&e.xmapping);
        if (e.xmapping.request == MappingKeyboard) {
            KeyboardLayout::publish(readLayout(s.display));
            if (s.mappingChanged) s.mappingChanged();
        }
        return;
    }
    if (e.type == PropertyNotify && e.xproperty.window == DefaultRootWindow(s.display) &&
        e.xproperty.atom == XA_RESOURCE_MANAGER) {
        const int before = getScreenDpi();
        readDpi(s.display);
        if (getScreenDpi() != before && s.dpiChanged) s.dpiChanged();
        return;
    }
    if ((e.type == KeyPress || e.type == KeyRelease) && s.keyFilter && s.keyFilter(e.xkey)) return;
    if (e.type == KeyPress && e.xkey.window == DefaultRootWindow(s.display)) {
        if (s.rootKeys) s.rootKeys(e.xkey);
        return;
    }
    if (!s.watchers.empty()) {
        auto watchers = s.watchers;  // a watcher may remove itself
        for (auto& [id, watcher] : watchers) watcher(e);
    }
    auto it = s.windows.find(e.xany.window);
    if (it != s.windows.end()) it->second->handleEvent(e);
}

}  // namespace

Display* Connection::acquire() {
    State& s = state();
    if (!s.display) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return nullptr;
        s.display = display;
        s.previousHandler = XSetErrorHandler(onXError);
        s.untrapped = 0;
        readDpi(display);
        // The resources change when the user's scaling does (xrdb): the dpi is read again.
        XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
        // The user's keyboard layout, for the shortcut texts that name characters.
        KeyboardLayout::publish(readLayout(display));
    }
    ++s.users;
    return s.display;
}

void Connection::release() {
    State& s = state();
    if (s.users <= 0 || --s.users > 0) return;
    Display* display = s.display;
    // The window manager changes the root's properties as our windows go, and cairo's closing step
    // syncs after XCloseDisplay has emptied the event queue: events read then are never freed. So
    // the root is no longer watched and the queue is emptied here. Events no mask filters (a
    // MappingNotify when another client changes the keyboard map) can still arrive in cairo's sync;
    // the leak checker's suppressions list those.
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    XSync(display, True);
    s.display = nullptr;
    s.atoms.clear();
    s.windows.clear();
    s.timers.clear();
    s.lastTime = CurrentTime;
    // Put the previous handler back unless someone installed another one after us.
    XErrorHandler ours = XSetErrorHandler(s.previousHandler);
    if (ours != onXError) XSetErrorHandler(ours);
    s.previousHandler = nullptr;
    XCloseDisplay(display);
}

Display* Connection::display() { return state().display; }

void Connection::registerWindow(Window window, EventTarget* target) { state().windows[window] = target; }

void Connection::unregisterWindow(Window window) { state().windows.erase(window); }

int Connection::windowCount() { return static_cast<int>(state().windows.size()); }

Atom Connection::atom(const char* name) {
    State& s = state();
    if (!s.display) return None;
    auto it = s.atoms.find(name);
    if (it != s.atoms.end()) return it->second;
    const Atom a = XInternAtom(s.display, name, False);
    s.atoms.emplace(name, a);
    return a;
}

int Connection::pump() {
    State& s = state();
    if (!s.display) return 0;
    int handled = 0;
    // Only what waits now: a window that keeps producing events cannot hold the host's idle.
    // (A handler may run a nested loop that takes queued events itself: look again each time.)
    for (int budget = XPending(s.display); budget > 0 && s.display && XEventsQueued(s.display, QueuedAfterReading) > 0;
         --budget) {
        XEvent e;
        XNextEvent(s.display, &e);
        dispatch(e);
        ++handled;
    }
    if (s.display) runTimers();
    if (s.display) XFlush(s.display);
    return handled;
}

bool Connection::waitForEvent(int timeoutMs) {
    State& s = state();
    if (!s.display) return false;
    if (XPending(s.display)) return true;
    pollfd p{ConnectionNumber(s.display), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

bool Connection::pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const std::int64_t end = nowMs() + timeoutMs;
    for (;;) {
        pump();
        if (done()) return true;
        const std::int64_t left = end - nowMs();
        if (left <= 0 || !display()) return false;
        waitForEvent(static_cast<int>(std::min<std::int64_t>(left, 10)));
    }
}

void Connection::setKeyFilter(KeyFilter filter) { state().keyFilter = std::move(filter); }

void Connection::setRootKeyHandler(RootKeyHandler handler) { state().rootKeys = std::move(handler); }

int Connection::addWatcher(Watcher watcher) {
    State& s = state();
    const int id = s.nextId++;
    s.watchers.emplace(id, std::move(watcher));
    return id;
}

void Connection::removeWatcher(int id) { state().watchers.erase(id); }

int Connection::addTimer(int periodMs, std::function<void()> callback) {
    State& s = state();
    const int id = s.nextId++;
    s.timers.emplace(id, Timer{periodMs, nowMs() + periodMs, std::move(callback)});
    return id;
}

void Connection::removeTimer(int id) { state().timers.erase(id); }

int Connection::msUntilNextTimer() {
    const State& s = state();
    if (s.timers.empty()) return -1;
    std::int64_t earliest = s.timers.begin()->second.dueMs;
    for (const auto& [id, timer] : s.timers) earliest = std::min(earliest, timer.dueMs);
    return static_cast<int>(std::clamp<std::int64_t>(earliest - nowMs(), 0, std::numeric_limits<int>::max()));
}

void Connection::setKeyboardMappingHandler(std::function<void()> handler) {
    state().mappingChanged = std::move(handler);
}

void Connection::setDpiChangedHandler(std::function<void()> handler) { state().dpiChanged = std::move(handler); }

Time Connection::lastEventTime() { return state().lastTime; }

int Connection::untrappedErrors() { return state().untrapped; }

ErrorTrap::ErrorTrap(Display* display) : display_(display), previous_(state().trap) {
    if (display_) XSync(display_, False);  // errors of earlier requests are not ours
    state().trap = this;
}

ErrorTrap::~ErrorTrap() {
    if (display_) XSync(display_, False);
    state().trap = previous_;
}

int ErrorTrap::sync() {
    if (display_) XSync(display_, False);
    return firstError;
}

}  // namespace TQ::X11
