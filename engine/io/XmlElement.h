// One tag of the system's own XML dialect, in fixed-size records, and the writer that prints
// it. Not a general XML parser: the reader pulls one tag at a time out of a FileBuffer
// (FileBuffer::nextElement); text between tags is read with FileBuffer::readText.
//
// Documents are written one element per line, indented one space per nesting level by the
// process-wide xmlIndentDepth; an attribute is written only when it differs from the default
// that the reader assumes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace TQ {

/// Nesting depth used for indentation, shared by every writer in the process. It goes up after
/// an opening tag is written and down before a closing tag is written; nothing else resets it.
/// Two documents written at once share it, so their indentation interleaves (reading ignores
/// indentation); it is atomic only so that this sharing is not a data race.
extern std::atomic<int> xmlIndentDepth;

/// One attribute record; also the unit in which writers hand attributes to an element.
struct XmlAttribute {
    static constexpr std::size_t kNameSize = 32;    // at most 31 characters
    static constexpr std::size_t kValueSize = 256;  // at most 255 characters

    std::uint8_t present = 0;  // 1 when the writer is to emit it; lookups ignore it
    char name[kNameSize] = {};
    char value[kValueSize] = {};

    /// Name cut to 31 characters, value to 255.
    void set(const char* name, const char* value, bool present);
};

/// Kind of a tag.
enum class XmlKind : int { Open = 1, Close = 2, Empty = 4 };

struct XmlElement {
    static constexpr std::size_t kTagSize = 32;  // at most 31 characters
    static constexpr int kMaxAttributes = 48;

    char tag[kTagSize] = {};
    XmlKind kind = XmlKind::Empty;
    int count = 0;  // records 0 .. count-1 are in use
    XmlAttribute attributes[kMaxAttributes];

    /// An empty element (no tag, self-closing, no records), as readers use to read into.
    XmlElement() = default;
    /// Tag copied (cut to 31 characters; null gives the empty tag), then the first 48 of the `n`
    /// records in order; records past 48 are dropped.
    XmlElement(const char* tag, XmlKind kind, const XmlAttribute* records = nullptr, int n = 0);

    /// Empty tag, self-closing, no records; every record's present flag and value emptied.
    void clear();

    bool isOpen() const { return kind == XmlKind::Open; }
    bool isClose() const { return kind == XmlKind::Close; }
    bool isEmpty() const { return kind == XmlKind::Empty; }
    /// An opening or self-closing tag named `name` (tag names compare exactly).
    bool opens(const char* name) const;
    /// A closing tag named `name`.
    bool closes(const char* name) const;

    /// The first record in use whose name equals `name` without regard to case; null when none.
    const XmlAttribute* find(const char* name) const;

    // Attribute lookups: the first match by find(); when there is none the result is false and
    // the output is left as it was. Numbers convert as the C runtime does in the "C" locale
    // (a value that is not a number gives 0).
    bool readShort(const char* name, std::int16_t& out) const;  // atol, truncated to 16 bits
    bool readInt(const char* name, std::int32_t& out) const;    // atol
    bool getBool(const char* name, std::uint8_t& out) const;    // 1 when atol is not 0
    bool readFloat(const char* name, float& out) const;         // atof, to single precision
    bool getDouble(const char* name, double& out) const;        // atof
    /// Copies the value into `out`, which holds `capacity` bytes (cut when shorter than the value).
    bool getString(const char* name, char* out, std::size_t capacity) const;
    template <std::size_t N>
    bool getString(const char* name, char (&out)[N]) const {
        return getString(name, out, N);
    }
    bool getText(const char* name, std::string& out) const;
    /// A cell's instrument: the first four characters of the value; a digit followed only by
    /// digits (up to the fourth character or the end) gives the number and an empty code;
    /// anything else gives the first two characters as the code and the number 0.
    bool getInstrument(const char* name, std::int16_t& number, char (&code)[2]) const;

    /// Prints the element: with `indent`, xmlIndentDepth spaces first (after a closing tag has
    /// lowered it). Values are encoded as attribute text; one whose encoded form would pass 255
    /// characters is cut, between characters, to the longest start that fits, so that whatever
    /// is written reads back as the same text.
    void write(std::FILE* file, bool indent, bool newline) const;
};

/// Clears `record` and fills it with `name` and `value` formatted "%f".
XmlAttribute& makeFloatAttribute(XmlAttribute& record, const char* name, float value, bool present);
/// Clears `record` and fills it with `name` and `value` in decimal.
XmlAttribute& makeIntAttribute(XmlAttribute& record, const char* name, int value, bool present);
/// Clears `record` and fills it with `name` and `value` (cut to 255 characters).
XmlAttribute& makeTextAttribute(XmlAttribute& record, const char* name, const char* value, bool present);

}  // namespace TQ
