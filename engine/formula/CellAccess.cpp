/*
 * Turns the typed numbers of the cell language into real cells, channels and attributes, and back.
 * decodeAddress finds the cells and pattern a value stands for; cellForWrite and cellForRead then
 * reach a cell, the first making what is missing, the second answering a shared default. Both
 * leave access records in the current FormulaContext, which also supplies the position, pattern,
 * module and playing slot that the other lookups start from. Channel reads and writes go through
 * channelRecord, so they agree on which record is meant. The rest converts labels, field masks,
 * chords, colours and tunings for the built-ins, raising parser errors for input the language
 * refuses.
 */
#include "engine/formula/CellAccess.h"
#include "engine/formula/SynthAttributes.h"

#include "engine/formula/CodeServices.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/ParserError.h"
#include "engine/formula/CodeSlot.h"
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace TQ::Formula {

// Packs two numbers into the row fields of a range, with a flag that tells a ramp from a range of
// cells. Only the low byte of each survives: a start of 300 becomes 44.
double rampValue(int start, int end) {
    CellRange r;
    r.firstRow = start & 0xFF;
    r.lastRow = end & 0xFF;
    return makeTyped(Tag::kRange, r.payload() | kRampFlag);
}

// Packs an access into one word, from the top byte down: row, sub-row, track, kind. Track 2, row
// 16, sub-row 1 and kind 6 give 0x10010206. There is no field for a pattern.
std::uint32_t accessCode(int track, int row, int subRow, int kind) {
    return static_cast<std::uint32_t>(row & 0xFF) << 24 | static_cast<std::uint32_t>(subRow & 0xFF) << 16 |
           static_cast<std::uint32_t>(track & 0xFF) << 8 | static_cast<std::uint32_t>(kind & 0xFF);
}

//==================================================================================================
// Addresses and cells.

bool DUVorudParser::decodeAddress(double value, CellAddress& first, CellAddress& last, Pattern*& pattern) {
    // On entry `pattern` is the caller's default. An address replaces it with the pattern it
    // names, while a range leaves it alone. A variable is followed one step, to the value it
    // holds.
    FormulaContext& context = FormulaContext::current();
    if (isVariable(value)) value = context.variable(static_cast<std::int64_t>(payloadOf(value) & 0xFFFFFFFFULL));

    if (isAddress(value)) {
        const CellAddress a = CellAddress::fromValue(value);
        // The context's own pattern is preferred when the number matches, which also works when
        // the context has no module. A number that leads to no pattern makes the decoding fail
        // without an error.
        Pattern* target = context.pattern && context.pattern->index == a.pattern
                              ? context.pattern
                              : (context.module ? context.module->pattern(a.pattern) : nullptr);
        if (!target) return false;
        first = a;
        last = a;
        Position at;
        at.track = static_cast<std::int16_t>(a.track);
        at.row = static_cast<std::int16_t>(a.row);
        // A plain address at which an annotation is found is widened to the annotation's end just
        // as a label reference is. Without one, a plain address stays a single cell, but a label
        // reference is an error.
        if (const Annotation* label = target->annotations.findAt(at)) {
            last.track = label->end.track & 0x3F;
            last.row = label->end.row & 0xFF;
            last.subRow = 0;
        } else if (isLabelRef(value)) {
            throw mu::ParserError("Label not found.");
        }
        pattern = target;
        return true;
    }
    if (isRange(value) && !isRamp(value)) {
        const CellRange r = CellRange::fromValue(value);
        // Accepted are the properties 0 to 8 and codes with bit 0x20, which stand for channel
        // settings.
        if (r.property >= 9 && !(r.property & 0x20)) throw mu::ParserError("Property name not recognised.");
        // Without a pattern the number is 0 and the decoding still succeeds, so callers must test
        // the pattern as well as the answer.
        const int number = pattern ? pattern->index : 0;
        first = {r.property, r.firstTrack, 0, r.firstRow, number};
        last = {r.property, r.lastTrack, 0, r.lastRow, number};
        return true;
    }
    return false;
}

DUVorudSubrow& cellForWrite(const CellAddress& address, Pattern& pattern, bool effect) {
    // The limits are checked before anything is recorded or made, so a refused address leaves
    // neither an access record nor a new cell behind.
    if (address.track < 0 || address.track >= kTracksPerPattern || address.row < 0 ||
        address.row >= pattern.rowCount() || address.subRow < 0 || address.subRow > 63)
        throw mu::ParserError("Address out of range.");
    FormulaContext& context = FormulaContext::current();
    // An access code cannot say which pattern it means, so accesses to patterns other than the
    // current one are not recorded. Kind 6 marks an effect, 0 anything else.
    if (&pattern == context.pattern)
        context.recordAccess(context.position.cellCode(0xFF),
                             accessCode(address.track, address.row, address.subRow, effect ? 6 : 0));
    DUVorudRow* row = pattern.track(address.track)->row(address.row);
    // A track read from a file may hold fewer rows than its pattern: its missing rows do not exist.
    if (!row) throw mu::ParserError("Address out of range.");
    // The row object is itself sub-row 0; higher sub-rows are made the first time they are
    // written.
    if (address.subRow == 0) return *row;
    if (DUVorudSubrow* sub = row->findSubrow(address.subRow)) return *sub;
    return row->setSubrow(address.subRow, DUVorudSubrow(address.subRow));
}

// The pattern number inside the address is not looked at: the cell is taken from the current
// pattern.
DUVorudSubrow& cellForWriteHere(const CellAddress& address, bool effect) {
    FormulaContext& context = FormulaContext::current();
    if (!context.pattern) throw mu::ParserError("Internal Error ('cell').");
    return cellForWrite(address, *context.pattern, effect);
}

// Reading makes no cells. A missing row or sub-row gives the shared default cell, so callers need
// no test for absence, and the read is recorded even when nothing is there.
const DUVorudSubrow& cellForRead(const CellAddress& address, const Pattern& pattern, bool effect) {
    FormulaContext& context = FormulaContext::current();
    if (&pattern == context.pattern)
        context.recordAccess(context.position.cellCode(0xFF),
                             accessCode(address.track, address.row, address.subRow, effect ? 6 : 0));
    const DUVorudRow* row = pattern.trackAt(address.track).findCell(address.row);
    if (!row) return defaultSubrow();
    const DUVorudSubrow* sub = row->findSubrow(address.subRow);
    return sub ? *sub : defaultSubrow();
}

namespace {

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A parameter counts only when both digits read as hexadecimal and give a value.
bool hasParameter(const DUVorudEffect& e) {
    return hexDigit(e.high) && hexDigit(e.low) && !e.valueEmpty();
}

// Tells whether a cell holds something for a property, going by the mark each field uses for
// empty: -1 for volume and panning, 0xFFFF for depth, '.' for an effect command. An effect counts
// when either its command or its parameter is present. Codes without a case of their own count as
// present.
bool hasProperty(const DUVorudSubrow& c, int property) {
    switch (property) {
        case 0: return !c.isEmpty(true);
        case Property::kPitch: return c.hasPitch();
        case Property::kInstr: return c.instrument != 0;
        case Property::kVolume: return c.volume != -1;
        case Property::kPan: return c.panning != -1;
        case Property::kDepth: return c.depth != 0xFFFF;
        case Property::kEffect: return c.effect.command != '.' || hasParameter(c.effect);
        case Property::kType: return c.effect.command != '.';
        case Property::kParam: return hasParameter(c.effect);
        case Property::kCode: return c.formulas.find(Property::kCode) != nullptr;
        default: return true;
    }
}

double findNear(int property, int step) {
    FormulaContext& context = FormulaContext::current();
    if (!context.pattern) throw mu::ParserError(step < 0 ? "Internal Error ('last')." : "Internal Error ('next').");
    const Pattern& pattern = *context.pattern;
    const int track = context.position.track;
    if (track >= kTracksPerPattern) return noneValue();
    const Track& t = pattern.trackAt(track);
    // The track may hold fewer rows than the pattern, or more, so the search stays within the
    // smaller count.
    const int rows = std::min(t.rowCount(), pattern.rowCount());
    // The search begins one step away from the current row, so the running cell does not find
    // itself. It stays on the same track and sub-row and does not wrap round at the ends of the
    // pattern.
    for (int r = context.position.row + step; r >= 0 && r < rows; r += step) {
        const DUVorudRow* row = t.findCell(r);
        const DUVorudSubrow* cell = row ? row->findSubrow(context.position.subRow) : nullptr;
        // For properties above kCode a cell that does not exist counts as found, which matches
        // hasProperty letting such codes pass.
        const bool found = cell ? hasProperty(*cell, property) : property > Property::kCode;
        if (found)
            return CellAddress{property, track, context.position.subRow, r, pattern.index}.toValue();
    }
    return noneValue();
}

}  // namespace

double findLast(int property) { return findNear(property, -1); }
double findNext(int property) { return findNear(property, +1); }

//==================================================================================================
// Channels.

Channel* channelRecord(int channel) {
    // The playing slot's channels come first, then the module's, then those of the code services.
    // A number out of range, or the lack of all three, gives null, which callers must expect.
    if (channel < 0 || channel >= CodeSlot::kChannels) return nullptr;
    FormulaContext& context = FormulaContext::current();
    if (context.playbackSlot) return &context.playbackSlot->channels[static_cast<std::size_t>(channel)];
    if (context.module) return &context.module->channels[static_cast<std::size_t>(channel)];
    if (CodeServices* services = CodeServices::instance()) return &services->codeChannel(channel);
    return nullptr;
}

// The code lies in the low byte and the channel in the next: channel 3 with code 34 gives the
// payload 0x0322.
double channelAttributeValue(int channel, int code) {
    return makeTyped(Tag::kChannelAttribute,
                     static_cast<std::uint64_t>(code & 0xFF) | static_cast<std::uint64_t>(channel & 0xFF) << 8);
}

// Answers whether something was written. A null value leaves the setting as it is, whereas none
// writes 0.
bool writeChannelAttribute(Channel& channel, int channelIndex, double value, int code) {
    if (isNull(value)) return false;
    double v = isNone(value) ? 0.0 : resolveValue(value);
    if (isTyped(v)) v = 0.0;  // a read that found nothing counts as 0, as none does
    // Clamping comes before the conversion, so a huge number cannot overflow the integer. Halves
    // go up: 63.5 becomes 64, and a volume of 300 becomes 255.
    auto rounded = [](double x, double low, double high) {
        return static_cast<std::int32_t>(std::floor(std::clamp(x, low, high) + 0.5));
    };
    auto clampedFloat = [&](float& field) {
        field = static_cast<float>(std::clamp(v, 0.0, 128.0));
        return true;
    };
    switch (code) {
        case 33: {
            // Bit 0 set means off, which is the bit readChannelAttribute tests: state 2 reads back
            // as 1 and state 3 as 0. The state is also copied to the module's channel, as the
            // record changed here may be the playing slot's.
            const std::uint8_t state = v != 0 ? 2 : 3;
            channel.active = state;
            const FormulaContext& context = FormulaContext::current();
            if (context.module && channelIndex >= 0 && channelIndex < kChannels)
                context.module->channels[static_cast<std::size_t>(channelIndex)].active = state;
            return true;
        }
        case 34: channel.volume = rounded(v, 0, 255); return true;
        case 35: channel.panning = rounded(v, 0, 64); return true;
        case 39: return clampedFloat(channel.eqlow);
        case 40: return clampedFloat(channel.eqmid);
        case 41: return clampedFloat(channel.eqhigh);
        case 43: return clampedFloat(channel.attack);
        case 44: return clampedFloat(channel.release);
        case 45: return clampedFloat(channel.knee);
        case 46: return clampedFloat(channel.threshold);
        case 47: return clampedFloat(channel.ratio);
        case 48: return clampedFloat(channel.gain);
        case 49: channel.reverb = truncateToInt(std::clamp(v, -1.0, 255.0) + 0.5); return true;
        case 51: case 52: case 53: case 54: case 55: case 56: case 57: case 58:
            // The speech settings take the number as it is; the voices hold what they use.
            channel.speech[code - 51] = static_cast<float>(std::clamp(v, -3.0e38, 3.0e38));
            return true;
        case 59:
        case 60: throw mu::ParserError("Channel colour is read-only.");
        // Depth and theta belong to the mixer's channel state, which the channel record does not
        // carry yet: nothing is written for them.
        default: return false;
    }
}

double readChannelAttribute(int channel, int code, double self) {
    // A negative channel passes this test but finds no record below, so it answers none and not an
    // error.
    if (channel >= CodeSlot::kChannels) throw mu::ParserError("Channel out of range ($POS$).", channel + 1);
    if (code < 32 || code > 60 || code == 38 || code == 42 || code == 50)
        throw mu::ParserError("Property not supported for channel.");
    // Code 32 names the channel itself, so the caller's own value goes back unchanged, even where
    // no channel record exists.
    if (code == 32) return self;
    const Channel* c = channelRecord(channel);
    if (!c) return noneValue();
    switch (code) {
        case 33: return (c->active & 1) ? 0.0 : 1.0;
        case 34: return c->volume;
        case 35: return c->panning;
        case 39: return c->eqlow;
        case 40: return c->eqmid;
        case 41: return c->eqhigh;
        case 43: return c->attack;
        case 44: return c->release;
        case 45: return c->knee;
        case 46: return c->threshold;
        case 47: return c->ratio;
        case 48: return c->gain;
        case 49: return c->reverb;
        case 51: case 52: case 53: case 54: case 55: case 56: case 57: case 58: return c->speech[code - 51];
        case 59: return makeTyped(Tag::kColour, c->colour);
        case 60: return 0.0;  // no output buffer exists to meter
        default: return noneValue();  // see writeChannelAttribute
    }
}

//==================================================================================================
// Object attributes. The synthesiser and guitar models are not part of the language: while the
// context holds none, every attribute read fails as the language says.

double readObjectAttributeValue(double attribute) {
    // A channel read names an unknown key with its own message.
    const auto path = static_cast<std::uint32_t>(payloadOf(attribute) & 0xFFFFFFFFULL);
    // This check has to come before findObjectAttribute so that an unknown channel key is reported
    // with its own message. It applies only while the context holds a synthesiser.
    if (FormulaContext::current().synth && firstCode(path) == 144) {
        const std::uint32_t key = attributeKey(path);
        const AttributeDescriptor* rows = channelAttributes();
        if (std::none_of(rows, rows + kChannelAttributes, [&](const AttributeDescriptor& d) { return d.key == key; }))
            throw mu::ParserError("Channel property not recognised ($POS$).", static_cast<int>(key));
    }
    const AttributeDescriptor* descriptor = nullptr;
    const float* value = findObjectAttribute(attribute, &descriptor);
    if (descriptor && descriptor->table == AttributeTable::channel) {
        const int byte = static_cast<int>((payloadOf(attribute) >> 32) & 0xFF);
        // Byte 0 means the channel of the running cell's track; other values are one above the
        // channel number, so 1 is channel 0.
        const int channel = byte == 0 ? FormulaContext::current().position.track : byte - 1;
        // Table rows count from 0 and channel codes from 32, so row 2 becomes code 34, the volume.
        const int code = descriptor->index + 32;
        return readChannelAttribute(channel, code, channelAttributeValue(channel, code));
    }
    return value ? static_cast<double>(*value) : noneValue();
}

//==================================================================================================
// Conversions.

int instrumentByLabel(double value) {
    const Module* module = FormulaContext::current().module;
    if (!module) return 0;
    const double v = resolveValue(value);
    if (!isString(v)) return 0;
    const std::string_view text = stringOf(v);
    // Labels have exactly two characters. The answer is the index plus one, which leaves 0 free to
    // mean no such instrument, no module or a value that is not a string.
    if (text.size() != 2) return 0;
    const char label[3] = {text[0], text[1], 0};
    const int index = module->instruments.findByLabel(label);
    return index >= 0 ? index + 1 : 0;
}

int fieldMaskOf(double selector) {
    // The two formula codes are tested first because they have masks of their own. Otherwise the
    // low seven bits choose a table entry and bit 0x80 adds 0x40: code 0x81 takes entry 1 and
    // gives 0x41. Codes past the table select no field.
    const int code = static_cast<int>(payloadOf(selector) & 0xFF);
    if (code == Property::kFormulas) return 0x1FF;
    if (code == Property::kFormula) return 0x140;
    static constexpr int kMasks[11] = {0x3F, 0x01, 0x02, 0x04, 0x04, 0x04, 0x18, 0x08, 0x10, 0x100, 0x80};
    const int k = code & 0x7F;
    if (k >= 11) return 0;
    return kMasks[k] | ((code & 0x80) ? 0x40 : 0);
}

double rangeWithProperty(int firstTrack, int firstRow, int lastTrack, int lastRow, int pattern, int property) {
    // The fields of CellRange run last row, last track, first row, first track, which is not the
    // order of the parameters; swapping them here would still compile.
    return CellRange{lastRow, lastTrack, firstRow, firstTrack, pattern, property}.toValue();
}

// Positions count from the top bit, so 0x80000000 is position 0. An empty mask gives -1 before the
// remainder could divide by zero. For 0xA0000000 the count is 2, and a pick of 0 gives position 0,
// a pick of 1 position 2.
int randomSetBit(std::uint32_t mask) {
    const int count = std::popcount(mask);
    if (count == 0) return -1;
    int pick = System::rand() % count;
    for (int k = 0; k < 32; ++k)
        if (mask & (0x80000000u >> k))
            if (pick-- == 0) return k;
    return -1;
}

int nearestChordNote(const Chord& chord, int pitch, bool octaveWise) {
    if (chord.root < 0) return -1;
    int best = -1;
    int bestDistance = 0;
    auto consider = [&](int note) {
        const int d = std::abs(note - pitch);
        if (best < 0 || d < bestDistance) {
            best = note;
            // A coin decides between two different notes at the same distance. The test against
            // the best note saves a random draw when the same note comes up twice.
            bestDistance = d;
        } else if (d == bestDistance && note != best && (System::rand() & 1)) {
            best = note;
        }
    };
    if (octaveWise) {
        // The chord's notes are tried in the octave of the pitch and the ones on either side. With
        // root 0, mask 0x89000000 and pitch 62, the notes 60 and 64 are both two away and the coin
        // chooses. Negative pitches are set to octave -1, as the division alone would round -5 /
        // 12 to 0.
        const int octave = pitch >= 0 ? pitch / 12 : -1;
        for (int k = 0; k < 12; ++k) {
            if (!(chord.mask & (0x80000000u >> k))) continue;
            const int pitchClass = (chord.root + k) % 12;
            for (int o = octave - 1; o <= octave + 1; ++o) {
                const int note = o * 12 + pitchClass;
                if (note >= 0 && note <= 119) consider(note);
            }
        }
    } else {
        // Here the notes stand exactly where the chord puts them, without shifting by octaves or
        // limiting to 0 to 119.
        for (int k = 0; k < 32; ++k)
            if (chord.mask & (0x80000000u >> k)) consider(chord.root + k);
    }
    return best;
}

namespace {

// The four bytes of a number as an unsigned 32-bit value; 0 for values without them.
std::uint32_t bytesOf(double v) {
    // Converting a number outside the 64-bit range is undefined in C++, so such values give 0. The
    // test is written so that a value that is not a number fails it too. Negative numbers wrap: -1
    // gives 0xFFFFFFFF.
    if (!(v > -9.2e18 && v < 9.2e18)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
}

// Components wrap instead of stopping at the limit: 256 becomes 0.
std::uint32_t roundedByte(double v) { return bytesOf(roundToEven(v)) & 0xFF; }

// Intervals outside 0 to 31 give an empty mask, which keeps the shift defined and lets callers
// pass them without a test.
std::uint32_t maskBit(int interval) { return interval >= 0 && interval < 32 ? 0x80000000u >> interval : 0; }

}  // namespace

std::uint32_t colourFromArguments(const double* values, int count) {
    // An argument may be numeric in kind and still resolve to something that is not a number, so
    // both are checked, before any component is used.
    for (int i = 0; i < count; ++i)
        if (!isNumeric(values[i]) || isTyped(resolveValue(values[i])))
            throw mu::ParserError(
                "Invalid arguments for gfx.colour() - arguments must be numeric - e.g. (R,G,B) or (R,G,B,A).");
    switch (count) {
        case 1: return bytesOf(resolveValue(values[0]));
        case 3:
            // Red takes the top byte and alpha the lowest, and three components count as opaque:
            // (255, 128, 0) gives 0xFF8000FF. A single argument is taken as the whole packed word.
            return roundedByte(resolveValue(values[0])) << 24 | roundedByte(resolveValue(values[1])) << 16 |
                   roundedByte(resolveValue(values[2])) << 8 | 0xFFu;
        case 4:
            return roundedByte(resolveValue(values[0])) << 24 | roundedByte(resolveValue(values[1])) << 16 |
                   roundedByte(resolveValue(values[2])) << 8 | roundedByte(resolveValue(values[3]));
        default:
            throw mu::ParserError(
                "Invalid arguments for colour - expected 1 (e.g. hex value), 3 (R,G,B), or 4 (R,G,B,A).");
    }
}

void setChannelFlags(std::uint8_t (&table)[64], int channel, std::uint8_t flag) {
    // Channel -1 stands for all 64 entries; other numbers outside the table are ignored.
    if (channel == -1) {
        for (std::uint8_t& b : table) b = flag;
    } else if (channel >= 0 && channel < 64) {
        table[channel] = flag;
    }
}

double tuningRatio(double x) {
    if (!std::isfinite(x)) return 1.0;
    // Numbers from 1 up to but not including 2 are ratios already; all others are cents. So 1.5
    // stays 1.5, 1200 gives 2 and -1200 gives 0.5, while 2 means two cents, about 1.00116.
    if (x >= 1.0 && x < 2.0) return x;
    return std::exp2(x / 1200.0);
}

void setPitchNames(PitchNameTable& table, const std::uint8_t (&names)[12][3], int entry) {
    std::uint8_t row[kPitchNameEntrySize];
    // An entry holds thirteen names, the thirteenth being the first again, with each name written
    // twice in a row at three bytes a copy. That makes 78 bytes, which kPitchNameEntrySize must
    // hold.
    for (int n = 0; n < 13; ++n)
        for (int copy = 0; copy < 2; ++copy)
            for (int b = 0; b < 3; ++b) row[(n * 2 + copy) * 3 + b] = names[n % 12][b];
    // Entry 0 sets the whole table, so it has to be written before single entries, which it would
    // otherwise overwrite.
    if (entry == 0) {
        for (auto& e : table) std::copy(std::begin(row), std::end(row), e);
    } else if (entry > 0 && entry < kPitchNameEntries) {
        std::copy(std::begin(row), std::end(row), table[entry]);
    }
}

// A strict comparison, so cells with equal keys come before neither of each other, as the standard
// sorts require. A pitch with bit 0x8000 set counts as -1 and sorts ahead of all notes.
bool cellBefore(CellOrder order, const DUVorudSubrow& a, const DUVorudSubrow& b) {
    auto pitchOf = [](const DUVorudSubrow& c) { return (c.pitch & 0x8000) ? -1 : c.pitch & 0x7F; };
    auto chars = [](const DUVorudSubrow& c, bool type, bool value) {
        // The command sits above both parameter digits, so effects sort by command first: command
        // A with parameter 10 gives 0x413130. The casts keep characters above 127 from turning
        // negative.
        int k = type ? static_cast<unsigned char>(c.effect.command) : 0;
        if (value) k = k << 16 | static_cast<unsigned char>(c.effect.high) << 8 | static_cast<unsigned char>(c.effect.low);
        return k;
    };
    switch (order) {
        case CellOrder::Pitch: return pitchOf(a) < pitchOf(b);
        case CellOrder::Instrument: return a.instrument < b.instrument;
        case CellOrder::Volume: return a.volume < b.volume;
        case CellOrder::Panning: return a.panning < b.panning;
        case CellOrder::Depth: return a.depth < b.depth;
        case CellOrder::Effect: return chars(a, true, true) < chars(b, true, true);
        case CellOrder::EffectType: return chars(a, true, false) < chars(b, true, false);
        case CellOrder::EffectParameter: return chars(a, false, true) < chars(b, false, true);
    }
    return false;
}

Chord chordFromSeed(int root, int seed) {
    static constexpr std::uint32_t kPalettes[] = {0x29500000, 0x25600000, 0x15A00000, 0x2D400000, 0x35200000, 0x54A00000};
    if (seed < 0 || seed >= static_cast<int>(std::size(kPalettes))) throw mu::ParserError("Invalid seed.");
    std::uint32_t palette = kPalettes[seed];

    // The chord's root: a random note of the palette, which then counts its intervals from there.
    const int c = randomSetBit(palette);
    // The root leaves the palette, and the remaining notes are turned so that they count from it:
    // with the root at 4, a note at 7 becomes 3 and a note at 2 becomes 10.
    palette &= ~maskBit(c);
    std::uint32_t turned = 0;
    for (int s = 0; s < 12; ++s)
        if (palette & maskBit(s)) turned |= maskBit((s - c + 12) % 12);
    palette = turned;
    std::uint32_t chord = maskBit(0);

    // A third, fifth or seventh above it.
    const std::uint32_t candidates = palette & 0x19300000u;
    if (!candidates) throw mu::ParserError("Chord generation failed.");
    int chosen = randomSetBit(candidates);
    palette &= ~maskBit(chosen);
    // A third moves up an octave, so 3 becomes 15, while a fifth or seventh stays. The notes added
    // next must lie above it.
    if (chosen < 7) chosen += 12;
    chord |= maskBit(chosen);

    // Up to three palette notes above it, from two octaves of the palette.
    std::uint32_t upper = palette | palette >> 12;
    for (int k = 0; k <= chosen; ++k) upper &= ~maskBit(k);
    for (int k = 0, kept = 0; k < 32; ++k)
        if (upper & maskBit(k)) {
            if (kept < 3) chord |= maskBit(k);
            ++kept;
        }

    // Two notes a semitone apart: the upper one of the first pair goes an octave up, or away.
    for (int k = 0; k < 31; ++k)
        if ((chord & maskBit(k)) && (chord & maskBit(k + 1))) {
            chord &= ~maskBit(k + 1);
            // Interval k + 1 raised by an octave is k + 13; from 20 on that would fall outside the
            // 32 places of the mask, so the note is dropped. With a pair at 15 and 16, the 16
            // moves to 28.
            if (k + 1 < 20) chord |= maskBit(k + 13);
            break;
        }
    // The mask counts from the chosen palette note, so the root moves up by the same amount.
    return {chord, root + c};
}

DecodedAddress decodeAddressOr(double value, const char* message) {
    DecodedAddress d;
    // A range does not set a pattern itself, so the current one goes in as the default. The
    // message covers a value that cannot be decoded or has no pattern; errors raised inside
    // decodeAddress keep their own text.
    d.pattern = FormulaContext::current().pattern;
    if (!DUVorudParser::decodeAddress(value, d.first, d.last, d.pattern) || !d.pattern)
        throw mu::ParserError(message);
    return d;
}

}  // namespace TQ::Formula
