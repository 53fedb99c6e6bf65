/*
 * Turns one synthesizer patch, an array of float parameters plus a list of modulations, into a
 * `synth` element and back. Constant tables map each attribute to its place in the array, and the
 * writer and the reader walk the same tables, so both directions agree on the layout. The reader
 * resets a section to its defaults before applying attributes, which is why the writer may leave
 * out values equal to those defaults. It builds the patch in a local copy and hands it to the
 * store only at a closing tag.
 */
#include "engine/instruments/SynthPatchXml.h"

#include "engine/instruments/SynthModeNames.h"

#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"

#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>

namespace TQ {

namespace {

thread_local SynthPatchStore* gStore = nullptr;

struct Names {
    const char* const* names;
    int count;
};
constexpr Names kNone{nullptr, 0};
constexpr Names kOsc{SynthNames::kOscillator.data(), 8}, kFilter{SynthNames::kFilter.data(), 8},
    kDist{SynthNames::kDistortion.data(), 11}, kLfo{SynthNames::kLfo.data(), 5};

constexpr int kAlways = -1;

// One attribute: its parameter (from the element's first parameter), when the writer leaves it
// out (kAlways: never), the reader's default and, for a `type`, its names.
struct Field {
    const char* name;
    int offset;
    // Compared with the value cut to a whole number. For an omittable field it has to equal
    // `initial`: the reader fills a missing attribute from `initial`, so with 64 here and 0 there
    // a stored 64 would come back as 0.
    int omitted;
    float initial;
    Names names = kNone;
};

struct Group {
    // Need not be unique across tables: `distortion` starts at parameter 28 under the voice and at
    // 68 under the channel, and the enclosing element decides which table is searched.
    const char* tag;
    // The parameter of an attribute is first + index * stride + offset. Pitch of the third
    // oscillator (index 2) is 2 + 2 * 6 + 2 = 16.
    int first;   // parameter of offset 0 for index 0
    int stride;  // parameters between indexed elements (0: not indexed)
    int count;   // indexed elements
    const Field* fields;
    int fieldCount;
};

// Offsets here count from parameter 0, and the gaps belong to the child groups: 2..19 `osc`,
// 20..25 `filter`, 28..31 `distortion`, 32..43 `envelope`, 44..57 `lfo`.
constexpr Field kVoiceFields[] = {{"panning", 0, 64, 64},
                                  {"transpose", 1, 64, 64},
                                  {"filtering", 26, 0, 0},
                                  {"filterbalance", 27, 64, 64},
                                  {"sync", 58, 0, 0}};
constexpr Field kOscFields[] = {{"type", 0, kAlways, 0, kOsc}, {"ring", 1, 0, 0},  {"pitch", 2, 64, 64},
                                {"detune", 3, 64, 64},         {"width", 4, 0, 0}, {"gain", 5, 128, 128}};
constexpr Field kFilterFields[] = {
    {"type", 0, kAlways, 0, kFilter}, {"cutoff", 1, kAlways, 64}, {"resonance", 2, 0, 0}};
constexpr Field kDistFields[] = {
    {"type", 0, kAlways, 0, kDist}, {"gain", 1, 32, 32}, {"param1", 2, 0, 0}, {"param2", 3, 0, 0}};
constexpr Field kEnvFields[] = {{"attack", 0, 0, 0},        {"decay", 1, 0, 0},   {"sustain", 2, 128, 128},
                                {"sustainrate", 3, 64, 64}, {"release", 4, 0, 0}, {"gain", 5, 128, 128}};
// The default type is 3, not 0, so an `lfo` without a recognised type name becomes the fourth
// entry of its name table.
constexpr Field kLfoFields[] = {{"type", 0, kAlways, 3, kLfo}, {"sync", 1, 0, 0},  {"oneshot", 2, 0, 0},
                                {"rate", 3, kAlways, 64},      {"phase", 4, 0, 0}, {"polarity", 5, 0, 0},
                                {"gain", 6, 128, 128}};
// A patch without its `volume` attribute was written with the full volume: 128 reads back.
constexpr Field kChannelFields[] = {{"volume", 59, 128, 128}, {"auxarcv", 60, 0, 0}, {"auxbrcv", 61, 0, 0},
                                    {"auxasnd", 62, 0, 0},    {"auxbsnd", 63, 0, 0}, {"aux1", 64, 0, 0},
                                    {"aux2", 65, 0, 0},       {"routing", 66, 0, 0}, {"bassboost", 67, 0, 0}};
constexpr Field kDelayFields[] = {{"amount", 0, kAlways, 64}, {"feedback", 1, 64, 64}, {"time0", 2, 0, 0},
                                  {"time1", 3, 0, 0},         {"modrate", 4, 0, 0},    {"modepth", 5, 0, 0},
                                  {"modphase", 6, 64, 64}};
constexpr Field kCompressorFields[] = {{"type", 0, kAlways, 0}, {"stereo", 1, 0, 0},           {"autogain", 2, 0, 0},
                                       {"lookahead", 3, 0, 0},  {"threshold", 4, kAlways, 64}, {"ratio", 5, kAlways, 1},
                                       {"attack", 6, 0, 0},     {"release", 7, 0, 0},          {"gain", 8, 64, 64}};

template <std::size_t N>
constexpr Group group(const char* tag, int first, int stride, int count, const Field (&fields)[N]) {
    return {tag, first, stride, count, fields, static_cast<int>(N)};
}

constexpr Group kVoiceGroups[] = {group("osc", 2, 6, 3, kOscFields), group("filter", 20, 3, 2, kFilterFields),
                                  group("distortion", 28, 0, 1, kDistFields), group("envelope", 32, 6, 2, kEnvFields),
                                  group("lfo", 44, 7, 2, kLfoFields)};
constexpr Group kChannelGroups[] = {group("distortion", 68, 0, 1, kDistFields), group("delay", 72, 0, 1, kDelayFields),
                                    group("compressor", 79, 0, 1, kCompressorFields)};
constexpr Group kVoice = group("voice", 0, 0, 1, kVoiceFields);
constexpr Group kChannel = group("channel", 0, 0, 1, kChannelFields);

struct Attributes {
    XmlAttribute records[XmlElement::kMaxAttributes];
    int n = 0;
    void write(std::FILE* file, const char* tag, XmlKind kind) const {
        XmlElement(tag, kind, records, n).write(file, true, true);
    }
};

void closeTag(std::FILE* file, const char* tag) { XmlElement(tag, XmlKind::Close).write(file, true, true); }

// Writes one element of a group (index -1: not indexed).
void writeGroup(std::FILE* file, const Group& g, int index, const float* values, XmlKind kind) {
    Attributes a;
    // Index -1 and index 0 share the same base; they differ only in whether an `index` attribute
    // is written.
    const int base = g.first + (index > 0 ? index * g.stride : 0);
    if (index >= 0) makeIntAttribute(a.records[a.n++], "index", index, true);
    for (int f = 0; f < g.fieldCount; ++f) {
        const Field& field = g.fields[f];
        // The fraction is dropped, so 64.7 counts as 64 and is left out where 64 is the omitted
        // value.
        const int value = static_cast<int>(values[base + field.offset]);
        const bool present = field.omitted == kAlways || value != field.omitted;
        if (field.names.names) {
            // A type outside the name table is written as its first name: an `lfo` type of 7, with
            // five names, becomes name 0. Named fields ignore `present`, which fits because all of
            // them are kAlways.
            const int i = value >= 0 && value < field.names.count ? value : 0;
            makeTextAttribute(a.records[a.n++], field.name, field.names.names[i], true);
        } else {
            makeIntAttribute(a.records[a.n++], field.name, value, present);
        }
    }
    a.write(file, g.tag, kind);
}

void setDefaults(const Group& g, int base, float* values) {
    for (int f = 0; f < g.fieldCount; ++f) values[base + g.fields[f].offset] = g.fields[f].initial;
}

// Reads a group element's attributes into values at its base; values held to their ranges.
void readGroup(const Group& g, int base, const XmlElement& e, float* values) {
    // Every field starts from its default, so a repeated element replaces the earlier one
    // completely instead of mixing with it.
    setDefaults(g, base, values);
    for (int f = 0; f < g.fieldCount; ++f) {
        const Field& field = g.fields[f];
        float& v = values[base + field.offset];
        if (field.names.names) {
            char text[64];
            if (e.getString(field.name, text))
                for (int i = 0; i < field.names.count; ++i)
                    if (strcasecmp(text, field.names.names[i]) == 0) v = static_cast<float>(i);
        } else {
            // A separate variable keeps the default intact whatever a failed read does to its
            // target.
            float read = 0.0f;
            if (e.readFloat(field.name, read)) v = read;
        }
        v = V2::holdParameter(V2::kPatchTable[static_cast<std::size_t>(base + field.offset)], v);
    }
}

bool readIndex(const XmlElement& e, int& index) {
    std::int32_t i = 0;
    if (!e.readInt("index", i)) return false;
    index = i;
    return true;
}

// A group's children until the end tag of `parent`; false when the data ends first.
bool readChildren(FileBuffer& reader, XmlElement& e, const char* parent, const Group* groups, int count,
                  float* values) {
    // Each step overwrites `e`, so on success the caller's element holds the parent's end tag.
    while (reader.nextElement(e)) {
        if (e.closes(parent)) return true;
        if (!e.isOpen() && !e.isEmpty()) continue;
        for (int k = 0; k < count; ++k) {
            const Group& g = groups[k];
            if (std::strcmp(e.tag, g.tag) != 0 && strcasecmp(e.tag, g.tag) != 0) continue;
            int index = 0;
            // Indexed elements outside the patch's own touch nothing.
            if (g.stride > 0 && (!readIndex(e, index) || index < 0 || index >= g.count)) break;
            readGroup(g, g.first + index * g.stride, e, values);
            break;
        }
    }
    return false;
}

// Ignores case; -1 means the name is unknown, which makes the reader drop the modulation.
int sourceIndex(const char* name) {
    for (int i = 0; i < static_cast<int>(SynthNames::kSource.size()); ++i)
        if (strcasecmp(name, SynthNames::kSource[i]) == 0) return i;
    return -1;
}

}  // namespace

SynthPatchRecord defaultSynthPatch() {
    SynthPatchRecord r;
    for (int i = 0; i < V2::kVoiceParameters + V2::kChannelParameters; ++i)
        r.values[i] = V2::kDefaultParameters[static_cast<std::size_t>(i)];
    for (std::size_t m = 0; m < V2::kDefaultModulations.size(); ++m) r.modulations[m] = V2::kDefaultModulations[m];
    r.count = static_cast<std::int32_t>(V2::kDefaultModulations.size());
    return r;
}

SynthPatchTable::SynthPatchTable() { patches_.fill(defaultSynthPatch()); }

bool SynthPatchTable::getPatch(int slot, SynthPatchRecord& out) const {
    if (slot < 0 || slot >= V2::kPrograms) return false;
    out = patches_[static_cast<std::size_t>(slot)];
    return true;
}

bool SynthPatchTable::setPatch(int slot, const SynthPatchRecord& in) {
    if (slot < 0 || slot >= V2::kPrograms) return false;
    patches_[static_cast<std::size_t>(slot)] = in;
    return true;
}

// The old binding is saved before the new one is set. Scopes on a thread must therefore end in
// reverse order of creation, and the store must outlive its scope because only the pointer is
// held.
SynthPatchScope::SynthPatchScope(SynthPatchStore* store) : previous_(gStore) { gStore = store; }
SynthPatchScope::~SynthPatchScope() { gStore = previous_; }
SynthPatchStore* currentSynthPatchStore() { return gStore; }

bool writeSynthXml(std::FILE* file, int program, const SynthPatchStore& store) {
    SynthPatchRecord patch;
    if (!file || !store.getPatch(program, patch)) return false;
    const float* v = patch.values;
    Attributes head;
    makeIntAttribute(head.records[head.n++], "index", program, true);
    head.write(file, "synth", XmlKind::Open);
    writeGroup(file, kVoice, -1, v, XmlKind::Open);
    for (const Group& g : kVoiceGroups)
        for (int i = 0; i < g.count; ++i) {
            // An oscillator that is off and a distortion that is off are left out.
            if (g.stride == 0 && static_cast<int>(v[g.first]) == 0) continue;
            // For oscillator index 1 the type sits at 2 + 6 = 8. Leaving the element out is enough
            // to switch it off on reading, since the reader's default type is 0, but its pitch,
            // gain and other settings then return as defaults too.
            if (std::strcmp(g.tag, "osc") == 0 && static_cast<int>(v[g.first + i * g.stride]) == 0) continue;
            writeGroup(file, g, g.stride > 0 ? i : -1, v, XmlKind::Empty);
        }
    closeTag(file, "voice");
    writeGroup(file, kChannel, -1, v, XmlKind::Open);
    for (const Group& g : kChannelGroups) {
        if (std::strcmp(g.tag, "distortion") == 0 && static_cast<int>(v[g.first]) == 0) continue;
        writeGroup(file, g, -1, v, XmlKind::Empty);
    }
    closeTag(file, "channel");
    if (patch.count > 0) {
        XmlElement("mods", XmlKind::Open).write(file, true, true);
        for (int m = 0; m < patch.count && m < V2::kModulations; ++m) {
            const V2::Modulation& mod = patch.modulations[m];
            // A source or destination without a name cannot be written.
            if (mod.source > 12 || mod.destination >= V2::kPatchParameters) continue;
            Attributes a;
            makeTextAttribute(a.records[a.n++], "from", SynthNames::kSource[mod.source], true);
            makeTextAttribute(a.records[a.n++], "to", std::string(V2::kPatchTable[mod.destination].name).c_str(), true);
            makeIntAttribute(a.records[a.n++], "amount", mod.amount, true);
            a.write(file, "mod", XmlKind::Empty);
        }
        closeTag(file, "mods");
    }
    closeTag(file, "synth");
    return true;
}

bool readSynthXml(FileBuffer& reader, XmlElement& element, SynthPatchStore& store) {
    int slot = 0;
    if (!readIndex(element, slot) || slot < 0 || slot >= V2::kPrograms) return false;
    SynthPatchRecord patch;
    // Starts from what the slot holds, so a `voice`, `channel` or `mods` section that does not
    // appear keeps its old content.
    store.getPatch(slot, patch);
    float* v = patch.values;
    XmlElement e;
    while (reader.nextElement(e)) {
        // The one place that changes the store: when the data ends early the function returns
        // false and the slot keeps its previous patch.
        if (e.closes("synth") || e.closes("preset")) return store.setPatch(slot, patch);
        if (e.opens("voice")) {
            // An opened section replaces the old values entirely. Defaults go in for every index
            // as well, so that an omitted oscillator ends up with type 0 rather than its previous
            // type.
            for (int i = 0; i < V2::kVoiceParameters; ++i) v[i] = 0.0f;
            setDefaults(kVoice, 0, v);
            for (const Group& g : kVoiceGroups)
                for (int i = 0; i < g.count; ++i) setDefaults(g, g.first + i * g.stride, v);
            readGroup(kVoice, 0, e, v);
            // The 5 has to match the number of rows in kVoiceGroups, as the 3 below matches
            // kChannelGroups. An empty element has no end tag to look for, so no children are read
            // for it.
            if (e.isOpen() && !readChildren(reader, e, "voice", kVoiceGroups, 5, v)) return false;
        } else if (e.opens("channel")) {
            for (int i = V2::kVoiceParameters; i < V2::kVoiceParameters + V2::kChannelParameters; ++i) v[i] = 0.0f;
            for (const Group& g : kChannelGroups) setDefaults(g, g.first, v);
            // Base 0 is right for the channel too, because its field offsets are absolute,
            // starting at 59.
            readGroup(kChannel, 0, e, v);
            if (e.isOpen() && !readChildren(reader, e, "channel", kChannelGroups, 3, v)) return false;
        } else if (e.opens("mods")) {
            // The list is replaced, not extended, and an empty `mods` element clears it.
            patch.count = 0;
            if (!e.isOpen()) continue;
            bool closed = false;
            while (!closed && reader.nextElement(e)) {
                if (e.closes("mods")) {
                    closed = true;
                    break;
                }
                // Entries beyond the array's capacity are still consumed, so that the search for
                // the end tag goes on.
                if (!e.opens("mod") || patch.count >= V2::kModulations) continue;
                char source[64] = {}, destination[64] = {};
                std::int32_t amount = 0;
                // Both the names the writer uses and the older ones.
                const bool haveSource = e.getString("from", source) || e.getString("source", source);
                const bool haveDestination = e.getString("to", destination) || e.getString("destination", destination);
                const int s = haveSource ? sourceIndex(source) : -1;
                // An entry lacking a known source, a destination or an amount is dropped without
                // failing the whole element.
                if (s < 0 || !haveDestination || !e.readInt("amount", amount)) continue;
                const int d = V2::patchParameterIndex(destination);
                // `count` advances only here, so dropped entries leave no holes. A negative
                // destination index becomes parameter 0 and the entry is kept.
                patch.modulations[patch.count++] =
                    V2::Modulation{static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(amount),
                                   static_cast<std::uint8_t>(d < 0 ? 0 : d)};
            }
            if (!closed) return false;
        }
    }
    return false;
}

}  // namespace TQ
