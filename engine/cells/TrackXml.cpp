// The XML form of a track: a `track` element holding its `row` cells and its automation
// `envelope`. The song document and the pattern editor's clipboard both use it.
#include "engine/io/FileBuffer.h"
#include "engine/cells/Track.h"
#include "engine/io/XmlElement.h"

#include <algorithm>
#include <vector>

namespace TQ {

namespace {

// Cell instrument numbers name the song's 99 instruments and the library chained after them.
constexpr int kMaxCellInstrument = kChainInstruments;

// Formula members index tables of the cell or song: a negative one can only come from a
// damaged file.
void dropNegativeMembers(FormulaList& list) {
    std::vector<int> negative;
    for (const FormulaList::Node* n = list.head(); n; n = n->next)
        if (n->member < 0) negative.push_back(n->member);
    for (int m : negative) list.set(m, std::string());
}

void sanitize(DUVorudSubrow& cell) {
    if (cell.instrument < 0 || cell.instrument > kMaxCellInstrument) cell.instrument = 0;
    dropNegativeMembers(cell.formulas);
}

}  // namespace

void Track::writeEnvelope(std::FILE* file) const {
    if (envelope.empty()) return;
    XmlElement("envelope", XmlKind::Open).write(file, true, true);
    for (const TrackEnvelopePoint& p : envelope) {
        XmlAttribute a[3];
        makeIntAttribute(a[0], "time", p.time, true);
        makeIntAttribute(a[1], "value", p.value, true);
        makeIntAttribute(a[2], "curve", p.curve, p.curve != 0);
        XmlElement("point", XmlKind::Empty, a, 3).write(file, true, true);
    }
    XmlElement("envelope", XmlKind::Close).write(file, true, true);
}

void Track::writeXml(std::FILE* file) const {
    XmlAttribute a;
    makeIntAttribute(a, "index", index, true);
    XmlElement("track", XmlKind::Open, &a, 1).write(file, true, true);
    for (int r = 0; r < rowCount_; ++r) {
        const ICell* cell = cells_[r].get();
        if (cell && !cell->isEmpty()) cell->writeXml(file);
    }
    writeEnvelope(file);
    XmlElement("track", XmlKind::Close).write(file, true, true);
}

bool Track::readEnvelope(std::vector<TrackEnvelopePoint>& points, FileBuffer& reader) {
    points.clear();
    XmlElement e;
    while (reader.nextElement(e)) {
        if (e.closes("envelope")) return true;
        if (!e.opens("point")) continue;
        std::int32_t time = 0, value = 0, curve = 0;
        if (!e.readInt("time", time) || !e.readInt("value", value)) continue;
        e.readInt("curve", curve);
        points.push_back({static_cast<std::uint8_t>(time), static_cast<std::uint8_t>(value), curve});
    }
    return false;
}

bool Track::readXml(FileBuffer& reader, XmlElement& element) {
    std::int32_t newIndex = 0;
    element.readInt("index", newIndex);
    index = newIndex;
    deleteCells();
    envelope.clear();
    std::int32_t length = 0;
    if (element.readInt("length", length)) resize(std::clamp(length, 1, kMaxRows));
    if (element.isEmpty()) return true;

    while (reader.nextElement(element)) {
        if (element.closes("track")) return true;
        if (element.opens("row")) {
            DUVorudRow scratch(0);
            const bool complete = scratch.readXml(reader, element);
            if (scratch.index >= 0 && scratch.index < rowCount_) {
                sanitize(scratch);
                if (DUVorudRow::SubrowList* list = scratch.subrows())
                    for (DUVorudSubrow& s : *list) sanitize(s);
                DUVorudRow* cell = row(scratch.index);
                // A row read twice keeps the formulas of both readings, the later one winning
                // member by member.
                FormulaList earlier(cell->formulas);
                cell->assign(scratch);
                for (const FormulaList::Node* n = scratch.formulas.head(); n; n = n->next)
                    earlier.insert(n->member, n->text);
                earlier.update();
                cell->formulas = earlier;
            }
            if (!complete) return false;
        } else if (element.opens("envelope")) {
            if (element.isEmpty()) {
                envelope.clear();
                continue;
            }
            std::vector<TrackEnvelopePoint> points;
            if (!readEnvelope(points, reader)) return false;
            envelope = std::move(points);
        }
    }
    return false;
}

}  // namespace TQ
