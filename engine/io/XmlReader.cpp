// The tag reader of the XML dialect. It is deliberately not a general XML parser: attributes
// are separated by spaces only, values run to the next double quote, and a tag that is cut
// short ends the document for the caller.
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "engine/io/XmlEscape.h"

#include <algorithm>
#include <cstring>

namespace TQ {

namespace {

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Copies the run of name characters at the cursor into `name` (cut to size-1 characters; the
// rest of the run is stepped over).
void readName(FileBuffer& in, char* name, std::size_t size) {
    std::size_t n = 0;
    while (in.cursor < in.end && isNameChar(*in.cursor)) {
        if (n + 1 < size) name[n++] = *in.cursor;
        ++in.cursor;
    }
    name[n] = 0;
}

bool at(const FileBuffer& in, char c) { return in.cursor < in.end && *in.cursor == c; }

void skipSpaces(FileBuffer& in) {
    while (at(in, ' ')) ++in.cursor;
}

}  // namespace

XmlElement* FileBuffer::nextElement(XmlElement& e) {
    e.clear();
    e.kind = XmlKind::Open;
    if (!cursor || !end) return nullptr;

    while (cursor < end && *cursor != '<') ++cursor;
    if (cursor >= end) return nullptr;
    ++cursor;
    if (at(*this, '/')) {
        ++cursor;
        e.kind = XmlKind::Close;
    }
    readName(*this, e.tag, XmlElement::kTagSize);

    for (int i = 0;;) {
        XmlAttribute& a = e.attributes[i];
        a.present = 1;
        // Anything up to the next space, '/' or '>' is ignored: attributes are separated by
        // spaces, so one after a tab or line feed is lost.
        while (cursor < end && *cursor != ' ' && *cursor != '/' && *cursor != '>') ++cursor;
        skipSpaces(*this);
        // The end of the data: every further pass would find nothing and the tag never closes.
        if (cursor >= end) return nullptr;
        if (*cursor == '/') {
            ++cursor;
            e.kind = XmlKind::Empty;
            if (!at(*this, '>')) return nullptr;
            ++cursor;
            return &e;
        }
        if (*cursor == '>') {
            ++cursor;
            return &e;
        }
        readName(*this, a.name, XmlAttribute::kNameSize);
        skipSpaces(*this);
        if (at(*this, '/') || at(*this, '>') || at(*this, '"')) {
            ++cursor;
            return nullptr;
        }
        if (at(*this, '=')) {
            ++cursor;
            skipSpaces(*this);
            if (at(*this, '"')) ++cursor;
            // The value runs to the next double quote, at most 256 characters of it.
            const char* start = cursor;
            const char* limit = cursor + std::min<std::size_t>(end - cursor, XmlAttribute::kValueSize);
            while (cursor < limit && *cursor != '"') ++cursor;
            std::size_t length = std::min<std::size_t>(cursor - start, XmlAttribute::kValueSize - 1);
            std::memcpy(a.value, start, length);
            a.value[length] = 0;
            escapeText(a.value, a.value, XmlEscape::kReadAttribute);
            if (at(*this, '"')) ++cursor;
        }
        // Any other character ends the attribute with an empty value and is not consumed.
        e.count = ++i;
        if (i == XmlElement::kMaxAttributes) return nullptr;
    }
}

bool FileBuffer::readText(std::string& text) {
    text.clear();
    if (!cursor || !end) return false;
    const char* start = cursor;
    while (cursor < end && *cursor != '<') ++cursor;
    text.assign(start, static_cast<std::size_t>(cursor - start));
    return escapeText(text, text, XmlEscape::kReadText);
}

}  // namespace TQ
