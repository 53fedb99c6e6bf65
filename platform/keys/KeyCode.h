// Key presses and keyboard shortcuts: one 12-byte value for both, the rule by which a press and
// a shortcut count as the same key, the text form that menus and scheme files show ("Ctrl-k",
// "Shift-F1", "F8 x 2") and the parser that reads it back.
//
// Plain values, free of the command tree, so that the cell code language (which types keys for
// songs) and the editor shell share them. `KeyBinding::fromText` may run on any thread, the
// audio thread included: it reads only constant tables and the published keyboard layout, and
// neither allocates nor locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace TQ {

namespace KeyModifier {
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kCommand = 4;
inline constexpr std::uint8_t kControl = 8;
}  // namespace KeyModifier

/// A key press or a keyboard shortcut: 12 bytes, as the editor's queued key actions carry it.
struct KeyCode {
    /// Translated byte of a shortcut whose character, typed with its modifiers, gives another one.
    static constexpr std::uint8_t kOtherCharacter = 255;
    /// Virtual keys 1..59 index the key-name table.
    static constexpr int kKeyNameCount = 60;

    std::int32_t character = 0;    // the key's base character (lower-case letters); 0 for none
    std::uint8_t virtualKey = 0;   // 1-59, an index into the key-name table; 0 for character keys
    std::uint8_t modifiers = 0;    // KeyModifier bits; only the low four are used
    std::uint8_t translated = 0;   // the character the key produces (see kOtherCharacter)
    std::uint8_t released = 0;     // non-zero for a key release
    std::int16_t repeat = 0;       // presses of the same key just before (press) / press answered (shortcut)
    std::uint8_t spare[2] = {0, 0};

    bool empty() const { return character == 0 && virtualKey == 0 && modifiers == 0; }

    /// Whether the key gives a character of its own: no Alt or Control held, and a produced
    /// byte 33..254 that differs from the base character (Shift+4 producing "$").
    bool producesCharacter() const;

    /// Whether a press and a bound shortcut are the same key: the produced characters when
    /// either side gives one, otherwise modifiers plus virtual key (or plain character).
    /// Repeat counts and the release flag take no part.
    static bool matches(const KeyCode& pressed, const KeyCode& bound);

    /// The shortcut text: modifier prefix plus key name or character, or only the produced
    /// character when the key gives one (unless `forceName`); " x N" for the N-th press unless
    /// `withoutRepeat`. Never cut, so a repeat suffix stays whole.
    std::string toString(bool forceName = false, bool withoutRepeat = false) const;
};
static_assert(sizeof(KeyCode) == 12);

/// The prefix for a set of modifier bits ("Ctrl-Shift-"); the empty text for 0.
std::string_view modifierPrefix(int modifiers);
/// The name of a virtual key ("Page Down"); the empty text for 0 and anything out of range.
std::string_view keyName(int virtualKey);

/// One keyboard shortcut of a command: the command's dotted path and the key.
struct KeyBinding {
    const char* command = nullptr;  // constant text that lives as long as the binding's table
    KeyCode key;

    /// The key code a shortcut text names ("Ctrl-Shift-s", "F10", "Alt-m"): the longest modifier
    /// prefix (any case), then a key name (exact case, the longest that fits) or one character.
    /// Text that names no key gives a key code holding the modifiers only. Any thread.
    static KeyCode fromText(std::string_view text, int repeat = 0);
};

}  // namespace TQ
