/*
 * Turns the operands of the formula language's property operators into a value read from a cell,
 * or into a typed double that names what to write. propertyRead settles last, next and variables
 * to an address, records the access and passes on to readCellProperty; reference instead packs a
 * cell, range, channel or object path with its property. Object paths end in memberApplication,
 * which appends codes or runs a member function. The prefix forms take the current cell from the
 * shared FormulaContext or the object in gWithObject, so their result can depend on the last with
 * statement.
 */
#include "engine/formula/Properties.h"

#include "engine/support/MessageSink.h"
#include "engine/formula/Assignment.h"
#include "engine/formula/CellAccess.h"
#include "engine/formula/CellLookup.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/ParserError.h"
#include "engine/formula/SynthAttributes.h"
#include "engine/formula/CodeSlot.h"
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

#include <cctype>
#include <cmath>

namespace TQ::Formula {

namespace {

// The with-object, like the formula context, is one per process and read without a lock.
double gWithObject = 0.0;

// First code of a synthesiser path. The codes above it carry a channel number: 64 + 3 = 67 names
// the synthesiser of channel 3, and 128 is the last one.
constexpr int kSynth = 64;
constexpr int kChannelObject = 144;

int propertyCode(double selector) { return static_cast<int>(payloadOf(selector) & 0xFF); }

// An object attribute's payload holds the path in bits 0 to 31, one byte per name, and the
// channel, counted from 1, in bits 32 to 39. objectValue packs the same layout, so the three
// functions must change together.
std::uint32_t pathOf(double attribute) { return static_cast<std::uint32_t>(payloadOf(attribute) & 0xFFFFFFFFULL); }
int channelByteOf(double attribute) { return static_cast<int>((payloadOf(attribute) >> 32) & 0xFF); }
double objectValue(std::uint32_t path, int channelByte) {
    return makeTyped(Tag::kObjectAttribute, path | static_cast<std::uint64_t>(channelByte & 0xFF) << 32);
}

Pattern* currentPattern() { return FormulaContext::current().pattern; }

/// Bytes a path takes, up to its most significant non-zero one.
int pathBytes(std::uint32_t path) {
    int bytes = 0;
    while (bytes < 4 && (path >> (8 * bytes))) ++bytes;
    return bytes;
}
/// `outer`'s names above `inner`'s; raises `message` when both together take more than the four
/// bytes a path holds (names would be lost).
std::uint32_t joinedPath(std::uint32_t outer, std::uint32_t inner, const char* message) {
    const int low = pathBytes(inner);
    if (pathBytes(outer) + low > 4) throw mu::ParserError(message);
    // With outer 0x90 and inner 0x9210, low is 2 and the result is 0x909210. An inner path of four
    // bytes passes the check only when outer is 0, and returning it directly avoids an undefined
    // shift by 32.
    return low == 4 ? inner : (outer << (8 * low)) | inner;
}

CellAddress currentCell() {
    const FormulaContext& c = FormulaContext::current();
    return {0, c.position.track, c.position.subRow, c.position.row, c.pattern ? c.pattern->index : 0};
}

// last / next as a cell address for a property, a variable followed to its value; none when the
// search finds nothing or the variable holds no address.
bool resolveSearch(double& a, int code) {
    // True tells the caller to answer none. On false, `a` is unchanged or has been replaced by the
    // address that was found.
    if (isLast(a)) {
        a = findLast(code);
        return isNone(a);
    }
    if (isNext(a)) {
        a = findNext(code);
        return isNone(a);
    }
    if (isVariable(a)) {
        // The low 32 bits of a variable's payload are its index in the context. A variable that
        // holds a plain number makes the property read as none.
        a = FormulaContext::current().variable(static_cast<std::int64_t>(payloadOf(a) & 0xFFFFFFFFULL));
        if (!isAddress(a) && !isEffectRef(a)) {
            a = noneValue();
            return true;
        }
    }
    return false;
}

const Annotation* labelAt(Pattern* pattern, const CellAddress& a) {
    if (!pattern) return nullptr;
    Position at;
    at.track = static_cast<std::int16_t>(a.track);
    at.row = static_cast<std::int16_t>(a.row);
    return pattern->annotations.findAt(at);
}

double runCellCode(const DUVorudSubrow& cell) {
    const FormulaList::Node* code = cell.formulas.find(Property::kCode);
    DUVorudParser* parser = formulaParser();
    if (!parser) throw mu::ParserError("Formula parser not available.");
    // While the parser is busy the read gives null instead of raising, so the calling formula goes
    // on. This stands before the test for empty code, so even a cell without code posts the
    // message.
    if (parser->busy()) {
        postMessage("ERROR: Nested calls (run(), f(), etc.) not supported.", 1, 1.0f);
        return nullValue();
    }
    if (!code || code->text.empty()) return nullValue();
    // evaluateText reports its own errors and answers null after one. The text is not copied
    // (playback must not allocate); it is read again only after a failed rewrite, before any
    // code ran that could change the cell's formulas.
    return parser->evaluateText(code->text, false);
}

}  // namespace

double withObject() { return gWithObject; }

double readCellProperty(const CellAddress& address, Pattern* pattern, int code) {
    const FormulaContext& context = FormulaContext::current();
    const DUVorudSubrow* found = nullptr;
    if (pattern && address.track < kTracksPerPattern)
        if (const DUVorudRow* row = pattern->trackAt(address.track).findCell(address.row))
            found = row->findSubrow(address.subRow);
    // A cell that is not there, a null pattern or a track past the last one reads as the default
    // sub-row. The cases below turn each field's own empty marker into none: instrument 0, volume
    // and panning -1, depth 0xFFFF.
    const DUVorudSubrow& cell = found ? *found : defaultSubrow();

    switch (code) {
        case Property::kPitch: return pitchToValue(cell.pitch);
        case Property::kInstr: return cell.instrument == 0 ? noneValue() : cell.instrument;
        case Property::kVolume: return cell.volume == -1 ? noneValue() : cell.volume;
        case Property::kPan: return cell.panning == -1 ? noneValue() : cell.panning;
        case Property::kDepth: return cell.depth == 0xFFFF ? noneValue() : cell.depth;
        case Property::kEffect: {
            // The effect of that very cell, in the pattern it lies in.
            CellAddress e = address;
            e.property = 0;
            e.pattern = pattern ? pattern->index : address.pattern;
            return e.toValue(Tag::kEffectRef);
        }
        case Property::kType: {
            // Digits give their number and letters the character code of their capital: '7' gives
            // 7, while 'a' and 'A' both give 65. A dot is the empty command.
            const char t = cell.effect.command;
            if (t == '.') return noneValue();
            if (t >= '0' && t <= '9') return t - '0';
            return std::toupper(static_cast<unsigned char>(t));
        }
        case Property::kParam: return cell.effect.valueEmpty() ? noneValue() : cell.effect.value();
        case Property::kCode: return runCellCode(cell);
        case Property::kRow: return address.row;
        case Property::kTrack: return address.track + 1;
        case Property::kPattern: return context.pattern ? context.pattern->index : 0;
        case Property::kRepeat:
            return context.playbackSlot && address.track < CodeSlot::kChannels
                       ? context.playbackSlot->repeat[static_cast<std::size_t>(address.track)]
                       : 0;
        case Property::kTempo:
            if (context.playbackSlot) return context.playbackSlot->tempo;
            return context.module ? context.module->tempo : noneValue();
        case Property::kLength:
            // On a labelled cell the length is that of the label with both ends included: rows 4
            // to 7 give 7 - 4 + 1 = 4. Elsewhere it is the pattern's row count.
            if (const Annotation* label = labelAt(pattern, address)) return label->end.row - label->start.row + 1;
            return pattern ? pattern->rowCount() : 0;
        case Property::kColumns:
            if (const Annotation* label = labelAt(pattern, address)) return label->end.track - label->start.track + 1;
            return kTracksPerPattern;
        case Property::kFormula: return propertyValue(Property::kFormula);
        default: throw mu::ParserError("Property name not recognised.");
    }
}

double propertyRead(double a, double b) {
    // `formula` on the left is not an address. It turns the property on the right into the same
    // code with bit 0x80 set, so 2 becomes 0x82, and no cell is read.
    if (isProperty(a) && propertyCode(a) == Property::kFormula) {
        if (isProperty(b)) return propertyValue((propertyCode(b) | 0x80) & 0xFF);
        return propertyValue(Property::kFormula);
    }
    if (isObjectAttribute(a) || isObjectAttribute(b)) return reference(a, b);
    // None as an operand is an error, but none as the outcome of a search is a valid answer, so
    // this test has to stand before resolveSearch.
    if (isNone(a)) throw mu::ParserError("Invalid address.");
    if (!isProperty(b)) throw mu::ParserError("Property name not recognised.");
    const int code = propertyCode(b);
    // The search needs the property's code, so it runs after b is known to be a property, and
    // before `a` is sorted by kind, because it may replace `a` with an address.
    if (resolveSearch(a, code)) return noneValue();

    CellAddress address;
    Pattern* pattern = nullptr;
    if (isAddress(a) || isEffectRef(a)) {
        address = CellAddress::fromValue(a);
        pattern = addressedPattern(address);
    } else if (isChannelAttribute(a)) {
        throw mu::ParserError("Channel member not supported.");
    } else if (isRange(a)) {
        if (code == Property::kCode && !isRamp(a)) return assign(a, b);
        return noneValue();
    } else {
        // What is left, such as the 0.0 that propertyReadHere passes, means the current cell.
        address = currentCell();
        pattern = currentPattern();
    }
    FormulaContext& context = FormulaContext::current();
    // Recorded are reads within the current pattern for codes below kCode. kEffect is left out
    // because it only returns a reference to the cell and reads none of its fields.
    if (pattern && pattern == context.pattern && code < Property::kCode && code != Property::kEffect)
        context.recordAccess(context.position.cellCode(0xFF), accessCode(address.track, address.row, address.subRow, 0));
    return readCellProperty(address, pattern, code);
}

double propertyReadHere(double x) {
    if (isObjectAttribute(x)) return memberApplication(gWithObject, x);
    return propertyRead(0.0, x);
}

double referenceHere(double x) {
    if (isObjectAttribute(x)) return memberApplication(gWithObject, x);
    if (isProperty(x)) {
        CellAddress here = currentCell();
        here.property = propertyCode(x);
        return here.toValue();
    }
    throw mu::ParserError("Property name not recognised.");
}

namespace {

// A channel attribute over a range of cells: the range with the attribute's code as property. A
// range that already carries a channel group puts the name below that group first.
double rangeWithChannelAttribute(double a, double b) {
    const CellRange r = CellRange::fromValue(a);
    std::uint32_t path = pathOf(b);
    // Pairs of a range's property code and the second code of the group it stands for; 0 means the
    // channel object alone. Property 38 gives the prefix 0x9092, as 144 is 0x90 and 146 is 0x92,
    // and the names of b follow it.
    static constexpr std::uint32_t kGroups[][2] = {{32, 0}, {38, 146}, {42, 14}, {50, 15}};
    for (const auto& group : kGroups)
        if (static_cast<std::uint32_t>(r.property) == group[0]) {
            const std::uint32_t prefix = group[1] ? (static_cast<std::uint32_t>(kChannelObject) << 8) | group[1]
                                                  : static_cast<std::uint32_t>(kChannelObject);
            path = joinedPath(prefix, path, "Object does not support ranges.");
        }
    if (firstCode(path) != kChannelObject) throw mu::ParserError("Object does not support ranges.");
    const AttributeDescriptor* d = nullptr;
    // A range has room for a property code but not for a path, so the attribute is stored as 32
    // plus its descriptor's index. A path without a descriptor therefore raises.
    findObjectAttribute(objectValue(path, 0), &d);
    if (!d) throw mu::ParserError("Object does not support ranges.");
    return rangeWithProperty(r.firstTrack, r.firstRow, r.lastTrack, r.lastRow, r.pattern, 32 + d->index);
}

}  // namespace

double reference(double a, double b) {
    if (isProperty(b)) {
        const int code = propertyCode(b);
        if (resolveSearch(a, code)) return noneValue();
        if (isObjectAttribute(a)) {
            int member = 0;
            // Volume, pan and depth after an object are translated to path codes that
            // memberApplication can append: volume on path 0x90 gives 0x9098, since 152 is 0x98.
            switch (code) {
                case Property::kVolume: member = 152; break;
                case Property::kPan: member = 16; break;
                case Property::kDepth: member = 150; break;
                case Property::kPitch: return memberApplication(a, modulationValue(12, 1.0));
                default: throw mu::ParserError("Object attribute not recognised.");
            }
            return memberApplication(a, objectAttributeValue(member));
        }
        if (isRange(a)) {
            // A ramp is two numbers: it never becomes a reference to cells.
            if (isRamp(a)) throw mu::ParserError("Invalid address.");
            if (code >= 9) throw mu::ParserError("Property not supported for ranges.");
            const CellRange r = CellRange::fromValue(a);
            return rangeWithProperty(r.firstTrack, r.firstRow, r.lastTrack, r.lastRow, r.pattern, code);
        }
        // The current cell is the default; an address replaces it, and a channel replaces only its
        // track. A label keeps its tag, so the result still refers to a label.
        CellAddress cell = currentCell();
        int tag = Tag::kAddress;
        if (isAddress(a) || isEffectRef(a)) {
            cell = CellAddress::fromValue(a);
            if (isLabelRef(a)) tag = Tag::kLabel;
        } else if (isChannelAttribute(a)) {
            cell.track = channelOf(a);
        }
        // Codes 32 to 63 belong to channels. They may also follow a plain cell, whose track then
        // names the channel, but a channel on the left accepts no other codes.
        if (isChannelAttribute(a) || (code & 0x20)) {
            if ((code & 0xE0) != 0x20) throw mu::ParserError("Property not supported for channel.");
            return channelAttributeValue(cell.track, code);
        }
        cell.property = code;
        return cell.toValue(tag);
    }
    if (isObjectAttribute(b)) {
        if (isObjectAttribute(a)) return memberApplication(a, b);
        if (isAddress(a)) {
            const CellAddress cell = CellAddress::fromValue(a);
            const std::uint32_t path = pathOf(b);
            if (path == 21) return propertyRead(a, propertyValue(Property::kColumns));
            if (firstCode(path) == kSynth) {
                // The synthesiser of that cell's channel: its number joins the first code.
                int shift = 24;
                while (((path >> shift) & 0xFF) == 0) shift -= 8;
                // The loop has stopped at the highest byte in use, which holds code 64. For track
                // 2 and path 0x4005 the shift is 8 and the result 0x4305. With tracks 0 to 63 the
                // code reaches 128 at most, so it cannot carry out of its byte.
                return objectValue(path + (static_cast<std::uint32_t>(cell.track + 1) << shift), channelByteOf(b));
            }
            return objectValue(path, cell.track + 1);
        }
        if (isRange(a)) return rangeWithChannelAttribute(a, b);
        throw mu::ParserError("Object not recognised.");
    }
    throw mu::ParserError("Property name not recognised.");
}

double memberApplication(double a, double b) {
    if (!FormulaContext::current().synth) throw mu::ParserError("Synth not initialised.");
    if (!isObjectAttribute(a)) {
        if (!isTyped(a) && a == 0.0 && isObjectAttribute(b) && pathOf(b) == 21) return 64.0;
        throw mu::ParserError("Object not recognised.");
    }
    std::uint32_t e = 0;
    if (isProperty(b) && propertyCode(b) == Property::kPitch) e = 236;
    else if (isNone(b)) e = 237;
    else if (isObjectAttribute(b)) e = pathOf(b);
    else throw mu::ParserError("Invalid object attribute.");
    bool function = false;
    int bytes = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t byte = (e >> shift) & 0xFF;
        if (byte) bytes = shift / 8 + 1;
        // Codes 0x80 to 0x8F are functions, as in 0x8105 from load(5), wherever they stand in the
        // path. `bytes` ends up as the position of the highest non-zero byte.
        if ((byte & 0xF0) == 0x80) function = true;
    }
    if (function) return applyMemberFunction(a, e);
    // A path that fills all four bytes replaces the object's own path, while a shorter one is
    // appended to it. The object's channel is kept either way.
    const std::uint32_t path = bytes >= 4 ? e : joinedPath(pathOf(a), e, "Invalid object attribute.");
    return objectValue(path, channelByteOf(a));
}

double plusOperator(double a, double b) {
    if (isObjectAttribute(a) && isAddress(b)) {
        const int c = CellAddress::fromValue(b).row;
        const std::uint32_t path = pathOf(a);
        // Taken as unsigned, the index for row 0 becomes a huge number instead of -1, so the
        // single comparisons below catch both ends of the range.
        const auto index = static_cast<unsigned>(c - 1);
        if (path == 16 || path == 24) {
            if (index >= 64) throw mu::ParserError("String out of range - one per channel (1 to 64).");
            // Rows are mapped to six strings in turn: row 8 gives index 7 and 7 % 6 + 1 = 2, so
            // path 16 becomes 18.
            return objectValue(path + index % 6 + 1, channelByteOf(a));
        }
        if (path == static_cast<std::uint32_t>(kSynth)) {
            if (index >= 64) throw mu::ParserError("Synth out of range - one per channel (1 to 64).");
            return objectValue(static_cast<std::uint32_t>(kSynth + c), channelByteOf(a));
        }
        throw mu::ParserError("Object is not an array.");
    }
    if (!isAddress(a)) {
        if (isAddress(b) || isRange(b)) throw mu::ParserError("Syntax error before address.");
        throw mu::ParserError("Internal Error ('plus').");
    }
    if (!isAddress(b) && (!isRange(b) || isRamp(b))) throw mu::ParserError("Syntax error after address.");
    const CellAddress base = CellAddress::fromValue(a);
    if (isAddress(b)) {
        const auto sum = static_cast<std::uint32_t>(payloadOf(a)) + static_cast<std::uint32_t>(payloadOf(b));
        CellAddress r = CellAddress::fromValue(makeTyped(Tag::kAddress, sum));
        r.pattern = base.pattern;
        return r.toValue();
    }
    // Both corners of the range move by the address.
    const CellRange r = CellRange::fromValue(b);
    const int firstTrack = r.firstTrack + base.track;
    const int lastTrack = r.lastTrack + base.track;
    const int firstRow = r.firstRow + base.row;
    const int lastRow = r.lastRow + base.row;
    if (firstTrack >= kTracksPerPattern || lastTrack >= kTracksPerPattern || firstRow >= kMaxRows || lastRow >= kMaxRows)
        throw mu::ParserError("Address out of range.");
    return rangeWithProperty(firstTrack, firstRow, lastTrack, lastRow, 0, 0);
}

double toOperator(double a, double b) {
    if (isNumber(a) && isNumber(b)) return rampValue(toInt(a) & 0xFF, toInt(b) & 0xFF);
    if (!isAddress(a)) throw mu::ParserError("Internal Error ('to'): Invalid origin.");
    if (!isAddress(b)) throw mu::ParserError("Internal Error ('to'): Invalid destination.");
    const CellAddress from = CellAddress::fromValue(a);
    const CellAddress to = CellAddress::fromValue(b);
    return rangeWithProperty(from.track & 0x3F, from.row, to.track & 0x3F, to.row, 0, 0);
}

double notOperator(double x) {
    // On a number this is logical not. On the row and pattern properties it reads the position
    // being played when a playback slot is set, and the formula's own position otherwise.
    if (isNumeric(x)) return resolveValue(x) == 0 ? 1.0 : 0.0;
    if (!isProperty(x)) throw mu::ParserError("Property name not recognised.");
    const FormulaContext& context = FormulaContext::current();
    switch (propertyCode(x)) {
        case Property::kRow: return context.playbackSlot ? context.playbackSlot->row : context.position.row;
        case Property::kTrack: return context.position.track + 1;
        case Property::kPattern:
            if (context.playbackSlot && context.playbackSlot->pattern) return context.playbackSlot->pattern->index;
            return context.pattern ? context.pattern->index : 0;
        default:
            // Bar, beat and seconds need the playlist's time map and the host's position, which
            // the playback slot does not carry yet: they read like the current cell's property.
            return propertyRead(0.0, x);
    }
}

double modulationOperator(double destination, double source) {
    if (DUVorudParser::modulationSource(source) < 0) throw mu::ParserError("Invalid modulation source.");
    if (!isObjectAttribute(destination)) throw mu::ParserError("Destination parameter not recognised.");
    const int first = firstCode(pathOf(destination));
    if (first < kSynth || first > kSynth + 64) throw mu::ParserError("Destination is not a synth.");
    return modulateSynth(destination, source, DUVorudParser::modulationSource(source));
}

namespace {

double chnOld(double c) {
    // The small addition pushes halves upward before rounding to even: 2.5 becomes 2.5001 and
    // gives 3, not 2. The negated test below also rejects NaN, which compares false with both
    // limits.
    const double n = roundToEven(resolveValue(c) + 0.0001);
    if (!(n >= 1 && n <= 64)) throw mu::ParserError("Channel out of range ($POS$).", truncateToInt(n));
    return objectValue(kChannelObject, static_cast<int>(n));
}

double withStatement(double x) {
    // The object stays set after the formula ends, until another with replaces it or none or 0
    // clears it. Other values raise and leave it as it was.
    if (isObjectAttribute(x)) gWithObject = x;
    else if (isNone(x) || (!isTyped(x) && x == 0)) gWithObject = 0.0;
    else throw mu::ParserError("Object name not recognised.");
    return nullValue();
}

// Function values hold a code from 0x80 to 0x8F in their upper byte, which memberApplication
// recognises, and their argument in the lower one: store(5) is 0x8205.
double initFunction() { return objectValue(0x80FF, 0); }

int presetNumber(double n) {
    if (!(n >= 0 && n <= 127)) throw mu::ParserError("Invalid preset. Must be 0 to 127 (7Fh).");
    return truncateToInt(n) & 0xFF;
}

double loadFunction(double n) { return objectValue(0x8100u | static_cast<std::uint32_t>(presetNumber(resolveValue(n))), 0); }
// The number is resolved like load's: a variable or cell stands for its value, and a value
// without a number fails the range check instead of being converted.
double storeFunction(double n) { return objectValue(0x8200u | static_cast<std::uint32_t>(presetNumber(resolveValue(n))), 0); }

double sayFunction(double x) {
    if (isString(x)) return objectValue(0x8300u | static_cast<std::uint32_t>(payloadOf(x) & 0xFF), 0);
    if (isAddress(x)) {
        const CellAddress a = CellAddress::fromValue(x);
        if (const Annotation* label = labelAt(addressedPattern(a), a)) {
            const double text = makeString(label->text);
            return objectValue(0x8300u | static_cast<std::uint32_t>(payloadOf(text) & 0xFF), 0);
        }
    }
    throw mu::ParserError("Cannot convert to text.");
}

}  // namespace

void registerPropertyVocabulary(DUVorudParser& p) {
    // The middle dot binds tighter than ".", so a reference is complete before a property is read
    // from it. `to` ranks below `plus`, so addresses are moved before they become the corners of a
    // range, and "<<" ranks below both.
    p.defineOprt(".", propertyRead, 8, mu::Associativity::Left, false);
    p.defineInfixOprt(".", propertyReadHere, 8, false);
    p.defineOprt("\xB7", reference, 9, mu::Associativity::Left, false);
    p.defineInfixOprt("\xB7", referenceHere, 9, false);
    p.defineOprt("plus", plusOperator, 9, mu::Associativity::Left, false);
    p.defineOprt("to", toOperator, 0, mu::Associativity::Left, false);
    p.defineOprt("<<", modulationOperator, -4, mu::Associativity::Right, false);
    p.defineInfixOprt("!", notOperator, 8, false);
    p.defineFun("chn_old", chnOld, false);
    p.defineFun("with", withStatement, false);
    p.defineFun("init", initFunction, false);
    p.defineFun("load", loadFunction, false);
    p.defineFun("store", storeFunction, false);
    p.defineFun("say", sayFunction, false);
}

}  // namespace TQ::Formula
