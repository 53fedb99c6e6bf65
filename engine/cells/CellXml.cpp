// The XML form of a cell: a `row` element with `effect` and `formula` children, and nested
// `row` elements for the sub-rows.
#include "engine/cells/Cell.h"
#include "engine/io/FileBuffer.h"
#include "engine/cells/ModelLimits.h"
#include "engine/io/XmlElement.h"

#include <cstring>
#include <string>

namespace TQ {

namespace {

// The effect as written in the `effect` attribute and the `text` attribute of an `effect`
// element: command and two digits; two characters mean the command and the low digit.
bool parseEffectText(const char* text, DUVorudEffect& effect) {
    std::size_t length = strnlen(text, 3);
    if (length < 2) return false;
    effect.command = text[0];
    if (length >= 3) {
        effect.high = text[1];
        effect.low = text[2];
    } else {
        effect.high = '0';
        effect.low = text[1];
    }
    return true;
}

bool isRowTag(const XmlElement& e) { return std::strcmp(e.tag, "row") == 0; }

}  // namespace

void DUVorudSubrow::readAttributes(const XmlElement& element) {
    std::int16_t newIndex = 0;
    element.readShort("index", newIndex);
    index = newIndex;
    DUVorudSubrow::clear();

    std::int32_t number;
    // Taken whole: a value carrying a fine offset in bits 8-14 keeps it.
    if (element.readInt("pitch", number)) pitch = static_cast<std::uint16_t>(number);
    element.readShort("volume", volume);
    element.readShort("panning", panning);
    element.getInstrument("instrument", instrument, code);
    if (const XmlAttribute* a = element.find("effect")) parseEffectText(a->value, effect);
}

void DUVorudSubrow::readEffectElement(const XmlElement& element) {
    std::int32_t column = 0;
    element.readInt("index", column);
    DUVorudEffect read;
    if (const XmlAttribute* text = element.find("text")) {
        parseEffectText(text->value, read);  // fewer than two characters: no command
    } else {
        std::int32_t command = '.';
        std::int32_t parameter = 0;
        element.readInt("command", command);
        element.readInt("parameter", parameter);
        read.command = static_cast<char>(command);
        read.setValue(parameter & 0xFF);
    }
    // A cell has one effect column; other columns are ignored.
    if (column != 0) return;
    effect.command = read.command;
    effect.high = read.high;
    effect.low = read.low;
}

bool DUVorudSubrow::readXml(FileBuffer& reader, XmlElement& element) {
    readAttributes(element);
    if (element.isEmpty()) return true;
    int skipping = 0;  // depth of nested `row` elements being skipped
    while (reader.nextElement(element)) {
        if (isRowTag(element)) {
            if (element.isOpen()) {
                ++skipping;
            } else if (element.isClose()) {
                if (skipping == 0) return true;
                --skipping;
            }
            continue;
        }
        if (skipping > 0) continue;
        if (element.opens("effect"))
            readEffectElement(element);
        else if (element.opens("formula"))
            formulas.readXml(reader, element);
    }
    return false;
}

bool DUVorudRow::readXml(FileBuffer& reader, XmlElement& element) {
    // A row read from a document is that row: sub-rows from before do not survive.
    dropSubrows();
    readAttributes(element);
    if (element.isEmpty()) return true;
    while (reader.nextElement(element)) {
        if (element.closes("row")) return true;
        if (element.isOpen() && isRowTag(element)) {
            DUVorudSubrow scratch(0);
            scratch.readXml(reader, element);
            if (scratch.index >= 0 && scratch.index <= kMaxSubrow && scratch.holdsData())
                setSubrow(scratch.index, scratch);
        } else if (element.opens("effect")) {
            readEffectElement(element);
        } else if (element.opens("formula")) {
            formulas.readXml(reader, element);
        }
    }
    return false;
}

void DUVorudSubrow::writeOpening(std::FILE* file) const {
    XmlAttribute a[6];
    makeIntAttribute(a[0], "index", index, true);
    makeIntAttribute(a[1], "pitch", pitch & 0x7F, !(pitch & 0x8000));  // the note, without fine offset
    makeIntAttribute(a[2], "volume", volume, volume != -1);
    makeIntAttribute(a[3], "panning", panning, panning != -1);
    makeIntAttribute(a[4], "instrument", instrument, instrument != 0);  // a code is not written
    const char text[4] = {effect.command, effect.high, effect.low, 0};
    makeTextAttribute(a[5], "effect", text, effect.command != '.' || !effect.valueEmpty());
    XmlElement("row", XmlKind::Open, a, 6).write(file, true, true);
    formulas.writeXml(file);
}

void DUVorudSubrow::writeXml(std::FILE* file) const {
    if (index == -1) return;
    writeOpening(file);
    XmlElement("row", XmlKind::Close).write(file, true, true);
}

void DUVorudRow::writeXml(std::FILE* file) const {
    writeOpening(file);
    if (subrows_)
        for (const DUVorudSubrow& s : *subrows_) s.writeXml(file);
    XmlElement("row", XmlKind::Close).write(file, true, true);
}

}  // namespace TQ
