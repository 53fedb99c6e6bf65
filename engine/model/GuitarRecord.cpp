/*
 * Writes and reads the stored part of the two guitars, which is their mixer channel, as XML nested
 * from `guitars` through `guitar` to `channel`. A guitar at its defaults is left out when writing,
 * so its index is what tells the reader which model an element belongs to. The readers share one
 * forward-moving FileBuffer, and each consumes the text up to its own closing tag before the outer
 * one goes on.
 */
#include "engine/model/GuitarRecord.h"

#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"

namespace TQ {

void GuitarRecord::writeXml(int index, std::FILE* file) const {
    XmlAttribute a;
    // Written even for 0, because readGuitars gives up on a `guitar` without an index.
    makeIntAttribute(a, "index", index, true);
    XmlElement("guitar", XmlKind::Open, &a, 1).write(file, true, true);
    channel.writeXml(file);
    XmlElement("guitar", XmlKind::Close).write(file, true, true);
}

// Expects the opening `guitar` to have been consumed already. Elements other than `channel` are
// skipped.
bool GuitarRecord::readXml(FileBuffer& reader) {
    XmlElement e;
    while (reader.nextElement(e)) {
        if (e.opens("channel")) {
            if (!channel.readXml(reader, e)) return false;
        } else if (e.closes("guitar")) {
            return true;
        }
    }
    return false;
}

// The floats are compared exactly, so the smallest change, such as a gain of 64.5, makes the
// guitar count as changed and be written.
bool isDefaultGuitar(const GuitarRecord& guitar) {
    const Channel& c = guitar.channel;
    return c.volume == 64 && c.panning == 32 && c.slave == 0 && c.attack == 5.0f && c.release == 5.0f &&
           c.knee == 10.0f && c.threshold == 60.0f && c.ratio == 0.0f && c.gain == 64.0f && c.eqlow == 64.0f &&
           c.eqmid == 64.0f && c.eqhigh == 64.0f && c.auxFlag == 0;
}

void writeGuitars(const std::array<GuitarRecord, GuitarRecord::kModels>& guitars, std::FILE* file) {
    // Tested before the opening tag, so an empty `guitars` pair is not produced.
    if (isDefaultGuitar(guitars[0]) && isDefaultGuitar(guitars[1])) return;
    XmlElement("guitars", XmlKind::Open).write(file, true, true);
    // The array position becomes the index: if just the second guitar differs, the document holds
    // one element with index 1.
    for (int i = 0; i < GuitarRecord::kModels; ++i)
        if (!isDefaultGuitar(guitars[i])) guitars[i].writeXml(i, file);
    XmlElement("guitars", XmlKind::Close).write(file, true, true);
}

bool readGuitars(std::array<GuitarRecord, GuitarRecord::kModels>& guitars, FileBuffer& reader) {
    XmlElement e;
    while (reader.nextElement(e)) {
        if (e.opens("guitar")) {
            std::int32_t index = 0;
            if (!e.readInt("index", index)) return false;
            // After an index such as 2 the loop simply reads on; the children and the closing
            // `guitar` match neither branch and fall through.
            if (index < 0 || index >= GuitarRecord::kModels) continue;
            // A self-closing `guitar` has nothing inside: reading on would consume the
            // following elements as if they were its children.
            if (e.isOpen() && !guitars[index].readXml(reader)) return false;
        } else if (e.closes("guitars")) {
            return true;
        }
    }
    return false;
}

}  // namespace TQ
