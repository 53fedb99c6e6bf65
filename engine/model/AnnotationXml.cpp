// The XML form of an annotation: one self-closing `annotation` element.
#include "engine/model/Annotation.h"
#include "engine/cells/ModelLimits.h"
#include "engine/io/XmlElement.h"
#include "platform/CLocale.h"

#include <algorithm>
#include <cmath>

namespace TQ {

// A start of 0 is still written when the matching end is not 0; a corner pair that is wholly 0 is
// left out, and the reset in readXml supplies those zeros.
void Annotation::writeXml(std::FILE* file) const {
    XmlAttribute a[7];
    makeIntAttribute(a[0], "track1", start.track, start.track != 0 || end.track != 0);
    makeIntAttribute(a[1], "row1", start.row, start.row != 0 || end.row != 0);
    makeIntAttribute(a[2], "track2", end.track, end.track != 0);
    makeIntAttribute(a[3], "row2", end.row, end.row != 0);
    // The colour passes through a signed 32-bit integer, so 0xFFFFFFFF becomes -1; readXml casts
    // it back.
    makeIntAttribute(a[4], "colour", static_cast<std::int32_t>(colour), colour != kDefaultColour);
    makeTextAttribute(a[5], "text", text.c_str(), !text.empty());
    char number[XmlAttribute::kValueSize];
    System::format(number, sizeof number, "%f", value);
    // The none value is a NaN, so it fails this test and the attribute is left out.
    makeTextAttribute(a[6], "value", number, std::isfinite(value));
    XmlElement("annotation", XmlKind::Empty, a, 7).write(file, true, false);
}

// The reset comes first so that attributes left out by writeXml come back as defaults and nothing
// of the old annotation survives.
bool Annotation::readXml(const XmlElement& element) {
    *this = Annotation();
    element.readShort("track1", start.track);
    element.readShort("row1", start.row);
    element.readShort("track2", end.track);
    element.readShort("row2", end.row);
    // The editors and the channel-group fitting index by these: keep them inside the pattern.
    auto limit = [](std::int16_t& v, int last) { v = static_cast<std::int16_t>(std::clamp<int>(v, 0, last)); };
    // A `track2` of 200 becomes 63 and a negative row becomes 0.
    limit(start.track, kTracksPerPattern - 1);
    limit(end.track, kTracksPerPattern - 1);
    limit(start.row, kMaxRows - 1);
    limit(end.row, kMaxRows - 1);
    std::int32_t c = static_cast<std::int32_t>(colour);
    element.readInt("colour", c);
    // The low byte is forced to 0xFF whatever the text said.
    colour = static_cast<std::uint32_t>(c) | 0xFFu;
    element.getDouble("value", value);
    element.getText("text", text);
    return true;
}

}  // namespace TQ
