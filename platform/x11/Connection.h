// The process's one connection to the X server, shared by every window of ours.
//
// Opened on the user-interface thread by the first window (acquire) and closed when the last one
// lets go (release); loading the library opens nothing. Events are handled only when the host's
// idle calls pump them (pump never blocks), and by the waits of menus, message boxes and
// dialogs run outside the editor's command fiber (UserWait.h). Xlib's default error handler ends
// the process; ours records the error (for an ErrorTrap) or logs it once, and never ends the host.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace TQ::X11 {

/// Something that owns X windows and handles their events.
class EventTarget {
public:
    virtual ~EventTarget() = default;
    virtual void handleEvent(XEvent& event) = 0;
};

class Connection {
public:
    /// The display, opened on the first call (null when there is none: no DISPLAY, no server).
    /// Each successful acquire needs one release.
    static Display* acquire();
    static void release();
    /// The open display, or null; opens nothing.
    static Display* display();

    /// Events of the window go to the target until it is unregistered.
    static void registerWindow(Window window, EventTarget* target);
    static void unregisterWindow(Window window);
    /// Number of windows of ours that are registered (tests: nothing is left behind).
    static int windowCount();

    static Atom atom(const char* name);

    /// Handles every event waiting now, without blocking; runs due timers. Answers how many
    /// events were handled. Does nothing while no display is open.
    static int pump();
    /// Waits at most `timeoutMs` for an event to arrive (0: only looks).
    static bool waitForEvent(int timeoutMs);
    /// Pumps until `done` answers true or the time is up; false on time-out.
    static bool pumpUntil(const std::function<bool()>& done, int timeoutMs);

    /// A filter that sees every key press and release before any window does; answering true
    /// consumes the key. Null removes it.
    using KeyFilter = std::function<bool(XKeyEvent&)>;
    static void setKeyFilter(KeyFilter filter);

    /// Key presses on the root window (grabbed hot keys) go to this handler.
    using RootKeyHandler = std::function<void(XKeyEvent&)>;
    static void setRootKeyHandler(RootKeyHandler handler);

    /// Events of windows that are not ours (selection traffic of the clipboard's helper
    /// connections, the host's windows we watch with XSelectInput) can be seen here.
    using Watcher = std::function<void(XEvent&)>;
    static int addWatcher(Watcher watcher);
    static void removeWatcher(int id);

    /// Timers run by the pump: every period milliseconds (at most once per pump). Answers an id
    /// (never 0).
    static int addTimer(int periodMs, std::function<void()> callback);
    static void removeTimer(int id);
    /// Milliseconds until the earliest timer is due (0: due now), -1 while none runs.
    static int msUntilNextTimer();

    /// Runs when the server's keyboard mapping changes (the layout is read again).
    static void setKeyboardMappingHandler(std::function<void()> handler);

    /// Runs when the server's resources change the screen's dpi (after setScreenDpi took it).
    static void setDpiChangedHandler(std::function<void()> handler);

    /// The time of the last event that carried one (for selection ownership and grabs).
    static Time lastEventTime();

    /// Number of X errors that were reported outside any ErrorTrap.
    static int untrappedErrors();
};

/// While it exists, errors of the display are recorded here instead of being logged.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    /// Waits for the server to answer every request so far, then answers the first error code
    /// recorded (0: none).
    int sync();

private:
    Display* display_;
    ErrorTrap* previous_;

public:
    int firstError = 0;
};

/// Milliseconds of a steady clock.
inline std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace TQ::X11
