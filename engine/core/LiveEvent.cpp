/*
 * Converts live events between their text form and a kind with a fixed payload. parse picks the
 * kind from the first letter, then checks the rest and fills the payload; format writes the text
 * back into a caller's buffer through Writer, which turns any lack of room into a result of 0.
 * Texts are stored with a terminator, which lets text() find where a name ends and other data
 * begins: SET puts its float before the name, DATA its bytes after it. A change to one of these
 * layouts has to be made in parse, in format and in the code that handles the events.
 */
#include "engine/core/LiveEvent.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

// Gives -1 for any other character; callers test for that before joining two digits into a byte.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void skipSpaces(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// `at` is a copy here, so the caller's position does not move.
bool onlySpacesFrom(std::string_view text, std::size_t at) {
    skipSpaces(text, at);
    return at == text.size();
}

// A decimal int32 at `at` (sign allowed), moving past it.
bool readInt(std::string_view text, std::size_t& at, std::int32_t& value) {
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    // from_chars accepts a '-' but no '+', so a plus sign is stepped over by hand.
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    // No digits or a number beyond 32 bits fails, and `at` then stays where it was.
    if (error != std::errc()) return false;
    at = static_cast<std::size_t>(end - text.data());
    return true;
}

// Copies a text with its terminator into the payload at `offset`, cut to fit.
std::size_t putText(LiveEvent& event, std::size_t offset, std::string_view text) {
    // `offset` must be below kPayload, or this unsigned subtraction wraps. One byte is held back
    // for the terminator, which the returned size counts: "ab" returns 3.
    const std::size_t n = std::min(text.size(), LiveEvent::kPayload - offset - 1);
    std::memcpy(event.payload + offset, text.data(), n);
    event.payload[offset + n] = 0;
    return n + 1;
}

// A keyword that the text must begin with in full (the forms read with fixed patterns).
bool keyword(std::string_view text, std::string_view word) { return text.substr(0, word.size()) == word; }

// Appends pieces to a fixed buffer without ever writing past it. After a piece that does not fit,
// shorter ones may still be added, but fits_ stays false and finish reports the whole text as
// failed.
class Writer {
public:
    Writer(char* out, std::size_t size) : out_(out), size_(size) {}
    void put(std::string_view text) {
        // The comparison keeps a byte free for the terminator: a buffer of 8 holds at most 7
        // characters.
        if (length_ + text.size() >= size_) {
            fits_ = false;
            return;
        }
        std::memcpy(out_ + length_, text.data(), text.size());
        length_ += text.size();
    }
    template <typename T>
    void number(T value) {
        char digits[64];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        if (error != std::errc()) fits_ = false;
        else put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    void hex(std::uint8_t byte) {
        const char pair[2] = {kHexDigits[byte >> 4], kHexDigits[byte & 15]};
        put(std::string_view(pair, 2));
    }
    // Returns the length without the terminator. A buffer of size 0 has no room even for that, so
    // it fails too.
    std::size_t finish() {
        if (!fits_ || size_ == 0) return 0;
        out_[length_] = 0;
        return length_;
    }

private:
    char* out_;
    std::size_t size_;
    std::size_t length_ = 0;
    bool fits_ = true;
};

}  // namespace

// Returns a view into this event's payload, valid until the event changes or goes away. An offset
// at or past the used length gives an empty text.
std::string_view LiveEvent::text(std::size_t offset) const {
    const std::size_t end = std::min<std::uint64_t>(length, kPayload);
    if (offset >= end) return {};
    const auto* start = reinterpret_cast<const char*>(payload + offset);
    // The search for the terminator is bounded by the used length, so a payload without one is not
    // read past its end.
    return std::string_view(start, strnlen(start, end - offset));
}

// A text that does not fit with its terminator is refused, not cut, and leaves the event with its
// new kind, a length of 0 and a zeroed payload.
bool LiveEvent::setText(std::int32_t kind, std::string_view value) {
    type = kind;
    length = 0;
    std::memset(payload, 0, sizeof payload);
    if (value.size() + 1 > kPayload) return false;
    length = putText(*this, 0, value);
    return true;
}

// The result counts only when this returns true: the kind is set before the rest is checked, so a
// refused text can leave a kind and part of a payload. The payload is not cleared, so bytes past
// `length` mean nothing.
bool LiveEvent::parse(std::string_view input, LiveEvent& event) {
    event.type = kUnknown;
    event.length = 0;
    // Everything from the first null character on is ignored, so a text sent with its terminator
    // parses the same as one without.
    const std::string_view text = input.substr(0, input.find('\0'));
    if (text.empty()) return false;
    switch (text[0]) {
        case 'C':
        case 'R': {
            // The text after "CODE " or "RUN ".
            const std::size_t start = text[0] == 'C' ? 5 : 4;
            // The kind follows from the first letter alone, and the text is taken from a fixed
            // place: "CODE x=1" stores "x=1" with a length of 4.
            event.type = text[0] == 'C' ? kCode : kRun;
            if (text.size() <= start) return false;
            event.length = putText(event, 0, text.substr(start));
            return true;
        }
        case 'D': {
            event.type = kData;
            if (!keyword(text, "DATA")) return false;
            std::size_t at = 4;
            while (at < text.size() && text[at] == ' ') ++at;
            // The name ends at the tab, so it may contain spaces. A missing tab or an empty name
            // is refused.
            const std::size_t tab = text.find('\t', at);
            if (tab == std::string_view::npos || tab == at) return false;
            // "DATA ab", a tab and "0A1F" store "ab", its terminator and the bytes 10 and 31, a
            // length of 5.
            std::size_t used = putText(event, 0, text.substr(at, tab - at));
            std::size_t i = tab + 1;
            for (; i + 1 < text.size(); i += 2) {
                const int high = hexValue(text[i]);
                const int low = hexValue(text[i + 1]);
                if (high < 0 || low < 0) return false;
                // Digits beyond the payload's room are still checked but their bytes are dropped.
                if (used < kPayload) event.payload[used++] = static_cast<std::uint8_t>(high * 16 + low);
            }
            // A final single digit makes no byte.
            if (i < text.size() && hexValue(text[i]) < 0) return false;
            event.length = used;
            return true;
        }
        case 'F':
            event.type = kFocus;
            return true;
        case 'H': {
            event.type = kHelp;
            if (text.size() <= 5) return false;
            // A quoted text is stored with its quotes, so its first byte is the quote character
            // and never the 1 that shows the help.
            if (text[5] == '"') {
                event.length = putText(event, 0, text.substr(5));
                return true;
            }
            std::size_t at = 5;
            std::int32_t value = 0;
            if (!readInt(text, at, value) || !onlySpacesFrom(text, at)) return false;
            // Stored as the machine's own int32, while the handler looks at the first byte; on a
            // little-endian machine that is the low byte, so "HELP 1" gives 1.
            std::memcpy(event.payload, &value, sizeof value);
            event.length = sizeof value;
            return true;
        }
        case 'M': {
            // Pairs of hexadecimal digits, one space between pairs.
            event.type = kMidi;
            std::size_t at = 5;
            if (text.size() <= at) return false;
            std::size_t count = 0;
            while (at < text.size()) {
                // A lone digit at the end refuses the whole text. "MIDI 90 3C 7F" gives the bytes
                // 144, 60 and 127.
                if (at + 1 >= text.size()) return false;
                const int high = hexValue(text[at]);
                const int low = hexValue(text[at + 1]);
                if (high < 0 || low < 0) return false;
                if (count < kPayload) event.payload[count++] = static_cast<std::uint8_t>(high * 16 + low);
                at += 2;
                if (at == text.size()) break;
                if (text[at] != ' ') return false;
                ++at;
            }
            event.length = count;
            return true;
        }
        case 'O': {
            event.type = kDetections;
            // The whole text is kept, first letter included and without a terminator, so the
            // reader must go by the length.
            const std::size_t n = std::min(text.size(), kPayload);
            std::memcpy(event.payload, text.data(), n);
            event.length = n;
            return true;
        }
        case 'P': {
            event.type = kPlay;
            if (!keyword(text, "PLAY")) return false;
            std::size_t at = 4;
            int given = 0;
            std::int32_t values[3] = {0, 0, 0};
            // Takes one to three numbers and leaves the missing ones at 0: "PLAY 1 5" gives 1, 5,
            // 0. A fourth number fails the check after the loop.
            while (given < 3) {
                const std::size_t before = at;
                skipSpaces(text, at);
                if (at == text.size()) break;
                // An unmoved position means no space came before the number, so "PLAY1" and "PLAY
                // 1-2" are refused.
                if (at == before || !readInt(text, at, values[given])) return false;
                ++given;
            }
            if (given == 0 || !onlySpacesFrom(text, at)) return false;
            // Keeps the low byte of each number, so 256 becomes 0.
            for (int i = 0; i < 3; ++i) event.payload[i] = static_cast<std::uint8_t>(values[i] & 0xFF);
            event.length = 3;
            return true;
        }
        case 'S': {
            event.type = kSet;
            if (!keyword(text, "SET")) return false;
            std::size_t at = 3;
            skipSpaces(text, at);
            if (at == 3) return false;
            const std::size_t nameEnd = std::min(text.find_first_of(" \t", at), text.size());
            // A name that runs to the end of the text has no value after it.
            if (nameEnd == at || nameEnd == text.size()) return false;
            const std::string_view name = text.substr(at, nameEnd - at);
            // The float's 4 bytes and the terminator need 5 more. A longer name is refused, since
            // putText would cut it and the cut name could mean something else.
            if (name.size() + 5 > kPayload) return false;
            at = nameEnd;
            skipSpaces(text, at);
            const char* first = text.data() + at;
            if (first != text.data() + text.size() && *first == '+') ++first;
            float value = 0.0f;
            const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
            // from_chars also reads "inf" and "nan"; refusing them here keeps them from the
            // handler's conversion to int.
            if (error != std::errc() || !std::isfinite(value)) return false;
            if (!onlySpacesFrom(text, static_cast<std::size_t>(end - text.data()))) return false;
            std::memcpy(event.payload, &value, sizeof value);
            // "SET [3:16] 64.5" has a length of 11: 4 for the float, 6 for the name and 1 for its
            // terminator.
            event.length = sizeof value + putText(event, sizeof value, name);
            return true;
        }
        case 'V': {
            event.type = kVideoFrame;
            if (!keyword(text, "VFRM")) return false;
            std::size_t at = 4;
            skipSpaces(text, at);
            std::int32_t frame = 0;
            if (at == 4 || !readInt(text, at, frame) || !onlySpacesFrom(text, at)) return false;
            std::memcpy(event.payload, &frame, sizeof frame);
            event.length = sizeof frame;
            return true;
        }
        case 'p':
            // "pin" is a test that fails: the kind with no payload.
            event.type = kPing;
            if (keyword(text, "ping")) {
                event.payload[0] = 1;
                event.length = 1;
            }
            return true;
        default:
            return false;
    }
}

// Returns the length of the text in `out`, or 0 when it does not fit or the kind has no form here,
// as with kFocus, kHelp and kDetections. After a 0 the buffer may hold part of a text.
std::size_t LiveEvent::format(const LiveEvent& event, char* out, std::size_t size) {
    Writer w(out, size);
    const std::size_t length = std::min<std::uint64_t>(event.length, kPayload);
    switch (event.type) {
        case kPing:
            w.put(length == 1 && event.payload[0] == 1 ? "ping" : "pin");
            break;
        case kMidi:
            w.put("MIDI");
            for (std::size_t i = 0; i < length; ++i) {
                // A space before each byte gives the single space between pairs that parse insists
                // on.
                w.put(" ");
                w.hex(event.payload[i]);
            }
            break;
        case kRun:
            w.put("RUN ");
            w.put(event.text());
            break;
        case kSet: {
            float value = 0.0f;
            std::memcpy(&value, event.payload, sizeof value);
            w.put("SET ");
            w.put(event.text(sizeof value));
            w.put(" ");
            // The shortest text that reads back as the same value, in no locale.
            w.number(value);
            break;
        }
        case kCode:
            w.put("CODE ");
            w.put(event.text());
            break;
        case kData: {
            const std::string_view name = event.text();
            w.put("DATA ");
            w.put(name);
            w.put("\t");
            // The bytes start after the name's terminator; a payload that ends with the name
            // writes none.
            for (std::size_t i = name.size() + 1; i < length; ++i) w.hex(event.payload[i]);
            break;
        }
        case kVideoFrame: {
            std::int32_t frame = 0;
            std::memcpy(&frame, event.payload, sizeof frame);
            w.put("VFRM ");
            w.number(frame);
            break;
        }
        case kPlay:
            // Writes all three numbers even when the original left some out, so "PLAY 1 5" comes
            // back as "PLAY 1 5 0".
            w.put("PLAY ");
            w.number(static_cast<int>(event.payload[0]));
            w.put(" ");
            w.number(static_cast<int>(event.payload[1]));
            w.put(" ");
            w.number(static_cast<int>(event.payload[2]));
            break;
        default:
            return 0;
    }
    return w.finish();
}

}  // namespace TQ
