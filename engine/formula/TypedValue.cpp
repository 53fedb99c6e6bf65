/*
 * Resolves, converts and packs the NaN-boxed values that cell code computes with. Reads go through
 * the current formula context: variables are followed slot by slot, cell addresses become the
 * looked-up cell's effect value, and object attributes go to a reader function registered at run
 * time. Truth tests and integer conversion build on that resolution, while pitch codes, chords and
 * modulation amounts are pure bit packing. Text lives in the context's string table, and a string
 * value carries only its index, so it has meaning only alongside that context.
 */
#include "engine/formula/TypedValue.h"

#include "engine/formula/CellLookup.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/ParserError.h"
#include "engine/cells/Cell.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ::Formula {

namespace {

// A variable may hold another variable; a chain that loops never ends, so it is cut off.
constexpr int kMaxVariableHops = kVariableSlots + 1;

ObjectAttributeReader objectAttributeReader = nullptr;

double readObjectAttribute(double v) {
    if (!objectAttributeReader) throw mu::ParserError("Synthesiser and guitar attributes are not available.");
    return objectAttributeReader(v);
}

// Follows variables to the value they hold; none for a slot above 99 or a loop.
double followVariables(double v) {
    FormulaContext& c = FormulaContext::current();
    // A chain without a loop visits each of the 100 slots at most once, so the limit of 101 hops
    // cuts off only loops.
    for (int hops = 0; isVariable(v); ++hops) {
        if (hops >= kMaxVariableHops) return noneValue();
        v = c.variable(static_cast<std::int64_t>(payloadOf(v) & 0xFFFFFFFFULL));
    }
    return v;
}

}  // namespace

void setObjectAttributeReader(ObjectAttributeReader reader) { objectAttributeReader = reader; }

double Chord::toValue() const {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(
        makeTyped(Tag::kChord, static_cast<std::uint64_t>(mask) | static_cast<std::uint64_t>(root & 0xFF) << 32));
    // Any negative root is stored as 0xFF, so -2 also reads back as -1. This sets the sign bit
    // too, which the type tests ignore.
    if (root < 0) bits |= 0xFFFFFF0000000000ULL;  // bits 40-63: the root reads back as -1
    return std::bit_cast<double>(bits);
}

Chord Chord::fromValue(double v) {
    const std::uint64_t p = payloadOf(v);
    // The cast through int8_t sign-extends the root byte, turning 0xFF into -1.
    return {static_cast<std::uint32_t>(p & 0xFFFFFFFFULL), static_cast<int>(static_cast<std::int8_t>((p >> 32) & 0xFF))};
}

double modulationValue(int source, double amount) {
    // Maps -1..1 onto 0..128 with 64 as the zero point: 0.5 gives 96, and 2 is clamped to 128. A
    // NaN amount becomes 0.
    const int a = std::clamp(truncateToInt(amount * 64 + 64, 0), 0, 128);
    return makeTyped(Tag::kObjectAttribute,
                     static_cast<std::uint64_t>((224 + source) & 0xFF) | static_cast<std::uint64_t>(a) << 32);
}

bool isNumber(double v) {
    if (!isTyped(v)) return std::isfinite(v);
    v = followVariables(v);
    // May raise a parser error when no reader is registered, so even this test can throw.
    if (isObjectAttribute(v)) v = readObjectAttribute(v);
    return std::isfinite(v);
}

bool isNumeric(double v) {
    if (!isTyped(v)) return std::isfinite(v);
    const double followed = followVariables(v);
    // An address counts without its cell being looked up, so an empty cell still passes.
    return isAddress(followed) || isNumber(followed);
}

double resolveValue(double v) {
    for (int hops = 0; hops < kMaxVariableHops; ++hops) {
        if (!isTyped(v)) return v;
        switch (tagOf(v)) {
            // Loops rather than returning, so a variable holding an address or attribute is
            // resolved further.
            case Tag::kVariable: v = FormulaContext::current().variable(static_cast<std::int64_t>(payloadOf(v) & 0xFFFFFFFFULL)); break;
            case Tag::kObjectAttribute: return readObjectAttribute(v);
            case Tag::kAddress:
            case Tag::kLabel: {
                FormulaContext& c = FormulaContext::current();
                // Set before the lookup so that this read is already recorded.
                c.accessRecording = true;
                const DUVorudSubrow* cell = lookUpCell(CellAddress::fromValue(v), AccessKind::Value);
                if (!cell || cell->effect.valueEmpty()) return noneValue();
                return cell->effect.value();
            }
            default: return v;
        }
    }
    return noneValue();
}

bool isFalse(double v) {
    if (isNone(v)) return true;
    v = resolveValue(v);
    if (v == 0) return true;
    if (std::isfinite(v) && v > 0 && v < 1) {
        const double r = System::rand() / static_cast<double>(System::kRandMax);
        // For 0.25 the draw exceeds the value about three times in four, so the condition holds
        // about a quarter of the time.
        return v < r;
    }
    return false;
}

int truncateToInt(double x, int fallback) {
    // NaN must be caught first: it fails both range comparisons and would reach the cast. Values
    // out of range saturate, so 1e10 gives 2147483647 and not the fallback.
    if (std::isnan(x)) return fallback;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(x);
}

// Typed values left unresolved are NaNs, and adding the bias keeps them so; strings or ranges
// therefore give the fallback.
int toInt(double v, double bias, int fallback) { return truncateToInt(resolveValue(v) + bias, fallback); }

double roundToEven(double x) {
    // The negated comparison also lets NaN through this exit.
    if (!(std::fabs(x) < 4503599627370496.0)) return x;  // 2^52 and above (and NaN) unchanged
    return std::nearbyint(x);  // the processor's rounding: to nearest, ties to even
}

std::uint16_t pitchFromNumber(double x) {
    if (x < 0) return 0xFFFF;
    if (x < 120) {
        // The small addend keeps a product that lands just under a whole cent from losing it.
        // 60.25 gives 6025, stored as note 60 and cents 25, or 0x193C.
        const int b = static_cast<int>(x * 100 + 0.00001);
        return static_cast<std::uint16_t>((b / 100) | (b % 100) << 8);
    }
    if (x >= 125 && x <= 127) return static_cast<std::uint16_t>(static_cast<int>(x + 0.00001));
    return 0xFFFF;
}

double pitchToValue(std::uint16_t code) {
    // The empty code 0xFFFF has this bit set.
    if (code & 0x8000) return noneValue();
    const int note = code & 0x7F;
    if (note < 121) return note + ((code >> 8) & 0x7F) * 0.01;
    return specialValue(note);
}

std::string_view stringOf(double v, bool* found) {
    const std::uint64_t index = payloadOf(v) & 0xFFFFFFFFFFULL;
    const bool ok = isString(v) && index < static_cast<std::uint64_t>(kStringEntries);
    if (found) *found = ok;
    if (!ok) return {};
    const char* entry = FormulaContext::current().strings[index];
    // The view points into the context's table and owns nothing; the length is bounded even if no
    // terminator is found.
    return {entry, ::strnlen(entry, kStringEntrySize - 1)};
}

int addString(std::string_view first, std::string_view second) {
    FormulaContext& c = FormulaContext::current();
    if (c.stringCount < 0 || c.stringCount >= kStringEntries) return -1;
    // The entry is taken even when the text turns out empty.
    const int index = c.stringCount++;
    char* out = c.strings[index];
    int n = 0;
    // The two parts read as one text: at most 255 source characters, escapes across the join.
    char source[kStringEntrySize];
    int length = 0;
    for (std::string_view part : {first, second})
        for (char ch : part) {
            if (length >= kStringEntrySize - 1) break;
            source[length++] = ch;
        }
    // Stopping at 255 output characters leaves room for the terminator.
    for (int i = 0; i < length && n < kStringEntrySize - 1; ++i) {
        const char ch = source[i];
        if (ch == 0) break;
        if (ch != '\\') {
            out[n++] = ch;
            continue;
        }
        if (i + 1 >= length) break;  // a backslash at the very end ends the text
        const char next = source[++i];
        if (next == 'n') {
            out[n++] = '\n';
        } else if (next == 't') {
            out[n++] = '\t';
        } else if (next == '0') {
            break;
        } else if (next == 'b' || next == 'i' || next == 'l' || next == 'r') {
            // Markup codes for code graphics' text drawing: kept as written.
            out[n++] = '\\';
            // The backslash may have filled the last place, so the room is checked again.
            if (n < kStringEntrySize - 1) out[n++] = next;
        } else {
            out[n++] = '\\';
        }
    }
    out[n] = 0;
    return index;
}

double makeString(std::string_view first, std::string_view second) {
    const int index = addString(first, second);
    // Must precede stringValue, which would mask -1 to index 255.
    if (index < 0) throw mu::ParserError("String table full.");
    return stringValue(index);
}

}  // namespace TQ::Formula
