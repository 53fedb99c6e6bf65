/*
 * Registers system-wide keys by grabbing them on the root window, and keeps each grab with its
 * action in one map keyed by id. A root key press comes back through the connection's root key
 * handler, which looks the key up in that map and runs its action. The handler is set by each
 * successful add and cleared when the last grab goes. Every registered key also holds one
 * connection reference, taken in add and given back in remove. The window key and the drag cursor
 * stay outside this map.
 */
#include "platform/x11/HotKeys.h"

#include "platform/keys/KeyCode.h"
#include "platform/x11/Connection.h"
#include "platform/x11/Frame.h"
#include "platform/x11/Input.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <map>

namespace TQ::X11 {

namespace {

struct Grab {
    ::KeyCode code = 0;
    // Shift, Control and Alt bits only; the lock bits are added just for grabbing and ungrabbing.
    unsigned mask = 0;
    std::function<void()> action;
};

std::map<int, Grab>& grabs() {
    static std::map<int, Grab> map;
    return map;
}
// Starts at 1 because add answers 0 for failure.
int gNextId = 1;

// Num Lock has no fixed modifier bit, so the server's table is searched: eight rows of
// max_keypermod key codes, where row m stands for bit 1 << m. Found in row 4, it gives 16
// (Mod2Mask); found nowhere, 0.
unsigned numLockMask(Display* d) {
    unsigned mask = 0;
    const ::KeyCode numLock = XKeysymToKeycode(d, XK_Num_Lock);
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (numLock && map->modifiermap[m * map->max_keypermod + k] == numLock) mask = 1u << m;
        XFreeModifiermap(map);
    }
    return mask;
}

unsigned xMask(int modifiers) {
    unsigned mask = 0;
    if (modifiers & KeyModifier::kShift) mask |= ShiftMask;
    if (modifiers & KeyModifier::kAlt) mask |= Mod1Mask;
    if (modifiers & KeyModifier::kControl) mask |= ControlMask;
    return mask;
}

void onRootKey(XKeyEvent& e) {
    // Lock bits are masked off before comparing: Control with Num Lock on Mod2 arrives as 20, and
    // 20 & 13 leaves 4, the stored mask.
    const unsigned relevant = ShiftMask | ControlMask | Mod1Mask;
    // The lowest matching id wins. The loop must end right after the action, which may have
    // changed the map.
    for (auto& [id, grab] : grabs()) {
        if (grab.code != e.keycode || (e.state & relevant) != grab.mask) continue;
        auto action = grab.action;  // the action may remove its own key
        action();
        return;
    }
}

}  // namespace

int HotKeys::add(int modifiers, KeySym key, std::function<void()> action) {
    Display* d = Connection::acquire();
    if (!d) return 0;
    const ::KeyCode code = XKeysymToKeycode(d, key);
    if (!code) {
        Connection::release();
        return 0;
    }
    const Window root = DefaultRootWindow(d);
    const unsigned mask = xMask(modifiers), numLock = numLockMask(d);
    // A grab matches its modifier state exactly, hence four of them: for Control with Num Lock on
    // Mod2, masks 4, 6, 20 and 22.
    const unsigned variants[] = {0, LockMask, numLock, numLock | LockMask};
    int error = 0;
    {
        ErrorTrap trap(d);
        for (unsigned v : variants) XGrabKey(d, code, mask | v, root, False, GrabModeAsync, GrabModeAsync);
        // A refused grab shows up only as an asynchronous X error, so the outcome is unknown until
        // this sync.
        error = trap.sync();
        if (error) {
            // Taken by another client: let go of whichever variants we did get.
            for (unsigned v : variants) XUngrabKey(d, code, mask | v, root);
            trap.sync();
        }
    }
    if (error) {
        Connection::release();
        return 0;
    }
    Connection::setRootKeyHandler(onRootKey);
    const int id = gNextId++;
    grabs()[id] = Grab{code, mask, std::move(action)};
    return id;
}

int HotKeys::add(const KeyCode& key, std::function<void()> action) {
    const KeySym symbol = keysymOf(key);
    return symbol == NoSymbol ? 0 : add(key.modifiers, symbol, std::move(action));
}

void HotKeys::setWindowKey(const KeyCode& key, std::function<bool()> action) {
    if (!action) {
        Connection::setKeyFilter(nullptr);
        return;
    }
    const unsigned mask = xMask(key.modifiers);
    const KeySym symbol = keysymOf(key);
    Connection::setKeyFilter([mask, symbol, action = std::move(action)](XKeyEvent& e) {
        if (e.type != KeyPress) return false;
        const unsigned held = e.state & (ControlMask | Mod1Mask | ShiftMask);
        // Index 0 is the symbol without Shift, so a modifier in the mask doesn't alter the
        // comparison.
        if (held != mask || XLookupKeysym(&e, 0) != symbol) return false;
        return action();
    });
}

void HotKeys::remove(int id) {
    auto it = grabs().find(id);
    if (it == grabs().end()) return;
    if (Display* d = Connection::display()) {
        const unsigned numLock = numLockMask(d);
        const unsigned variants[] = {0, LockMask, numLock, numLock | LockMask};
        ErrorTrap trap(d);
        for (unsigned v : variants) XUngrabKey(d, it->second.code, it->second.mask | v, DefaultRootWindow(d));
    }
    grabs().erase(it);
    if (grabs().empty()) Connection::setRootKeyHandler(nullptr);
    // Gives back the reference that add kept for this id, last, after the display has been used.
    Connection::release();
}

int HotKeys::count() { return static_cast<int>(grabs().size()); }

void setDragCursor(int which) {
    FrameWindow* frame = pointerFrame();
    Display* d = Connection::display();
    if (!frame || !d) return;
    // Any value but 1 or 2 leaves None, which brings back the default arrow.
    Cursor cursor = None;
    if (which == 1 || which == 2) {
        const char* name = which == 1 ? "dnd-move" : "dnd-copy";
        cursor = XcursorLibraryLoadCursor(d, name);
        if (!cursor) cursor = XCreateFontCursor(d, which == 1 ? XC_fleur : XC_plus);  // no cursor theme
    }
    frame->setCursor(cursor);
    if (cursor) XFreeCursor(d, cursor);  // the window keeps its own reference
}

}  // namespace TQ::X11
