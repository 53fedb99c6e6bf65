// Typed values of the cell code language. Every value is one double: numbers are plain doubles,
// everything else (cell addresses, ranges, selectors, note specials, strings, variables, chords,
// colours, synthesiser objects) is a quiet NaN whose payload sits in bits 8-50 and whose type tag
// is the low byte. The expression core moves the doubles without looking at them; the cell code
// parser's hooks and the built-ins read the tags through the functions here.
//
// The sign bit never decides whether a value is typed or which one it is: the core's unary minus
// flips it, and a negated property selector means "descending" to the sorting built-ins.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <string_view>

namespace TQ::Formula {

/// Type tags, the low byte of a typed value.
namespace Tag {
inline constexpr int kNumber = 0x00;  // what tagOf gives for finite values and infinities
inline constexpr int kNone = 0x01;
inline constexpr int kAddress = 0x02;
inline constexpr int kEffectRef = 0x03;
inline constexpr int kProperty = 0x04;
inline constexpr int kChannelAttribute = 0x05;
inline constexpr int kLabel = 0x06;
inline constexpr int kRange = 0x07;
inline constexpr int kChordQuality = 0x08;
inline constexpr int kSpecial = 0x09;
inline constexpr int kString = 0x0A;
inline constexpr int kFormulaString = 0x0B;
inline constexpr int kVariable = 0x0C;
inline constexpr int kNull = 0x0E;
inline constexpr int kObjectAttribute = 0x0F;
inline constexpr int kChord = 0x10;
inline constexpr int kColour = 0x13;
}  // namespace Tag

/// Codes of the special values (tag 0x09).
namespace Special {
inline constexpr int kLast = 1;
inline constexpr int kNext = 2;
inline constexpr int kWipe = 3;
inline constexpr int kDitto = 125;
inline constexpr int kCut = 126;
inline constexpr int kOff = 127;
}  // namespace Special

/// Property selector codes (tag 0x04), also the column numbers of result stores.
namespace Property {
inline constexpr int kWhole = 0;
inline constexpr int kPitch = 1;
inline constexpr int kInstr = 2;
inline constexpr int kVolume = 3;
inline constexpr int kPan = 4;
inline constexpr int kDepth = 5;
inline constexpr int kEffect = 6;
inline constexpr int kType = 7;
inline constexpr int kParam = 8;
inline constexpr int kCode = 9;
inline constexpr int kRow = 0x30;
inline constexpr int kTrack = 0x31;
inline constexpr int kPattern = 0x32;
inline constexpr int kRepeat = 0x33;
inline constexpr int kTempo = 0x34;
inline constexpr int kLength = 0x35;
inline constexpr int kColumns = 0x36;
inline constexpr int kBar = 0x37;
inline constexpr int kBeat = 0x38;
inline constexpr int kBeats = 0x39;
inline constexpr int kSeconds = 0x3A;
inline constexpr int kFormula = 0x80;
inline constexpr int kFormulas = 0x8F;
}  // namespace Property

inline constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;
inline constexpr std::uint64_t kQuietNaN = 0x7FF8000000000000ULL;
inline constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000ULL;
inline constexpr int kVariableSlots = 100;
inline constexpr int kStringEntries = 255;
inline constexpr int kStringEntrySize = 256;

inline std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }
inline std::uint64_t magnitudeBits(double v) { return bitsOf(v) & ~kSignBit; }

/// A typed value from a tag and a payload (the payload keeps bits 0-42, landing in bits 8-50).
inline double makeTyped(int tag, std::uint64_t payload) {
    return std::bit_cast<double>(kQuietNaN | ((payload & 0x7FFFFFFFFFFULL) << 8) |
                                 static_cast<std::uint64_t>(tag & 0xFF));
}

inline bool isTyped(double v) { return magnitudeBits(v) > kInfinityBits; }
/// 0 for numbers and infinities, else the low byte.
inline int tagOf(double v) { return isTyped(v) ? static_cast<int>(bitsOf(v) & 0xFF) : 0; }
/// The raw bits shifted right by 8; callers mask the fields they need.
inline std::uint64_t payloadOf(double v) { return bitsOf(v) >> 8; }
/// Same typed value: equal bits once the sign is cleared.
inline bool sameTyped(double a, double b) { return magnitudeBits(a) == magnitudeBits(b); }

inline double noneValue() { return makeTyped(Tag::kNone, 0); }
inline double nullValue() { return makeTyped(Tag::kNull, 0); }
inline double specialValue(int code) { return makeTyped(Tag::kSpecial, static_cast<std::uint64_t>(code & 0xFF)); }
inline double propertyValue(int code, int member = 0) {
    return makeTyped(Tag::kProperty, static_cast<std::uint64_t>(code & 0xFF) |
                                         (static_cast<std::uint64_t>(member & 0xFF) << 8));
}
inline double variableValue(int slot) { return makeTyped(Tag::kVariable, static_cast<std::uint64_t>(slot)); }
inline double stringValue(int index) { return makeTyped(Tag::kString, static_cast<std::uint64_t>(index & 0xFF)); }
inline double objectAttributeValue(int code) { return makeTyped(Tag::kObjectAttribute, static_cast<std::uint64_t>(code & 0xFF)); }
inline double chordQualityValue(int quality) { return makeTyped(Tag::kChordQuality, static_cast<std::uint64_t>(quality & 0xFF)); }

/// The five fields of a cell address (tags 0x02, 0x03, 0x06).
struct CellAddress {
    int property = 0;  // 0 = the whole cell
    int track = 0;
    int subRow = 0;
    int row = 0;
    int pattern = 0;

    std::uint64_t payload() const {
        return static_cast<std::uint64_t>(property & 0xFF) | static_cast<std::uint64_t>(track & 0xFF) << 8 |
               static_cast<std::uint64_t>(subRow & 0xFF) << 16 | static_cast<std::uint64_t>(row & 0xFF) << 24 |
               static_cast<std::uint64_t>(pattern & 0xFF) << 32;
    }
    static CellAddress fromValue(double v) {
        const std::uint64_t p = payloadOf(v);
        return {static_cast<int>(p & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>((p >> 16) & 0xFF),
                static_cast<int>((p >> 24) & 0xFF), static_cast<int>((p >> 32) & 0xFF)};
    }
    double toValue(int tag = Tag::kAddress) const { return makeTyped(tag, payload()); }
};

/// The six fields of a range (tag 0x07).
struct CellRange {
    int lastRow = 0;     // 8 bits
    int lastTrack = 0;   // 6 bits
    int firstRow = 0;    // 8 bits
    int firstTrack = 0;  // 6 bits
    int pattern = 0;     // 8 bits
    int property = 0;    // 6 bits

    std::uint64_t payload() const {
        return static_cast<std::uint64_t>(lastRow & 0xFF) | static_cast<std::uint64_t>(lastTrack & 0x3F) << 8 |
               static_cast<std::uint64_t>(firstRow & 0xFF) << 14 | static_cast<std::uint64_t>(firstTrack & 0x3F) << 22 |
               static_cast<std::uint64_t>(pattern & 0xFF) << 28 | static_cast<std::uint64_t>(property & 0x3F) << 36;
    }
    static CellRange fromValue(double v) {
        const std::uint64_t p = payloadOf(v);
        return {static_cast<int>(p & 0xFF),         static_cast<int>((p >> 8) & 0x3F),
                static_cast<int>((p >> 14) & 0xFF), static_cast<int>((p >> 22) & 0x3F),
                static_cast<int>((p >> 28) & 0xFF), static_cast<int>((p >> 36) & 0x3F)};
    }
    double toValue() const { return makeTyped(Tag::kRange, payload()); }
};

/// A chord (tag 0x10): bit 31 - s of the mask for the note s semitones above the root; root -1
/// means none and is written by filling bits 40-63 of the raw value.
struct Chord {
    std::uint32_t mask = 0;
    int root = -1;

    double toValue() const;
    static Chord fromValue(double v);
};

/// A modulation value (tag 0x0F): code 224 + source, amount 0-128 in bits 40-47.
double modulationValue(int source, double amount);

// Tests on values; the sign bit never matters.
inline bool isNone(double v) { return magnitudeBits(v) == (kQuietNaN | Tag::kNone); }
inline bool isNull(double v) { return isTyped(v) && tagOf(v) == Tag::kNull; }
inline bool isAddress(double v) { const int t = tagOf(v); return t == Tag::kAddress || t == Tag::kLabel; }
inline bool isEffectRef(double v) { return tagOf(v) == Tag::kEffectRef; }
inline bool isProperty(double v) { return tagOf(v) == Tag::kProperty; }
inline bool isChannelAttribute(double v) { return tagOf(v) == Tag::kChannelAttribute; }
inline bool isLabelRef(double v) { return tagOf(v) == Tag::kLabel; }
inline bool isRange(double v) { return tagOf(v) == Tag::kRange; }
inline int specialCode(double v) { return tagOf(v) == Tag::kSpecial ? static_cast<int>(payloadOf(v) & 0xFF) : -1; }
inline bool isLast(double v) { return specialCode(v) == Special::kLast; }
inline bool isNext(double v) { return specialCode(v) == Special::kNext; }
inline bool isNoteSpecial(double v) { const int c = specialCode(v); return c >= Special::kDitto && c <= Special::kOff; }
inline bool isString(double v) { return tagOf(v) == Tag::kString; }
inline bool isVariable(double v) { return tagOf(v) == Tag::kVariable; }
inline bool isObjectAttribute(double v) { return tagOf(v) == Tag::kObjectAttribute; }
inline bool isChord(double v) { return tagOf(v) == Tag::kChord; }

/// Reads the current value of a synthesiser or guitar object attribute (tag 0x0F). The sound
/// engine's object access registers it; until then reading an attribute is an error.
using ObjectAttributeReader = double (*)(double attribute);
void setObjectAttributeReader(ObjectAttributeReader reader);

/// Follows variables (a slot above 99 reads as none) and reads an object attribute's current
/// value; the result is finite.
bool isNumber(double v);
/// isNumber, or after following variables an address or labelled cell (whose value is the
/// cell's parameter).
bool isNumeric(double v);

/// Any value as a number where it has one: a variable gives its slot's value (resolved again),
/// an object attribute its current value, an address or labelled cell the effect parameter of
/// that cell (none when it has none; switches access recording on and records the read). Every
/// other value comes back unchanged.
double resolveValue(double v);

/// The condition rule: none is false; otherwise the resolved value 0 is false, a finite value
/// strictly between 0 and 1 is true with that probability (project generator), anything else
/// is true.
bool isFalse(double v);

/// The one conversion of a value to an integer: resolves it, truncates toward zero after adding
/// `bias`, and answers `fallback` for NaN and for results outside the int range (a plain
/// static_cast would be undefined there).
int toInt(double v, double bias = 0.0, int fallback = 0);
/// Without resolving: the same guarded truncation of a plain double.
int truncateToInt(double x, int fallback = 0);

/// Nearest integer, ties to even; magnitudes of 2^52 and more come back unchanged.
double roundToEven(double x);

/// The cell pitch code of a number: < 0 empty; < 120 note in the low byte, cents in the high
/// byte; 125..127 the specials; anything else empty.
std::uint16_t pitchFromNumber(double x);
/// A cell pitch code read as a value: empty is none, notes give note + cents / 100, codes 121
/// to 127 give the special with that code.
double pitchToValue(std::uint16_t code);

/// The text of a string value's entry, or an empty view with `found` false when the value is
/// not a string of a filled entry (index 255 and above never are).
std::string_view stringOf(double v, bool* found = nullptr);
/// Appends `first` then `second` (escapes as the language writes them) as one entry of the
/// current context's string table and answers its index; -1 when the table is full.
int addString(std::string_view first, std::string_view second = {});
/// addString as a string value; a full table raises "String table full." (a parser error), so
/// no string value ever points outside the table.
double makeString(std::string_view first, std::string_view second = {});

}  // namespace TQ::Formula
