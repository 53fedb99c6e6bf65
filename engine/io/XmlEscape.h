// Escaping of text for the system's XML dialect: attribute values, element text and the
// markup form used for display. One routine, steered by mode bits.
#pragma once

#include <cstddef>
#include <string>

namespace TQ {

/// Mode bits of escapeText.
namespace XmlEscape {
inline constexpr int kRemoveLineFeeds = 0x02;
inline constexpr int kRemoveSpaces = 0x04;
/// The double quote is the entity "&quot;" and backslashes are ordinary characters; without
/// this bit the double quote is a backslash and a quote, and a backslash is doubled.
inline constexpr int kQuoteEntity = 0x08;
inline constexpr int kText = 0x10;  // no effect of its own; part of the element-text modes
inline constexpr int kEncode = 0x20;
inline constexpr int kDecode = 0x40;
/// With kEncode: '<' becomes "<i >" and '>' becomes "</i>" (display markup).
inline constexpr int kMarkup = 0x80;

inline constexpr int kWriteAttribute = 0x28;
inline constexpr int kReadAttribute = 0x48;
inline constexpr int kWriteText = 0x30;
inline constexpr int kReadText = 0x50;
inline constexpr int kDisplayMarkup = 0xA0;

/// Longest encoded text the character-buffer form produces (its buffers hold 1024 bytes).
inline constexpr std::size_t kMaxEncoded = 1023;

/// Number of bytes `c` takes once encoded under `mode` (1 when it is not replaced).
std::size_t encodedLength(char c, int mode);
}  // namespace XmlEscape

/// Copies `source` into `destination` (which holds `capacity` bytes, terminator included) and
/// converts it by the mode bits: removals first, then encoding or (without kEncode) decoding.
/// Decoding replaces each escape once, left to right, so encoding then decoding gives back any
/// text. Encoding fails (false, the destination holding the copied text unconverted) when the
/// source length plus the growth would exceed min(1023, capacity - 1). Source and destination
/// may be the same buffer. Returns true when the result is not empty; false for a null source.
bool escapeText(const char* source, char* destination, std::size_t capacity, int mode);

template <std::size_t N>
bool escapeText(const char* source, char (&destination)[N], int mode) {
    return escapeText(source, destination, N, mode);
}

/// The same over growable strings, without the length limit. `source` and `destination` may be
/// the same string.
bool escapeText(const std::string& source, std::string& destination, int mode);

}  // namespace TQ
