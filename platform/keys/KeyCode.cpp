/*
 * Compares a key press with a shortcut, writes a key code as text and reads such text back, over
 * two constant name tables that both directions share. matches() and toString() rest on
 * producesCharacter(), which decides whether the typed character or the modifiers plus key
 * identify the press. fromText() prepares for that test: it asks the current keyboard layout what
 * the character becomes under its modifiers and marks the shortcut with kOtherCharacter when the
 * result differs.
 */
#include "platform/keys/KeyCode.h"

#include "platform/keys/AsciiCase.h"
#include "platform/keys/KeyboardLayout.h"

namespace TQ {

namespace {

// Index = modifier bits.
constexpr std::string_view kModifierPrefixes[16] = {
    "",          "Shift-",          "Alt-",          "Alt-Shift-",          "Cmd-",          "Cmd-Shift-",
    "Cmd-Alt-",  "Cmd-Alt-Shift-",  "Ctrl-",         "Ctrl-Shift-",         "Ctrl-Alt-",     "Ctrl-Alt-Shift-",
    "Cmd-Ctrl-", "Cmd-Ctrl-Shift-", "Cmd-Ctrl-Alt-", "Cmd-Ctrl-Alt-Shift-"};

// Index = virtual key. "Numpad 5" differs in case from its neighbours; stored scheme files
// spell it so, and names compare exactly.
constexpr std::string_view kKeyNames[KeyCode::kKeyNameCount] = {
    "",          "Back",      "Tab",       "Clear",     "Return",      "Pause",    "Escape",   "Space",
    "Next",      "End",       "Home",      "Left",      "Up",          "Right",    "Down",     "Page Up",
    "Page Down", "Select",    "Print",     "Enter",     "Snapshot",    "Insert",   "Delete",   "Help",
    "NumPad 0",  "NumPad 1",  "NumPad 2",  "NumPad 3",  "NumPad 4",    "Numpad 5", "NumPad 6", "NumPad 7",
    "NumPad 8",  "NumPad 9",  "NumPad *",  "NumPad +",  "Separator",   "NumPad -", "NumPad .", "NumPad /",
    "F1",        "F2",        "F3",        "F4",        "F5",          "F6",       "F7",       "F8",
    "F9",        "F10",       "F11",       "F12",       "Num Lock",    "Scroll Lock", "Shift", "Ctrl",
    "Alt",       "Equals",    "Caps Lock", "Menu Key"};

}  // namespace

std::string_view modifierPrefix(int modifiers) { return kModifierPrefixes[modifiers & 15]; }

std::string_view keyName(int virtualKey) {
    return virtualKey > 0 && virtualKey < KeyCode::kKeyNameCount ? kKeyNames[virtualKey] : std::string_view();
}

bool KeyCode::producesCharacter() const {
    // The upper bound of 254 keeps kOtherCharacter out, so a shortcut marked with it is compared
    // and shown by its modifiers and base character.
    return !(modifiers & (KeyModifier::kAlt | KeyModifier::kControl)) && translated >= 33 && translated <= 254 &&
           translated != character;
}

bool KeyCode::matches(const KeyCode& pressed, const KeyCode& bound) {
    const bool sameProduced = pressed.translated == bound.translated;
    // Modifiers are left out here: a press of Shift+4 with base 4 and translated $ answers the
    // shortcut $, which holds no Shift. The shortcut Shift-4 carries kOtherCharacter, skips both
    // tests and matches by Shift and the base character 4.
    if (pressed.producesCharacter() && bound.translated != kOtherCharacter) return sameProduced;
    if (bound.producesCharacter() && pressed.translated != kOtherCharacter) return sameProduced;
    if ((pressed.modifiers & 15) != (bound.modifiers & 15)) return false;
    if (pressed.virtualKey == 0 && bound.virtualKey == 0) return pressed.character == bound.character;
    return pressed.virtualKey == bound.virtualKey;
}

std::string KeyCode::toString(bool forceName, bool withoutRepeat) const {
    std::string text;
    if (forceName || !producesCharacter()) {
        text = modifierPrefix(modifiers);
        if (virtualKey)
            text += keyName(virtualKey);
        else if (character)
            text += static_cast<char>(character);
    } else {
        text += static_cast<char>(translated);
    }
    if (!withoutRepeat && repeat != 0) {
        text += " x ";
        // The field counts the presses before this one, so 1 is shown as x 2.
        text += std::to_string(repeat + 1);
    }
    return text;
}

KeyCode KeyBinding::fromText(std::string_view text, int repeat) {
    KeyCode key;
    key.repeat = static_cast<std::int16_t>(repeat);
    std::size_t prefix = 0;
    for (int bits = 0; bits < 16; ++bits) {
        const std::string_view p = kModifierPrefixes[bits];
        // Bits 0 give the empty prefix, which fits every text, and longer fits replace shorter
        // ones: Ctrl-Shift-s passes through Ctrl- and ends at Ctrl-Shift- with bits 9.
        if (p.size() >= prefix && ascii::startsWithIgnoringCase(text, p)) {
            prefix = p.size();
            key.modifiers = static_cast<std::uint8_t>(bits);
        }
    }
    const std::string_view rest = text.substr(prefix);
    if (rest.size() > 1) {
        std::size_t longest = 0;
        for (int k = 1; k < KeyCode::kKeyNameCount; ++k) {
            const std::string_view name = kKeyNames[k];
            // Names are compared with the start of the rest, so F12 fits both F1 and F12 and the
            // longer one wins; text after the name is ignored.
            if (name.size() > longest && rest.substr(0, name.size()) == name) {
                longest = name.size();
                key.virtualKey = static_cast<std::uint8_t>(k);
            }
        }
    } else if (rest.size() == 1) {
        const auto c = static_cast<std::uint8_t>(rest[0]);
        key.character = c;
        key.translated = c;
        if (key.modifiers != 0) {
            // On the US layout Shift-= types + and is marked, while Alt-m still types m and keeps
            // it. A result of -1 also leaves translated as it was.
            const int typed = KeyboardLayout::current().typeWith(c, key.modifiers);
            if (typed >= 0 && typed != c) key.translated = KeyCode::kOtherCharacter;
        }
    }
    return key;
}

}  // namespace TQ
