// FileBuffer's text readers: numbers, note names and tokens at the cursor, never past the end.
#include "engine/io/FileBuffer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace TQ {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
    return p;
}

// A signed decimal integer from p, saturating; null when there is none.
const char* parseInteger(const char* p, const char* end, std::int64_t& value, bool allowSign) {
    p = skipSpace(p, end);
    bool negative = false;
    // The sign is taken from the local pointer only, so a lone '-' returns null and the caller's
    // cursor stays put.
    if (allowSign && p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9') return nullptr;
    std::int64_t v = 0;
    // Capping at 2^40 in each step keeps v * 10 far from 64-bit overflow, yet lies above the
    // 32-bit limits, so the callers' clamps still saturate: 99999999999999 ends as 2147483647 in
    // `readInt`.
    for (; p < end && *p >= '0' && *p <= '9'; ++p) v = std::min<std::int64_t>(v * 10 + (*p - '0'), 1ll << 40);
    value = negative ? -v : v;
    return p;
}

}  // namespace

bool FileBuffer::readInt(std::int32_t& value) {
    std::int64_t v = 0;
    const char* p = cursor ? parseInteger(cursor, end, v, true) : nullptr;
    if (!p) return false;
    value = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    cursor = const_cast<char*>(p);
    return true;
}

bool FileBuffer::readNumberByte(std::uint8_t& value) {
    std::int32_t v = 0;
    if (!readInt(v)) return false;
    // 300 gives 44 and -1 gives 255.
    value = static_cast<std::uint8_t>(v & 0xFF);
    return true;
}

bool FileBuffer::readUnsigned(std::uint32_t& value) {
    std::int64_t v = 0;
    // Signs are refused, so both -5 and +5 fail.
    const char* p = cursor ? parseInteger(cursor, end, v, false) : nullptr;
    if (!p) return false;
    value = static_cast<std::uint32_t>(std::min<std::int64_t>(v, UINT32_MAX));
    cursor = const_cast<char*>(p);
    return true;
}

bool FileBuffer::readFloat(float& value) {
    if (!cursor) return false;
    const char* p = skipSpace(cursor, end);
    bool negative = false;
    // Handled by hand because from_chars accepts no leading plus.
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    double v = 0;
    const auto [next, error] = std::from_chars(p, static_cast<const char*>(end), v, std::chars_format::general);
    if (next == p) return false;
    if (error == std::errc::result_out_of_range) v = std::numeric_limits<float>::max();
    // Limits the double before narrowing, because converting a value outside float's range is
    // undefined; 1e300 becomes the largest float.
    v = std::clamp(v, -static_cast<double>(std::numeric_limits<float>::max()),
                   static_cast<double>(std::numeric_limits<float>::max()));
    value = static_cast<float>(negative ? -v : v);
    cursor = const_cast<char*>(next);
    return true;
}

bool FileBuffer::readNote(std::int32_t& value) {
    std::int32_t number = 0;
    // Plain numbers win over names and are held to the key range, so 130 gives 120.
    if (readInt(number)) {
        value = std::clamp(number, 0, 120);
        return true;
    }
    if (!cursor) return false;
    cursor = const_cast<char*>(skipSpace(cursor, end));
    if (cursor >= end) return false;
    static constexpr int kSteps[7] = {9, 11, 0, 2, 4, 5, 7};  // a .. g
    const char letter = static_cast<char>(*cursor | 0x20);
    if (letter < 'a' || letter > 'g') return false;
    ++cursor;
    int key = kSteps[letter - 'a'];
    // After the letter a 'b' means flat: "bb3" is 11 - 1 + 12 * 4 = 58.
    if (cursor < end && (*cursor == '#' || *cursor == 'b')) key += *cursor++ == '#' ? 1 : -1;
    if (cursor < end && *cursor >= '0' && *cursor <= '9') {
        // One octave digit is read: "c10" is taken as c1 = 24, and the 0 stays at the cursor.
        key += 12 * (*cursor++ - '0' + 1);
    } else if (cursor + 1 < end && *cursor == '-' && cursor[1] >= '0' && cursor[1] <= '9') {
        // Octave -1 adds nothing; "c-2" comes to -12 and is held to 0 below.
        key += 12 * (1 - (cursor[1] - '0'));
        cursor += 2;
    } else {
        return false;
    }
    value = std::clamp(key, 0, 120);
    return true;
}

bool FileBuffer::readToken(std::string& text, bool toLineEnd) {
    text.clear();
    if (!cursor) return false;
    const char* p = cursor;
    while (p < end && *p != '\r' && *p != '\n' && (toLineEnd || *p != ' ')) ++p;
    // The space or line end that stopped the scan is not consumed, so a second call right away
    // finds nothing; the cursor has to be moved past it first.
    text.assign(cursor, static_cast<std::size_t>(p - cursor));
    cursor = const_cast<char*>(p);
    return !text.empty();
}

}  // namespace TQ
