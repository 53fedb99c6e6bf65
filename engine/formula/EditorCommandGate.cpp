#include "engine/formula/EditorCommandGate.h"

#include <atomic>
#include <cstring>

namespace TQ {

namespace {

constexpr const char* kModifierPrefixes[16] = {
    "",          "Shift-",          "Alt-",          "Alt-Shift-",          "Cmd-",          "Cmd-Shift-",
    "Cmd-Alt-",  "Cmd-Alt-Shift-",  "Ctrl-",         "Ctrl-Shift-",         "Ctrl-Alt-",     "Ctrl-Alt-Shift-",
    "Cmd-Ctrl-", "Cmd-Ctrl-Shift-", "Cmd-Ctrl-Alt-", "Cmd-Ctrl-Alt-Shift-"};

// Key names by virtual key; the entries past F12 are not named yet (see the header).
constexpr const char* kKeyNames[] = {
    "",         "Back",      "Tab",       "Clear",     "Return",    "Pause",     "Escape",   "Space",
    "Next",     "End",       "Home",      "Left",      "Up",        "Right",     "Down",     "Page Up",
    "Page Down", "Select",   "Print",     "Enter",     "Snapshot",  "Insert",    "Delete",   "Help",
    "NumPad 0", "NumPad 1",  "NumPad 2",  "NumPad 3",  "NumPad 4",  "Numpad 5",  "NumPad 6", "NumPad 7",
    "NumPad 8", "NumPad 9",  "NumPad *",  "NumPad +",  "Separator", "NumPad -",  "NumPad .", "NumPad /",
    "F1",       "F2",        "F3",        "F4",        "F5",        "F6",        "F7",       "F8",
    "F9",       "F10",       "F11",       "F12"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

bool containsNoCase(std::string_view text, std::string_view part) {
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (startsWithNoCase(text.substr(i), part)) return true;
    return false;
}

std::atomic<CodeCommandGate::KeyResolver> gResolver{nullptr};

// The default shortcuts of the refused commands (save and save as), used until the keyboard
// scheme can say what a key means.
struct RefusedKey {
    std::uint8_t modifiers;
    char character;
    std::uint8_t virtualKey;
};
constexpr RefusedKey kRefusedDefaults[] = {
    {KeyModifier::kControl, 's', 0},
    {KeyModifier::kControl | KeyModifier::kShift, 's', 0},
    {0, 0, 49},  // F10
};

}  // namespace

KeyCode KeyBinding::fromText(std::string_view text, int repeat) {
    KeyCode key;
    key.repeat = static_cast<std::int16_t>(repeat);
    std::size_t best = 0;
    for (std::uint8_t bits = 0; bits < 16; ++bits) {
        const std::size_t n = std::strlen(kModifierPrefixes[bits]);
        if (n >= best && startsWithNoCase(text, kModifierPrefixes[bits])) {
            best = n;
            key.modifiers = bits;
        }
    }
    const std::string_view rest = text.substr(best);
    if (rest.size() == 1) {
        key.character = static_cast<unsigned char>(rest[0]);
        key.translated = static_cast<std::uint8_t>(rest[0]);
    } else if (rest.size() > 1) {
        std::size_t longest = 0;
        for (std::size_t k = 1; k < std::size(kKeyNames); ++k) {
            const std::string_view name = kKeyNames[k];
            if (name.size() > longest && rest.substr(0, name.size()) == name) {
                longest = name.size();
                key.virtualKey = static_cast<std::uint8_t>(k);
            }
        }
    }
    return key;
}

bool CodeCommandGate::allows(std::string_view commandPath, int categoryFlags) {
    if (categoryFlags & kDocumentCategory) return false;
    const std::size_t dot = commandPath.rfind('.');
    const std::string_view name = dot == std::string_view::npos ? commandPath : commandPath.substr(dot + 1);
    if (startsWithNoCase(name, "quit") || startsWithNoCase(name, "exit")) return false;
    if (containsNoCase(name, "install")) return false;
    if (startsWithNoCase(name, "save") || startsWithNoCase(name, "export") || containsNoCase(name, "write"))
        return false;
    return true;
}

bool CodeCommandGate::allowsKey(const KeyCode& key) {
    if (const KeyResolver resolver = gResolver.load(std::memory_order_acquire)) {
        const char* command = resolver(key);
        return !command || allows(command);
    }
    for (const RefusedKey& r : kRefusedDefaults) {
        if (r.modifiers != key.modifiers) continue;
        if (r.virtualKey != 0 ? key.virtualKey == r.virtualKey : lower(static_cast<char>(key.character)) == r.character)
            return false;
    }
    return true;
}

void CodeCommandGate::setKeyResolver(KeyResolver resolver) { gResolver.store(resolver, std::memory_order_release); }

}  // namespace TQ
