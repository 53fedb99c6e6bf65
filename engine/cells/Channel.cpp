/*
 * Holds the settings of one mixer column and moves them to and from the song's XML. reset() is the
 * common base: the constructor runs it, and readXml() runs it before applying the attributes that
 * are present. writeXml() leaves out values that equal the defaults, so the constants in reset(),
 * isDefault() and writeXml() must change together, or a saved channel reads back differently.
 */
#include "engine/cells/Channel.h"

#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "platform/CLocale.h"

#include <cstring>

namespace TQ {

// The call runs Channel's own reset() even when a derived object is being built. The aux block
// gets its values from the member initialisers, since reset() does not touch it.
Channel::Channel() { reset(0); }

// Column 0 gives "Channel 1". For n = 99 the full text "Channel 100" would have 11 characters, so
// it is cut to "Channel 10".
void Channel::defaultName(char (&out)[kNameSize], int n) {
    // Ten characters at most ("Channel 64"); computed wide so that no index overflows.
    System::format(out, 11, "Channel %lld", static_cast<long long>(n) + 1);
}

bool Channel::hasDefaultName(int n) const {
    char expected[kNameSize];
    defaultName(expected, n);
    return std::strncmp(name, expected, kNameSize) == 0;
}

void Channel::reset(int n) {
    index = n;
    // A reset channel leads itself, which together with polyphony 1 makes it a group of one.
    groupLeader = n;
    panning = 32;
    volume = 64;
    cutoff = 127;
    resonance = 0;
    active = 1;
    solo = 0;
    instrument = 0;
    polyphony = 1;
    outputBus = 1;
    depth = rotation = routingMask = 0;
    outputLayout = 2;
    slave = 0;
    chain = 0;
    eqlow = eqmid = eqhigh = 64.0f;
    attack = release = 5.0f;
    knee = 10.0f;
    threshold = 60.0f;
    ratio = 0.0f;
    gain = 64.0f;
    reverb = -1;
    colour = kDefaultColour;
    std::memset(name, 0, sizeof name);
    defaultName(name, n);
}

// The float defaults are exactly representable, so comparing with == is reliable. auxFlag is
// tested here but survives reset(), so a channel that was just reset can still answer false.
bool Channel::isDefault() const {
    return panning == 32 && volume == 64 && active == 1 && solo == 0 && instrument == 0 && polyphony == 1 &&
           outputBus == 1 && depth == 0 && rotation == 0 && routingMask == 0 && chain == 0 && cutoff == 127 && resonance == 0 &&
           slave == 0 && eqlow == 64.0f && eqmid == 64.0f && eqhigh == 64.0f && attack == 5.0f &&
           release == 5.0f && knee == 10.0f && threshold == 60.0f && ratio == 0.0f && gain == 64.0f &&
           reverb == -1 && colour == kDefaultColour && auxFlag == 0;
}

void Channel::writeXml(std::FILE* file) const {
    // The 22 slots are all used, because an omitted attribute still takes one; a further attribute
    // needs a larger array.
    XmlAttribute a[22];
    int n = 0;
    makeIntAttribute(a[n++], "index", index, true);
    makeIntAttribute(a[n++], "panning", panning, panning != 32);
    makeIntAttribute(a[n++], "volume", volume, volume != 64);
    makeIntAttribute(a[n++], "cutoff", cutoff, cutoff != 127);
    makeIntAttribute(a[n++], "resonance", resonance, resonance != 0);
    makeIntAttribute(a[n++], "instrument", instrument, instrument != 0);
    makeIntAttribute(a[n++], "polyphony", polyphony, polyphony != 1);
    makeIntAttribute(a[n++], "slave", slave, slave != 0);
    makeFloatAttribute(a[n++], "eqlow", eqlow, eqlow != 64.0f);
    makeFloatAttribute(a[n++], "eqmid", eqmid, eqmid != 64.0f);
    makeFloatAttribute(a[n++], "eqhigh", eqhigh, eqhigh != 64.0f);
    makeFloatAttribute(a[n++], "attack", attack, attack != 5.0f);
    makeFloatAttribute(a[n++], "release", release, release != 5.0f);
    makeFloatAttribute(a[n++], "knee", knee, knee != 10.0f);
    makeFloatAttribute(a[n++], "ratio", ratio, ratio != 0.0f);
    makeFloatAttribute(a[n++], "threshold", threshold, threshold != 60.0f);
    makeFloatAttribute(a[n++], "gain", gain, gain != 64.0f);
    makeIntAttribute(a[n++], "reverb", reverb, reverb != -1);
    // Active is bit 0: the importers mark a muted channel with 2, which must stay muted.
    makeIntAttribute(a[n++], "mute", 1, (active & 1) == 0);
    makeIntAttribute(a[n++], "solo", 1, solo != 0);
    char text[kNameSize];
    std::memcpy(text, name, kNameSize - 1);
    text[kNameSize - 1] = 0;  // the field may have lost its terminator to a careless writer
    makeTextAttribute(a[n++], "name", text, true);
    makeIntAttribute(a[n++], "colour", static_cast<std::int32_t>(colour), colour != kDefaultColour);
    XmlElement("channel", XmlKind::Empty, a, n).write(file, true, true);
}

// Attributes that are absent keep what reset() gave them, which is how the values skipped by
// writeXml() come back.
bool Channel::readXml(FileBuffer& reader, const XmlElement& element) {
    std::int32_t n = 0;
    element.readInt("index", n);
    reset(n);

    element.readInt("panning", panning);
    element.readInt("volume", volume);
    element.readInt("cutoff", cutoff);
    element.readInt("resonance", resonance);
    element.readInt("instrument", instrument);
    element.readInt("polyphony", polyphony);
    element.readInt("slave", slave);
    element.readFloat("eqlow", eqlow);
    element.readFloat("eqmid", eqmid);
    element.readFloat("eqhigh", eqhigh);
    element.readFloat("attack", attack);
    element.readFloat("release", release);
    element.readFloat("knee", knee);
    element.readFloat("ratio", ratio);
    element.readFloat("threshold", threshold);
    element.readFloat("gain", gain);
    element.readInt("reverb", reverb);

    std::int32_t mute = 0;
    element.readInt("mute", mute);
    // Only two states return from a file: an active value of 2 is written as mute="1" and reads
    // back as 0.
    active = mute == 0 ? 1 : 0;
    element.getBool("solo", solo);

    if (element.getString("name", name)) name[kNameSize - 1] = 0;  // first 11 characters
    // Starts from the default colour, so a missing attribute leaves it unchanged. A stored
    // 0x11223300 becomes 0x112233FF below.
    std::int32_t c = static_cast<std::int32_t>(colour);
    element.readInt("colour", c);
    // Colours from older files carry no alpha; a channel colour is always opaque.
    colour = static_cast<std::uint32_t>(c) | 0xFFu;

    // A self-closing element is complete here; reading on would consume the elements that follow
    // it. For an opening tag the children are skipped unread.
    if (!element.isOpen()) return true;
    XmlElement e;
    while (reader.nextElement(e))
        if (e.closes("channel")) return true;
    return false;
}

}  // namespace TQ
