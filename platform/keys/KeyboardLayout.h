// Which key types a character, and what that key gives with Shift, Control and Alt held: what
// the shortcut parser needs to tell whether "Shift-=" still types "=".
//
// A US layout is built in. The window system may publish the layout of the user's keyboard;
// readers on any thread (the audio thread among them, where songs parse key texts) take the
// current table with one atomic load. A published table is never freed while the process runs,
// so a reader may keep using the one it took.
#pragma once

#include <cstdint>
#include <memory>

namespace TQ {

class KeyboardLayout {
public:
    static constexpr int kKeys = 256;

    /// Where a character is typed: the key (0 when no key types it) and whether Shift is needed.
    struct Place {
        std::uint8_t key = 0;
        std::uint8_t shifted = 0;
    };
    /// What a key types alone and with Shift; 0 when it types nothing.
    struct Key {
        std::uint8_t plain = 0;
        std::uint8_t shifted = 0;
    };

    Place places[256] = {};
    Key keys[kKeys] = {};

    /// Makes `key` type `plain`, and `shifted` with Shift, and records where both are typed
    /// (the first key that types a character keeps it).
    constexpr void setKey(int key, std::uint8_t plain, std::uint8_t shifted) {
        if (key <= 0 || key >= kKeys) return;
        keys[key] = {plain, shifted};
        if (plain && !places[plain].key) places[plain] = {static_cast<std::uint8_t>(key), 0};
        if (shifted && !places[shifted].key) places[shifted] = {static_cast<std::uint8_t>(key), 1};
    }

    /// The character typed by the key that types `c`, with the given KeyModifier bits held:
    /// Shift picks the shifted character, Control turns it into a control code as X does
    /// (letters and "@" to "~" to 0x00-0x1F, "2" to 0, "3" to "7" to 0x1B-0x1F, "8" to 0x7F,
    /// "/" to 0x1F), Alt and Command change nothing. -1 when no key types `c`.
    int typeWith(std::uint8_t c, std::uint8_t modifiers) const;

    /// The built-in US layout.
    static const KeyboardLayout& us();
    /// The layout in use: the last one published, else the US layout. Any thread.
    static const KeyboardLayout& current();
    /// Makes `layout` current; it lives until the process ends. User-interface thread.
    static void publish(std::unique_ptr<const KeyboardLayout> layout);
};

}  // namespace TQ
