// What song code may ask of the editor's commands and keys. `cmd` and `keyboard` let a song run
// editor commands and type keys; a song is data from anywhere, so neither may reach a command
// that quits the program, installs files or writes files outside the song. Both built-ins ask
// the gate before they queue anything, and the editor's command table must ask it again before
// it runs a command for queued code actions (`CodeCommandGate::allows` with the command's path
// and category flags), since a key typed by code resolves to a command only there.
//
// SEAMS (command table, keyboard scheme, key text): the command table and the keyboard schemes
// are not built yet. Until the scheme installs its key resolver, the gate refuses the default
// shortcuts of the refused commands. KeyBinding::fromText reads the modifier prefixes, the key
// names of F-keys, cursor and editing keys, and single characters; it does not yet consult the
// keyboard layout (a parsed character always translates to itself).
#pragma once

#include <cstdint>
#include <string_view>

namespace TQ {

/// A key press or a keyboard shortcut: 12 bytes, as the editor's queued key actions carry it.
struct KeyCode {
    std::int32_t character = 0;    // the key's base character (lower-case letters); 0 for none
    std::uint8_t virtualKey = 0;   // 1-59, an index into the key-name table; 0 for character keys
    std::uint8_t modifiers = 0;    // bits: 1 Shift, 2 Alt, 4 Command, 8 Control
    std::uint8_t translated = 0;   // the character the key produces
    std::uint8_t released = 0;
    std::int16_t repeat = 0;       // the press it answers to (0 = first)
    std::uint8_t spare[2] = {0, 0};

    bool empty() const { return character == 0 && virtualKey == 0 && modifiers == 0; }
};
static_assert(sizeof(KeyCode) == 12);

namespace KeyModifier {
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kCommand = 4;
inline constexpr std::uint8_t kControl = 8;
}  // namespace KeyModifier

class KeyBinding {
public:
    /// The key code a shortcut text names ("Ctrl-Shift-s", "F10", "Alt-m"): the longest modifier
    /// prefix (any case), then a key name (exact) or one character. Text that names no key
    /// gives a key code holding the modifiers only.
    static KeyCode fromText(std::string_view text, int repeat = 0);
};

class CodeCommandGate {
public:
    /// The command category of the document file commands (new, open, save, save as).
    static constexpr int kDocumentCategory = 0x80;

    /// The command path (dotted) a key means, or null; installed by the keyboard scheme.
    using KeyResolver = const char* (*)(const KeyCode& key);

    /// Whether code may run the command: never one that quits, installs, saves, exports or
    /// otherwise writes files, nor any command of the document category. The last component of
    /// the path decides, without regard to case.
    static bool allows(std::string_view commandPath, int categoryFlags = 0);
    /// Whether code may type the key: the command it means must be allowed. Without a resolver
    /// the default shortcuts of the refused commands are refused.
    static bool allowsKey(const KeyCode& key);

    /// Installs (or with null removes) the keyboard scheme's key resolver.
    static void setKeyResolver(KeyResolver resolver);
};

}  // namespace TQ
