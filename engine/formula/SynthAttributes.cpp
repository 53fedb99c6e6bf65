/*
 * Reads and writes synthesizer, guitar and channel settings through the packed object values of
 * the cell language. A value's path is matched against tables built on first use, and
 * findObjectAttribute turns the row it finds into a pointer to the synthesizer's parameter,
 * through which assignObject writes. Paths naming a whole object or component go to
 * assignComponent or assignGuitar, which write preset rows, while channel paths are handed on to
 * assign. applyMemberFunction and modulateSynth serve functions and modulation entries. Targets
 * come from the current FormulaContext, so its synth, guitars and position must be set beforehand.
 */
#include "engine/formula/SynthAttributes.h"

#include "engine/formula/Assignment.h"
#include "engine/formula/CellAccess.h"
#include "engine/formula/CodeSlot.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/GuitarAttributes.h"
#include "engine/formula/ParserError.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace TQ::Formula {

namespace {

// An object code is the top byte of a path: 63 stands for the synthesizer's globals, 64 for the
// current track's synth, 65 to 128 for the synths of channels 0 to 63, and 144 for a channel.
// Codes 160 to 201 are presets, with 160 standing for off.
constexpr int kSynths = 63;
constexpr int kSynth = 64;
constexpr int kLastSynth = kSynth + 64;
constexpr int kChannelObject = 144;
constexpr int kOff = 160;

// The low 32 bits of the payload hold up to four one-byte codes, the object in the highest byte
// used and its names below it. The byte above them holds a channel number plus one, or 0 for the
// current track; modulateSynth reads that same byte of its source as an amount.
std::uint32_t pathOf(double attribute) { return static_cast<std::uint32_t>(payloadOf(attribute) & 0xFFFFFFFFULL); }
int channelByteOf(double attribute) { return static_cast<int>((payloadOf(attribute) >> 32) & 0xFF); }

/// The shift of the most significant non-zero byte; -8 for an empty path.
int topShift(std::uint32_t path) {
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((path >> shift) & 0xFF) return shift;
    // A negative result stays negative when a caller steps down another byte, so an empty path
    // yields neither an object nor names.
    return -8;
}

// The names in a table row stand for the parser's object codes; three names reach the channel
// through the property selectors (`volume`, `pan`, `depth`), which the reference operator turns
// into these codes.
int nameCode(std::string_view name) {
    if (name == "pan") return 16;
    if (name == "volume") return 152;
    if (name == "depth") return 150;
    return synthNameCode(name);
}

// Packs one byte per dotted part and leaves the lowest byte zero, so that the result equals what
// attributeKey makes of a path: eq.low becomes eq in the third byte and low in the second. Three
// parts are the most that fit in 32 bits.
std::uint32_t keyOfName(std::string_view dotted) {
    std::uint32_t key = 0;
    while (!dotted.empty()) {
        const std::size_t dot = dotted.find('.');
        const int code = nameCode(dotted.substr(0, dot));
        key = (key << 8) | static_cast<std::uint32_t>(code < 0 ? 0 : code);
        dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
    }
    return key << 8;
}

// The order is part of the encoding. A name's place gives its channel attribute code, mute being
// 33 and volume 34, so inserting or moving a name changes the codes of the rows after it.
constexpr std::array<std::string_view, kChannelAttributes> kChannelNames{
    "mute",          "volume",           "pan",
    "depth",         "theta",            "eq",
    "eq.low",        "eq.mid",           "eq.high",
    "compressor",    "compressor.attack", "compressor.release",
    "compressor.knee", "compressor.threshold", "compressor.ratio",
    "compressor.gain", "reverb",         "voice",
    "voice.voicing", "voice.aspiration", "voice.frication",
    "voice.dry",     "voice.resonance",  "voice.detune",
    "voice.noise",   "voice.tone",       "colour",
    "level"};

template <std::size_t N>
struct Table {
    std::array<AttributeDescriptor, N> rows{};
};

const AttributeDescriptor* find(const AttributeDescriptor* rows, int count, std::uint32_t key) {
    for (int i = 0; i < count; ++i)
        if (rows[i].key == key) return &rows[i];
    return nullptr;
}

// Which synthesizer channel an object code names: the current cell's track for `synth`, else
// the channel given with it.
int synthChannel(int first) {
    // Code 65 gives channel 0 and 128 gives 63. Codes of other objects fall outside 0 to 63, as
    // 144 gives 79, and activePatch relies on that to refuse them.
    return first == kSynth ? FormulaContext::current().position.track : first - kSynth - 1;
}

CodeSynth& requireSynth() {
    CodeSynth* synth = FormulaContext::current().synth;
    if (!synth) throw mu::ParserError("Synth not initialised.");
    return *synth;
}

constexpr int kGuitar = 240;
constexpr int kGuitar2 = 241;

// The code must be 240 or 241, since it indexes the context's guitars unchecked. A guitar also
// needs the synthesizer: when that is absent this throws before looking at the guitar.
CodeGuitar& requireGuitar(int first) {
    requireSynth();
    CodeGuitar* guitar = FormulaContext::current().guitars[first - kGuitar];
    if (!guitar) throw mu::ParserError("Synth not initialised.");
    return *guitar;
}

/// The working patch of a synthesizer object, or the language's message when it has none.
int activePatch(CodeSynth& synth, int first) {
    const int channel = synthChannel(first);
    if (channel < 0 || channel > 63) throw mu::ParserError("Object is not synth.");
    const int patch = synth.channelPatch(channel);
    // A channel may have no program, which shows as a patch number outside the valid range.
    // Throwing here means callers can use the result as an index.
    if (patch < 0 || patch >= V2::kPrograms) throw mu::ParserError("Channel has no active synthesiser.");
    return patch;
}

// The row's index doubles as the index into the V2 table because both synthesizer tables are
// numbered from 0. Channel rows do not arrive here, as findObjectAttribute gives no pointer for
// them.
float held(const AttributeDescriptor& d, double value) {
    const auto v = static_cast<float>(value);
    if (d.table == AttributeTable::globals) return V2::holdParameter(V2::kGlobalTable[static_cast<std::size_t>(d.index)], v);
    return V2::holdParameter(V2::kPatchTable[static_cast<std::size_t>(d.index)], v);
}

// The first parameter of each patch component and how many it has.
struct Component {
    int first;
    int count;
};
// Maps a component's name code to its run of patch parameters. Code 2 gives 2 + 6 = 8 with six
// parameters, and code 11 gives 44 + 7 = 51 with seven. The runs follow the order of
// V2::kPatchTable and must change with it. An unknown code has a count of 0, so nothing is written
// for it.
Component componentOf(int code) {
    switch (code) {
        case 1: case 2: case 3: return {2 + 6 * (code - 1), 6};
        case 4: case 6: return {20, 3};
        case 5: return {23, 3};
        case 7: return {28, 4};
        case 8: case 9: return {32 + 6 * (code - 8), 6};
        case 10: case 11: return {44 + 7 * (code - 10), 7};
        default: return {-1, 0};
    }
}

void writeNumbers(CodeSynth& synth, int patch, int component, const std::uint8_t* numbers, int count) {
    const Component c = componentOf(component);
    // A short row sets only the leading parameters and leaves the others alone; a long one is cut
    // at the component's end, so it cannot spill into the next component.
    for (int i = 0; i < std::min(count, c.count); ++i) {
        const int index = c.first + i;
        if (float* p = synth.patchParameter(patch, index))
            *p = V2::holdParameter(V2::kPatchTable[static_cast<std::size_t>(index)], numbers[i]);
    }
}

void writeRow(CodeSynth& synth, int patch, int component, int code) {
    const PresetRow row = presetRow(code);
    writeNumbers(synth, patch, component, row.numbers, row.count);
}

// The names after the object, first to last.
int namesAfter(std::uint32_t path, int (&names)[3]) {
    // Reading starts one byte below the object. Entries beyond the returned count are not touched,
    // which is why callers zero the array first.
    int n = 0;
    for (int shift = topShift(path) - 8; shift >= 0 && n < 3; shift -= 8) names[n++] = static_cast<int>((path >> shift) & 0xFF);
    return n;
}

// Takes the synth paths that name no single parameter: the bare synth or one component. The right
// side is reduced to a preset code, checked against the codes that component accepts, and its row
// is written. The answer is the right side unchanged, not a parameter's value.
double assignComponent(std::uint32_t path, double right) {
    CodeSynth& synth = requireSynth();
    const int patch = activePatch(synth, firstCode(path));
    int names[3] = {};
    const int n = namesAfter(path, names);
    // The channel-processing switch, recognised by its names' bits.
    if (n >= 2 && (names[0] & 0x0c) == 0x0c && (names[1] & 0x12) == 0x12) {
        synth.setChannelMode(resolveValue(right) != 0.0);
        return right;
    }
    // None, a plain 0 and a plain 127 (the pitch code of off) all become 160. A typed value is not
    // compared with those numbers; unless it is a preset object from 160 to 201 the code stays -1
    // and is refused.
    int code = -1;
    if (isNone(right) || (!isTyped(right) && (right == 0.0 || right == 127.0))) code = kOff;
    else if (isObjectAttribute(right) && pathOf(right) >= 160 && pathOf(right) <= 201) code = static_cast<int>(pathOf(right));
    if (code < 0) throw mu::ParserError("Invalid value for object.");

    if (n == 0) {
        synth.resetProgram(patch);
        if (code > 170) throw mu::ParserError("Cannot convert to synth.");
        // Codes 167 and 168 belong in the second oscillator and get row 161 in the first to go
        // with them. The other accepted codes fill the first oscillator alone.
        if (code == 167 || code == 168) {
            writeRow(synth, patch, 1, 161);
            writeRow(synth, patch, 2, code);
        } else {
            writeRow(synth, patch, 1, code);
        }
        return right;
    }
    if (n != 1) throw mu::ParserError("Operation not supported for this object.");
    const int component = names[0];
    switch (component) {
        case 1: case 2: case 3:
            if (code > 170) throw mu::ParserError("Cannot convert to oscillator.");
            break;
        case 4: case 5: case 6:
            if (code < 171 || code > 179) throw mu::ParserError("Cannot convert to filter.");
            break;
        case 7:
            // Row 160 holds oscillator numbers, and its first four, 0, 0, 64, 64, would be wrong
            // for a distortion. Off therefore has its own four here and returns before the range
            // check, which would refuse 160.
            if (code == kOff) {
                static constexpr std::uint8_t kNoDistortion[4] = {0, 32, 0, 0};
                writeNumbers(synth, patch, component, kNoDistortion, 4);
                return right;
            }
            if (code < 183 || code > 187) throw mu::ParserError("Cannot convert to distortion.");
            break;
        case 8: case 9:
            if (code < 188 || code > 190) throw mu::ParserError("Cannot convert to envelope.");
            break;
        case 10: case 11:
            // Oscillator codes are translated to LFO ones before the check, so 162 is accepted as
            // 191. Off stays 160 and is refused. Row 44, the first LFO parameter, only serves to
            // tell the remap that an LFO is meant.
            code = remapSynthParameterIndex(patchAttributes()[44], code);
            if (code < 191 || code > 195) throw mu::ParserError("Cannot convert to LFO.");
            break;
        default: throw mu::ParserError("Operation not supported for this object.");
    }
    writeRow(synth, patch, component, code);
    return right;
}

}  // namespace

namespace {

// A table's rows from its names; `base` is the number of the first row.
template <std::size_t N, typename Names>
Table<N> buildTable(AttributeTable kind, const Names& names, int base) {
    Table<N> t;
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view name = names[i];
        t.rows[i] = {keyOfName(name), kind, static_cast<std::int16_t>(static_cast<int>(i) + base), name};
    }
    return t;
}

// Takes the first N names in table order without a bounds check, so N must not exceed M.
template <std::size_t N, std::size_t M>
std::array<std::string_view, N> namesOf(const std::array<V2::ParameterInfo, M>& infos) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = infos[i].name;
    return names;
}

}  // namespace

const AttributeDescriptor* globalAttributes() {
    // The static table is built by the first call and lives until the program ends, so row
    // pointers handed out by findObjectAttribute stay valid. That first call also pays for all the
    // name lookups.
    static const auto table =
        buildTable<kGlobalAttributes>(AttributeTable::globals, namesOf<kGlobalAttributes>(V2::kGlobalTable), 0);
    return table.rows.data();
}

const AttributeDescriptor* patchAttributes() {
    static const auto table =
        buildTable<kPatchAttributes>(AttributeTable::patch, namesOf<kPatchAttributes>(V2::kPatchTable), 0);
    return table.rows.data();
}

const AttributeDescriptor* channelAttributes() {
    // Row numbers start at 1: the channel attribute code is the row + 32.
    static const auto table = buildTable<kChannelAttributes>(AttributeTable::channel, kChannelNames, 1);
    return table.rows.data();
}

int firstCode(std::uint32_t path) {
    const int shift = topShift(path);
    return shift < 0 ? 0 : static_cast<int>((path >> shift) & 0xFF);
}

// Drops the object byte and moves the names up by one. Path 0x410203 has its top byte at shift 16,
// which leaves 0x0203 and gives key 0x020300. An object without names gives 0, which modulateSynth
// takes to mean the whole synth.
std::uint32_t attributeKey(std::uint32_t path) {
    const int shift = topShift(path);
    if (shift <= 0) return 0;
    return (path & ((1u << shift) - 1u)) << 8;
}

// Returns where the value lives and reports its table row separately; the two do not always come
// together. A channel attribute has a row but a null pointer, and a guitar attribute has a pointer
// but no row, so callers must know which they may use. An unknown name gives null for a synth or
// guitar but throws for a channel.
float* findObjectAttribute(double attribute, const AttributeDescriptor** descriptor) {
    CodeSynth& synth = requireSynth();
    if (descriptor) *descriptor = nullptr;
    const std::uint32_t path = pathOf(attribute);
    const int first = firstCode(path);
    const std::uint32_t key = attributeKey(path);
    const AttributeDescriptor* row = nullptr;
    float* value = nullptr;
    if (first == kSynths) {
        row = find(globalAttributes(), kGlobalAttributes, key);
        if (row) value = synth.globalParameter(row->index);
    } else if (first >= kSynth && first <= kLastSynth) {
        const int patch = activePatch(synth, first);
        row = find(patchAttributes(), kPatchAttributes, key);
        if (row) value = synth.patchParameter(patch, row->index);
    } else if (first == kChannelObject) {
        const int byte = channelByteOf(attribute);
        const int channel = byte == 0 ? FormulaContext::current().position.track : byte - 1;
        if (channel >= 64) throw mu::ParserError("Channel out of range.");
        row = find(channelAttributes(), kChannelAttributes, key);
        if (!row) throw mu::ParserError("Channel property not supported ($POS$).", static_cast<int>(key));
    }
    if (first == kGuitar || first == kGuitar2) {
        CodeGuitar& guitar = requireGuitar(first);
        if (const GuitarAttribute* g = findGuitarAttribute(key)) value = guitar.guitarParameter(g->index);
    }
    if (descriptor) *descriptor = row;
    return value;
}

// Rows are addressed by code minus 160, so their order must match the object codes: 171 is the
// twelfth row, 1, 80, 0. A code outside 160 to 201 gets an empty row, and callers that need a
// value test its count.
PresetRow presetRow(int code) {
    static constexpr PresetRow kRows[] = {
        {6, {0, 0, 64, 64, 32, 127}},    {6, {3, 0, 64, 64, 32, 127}},    {6, {1, 0, 64, 64, 0, 127}},
        {6, {1, 0, 64, 64, 64, 127}},    {6, {2, 0, 64, 64, 13, 127}},    {6, {2, 0, 64, 64, 64, 127}},
        {6, {4, 0, 64, 64, 0, 127}},     {6, {3, 1, 80, 64, 0, 127}},     {6, {5, 0, 64, 64, 0, 127}},
        {6, {6, 0, 64, 64, 0, 127}},     {6, {7, 0, 64, 64, 0, 127}},     {3, {1, 80, 0}},
        {3, {2, 80, 0}},                 {3, {3, 80, 0}},                 {3, {4, 80, 0}},
        {3, {5, 0, 0}},                  {3, {6, 80, 0}},                 {3, {7, 80, 0}},
        {3, {8, 80, 0}},                 {3, {9, 80, 0}},                 {1, {0}},
        {1, {1}},                        {1, {2}},                        {4, {1, 128, 96, 96}},
        {4, {2, 128, 96, 96}},           {4, {3, 128, 96, 96}},           {4, {4, 128, 96, 96}},
        {4, {12, 60, 100, 0}},           {6, {32, 64, 0, 64, 0, 128}},    {6, {64, 0, 128, 64, 64, 128}},
        {6, {64, 64, 80, 64, 64, 128}},  {7, {0, 1, 0, 64, 0, 2, 128}},   {7, {1, 1, 0, 64, 0, 2, 128}},
        {7, {2, 1, 0, 64, 0, 2, 128}},   {7, {3, 1, 0, 64, 0, 2, 128}},   {7, {4, 1, 0, 64, 0, 2, 128}},
        {1, {1}},                        {1, {0}},                        {1, {1}},
        {1, {2}},                        {1, {1}},                        {1, {2}},
    };
    static_assert(std::size(kRows) == 42);
    if (code < 160 || code > 201) return {};
    return kRows[code - 160];
}

// The same code means a different row on an LFO parameter. Code 162 becomes 191, whose first
// number is 0, whereas row 162 itself starts with 1. Other parameters, and codes outside 160 to
// 165, keep the value as it is.
int remapSynthParameterIndex(const AttributeDescriptor& descriptor, int value) {
    static constexpr int kLfoWaves[6] = {160, 194, 191, 192, 193, 195};
    if (!descriptor.isLfo() || value < 160 || value > 165) return value;
    return kLfoWaves[value - 160];
}

namespace {

// A guitar path: a parameter takes the value (every string's for string.* and pluck.* without
// a string number); `guitar` alone loads a preset; `guitar.distortion` a distortion preset.
double assignGuitar(std::uint32_t path, double right) {
    const int first = firstCode(path);
    CodeGuitar& guitar = requireGuitar(first);
    bool allStrings = false;
    // A path that names one parameter is settled here. Only when no attribute matches does the
    // path count as a whole guitar or a component and the right side as a preset.
    if (const GuitarAttribute* g = findGuitarAttribute(attributeKey(path), &allStrings)) {
        double value;
        if (isObjectAttribute(right) && firstCode(pathOf(right)) < 160) {
            // A channel attribute on the right has no pointer behind it, so it ends in the error
            // below instead of being read.
            const float* from = findObjectAttribute(right, nullptr);
            if (!from) throw mu::ParserError("Incompatible types.");
            value = *from;
        } else if (isObjectAttribute(right)) {
            const PresetRow row = presetRow(static_cast<int>(pathOf(right)));
            if (row.count == 0) throw mu::ParserError("Incompatible types.");
            // One parameter takes one number, so only the first of the row counts: code 183 gives
            // 1 and its other three are ignored.
            value = row.numbers[0];
        } else {
            value = !isTyped(right) && right == 127.0 ? 0.0 : resolveValue(right);
        }
        return writeGuitarParameter(guitar, g->index, value, allStrings);
    }
    int code = -1;
    if (isNone(right) || (!isTyped(right) && (right == 0.0 || right == 127.0))) code = kOff;
    else if (isObjectAttribute(right)) code = static_cast<int>(pathOf(right));
    if (code < 0) throw mu::ParserError("Invalid value for object.");
    int names[3] = {};
    const int n = namesAfter(path, names);
    if (n == 0) {
        // loadGuitarPreset decides which codes it knows. The 160 to 201 check comes after this
        // branch and so applies to the distortion alone.
        if (!guitar.loadGuitarPreset(code)) throw mu::ParserError("Preset not recognised.");
        return right;
    }
    if (code < 160 || code > 201) throw mu::ParserError("Invalid value for object.");
    if (n != 1 || names[0] != 7) throw mu::ParserError("Operation not supported for this object.");
    const int distortion = 57;  // distortion.mode
    if (code == kOff) {
        // These are the same four numbers that assignComponent writes for a synth's distortion
        // when it is switched off.
        const float off[4] = {0, 32, 0, 0};
        for (int i = 0; i < 4; ++i) writeGuitarParameter(guitar, distortion + i, off[i], false);
    } else if (code >= 183 && code <= 187) {
        const PresetRow row = presetRow(code);
        for (int i = 0; i < std::min<int>(row.count, 4); ++i)
            writeGuitarParameter(guitar, distortion + i, row.numbers[i], false);
    } else {
        throw mu::ParserError("Cannot convert to distortion.");
    }
    return right;
}

}  // namespace

double assignObject(double left, double right) {
    // Guitars must leave before the general path, because findObjectAttribute gives them a pointer
    // without a descriptor and the code below dereferences the descriptor.
    if (const int first = firstCode(pathOf(left)); first == kGuitar || first == kGuitar2)
        return assignGuitar(pathOf(left), right);
    const AttributeDescriptor* descriptor = nullptr;
    if (float* p = findObjectAttribute(left, &descriptor)) {
        double value;
        // Below 160 the right side is another object's parameter; its present value is copied and
        // no link remains. From 160 up it is treated as a preset code.
        if (isObjectAttribute(right) && firstCode(pathOf(right)) < 160) {
            const AttributeDescriptor* source = nullptr;
            const float* from = findObjectAttribute(right, &source);
            if (!from) throw mu::ParserError("Incompatible types.");
            value = *from;
        } else if (isObjectAttribute(right)) {
            const PresetRow row = presetRow(remapSynthParameterIndex(*descriptor, static_cast<int>(pathOf(right))));
            if (row.count == 0) throw mu::ParserError("Incompatible types.");
            value = row.numbers[0];
        } else {
            // 127 is the pitch code of `off`: off stands for nothing here.
            value = !isTyped(right) && right == 127.0 ? 0.0 : resolveValue(right);
        }
        *p = held(*descriptor, value);
        // The answer is the value as stored after holding, which can differ from the one assigned.
        return *p;
    }
    const std::uint32_t path = pathOf(left);
    const int first = firstCode(path);
    if (first == kChannelObject) {
        const int byte = channelByteOf(left);
        if (byte > 64) throw mu::ParserError("Channel out of range ($POS$).", byte);
        const int channel = byte == 0 ? FormulaContext::current().position.track : byte - 1;
        // The descriptor is set here, since findObjectAttribute throws for a channel path that
        // matches no row. Row 2, volume, becomes attribute code 34.
        return assign(channelAttributeValue(channel, descriptor->index + 32), right);
    }
    if (first >= kSynth && first <= kLastSynth) return assignComponent(path, right);
    // A global the synthesizer does not have, or an object that holds no such attribute: the
    // write would otherwise do nothing and still look done.
    throw mu::ParserError("Invalid object attribute.");
}

// The text a say function carries: its string-table entry; null for no text (index 255) or an
// empty one.
const char* sayText(int argument) {
    if (argument < 0 || argument >= kStringEntries) return nullptr;
    const char* entry = FormulaContext::current().strings[argument];
    return entry[0] ? entry : nullptr;
}

double applyMemberFunction(double object, std::uint32_t function) {
    // The search goes down from the top byte to the first one whose high half is 8; that is the
    // function, and the byte below it is the argument. So 0x8105 loads program 5, while 0x83 alone
    // says with argument 255, meaning no text.
    int shift = topShift(function);
    while (shift >= 0 && ((function >> shift) & 0xF0) != 0x80) shift -= 8;
    const int code = shift >= 0 ? static_cast<int>((function >> shift) & 0xFF) : 0;
    const int argument = shift >= 8 ? static_cast<int>((function >> (shift - 8)) & 0xFF) : 0xFF;
    const int first = firstCode(pathOf(object));
    constexpr int kInit = 0x80, kLoad = 0x81, kStore = 0x82, kSay = 0x83;
    if (first == kChannelObject) {
        if (code != kSay) throw mu::ParserError("Error: Function not supported.");
        const int byte = channelByteOf(object);
        FormulaContext& context = FormulaContext::current();
        const int channel = byte == 0 ? context.position.track : byte - 1;
        const char* text = sayText(argument);
        // Lacking a playback slot or a text is no error: nothing is said and the call still
        // answers null.
        if (context.playbackSlot && text) context.playbackSlot->say(channel, text);
        return nullValue();
    }
    CodeSynth& synth = requireSynth();
    if (first >= kSynth && first <= kLastSynth) {
        const int channel = synthChannel(first);
        const int patch = channel >= 0 && channel < 64 ? synth.channelPatch(channel) : V2::kPrograms;
        // Speech is handled ahead of the patch check because it needs only the channel, so it also
        // works where no program is active.
        if (code == kSay) {
            if (const char* text = sayText(argument)) synth.say(channel, text);
            return nullValue();
        }
        if (patch < 0 || patch >= V2::kPrograms) throw mu::ParserError("Channel has no active synthesiser.");
        switch (code) {
            case kInit: synth.resetProgram(patch); break;
            // The mask keeps the program number within 0 to 127, so 130 loads program 2.
            case kLoad: synth.loadProgram(patch, argument & 0x7F); break;
            case kStore: throw mu::ParserError("Error: synth.store() not yet supported.");
            default: throw mu::ParserError("Error: Function not supported.");
        }
        return nullValue();
    }
    if (first == kGuitar || first == kGuitar2) {
        CodeGuitar& guitar = requireGuitar(first);
        // A preset number past the table would otherwise do nothing and look done.
        if (code == kInit) guitar.loadGuitarPreset(0);
        else if (code == kLoad) {
            if (!guitar.loadGuitarPreset(argument)) throw mu::ParserError("Preset not recognised.");
        } else {
            throw mu::ParserError("Error: Function not supported.");
        }
        return nullValue();
    }
    throw mu::ParserError("Object does not support functions.");
}

// Edits the modulation matrix of one patch. The source number is s, except that 13 asks for
// removal; the destination is returned so that the expression can go on with it.
double modulateSynth(double destination, double source, int s) {
    CodeSynth& synth = requireSynth();
    const std::uint32_t path = pathOf(destination);
    // This also proves that the destination is a synth, as globals, channels and guitars throw
    // here. The descriptor found further down is therefore a patch row, and its index a patch
    // parameter.
    const int patch = activePatch(synth, firstCode(path));
    std::int32_t* count = nullptr;
    V2::Modulation* entries = synth.modulations(patch, count);
    if (!entries || !count) throw mu::ParserError("Channel has no active synthesiser.");
    *count = std::clamp(*count, 0, V2::kModulations);
    // On the bare synth, 13 empties the whole matrix. On a parameter it removes that parameter's
    // entries whatever their source, which happens further down.
    if (attributeKey(path) == 0 && s == 13) {
        std::fill_n(entries, V2::kModulations, V2::Modulation{0, 0, 0});
        *count = 0;
        return destination;
    }
    const AttributeDescriptor* d = nullptr;
    if (attributeKey(path) == 0 || !findObjectAttribute(destination, &d) || !d || !V2::isModulatable(d->index))
        throw mu::ParserError("Invalid modulation destination.");
    const auto target = static_cast<std::uint8_t>(d->index);
    // An object brings its amount in the channel byte. A 0 there counts as not given and becomes
    // 128, except for sources 10 and 11, which keep it. None leaves the amount at 0.
    int amount = 0;
    if (isObjectAttribute(source)) {
        amount = channelByteOf(source);
        if (amount == 0 && s != 10 && s != 11) amount = 128;
    } else if (!isNone(source)) {
        amount = 128;  // pitch
    }
    amount = std::min(amount, 128);
    // Entries that stay are packed to the front in their old order and the tail is zeroed, so the
    // first count entries remain exactly those in use.
    const auto remove = [&](auto&& match) {
        int kept = 0;
        for (int i = 0; i < *count; ++i)
            if (!match(entries[i])) entries[kept++] = entries[i];
        std::fill(entries + kept, entries + V2::kModulations, V2::Modulation{0, 0, 0});
        *count = kept;
    };
    if (s == 13) {
        remove([&](const V2::Modulation& m) { return m.destination == target; });
    } else if (amount == 64) {
        // An amount of 64 is not stored but deletes the entry for this source and destination; if
        // there is none, nothing changes.
        remove([&](const V2::Modulation& m) { return m.source == s && m.destination == target; });
    } else {
        // An existing pair has its amount replaced in place, so a formula evaluated again and
        // again does not fill the matrix with copies.
        for (int i = 0; i < *count; ++i)
            if (entries[i].source == s && entries[i].destination == target) {
                entries[i].amount = static_cast<std::uint8_t>(amount);
                return destination;
            }
        // A full matrix takes no more entries.
        if (*count < V2::kModulations)
            entries[(*count)++] = V2::Modulation{static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(amount), target};
    }
    return destination;
}

}  // namespace TQ::Formula
