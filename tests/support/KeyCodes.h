// Key codes for tests, field by field.
#pragma once

#include "platform/keys/KeyCode.h"

namespace TQ::test {

/// A key code with the given character, virtual key, modifier bits, produced byte and repeat.
inline KeyCode keyPress(int character, int virtualKey, int modifiers, int translated, int repeat = 0) {
    KeyCode k;
    k.character = character;
    k.virtualKey = static_cast<std::uint8_t>(virtualKey);
    k.modifiers = static_cast<std::uint8_t>(modifiers);
    k.translated = static_cast<std::uint8_t>(translated);
    k.repeat = static_cast<std::int16_t>(repeat);
    return k;
}

}  // namespace TQ::test
