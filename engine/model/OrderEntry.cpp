/*
 * Keeps an order entry's fixed column array, where a column holds a pattern number or the empty
 * mark, and writes the entry as XML. Default construction and assignment start from clear(), and
 * both writeXml versions share writeElement.
 */
#include "engine/model/OrderEntry.h"

#include "engine/io/XmlElement.h"

#include <algorithm>

namespace TQ {

DUVorudOrderEntry& DUVorudOrderEntry::operator=(const DUVorudOrderEntry& other) {
    // Without this return, clear() would wipe the source before it is copied.
    if (this == &other) return *this;
    clear();
    std::copy(std::begin(other.pattern), std::end(other.pattern), std::begin(pattern));
    return *this;
}

// Stops at the first gap: columns {5, -1, 7} give 1.
int DUVorudOrderEntry::length() const {
    int n = 0;
    while (n < kColumns && pattern[n] != kEmpty) ++n;
    return n;
}

void DUVorudOrderEntry::writeXml(std::FILE* file) const { writeElement("entry", file); }

void DUVorudOrderEntry::clear() { std::fill(std::begin(pattern), std::end(pattern), kEmpty); }

bool DUVorudOrderEntry::isSet() const {
    return std::any_of(std::begin(pattern), std::end(pattern), [](std::int32_t p) { return p != kEmpty; });
}

void DUVorudOrderEntry::writeElement(const char* tag, std::FILE* file) const {
    XmlAttribute a[2];
    makeIntAttribute(a[0], "index", index, true);
    makeIntAttribute(a[1], "pattern", pattern[0], true);
    XmlElement(tag, XmlKind::Empty, a, 2).write(file, true, true);
}

}  // namespace TQ
