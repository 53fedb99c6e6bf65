// Conversion between the system's single-byte user-interface text (Windows code page 1252) and
// the UTF-8 that Linux libraries (Pango, the clipboard, file dialogs) speak. Only the platform
// layers call these: the rest of the system keeps its text single-byte.
#pragma once

#include <string>
#include <string_view>

namespace TQ::System {

/// Every byte as its code page 1252 character in UTF-8. The five bytes the code page leaves
/// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same number.
std::string windows1252ToUtf8(std::string_view text);

/// Every UTF-8 character as its code page 1252 byte; a character the code page lacks, and every
/// byte of malformed UTF-8, becomes "?".
std::string utf8ToWindows1252(std::string_view text);

/// The code page 1252 byte of one character; -1 when the code page lacks it.
int windows1252Byte(char32_t c);

/// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
/// U+10FFFF, no sequence cut short (JUCE 7's XML reader runs past the end of a text with a broken
/// sequence at its end, so no outside text reaches it unchecked).
bool isValidUtf8(std::string_view bytes);

}  // namespace TQ::System
