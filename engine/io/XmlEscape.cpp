/*
 * Converts text between its plain and escaped forms, with optional removal of spaces and line
 * feeds. Both escapeText forms run the same steps: drop the unwanted characters, then either
 * encode by the table in replacement or decode by the lists in decodeInPlace. The character-buffer
 * form works inside the destination and measures the growth before it expands anything, while the
 * string form builds its result aside and swaps it in at the end. When both conversion bits are
 * set, encoding wins.
 */
#include "engine/io/XmlEscape.h"

#include <algorithm>
#include <cstring>

namespace TQ {

namespace {

using namespace XmlEscape;

bool removed(char c, int mode) {
    return ((mode & kRemoveSpaces) && c == ' ') || ((mode & kRemoveLineFeeds) && c == '\n');
}

// The replacement of `c` under an encoding mode, or null when `c` stays as it is.
const char* replacement(char c, int mode) {
    // The table must stay the inverse of the decoding lists. Where a quote is written with a
    // backslash, a plain backslash has to be doubled, or the decoder could not tell the two apart.
    switch (c) {
        case '"': return (mode & kQuoteEntity) ? "&quot;" : "\\\"";
        case '&': return "&amp;";
        case '\'': return "&apos;";
        case '<': return (mode & kMarkup) ? "<i >" : "&lt;";
        case '>': return (mode & kMarkup) ? "</i>" : "&gt;";
        case '\\': return (mode & kQuoteEntity) ? nullptr : "\\\\";
        default: return nullptr;
    }
}

bool startsWith(const char* text, std::size_t length, const char* pattern) {
    // The length test comes first so that the comparison never reads past the text, as with a lone
    // '&' at its end.
    std::size_t n = std::strlen(pattern);
    return n <= length && std::memcmp(text, pattern, n) == 0;
}

// Decodes text[0, length) in place, each escape once, left to right; returns the new length.
// Writing never overtakes reading, so the same buffer serves as source and destination.
std::size_t decodeInPlace(char* text, std::size_t length, int mode) {
    struct Escape {
        const char* pattern;
        char character;
    };
    const Escape withEntity[] = {{"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    const Escape withBackslash[] = {{"\\\"", '"'}, {"&apos;", '\''}, {"&lt;", '<'},
                                    {"&gt;", '>'}, {"&amp;", '&'},   {"\\\\", '\\'}};
    const Escape* escapes = (mode & kQuoteEntity) ? withEntity : withBackslash;
    std::size_t escapeCount = (mode & kQuoteEntity) ? std::size(withEntity) : std::size(withBackslash);

    std::size_t write = 0;
    std::size_t read = 0;
    while (read < length) {
        char c = text[read];
        bool replaced = false;
        // Only these two characters begin a pattern. The output is not scanned again, so
        // "&amp;lt;" gives "&lt;" and not '<'. A sequence that matches no pattern, such as
        // "&nbsp;", is copied as it stands.
        if (c == '&' || c == '\\') {
            for (std::size_t e = 0; e < escapeCount; ++e) {
                if (startsWith(text + read, length - read, escapes[e].pattern)) {
                    text[write++] = escapes[e].character;
                    read += std::strlen(escapes[e].pattern);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            text[write++] = c;
            ++read;
        }
    }
    return write;
}

std::size_t growth(const char* text, std::size_t length, int mode) {
    std::size_t extra = 0;
    // No replacement is empty, so encodedLength is at least 1 and the subtraction cannot wrap.
    for (std::size_t i = 0; i < length; ++i) extra += encodedLength(text[i], mode) - 1;
    return extra;
}

}  // namespace

std::size_t XmlEscape::encodedLength(char c, int mode) {
    const char* r = replacement(c, mode);
    return r ? std::strlen(r) : 1;
}

bool escapeText(const char* source, char* destination, std::size_t capacity, int mode) {
    if (!source || !destination || capacity == 0) return false;
    const std::size_t sourceLength = std::strlen(source);

    // Copy with the removals; forward copying is safe when source and destination coincide.
    std::size_t n = 0;
    // One byte stays reserved for the terminator; a source that does not fit is cut here without
    // an error.
    for (std::size_t i = 0; i < sourceLength && n + 1 < capacity; ++i) {
        char c = source[i];
        if (!removed(c, mode)) destination[n++] = c;
    }
    destination[n] = 0;

    if (mode & kEncode) {
        std::size_t extra = growth(destination, n, mode);
        // With nothing to replace the copy is already the result, and the length limit below is
        // not applied.
        if (extra == 0) return n > 0;
        std::size_t limit = std::min(kMaxEncoded, capacity - 1);
        // The source is counted before removals. With a capacity of 256, 250 letters and two '&'
        // make 252 + 8 = 260, which is over 255 and refused.
        if (sourceLength + extra > limit) return false;
        // Expand in place from the back so that nothing unread is overwritten.
        std::size_t write = n + extra;
        destination[write] = 0;
        // For "a&" the length grows from 2 to 6: the '&' fills bytes 1 to 5, then 'a' goes to byte
        // 0. Working forwards would overwrite characters not yet read.
        for (std::size_t i = n; i-- > 0;) {
            char c = destination[i];
            if (const char* r = replacement(c, mode)) {
                std::size_t len = std::strlen(r);
                write -= len;
                std::memcpy(destination + write, r, len);
            } else {
                destination[--write] = c;
            }
        }
        return n + extra > 0;
    }
    if (mode & kDecode) {
        n = decodeInPlace(destination, n, mode);
        destination[n] = 0;
    }
    return n > 0;
}

bool escapeText(const std::string& source, std::string& destination, int mode) {
    // Building the result in a local keeps source intact until the final swap, even when both
    // arguments are one string.
    std::string text;
    text.reserve(source.size());
    for (char c : source)
        if (!removed(c, mode)) text.push_back(c);

    if (mode & kEncode) {
        std::string encoded;
        encoded.reserve(text.size() + growth(text.data(), text.size(), mode));
        for (char c : text) {
            if (const char* r = replacement(c, mode))
                encoded += r;
            else
                encoded.push_back(c);
        }
        text.swap(encoded);
    } else if (mode & kDecode) {
        text.resize(decodeInPlace(text.data(), text.size(), mode));
    }
    destination.swap(text);
    return !destination.empty();
}

}  // namespace TQ
