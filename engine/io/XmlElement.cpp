/*
 * Fills, queries and prints a single tag kept in fixed-size character arrays. Text enters through
 * copyBounded, which cuts and terminates it, so the lookups and the printer can rely on terminated
 * strings. The typed getters go through find and then convert the stored text, leaving the output
 * alone on a miss. Printing goes the other way: write takes the records marked present, passes
 * each value through encodeValue and moves the shared indentation depth, so opening and closing
 * tags must be written in pairs. The make functions turn a value into text and store it in a
 * record the caller owns.
 */
#include "engine/io/XmlElement.h"

#include "engine/io/XmlEscape.h"
#include "platform/CLocale.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace TQ {

std::atomic<int> xmlIndentDepth{0};

namespace {

// Copies at most size-1 bytes of `source` and terminates.
void copyBounded(char* destination, std::size_t size, const char* source) {
    // A size of 0 would wrap size - 1 to a huge bound, so callers pass at least 1. With size 32
    // and a 40-character source, n is 31 and the terminator lands on the last byte.
    std::size_t n = source ? strnlen(source, size - 1) : 0;
    std::memcpy(destination, source ? source : "", n);
    destination[n] = 0;
}

// Folds only A to Z, whatever the locale; other bytes, accented letters included, must match
// exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    // The loop stops at the first terminator, so this is true only when both strings end together:
    // "ab" against "abc" compares 0 with 'c' and fails.
    return *a == *b;
}

// The files were written on a system whose long has 32 bits: its atol saturates there.
std::int32_t atol32(const char* text) {
    // Where long has 64 bits, "3000000000" arrives here whole and is clamped to 2147483647.
    long v = System::atol(text);
    return static_cast<std::int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Encodes a value as attribute text, cut so that the encoded form holds at most 255 characters
// and no escape is split.
void encodeValue(const char* value, char (&encoded)[XmlAttribute::kValueSize]) {
    constexpr std::size_t kLimit = XmlAttribute::kValueSize - 1;
    char source[XmlAttribute::kValueSize];
    std::size_t length = strnlen(value, kLimit);
    std::size_t used = 0;
    std::size_t keep = 0;
    // Counts encoded bytes but advances over source characters. After 254 letters an '&' needs 5
    // more bytes, 259 in all, so the loop stops with keep at 254 and the '&' is dropped whole.
    while (keep < length) {
        std::size_t n = XmlEscape::encodedLength(value[keep], XmlEscape::kWriteAttribute);
        if (used + n > kLimit) break;
        used += n;
        ++keep;
    }
    std::memcpy(source, value, keep);
    source[keep] = 0;
    // At most 255 encoded characters fit the 1023 the routine allows, so it cannot fail.
    escapeText(source, encoded, XmlEscape::kWriteAttribute);
}

}  // namespace

void XmlAttribute::set(const char* newName, const char* newValue, bool isPresent) {
    present = isPresent ? 1 : 0;
    copyBounded(name, kNameSize, newName);
    copyBounded(value, kValueSize, newValue);
}

XmlElement::XmlElement(const char* newTag, XmlKind newKind, const XmlAttribute* records, int n) : kind(newKind) {
    copyBounded(tag, kTagSize, newTag);
    // A null array makes the count irrelevant, and a negative n becomes 0.
    int take = records ? std::clamp(n, 0, kMaxAttributes) : 0;
    for (int i = 0; i < take; ++i) {
        attributes[i].present = records[i].present;
        copyBounded(attributes[i].name, XmlAttribute::kNameSize, records[i].name);
        copyBounded(attributes[i].value, XmlAttribute::kValueSize, records[i].value);
    }
    count = take;
}

void XmlElement::clear() {
    tag[0] = 0;
    kind = XmlKind::Empty;
    count = 0;
    // The reader leaves a value untouched when an attribute has no '=', so a value left over from
    // the previous tag would show up there. Names may stay: find looks only below count, and the
    // reader rewrites a name before counting it.
    for (XmlAttribute& a : attributes) {
        a.present = 0;
        a.value[0] = 0;
    }
}

// A self-closing tag matches too, so a caller that goes on to read children must check isEmpty
// first, as no closing tag will follow.
bool XmlElement::opens(const char* name) const {
    return (kind == XmlKind::Open || kind == XmlKind::Empty) && std::strcmp(tag, name) == 0;
}

bool XmlElement::closes(const char* name) const { return kind == XmlKind::Close && std::strcmp(tag, name) == 0; }

const XmlAttribute* XmlElement::find(const char* name) const {
    // count is a public field; clamping keeps the search inside the array whatever it holds.
    int n = std::clamp(count, 0, kMaxAttributes);
    for (int i = 0; i < n; ++i)
        if (equalsIgnoringCase(attributes[i].name, name)) return &attributes[i];
    return nullptr;
}

bool XmlElement::readShort(const char* name, std::int16_t& out) const {
    const XmlAttribute* a = find(name);
    if (!a) return false;
    // Keeps the low 16 bits instead of saturating: "40000" gives -25536.
    out = static_cast<std::int16_t>(atol32(a->value));
    return true;
}

bool XmlElement::readInt(const char* name, std::int32_t& out) const {
    const XmlAttribute* a = find(name);
    if (!a) return false;
    out = atol32(a->value);
    return true;
}

bool XmlElement::getBool(const char* name, std::uint8_t& out) const {
    const XmlAttribute* a = find(name);
    if (!a) return false;
    // "2" and "-1" both give 1, while "true" has no leading number and gives 0.
    out = atol32(a->value) != 0 ? 1 : 0;
    return true;
}

bool XmlElement::readFloat(const char* name, float& out) const {
    const XmlAttribute* a = find(name);
    if (!a) return false;
    out = static_cast<float>(System::atof(a->value));
    return true;
}

bool XmlElement::getDouble(const char* name, double& out) const {
    const XmlAttribute* a = find(name);
    if (!a) return false;
    out = System::atof(a->value);
    return true;
}

bool XmlElement::getString(const char* name, char* out, std::size_t capacity) const {
    const XmlAttribute* a = find(name);
    if (!a) return false;
    // With a capacity of 0 there is no room even for the terminator, so out is not touched, yet
    // the attribute still counts as found.
    if (capacity > 0) copyBounded(out, capacity, a->value);
    return true;
}

bool XmlElement::getText(const char* name, std::string& out) const {
    const XmlAttribute* a = find(name);
    if (!a) return false;
    out.assign(a->value, strnlen(a->value, XmlAttribute::kValueSize - 1));
    return true;
}

bool XmlElement::getInstrument(const char* name, std::int16_t& number, char (&code)[2]) const {
    const XmlAttribute* a = find(name);
    if (!a) return false;
    const char* v = a->value;
    bool numeric = isDigit(v[0]);
    // Stops at the fourth character or the terminator. "12345" is read as 1234, "12A" becomes the
    // code "12" with number 0, and an empty value gives an empty code.
    for (int i = 1; numeric && i < 4 && v[i]; ++i) numeric = isDigit(v[i]);
    if (numeric) {
        char digits[5] = {};
        std::memcpy(digits, v, strnlen(v, 4));
        number = static_cast<std::int16_t>(atol32(digits));
        code[0] = code[1] = 0;
    } else {
        number = 0;
        code[0] = v[0];
        code[1] = v[0] ? v[1] : 0;
    }
    return true;
}

void XmlElement::write(std::FILE* file, bool indent, bool newline) const {
    // Lowering the depth before indenting puts the closing tag in the column of its opening tag:
    // opened at depth 2, children at 3, closed at 2 again.
    if (kind == XmlKind::Close) --xmlIndentDepth;
    if (indent)
        for (int i = xmlIndentDepth.load(); i > 0; --i) std::fputc(' ', file);
    if (kind == XmlKind::Close) {
        std::fprintf(file, "</%.31s>", tag);
    } else {
        std::fprintf(file, "<%.31s", tag);
        int n = std::clamp(count, 0, kMaxAttributes);
        for (int i = 0; i < n; ++i) {
            const XmlAttribute& a = attributes[i];
            if (!a.present) continue;
            char encoded[XmlAttribute::kValueSize];
            encodeValue(a.value, encoded);
            std::fprintf(file, " %.31s=\"%s\"", a.name, encoded);
        }
        if (kind == XmlKind::Open) {
            std::fputc('>', file);
            ++xmlIndentDepth;
        } else {
            std::fputs("/>", file);
        }
    }
    if (newline) std::fputc('\n', file);
}

XmlAttribute& makeFloatAttribute(XmlAttribute& record, const char* name, float value, bool present) {
    char text[XmlAttribute::kValueSize];
    // Six decimals are kept, so 0.0000001 is stored as "0.000000" and reads back as 0. The largest
    // float takes under 50 characters, well within the buffer.
    System::format(text, sizeof text, "%f", static_cast<double>(value));
    record.set(name, text, present);
    return record;
}

XmlAttribute& makeIntAttribute(XmlAttribute& record, const char* name, int value, bool present) {
    char text[16];
    System::format(text, sizeof text, "%d", value);
    record.set(name, text, present);
    return record;
}

XmlAttribute& makeTextAttribute(XmlAttribute& record, const char* name, const char* value, bool present) {
    record.set(name, value, present);
    return record;
}

}  // namespace TQ
