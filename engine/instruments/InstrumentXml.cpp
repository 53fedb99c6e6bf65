// The XML form of instruments: the `instrument` element with its `general` (key map and velocity
// layers), `volume`, `panning`, `filter` and `pitch` groups, each group's `envelope`, and the
// `loop` and `sustain` regions.
#include "engine/instruments/InstrumentXml.h"

#include "engine/support/ProgramVersion.h"
#include "engine/instruments/Instrument.h"
#include "engine/instruments/SynthPatchXml.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace TQ {

namespace {

thread_local bool gHaveModuleVersion = false;
thread_local double gModuleVersion = 0.0;

// Colours of files before 1.003 were indices into this palette.
constexpr std::uint32_t kOldPalette[5] = {0xFFFFFFFF, 0xFF8080FF, 0x80FF80FF, 0xFFFF80FF, 0x91A5FFFF};
// Compared with a strict less-than: a document of exactly 1.003 already holds full colour values.
constexpr double kPaletteColoursBefore = 1.003;

// Collects the attributes of one element in call order. Each call uses up a record even when
// `present` is false, so positions depend only on the order of the calls; Instrument::writeXml
// relies on that when it cuts its list to three. The `pitch` group takes the most, 22 records, so
// kMaxAttributes must not fall below that.
struct Attributes {
    XmlAttribute records[XmlElement::kMaxAttributes];
    int n = 0;

    void integer(const char* name, int value, bool present) { makeIntAttribute(records[n++], name, value, present); }
    void text(const char* name, const char* value, bool present) {
        makeTextAttribute(records[n++], name, value, present);
    }
    void write(std::FILE* file, const char* tag, XmlKind kind, bool indent = true, bool newline = true) const {
        XmlElement(tag, kind, records, n).write(file, indent, newline);
    }
};

void closeTag(std::FILE* file, const char* tag) { XmlElement(tag, XmlKind::Close).write(file, true, true); }

// `fallback` is a by-value copy that readInt overwrites when the attribute is there, so passing a
// member as the fallback keeps its current value.
std::int32_t intOr(const XmlElement& e, const char* name, std::int32_t fallback) {
    e.readInt(name, fallback);
    return fallback;
}

// Reads the children of a group element (`volume`, `panning`, ...) up to its end tag: its
// envelope, and for `general` the key map. True at the end tag.
bool readGroup(Instrument& instrument, FileBuffer& reader, XmlElement& element, const char* tag, Envelope* envelope,
               bool withKeymap) {
    // An empty group such as `<volume/>` has no end tag to wait for; reading on would swallow the
    // groups after it. `element` is reused for each child, so callers must take the group's own
    // attributes before they call.
    if (!element.isOpen()) return true;
    while (reader.nextElement(element)) {
        if (element.closes(tag)) return true;
        if (envelope && element.opens("envelope")) {
            if (!envelope->readXml(reader, element)) return false;
        } else if (withKeymap && element.opens("keymap")) {
            // The instrument's own index becomes the default sample of its key map, so it must be
            // set before any group is read.
            if (!Instrument::readKeymap(instrument, reader, element, instrument.index)) return false;
        }
        // Anything else is not ours: skipped.
    }
    // The document ended before the group's end tag. Instrument::readXml passes this on as its own
    // failure.
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Seams

double currentModuleVersion() { return gHaveModuleVersion ? gModuleVersion : getProgramVersion(); }

ModuleVersionScope::ModuleVersionScope(double version)
    : previous_(gModuleVersion), hadPrevious_(gHaveModuleVersion) {
    // The old pair was saved in the initialisers above, before it is overwritten here. With a
    // scope of 1.002 opened inside one of 1.005, the inner one reports 1.002 and its end brings
    // back 1.005.
    gModuleVersion = version;
    gHaveModuleVersion = true;
}

// Puts back the flag as well as the number, so the end of the outermost scope returns
// currentModuleVersion to the program's version. Scopes must end in the reverse order of their
// creation, or an outdated version is put back.
ModuleVersionScope::~ModuleVersionScope() {
    gModuleVersion = previous_;
    gHaveModuleVersion = hadPrevious_;
}

bool readSynthXml(FileBuffer& reader, XmlElement& element) {
    // An empty element has no content to read and no end tag, so the reader must not be moved on.
    if (!element.isOpen()) return false;
    if (SynthPatchStore* store = currentSynthPatchStore()) return readSynthXml(reader, element, *store);
    // No store to read into: the element is skipped up to its end tag.
    int depth = 0;  // nested `synth` elements
    while (reader.nextElement(element)) {
        // Only elements with an end tag of their own raise the depth. With one `synth` nested in
        // another, the inner start makes depth 1, its end makes it 0, and the next end, met at
        // depth 0, is that of the outer element.
        if (element.isOpen() && std::strcmp(element.tag, "synth") == 0) ++depth;
        if (element.closes("synth") || element.closes("preset")) {
            if (depth == 0) return false;
            --depth;
        }
    }
    return false;
}

bool writeSynthXml(std::FILE* file, int program) {
    const SynthPatchStore* store = currentSynthPatchStore();
    // The null test comes first, so without a store nothing is dereferenced or written.
    return store && writeSynthXml(file, program, *store);
}

// ---------------------------------------------------------------------------------------------
// Loop regions and envelopes

void LoopRegion::readXml(const XmlElement& element) {
    set(intOr(element, "type", 0), intOr(element, "begin", 0), intOr(element, "end", 0));
}

void LoopRegion::writeXml(std::FILE* file, const char* tag) const {
    Attributes a;
    a.integer("type", type, true);
    a.integer("begin", begin, true);
    a.integer("end", end, true);
    a.write(file, tag, XmlKind::Empty);
}

void EnvelopePoint::writeXml(std::FILE* file) const {
    Attributes a;
    a.integer("tick", tick, true);
    a.integer("value", value, true);
    a.integer("value2", value2, true);
    // The nodes of an envelope stand on one line.
    a.write(file, "node", XmlKind::Empty, false, false);
}

bool Envelope::readXml(FileBuffer& reader, XmlElement& element) {
    // Starts from an empty envelope, so nodes and regions of an earlier read do not mix with the
    // new ones and `count` can serve as the append position.
    clear();
    enabled = static_cast<std::uint8_t>(intOr(element, "enabled", 0));
    element.getBool("carry", carry);
    // An empty element has only attributes; the envelope then stays cleared apart from the two
    // just read.
    if (!element.isOpen()) return true;
    while (reader.nextElement(element)) {
        if (element.closes("envelope")) {
            // Slopes are derived from the points, so they are computed only after the last node
            // has been stored.
            computeSlopes();
            return true;
        }
        if (element.opens("node")) {
            // The record holds 32 points; further nodes are dropped.
            if (count >= kMaxPoints) continue;
            // Nodes are stored in document order, without sorting by tick. The casts below keep
            // the low 16 bits of each number, so 65537 is stored as 1.
            EnvelopePoint& p = points[count++];
            p.tick = static_cast<std::uint16_t>(intOr(element, "tick", 0));
            p.value = static_cast<std::uint16_t>(intOr(element, "value", 0));
            p.value2 = static_cast<std::uint16_t>(intOr(element, "value2", 0));
        } else if (element.opens("loop")) {
            loop.readXml(element);
        } else if (element.opens("sustain")) {
            sustain.readXml(element);
        }
    }
    // The document ended early. The slopes are still brought in line with the points read so far,
    // and false reports the missing end tag.
    computeSlopes();
    return false;
}

void Envelope::writeXml(std::FILE* file) const {
    // An empty envelope leaves no element at all, so reading the file back leaves that envelope as
    // Instrument::reset() set it.
    if (isEmpty()) return;
    Attributes a;
    // Left out when 0, which is the fallback Envelope::readXml uses for a missing attribute.
    a.integer("enabled", enabled, enabled != 0);
    a.integer("carry", carry ? 1 : 0, carry != 0);
    a.write(file, "envelope", XmlKind::Open);
    if (!loop.isEmpty()) loop.writeXml(file, "loop");
    if (!sustain.isEmpty()) sustain.writeXml(file, "sustain");
    // The bound keeps the loop inside the array even if `count` holds more than kMaxPoints.
    for (int i = 0; i < std::min<int>(count, kMaxPoints); ++i) points[i].writeXml(file);
    closeTag(file, "envelope");
}

// ---------------------------------------------------------------------------------------------
// Instruments

bool Instrument::readXml(FileBuffer& reader, XmlElement& element) {
    // The slot is set before reset(), the order that DUVorudInstruments keeps too. It must survive
    // the reset, since readGroup later takes it as the default sample.
    index = intOr(element, "index", 0);
    reset();
    element.getText("name", name);
    // Room for two characters and a terminator, zeroed so that a shorter label leaves no stray
    // bytes. The copy takes sizeof label bytes, so `label` must not grow beyond three bytes
    // without this array.
    char text[3] = {};
    if (element.getString("label", text)) std::memcpy(label, text, sizeof label);
    std::int32_t c;
    if (element.readInt("colour", c)) {
        // The writer stores the colour as a signed number, so 0xFFFFFFFF stands in the file as -1;
        // the cast restores the same bits.
        colour = static_cast<std::uint32_t>(c);
        // In a document of version 1.002 the value 2 becomes 0x80FF80FF. Numbers outside 0 to 4
        // are taken as colours even there, which also keeps the array access in range.
        if (currentModuleVersion() < kPaletteColoursBefore && c >= 0 && c <= 4) colour = kOldPalette[c];
        // The low byte is forced to full whatever the file says: 0x11223300 becomes 0x112233FF.
        colour |= 0xFF;
    }
    // This is the by-reference form that writeXml gives library and '$' instruments: everything
    // but the attributes above stays at its reset value.
    if (!element.isOpen()) return true;

    while (reader.nextElement(element)) {
        if (element.closes("instrument")) return true;
        // Passes over what neither starts nor is an element, such as the end tag of an unknown
        // element. Unknown elements are passed tag by tag, not as a whole, so a known group inside
        // one would still be read.
        if (!element.isOpen() && !element.isEmpty()) continue;
        bool complete = true;
        if (element.opens("general")) {
            newNoteAction = static_cast<std::uint8_t>(intOr(element, "newNoteAction", 0));
            duplicateCheckType = static_cast<std::uint8_t>(intOr(element, "duplicateCheckType", 0));
            duplicateAction = static_cast<std::uint8_t>(intOr(element, "duplicateAction", 0));
            complete = readGroup(*this, reader, element, "general", nullptr, true);
        } else if (element.opens("volume")) {
            // Missing attributes keep what reset() left. writeXml omits values it takes for
            // defaults, such as `global` at 64, so the defaults in reset() and the conditions in
            // writeXml must be changed together.
            element.readInt("global", global);
            element.readInt("fadeOut", fadeOut);
            element.readInt("swing", volumeSwing);
            complete = readGroup(*this, reader, element, "volume", &envelopes[kVolume], false);
        } else if (element.opens("panning")) {
            element.readInt("default", defaultPan);
            element.readInt("pitchCentre", pitchCentre);
            element.readInt("pitchSeparation", pitchSeparation);
            element.readInt("swing", panningSwing);
            complete = readGroup(*this, reader, element, "panning", &envelopes[kPanning], false);
        } else if (element.opens("filter")) {
            element.readInt("cutoff", cutoff);
            element.readInt("resonance", resonance);
            // The current value is the fallback here, not 0, because writeXml leaves the attribute
            // out when the range is 2.
            range = static_cast<std::uint8_t>(intOr(element, "range", range));
            element.readInt("velocity", velocity);
            element.readInt("dynamics", dynamics);
            complete = readGroup(*this, reader, element, "filter", &envelopes[kFilter], false);
        } else if (element.opens("pitch")) {
            element.getBool("MIDIIn", MIDIIn);
            element.getBool("MIDIOut", MIDIOut);
            element.getBool("MIDIThru", MIDIThru);
            element.getText("MIDIOutPort", MIDIOutPort);
            // Cuts a longer name from the file to kMaxPortName characters; a shorter one keeps its
            // length.
            MIDIOutPort.resize(std::min(MIDIOutPort.size(), kMaxPortName));
            element.readInt("MIDIChannel", MIDIChannel);
            element.readInt("MIDIProgram", MIDIProgram);
            element.readInt("MIDIBankMSB", MIDIBankMSB);
            element.readInt("MIDIBankLSB", MIDIBankLSB);
            std::int32_t bend;
            // Goes through the setter, and only when the attribute is there, so a missing one does
            // not replace the value with an uninitialised `bend`.
            if (element.readInt("MIDIPitchBend", bend)) setMIDIPitchBend(bend);
            element.getBool("MIDIPitchBendHiRes", MIDIPitchBendHiRes);
            element.readInt("MIDIDefaultVelocity", MIDIDefaultVelocity);
            for (int d = 0; d < 10; ++d) {
                char attribute[] = "MIDIEffect0";
                // "MIDIEffect" is ten characters long, so position 10 holds the digit: d = 7 gives
                // "MIDIEffect7". One digit is all there is room for, so the count cannot pass ten.
                attribute[10] = static_cast<char>('0' + d);
                element.readInt(attribute, MIDIEffect[d]);
            }
            element.getBool("DisableTranspose", DisableTranspose);
            complete = readGroup(*this, reader, element, "pitch", &envelopes[kPitch], false);
        } else if (element.opens("synth")) {
            // A document that ends inside the element ends the loop below.
            if (element.isOpen()) readSynthXml(reader, element);
        }
        // Only a group cut off by the end of the document clears `complete`. The result of
        // readSynthXml is not used, because false there can simply mean that this thread has no
        // store.
        if (!complete) return false;
    }
    return false;
}

bool Instrument::readKeymap(Instrument& instrument, FileBuffer& reader, XmlElement& element, int defaultSample) {
    // The whole map is set to its defaults first, because the writer stores only the cells that
    // differ. An empty `keymap` element therefore means the default map.
    instrument.resetKeymap(defaultSample);
    if (!element.isOpen()) return true;
    while (reader.nextElement(element)) {
        if (element.closes("keymap")) return true;
        if (element.opens("row")) {
            // Read into a scratch row, since the key a row belongs to is known only once its
            // `index` has been parsed.
            DUVorudRow read(0);
            if (!read.readXml(reader, element)) return false;
            // Keys outside the map are dropped.
            if (read.index < 0 || read.index >= kKeys) continue;
            DUVorudRow* cell = instrument.keymap.row(read.index);
            if (!cell) continue;
            cell->pitch = read.pitch;
            cell->instrument = read.instrument;
            cell->code[0] = read.code[0];
            cell->code[1] = read.code[1];
            cell->volume = read.volume;
            cell->panning = read.panning;
            cell->depth = read.depth;
            cell->effect.command = read.effect.command;
            cell->effect.high = read.effect.high;
            cell->effect.low = read.effect.low;
            cell->effect.terminator = read.effect.terminator;
            for (const FormulaList::Node* f = read.formulas.head(); f; f = f->next)
                cell->formulas.insert(f->member, f->text);
            if (read.subrows()) {
                // Both branches drop the old subrows, so when two rows name the same key, none
                // from the earlier row outlive the later one.
                cell->deleteSubrows();
                for (const DUVorudSubrow& s : *read.subrows()) cell->setSubrow(s.index, s);
            } else {
                cell->deleteSubrows();
            }
        } else if (element.opens("map")) {
            if (!readMap(instrument.layers, reader, element)) return false;
        }
    }
    return false;
}

bool Instrument::readMap(Layers& layers, FileBuffer& reader, XmlElement& element) {
    if (!element.isOpen()) return true;
    // These live outside the loop, so a region that omits one takes it over from the region
    // before: after key 60 with 0 to 63 and value 5, a region with only key 61 gets the same range
    // and value. `key` is not carried over and falls back to 0. They are read before the key
    // check, so a dropped region still passes its values on.
    std::int32_t from = 0, to = 0, value = 0;
    while (reader.nextElement(element)) {
        if (element.closes("map")) return true;
        if (!element.opens("region")) continue;
        const std::int32_t key = intOr(element, "key", 0);
        element.readInt("from", from);
        element.readInt("to", to);
        element.readInt("value", value);
        // A key outside the map, or a fifth layer of a key, is dropped.
        if (key < 0 || key >= kKeys) continue;
        insertLayer(layers[key], makeLayer(from, to, value));
    }
    return false;
}

void Instrument::writeLayers(std::FILE* file, int key, const std::array<KeyLayer, kLayers>& words) {
    bool first = true;
    for (KeyLayer word : words) {
        // A zero word ends the list, so the layers of a key must be filled from the front without
        // gaps.
        if (word == 0) break;
        Attributes a;
        a.integer("key", key, true);
        // A layer packs `from` into bits 0-7, `to` into bits 8-15 and the value above them:
        // 0x00057F40 is written as from 64, to 127, value 5.
        a.integer("from", static_cast<int>(word & 0xFF), true);
        a.integer("to", static_cast<int>((word >> 8) & 0xFF), true);
        a.integer("value", static_cast<int>(word >> 16), true);
        // One key's regions stand on one indented line.
        a.write(file, "region", XmlKind::Empty, first, false);
        first = false;
    }
    // `first` is still true when no region was written, so keys without layers leave no blank
    // lines.
    if (!first) std::fputc('\n', file);
}

void Instrument::writeMap(std::FILE* file) const {
    XmlElement("map", XmlKind::Open).write(file, true, true);
    for (int k = 0; k < kKeys; ++k) writeLayers(file, k, layers[k]);
    closeTag(file, "map");
}

void Instrument::writeKeymap(std::FILE* file, int forIndex) const {
    XmlElement("keymap", XmlKind::Open).write(file, true, true);
    for (int k = 0; k < kKeys; ++k) {
        const DUVorudRow* cell = keymap.findCell(k);
        // Defaults are judged against the number the instrument is written under, not its `index`
        // member, because readKeymap rebuilds the omitted keys from the number in the file.
        if (cell && !isDefaultKeyCell(cell, k, forIndex)) cell->writeXml(file);
    }
    bool anyLayer = false;
    // Looking at the first layer of each key is enough, since writeLayers stops at the first zero
    // word.
    for (const auto& key : layers) anyLayer = anyLayer || key[0] != 0;
    if (anyLayer) writeMap(file);
    closeTag(file, "keymap");
}

void Instrument::writeXml(int i, std::FILE* file, int flags) const {
    Attributes head;
    head.integer("index", i, true);
    head.text("name", name.c_str(), true);
    head.text("label", label, true);
    head.integer("colour", static_cast<std::int32_t>(colour), true);

    // Library instruments are found again by slot and label, and instruments made from audio
    // files of the song archive come back from those files: both are written by reference.
    const bool full = (i < 99 || (flags & kWriteLibraryInFull)) && label[0] != '$';
    // Slot 98 with an ordinary label is written in full, slot 120 only with kWriteLibraryInFull,
    // and a label starting with '$' never, whatever the flags.
    if (!full) {
        // Drops the fourth attribute, the colour. Index, name and label must therefore stay the
        // first three added to `head`.
        head.n = 3;
        head.write(file, "instrument", XmlKind::Empty);
        return;
    }
    head.write(file, "instrument", XmlKind::Open);

    Attributes general;
    general.integer("newNoteAction", newNoteAction, newNoteAction != 0);
    general.integer("duplicateCheckType", duplicateCheckType, duplicateCheckType != 0);
    general.integer("duplicateAction", duplicateAction, duplicateAction != 0);
    general.write(file, "general", XmlKind::Open);
    if (!keymapIsDefault(i)) writeKeymap(file, i);
    closeTag(file, "general");

    Attributes volume;
    volume.integer("global", global, global != 64);
    volume.integer("fadeOut", fadeOut, fadeOut != 0);
    volume.integer("swing", volumeSwing, volumeSwing != 0);
    volume.write(file, "volume", XmlKind::Open);
    envelopes[kVolume].writeXml(file);
    closeTag(file, "volume");

    Attributes panning;
    panning.integer("default", defaultPan, defaultPan != -1);
    panning.integer("pitchCentre", pitchCentre, pitchCentre != 60);
    panning.integer("pitchSeparation", pitchSeparation, pitchSeparation != 0);
    panning.integer("swing", panningSwing, panningSwing != 0);
    panning.write(file, "panning", XmlKind::Open);
    envelopes[kPanning].writeXml(file);
    closeTag(file, "panning");

    Attributes filter;
    filter.integer("cutoff", cutoff, cutoff != -1);
    filter.integer("resonance", resonance, resonance != -1);
    filter.integer("range", range, range != 2);
    filter.integer("velocity", velocity, velocity != 0);
    filter.integer("dynamics", dynamics, dynamics != 0);
    filter.write(file, "filter", XmlKind::Open);
    envelopes[kFilter].writeXml(file);
    closeTag(file, "filter");

    Attributes pitch;
    // The switches are written as a plain 1, since the attribute appears only when the switch is
    // on.
    pitch.integer("MIDIIn", 1, MIDIIn != 0);
    pitch.integer("MIDIOut", 1, MIDIOut != 0);
    pitch.integer("MIDIThru", 1, MIDIThru != 0);
    // The port is written only once bound to something other than the host.
    pitch.text("MIDIOutPort", MIDIOutPort.c_str(), outputDevice != 0);
    pitch.integer("MIDIChannel", MIDIChannel, MIDIChannel != 1);
    pitch.integer("MIDIProgram", MIDIProgram, MIDIProgram != -1);
    pitch.integer("MIDIBankMSB", MIDIBankMSB, MIDIBankMSB != -1);
    pitch.integer("MIDIBankLSB", MIDIBankLSB, MIDIBankLSB != -1);
    pitch.integer("MIDIPitchBend", MIDIPitchBend, MIDIPitchBend != 24);
    pitch.integer("MIDIPitchBendHiRes", 1, MIDIPitchBendHiRes != 0);
    pitch.integer("MIDIDefaultVelocity", MIDIDefaultVelocity, MIDIDefaultVelocity != 64);
    for (int d = 0; d < 10; ++d) {
        char attribute[] = "MIDIEffect0";
        attribute[10] = static_cast<char>('0' + d);
        // The default of each effect is its own number, so MIDIEffect3 is left out while it holds
        // 3.
        pitch.integer(attribute, MIDIEffect[d], MIDIEffect[d] != d);
    }
    pitch.integer("DisableTranspose", 1, DisableTranspose != 0);
    pitch.write(file, "pitch", XmlKind::Open);
    envelopes[kPitch].writeXml(file);
    closeTag(file, "pitch");

    // The patch is picked by the MIDI program, not by the slot `i`. Without a patch store nothing
    // is written and the instrument is still closed properly.
    if (usesInternalSynth()) writeSynthXml(file, MIDIProgram);
    closeTag(file, "instrument");
}

}  // namespace TQ
