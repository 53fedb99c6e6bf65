// System-wide hot keys: grabs of a key with its modifiers on the root window, in every Num Lock
// and Caps Lock variant so that the lock keys never hide them. A key another client holds
// already (the server answers BadAccess) is refused quietly; the host lives on.
#pragma once

#include <X11/X.h>

#include <functional>

namespace TQ {
struct KeyCode;
}

namespace TQ::X11 {

class HotKeys {
public:
    /// Grabs the key (a keysym) with KeyModifier bits; the action runs from the pump when it is
    /// pressed. Answers an id, or 0 when there is no display or the key is taken.
    static int add(int modifiers, KeySym key, std::function<void()> action);
    /// The same for a key code: its modifiers, and its virtual key or character (keysymOf).
    static int add(const KeyCode& key, std::function<void()> action);
    static void remove(int id);
    /// Hot keys registered now.
    static int count();

    /// A key taken ahead of every window of ours, without a grab (so only while one of them has
    /// the focus): a press of `key` with exactly its modifiers (Shift, Control and Alt; the lock
    /// keys aside), the key told by its unshifted symbol, goes to `action`, which answers whether
    /// it took the key; else the window gets it as usual. One such key at a time (it is the
    /// connection's key filter); a null action removes it.
    static void setWindowKey(const KeyCode& key, std::function<bool()> action);
};

/// The drag cursors: 1 move ("dnd-move"), 2 copy ("dnd-copy") from the cursor theme, shown over
/// the frame that has the pointer; 0 puts the ordinary pointer back.
void setDragCursor(int which);

}  // namespace TQ::X11
