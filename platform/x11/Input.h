// X key and pointer events as the user interface takes them: key codes with their virtual key,
// the character typed with and without the modifiers (code page 1252), the mouse flags handed to
// views, and the keyboard layout read from the server.
#pragma once

#include "platform/keys/KeyCode.h"
#include "platform/keys/KeyboardLayout.h"

#include <X11/Xlib.h>

#include <memory>

namespace TQ::X11 {

/// Mouse flags handed to views.
namespace MouseFlag {
inline constexpr int kLeft = 0x1, kMiddle = 0x2, kRight = 0x4, kShift = 0x8, kControl = 0x10, kAlt = 0x20,
                     kCommand = 0x40, kDoubleClick = 0x80, kPress = 0x100, kRelease = 0x200;
}

/// The virtual key (1..59 of the key-name table) of a keysym; 0 for keys that type characters
/// and keys without one.
int virtualKeyOf(KeySym keysym);

/// The code page 1252 byte a keysym types: 0 when it types none.
int characterOf(KeySym keysym);

/// The keysym of a key code's key: its virtual key's (the main keyboard's where the keypad has
/// the same key), else its character's when that is a printable Latin-1 one, which is its own
/// keysym; NoSymbol for neither.
KeySym keysymOf(const KeyCode& key);

/// KeyModifier bits of an X modifier state (Shift 1, Alt 2, Control 8).
int keyModifiers(unsigned state);

/// The key code of a key event: virtual key, modifiers, the character typed with the event's
/// modifiers (translated; 0 for DEL) and without Shift, Control and Alt (character), the
/// release flag. A key with neither a virtual key nor a character answers an empty code.
KeyCode translateKey(XKeyEvent& event);

/// Buttons (1 left, 2 middle, 4 right) and keys (8 Shift, 0x10 Control, 0x20 Alt) of a state.
int mouseFlags(unsigned state);

/// The button bit of an X button number (1..3); 0 for the others.
int buttonBit(unsigned button);

/// What the server's keyboard mapping types on each key code, alone and with Shift.
std::unique_ptr<KeyboardLayout> readLayout(Display* display);

}  // namespace TQ::X11
