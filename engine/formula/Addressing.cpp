/*
 * Builds packed cell addresses for formulas and records the playback requests that formulas make.
 * Numbers, ramps and label names become CellAddress values, and two addresses can be joined into a
 * range with toOperator. Jumps and stops are left in the FormulaContext as a pending address or a
 * playback command, while formula text goes into a shared buffer. The functions find their
 * pattern, song and play position through FormulaContext::current(), so the context has to be set
 * up before a formula is evaluated. Arguments that fail a check end in a ParserError.
 */
#include "engine/formula/Addressing.h"

#include "engine/formula/Assignment.h"
#include "engine/formula/CellAccess.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/ParserError.h"
#include "engine/formula/CodeSlot.h"
#include "engine/formula/Properties.h"
#include "engine/formula/RangeOperations.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace TQ::Formula {

namespace {

// Bits of the flags argument of "at". They combine freely: 10 (8 + 2) makes pattern and row
// offsets from the present position, while track and subrow stay absolute.
constexpr int kRelativePattern = 8;
constexpr int kRelativeTrack = 4;
constexpr int kRelativeRow = 2;
constexpr int kRelativeSubRow = 1;

// Where `label` last found a name outside the pattern being evaluated; searched first next time.
std::atomic<int> gLabelCache{0};

// The rounding of address arguments: nearest integer after a small bias, ties to even. NaN
// (from a value that is not a number) stays NaN and fails every range check.
double roundArgument(double v) { return roundToEven(v + 0.0001); }

// Both ends belong to the range. Any comparison with NaN is false, so NaN is rejected without a
// test of its own.
bool within(double v, double low, double high) { return v >= low && v <= high; }

// The pattern an address names: the one being evaluated, else the song's; null when neither
// exists.
Pattern* addressedPattern(int number) {
    // The evaluated pattern is asked first, so its own cells can be addressed even when the
    // context has no module.
    const FormulaContext& context = FormulaContext::current();
    if (context.pattern && context.pattern->index == number) return context.pattern;
    return context.module ? context.module->pattern(number) : nullptr;
}

// Resolves one cell. An argument that is none takes its part from the present position; the others
// are rounded, then offset if their flag is set. The caller must have checked that the context has
// a pattern, because its index is read unconditionally.
double singleAddress(double patternArg, double trackArg, double rowArg, double subRowArg, int flags) {
    const FormulaContext& context = FormulaContext::current();
    const Pattern* current = context.pattern;

    double pattern = current->index;
    if (!isNone(patternArg)) pattern = roundArgument(patternArg) + ((flags & kRelativePattern) ? current->index : 0);
    double track = context.position.track;
    if (!isNone(trackArg)) {
        // With the position on track index 5, a relative -1 gives index 4, while an absolute 3
        // gives index 2.
        const double t = roundArgument(trackArg);
        track = (flags & kRelativeTrack) ? t + context.position.track : t - 1;  // written from 1
    }
    double row = context.position.row;
    if (!isNone(rowArg)) row = roundArgument(rowArg) + ((flags & kRelativeRow) ? context.position.row : 0);
    double subRow = context.position.subRow;
    if (!isNone(subRowArg))
        subRow = roundArgument(subRowArg) + ((flags & kRelativeSubRow) ? context.position.subRow : 0);

    // A negative pattern number (relative to pattern 0) names no pattern either.
    if (!within(pattern, 0, kMaxPatterns - 1)) throw mu::ParserError("Pattern out of range ($POS$).", truncateToInt(pattern));
    // The message adds the 1 back, so it shows the track as formulas write it: an absolute 0
    // becomes index -1 and is reported as 0.
    if (!within(track, 0, kTracksPerPattern - 1))
        throw mu::ParserError("Track out of range ($POS$).", truncateToInt(track + 1));
    // Rows are checked against the pattern the address names: its cells past its row count
    // never exist. A pattern the song does not hold has no rows.
    const Pattern* target = addressedPattern(static_cast<int>(pattern));
    // With 0 rows the upper bound below becomes -1, so every row is refused for a pattern that
    // does not exist.
    const int rows = target ? target->rowCount() : 0;
    if (!within(row, 0, rows - 1)) throw mu::ParserError("Row out of range ($POS$).", truncateToInt(row));
    if (!within(subRow, 0, 63)) throw mu::ParserError("Subrow out of range ($POS$).", truncateToInt(subRow));

    // The conversions to int come after the range checks because converting NaN or a value too
    // large for an int is undefined.
    return CellAddress{0, static_cast<int>(track), static_cast<int>(subRow), static_cast<int>(row),
                       static_cast<int>(pattern)}
        .toValue();
}

// Names compare as the label store compares them: exactly first, then without regard to case.
// Written here over views so that no text is copied while code plays.
const Annotation* findLabel(const Pattern& pattern, std::string_view name) {
    // The whole list is searched for an exact match before case is ignored, so with labels "intro"
    // and "Intro" each spelling finds its own. Among equal names the first in the list wins.
    for (const Annotation& a : pattern.annotations.items)
        if (a.text == name) return &a;
    // Folds only A to Z; other bytes, accented letters included, must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const Annotation& a : pattern.annotations.items)
        if (std::ranges::equal(std::string_view(a.text), name, {}, lower, lower)) return &a;
    return nullptr;
}

// The label's column takes the member place of the address. The masks keep the low bits instead of
// clamping: a track of 65 would become 1. The kLabel tag marks the result as coming from a label.
double labelledCell(const Annotation& label, int pattern) {
    return CellAddress{label.start.column & 0xFF, label.start.track & 0x3F, label.start.subrow & 0xFF,
                       label.start.row & 0xFF, pattern}
        .toValue(Tag::kLabel);
}

// These wrappers give queuePlayback the one-argument form that formulas call; play and loop differ
// only in the second argument.
double playBuiltIn(double range) { return queuePlayback(range, 0); }
double loopBuiltIn(double range) { return queuePlayback(range, 1); }
double runBuiltIn() { return propertyValue(Property::kCode); }

}  // namespace

// A ramp for track or row yields a range between two corner cells. Tracks 1 to 4 with rows 0 to
// 15, all absolute, join track index 0, row 0 with track index 3, row 15. If only one of them is a
// ramp, the other is the same at both corners.
double addressAt(double pattern, double track, double row, double subRow, double flags) {
    const FormulaContext& context = FormulaContext::current();
    if (!context.pattern) throw mu::ParserError("Internal Error ('at'): Cannot access pattern.");
    // Resolving comes first because the ramp and none tests below must see the resolved values.
    pattern = resolveValue(pattern);
    track = resolveValue(track);
    row = resolveValue(row);
    subRow = resolveValue(subRow);
    const int relative = toInt(flags);

    if (isRamp(track) || isRamp(row)) {
        const CellRange tracks = CellRange::fromValue(track);
        const CellRange rows = CellRange::fromValue(row);
        // A ramp's two ends are read from firstRow and lastRow, even when it counts tracks.
        const double firstTrack = isRamp(track) ? tracks.firstRow : track;
        const double lastTrack = isRamp(track) ? tracks.lastRow : track;
        const double firstRow = isRamp(row) ? rows.firstRow : row;
        const double lastRow = isRamp(row) ? rows.lastRow : row;
        return toOperator(singleAddress(pattern, firstTrack, firstRow, subRow, relative),
                          singleAddress(pattern, lastTrack, lastRow, subRow, relative));
    }
    return singleAddress(pattern, track, row, subRow, relative);
}

// Takes finished addresses only; plain numbers are refused. The ends are joined in the order
// given.
double addressRange(double start, double end) {
    if (!isAddress(start)) throw mu::ParserError("Invalid range start.");
    if (!isAddress(end)) throw mu::ParserError("Invalid range end.");
    return toOperator(start, end);
}

// Gives the first cell of the pattern. Only the number is checked, not whether the song holds that
// pattern, whereas "at" refuses a missing one for having no rows.
double patternAddress(double n) {
    const double number = roundArgument(resolveValue(n));
    if (!within(number, 0, kMaxPatterns - 1)) throw mu::ParserError("Pattern out of range ($POS$).", truncateToInt(number));
    return CellAddress{0, 0, 0, 0, static_cast<int>(number)}.toValue();
}

// Searches the evaluated pattern, then the one where a label was last found elsewhere, then the
// song's patterns from 0 up. A null text counts as an empty name.
double labelAddress(const char* text) {
    const FormulaContext& context = FormulaContext::current();
    if (!context.pattern) throw mu::ParserError("Internal Error ('label').");
    const std::string_view name = text ? std::string_view(text) : std::string_view();
    if (const Annotation* here = findLabel(*context.pattern, name)) return labelledCell(*here, context.pattern->index);

    if (context.module) {
        // The cached number is only a place to start: the name is looked up there again, so a
        // missing pattern or label falls through to the full scan. Relaxed order is enough because
        // no other data depends on this number.
        const int cached = gLabelCache.load(std::memory_order_relaxed);
        if (const Pattern* p = context.module->pattern(cached))
            if (const Annotation* found = findLabel(*p, name)) return labelledCell(*found, cached);
        for (int i = 0; i < kMaxPatterns; ++i) {
            const Pattern* p = context.module->pattern(i);
            const Annotation* found = p ? findLabel(*p, name) : nullptr;
            if (!found) continue;
            gLabelCache.store(i, std::memory_order_relaxed);
            // The label's own start, as in the current pattern, so the labelled cell decodes to
            // the label's range there too.
            return labelledCell(*found, i);
        }
    }
    throw mu::ParserError("Label not found (\"$TOK$\").", -1, std::string(name));
}

// Leaves the jump in pendingPlay, where a later request replaces it. An address is stored as it
// is; a plain number means a row of the evaluated pattern. Other values, or a number without a
// pattern, request nothing.
double gotoRequest(double x) {
    FormulaContext& context = FormulaContext::current();
    if (isVariable(x)) x = context.variable(static_cast<std::int64_t>(payloadOf(x) & 0xFFFFFFFFULL));
    if (isAddress(x)) {
        context.pendingPlay = x;
    } else if (!isTyped(x) && std::isfinite(x) && context.pattern) {
        // A jump can only land on a row the pattern has.
        const double row = std::trunc(x + 0.001);
        // The small bias before truncation absorbs rounding errors: 3.9995 becomes row 4, while
        // 3.9 stays row 3.
        if (!within(row, 0, context.pattern->rowCount() - 1))
            throw mu::ParserError("Row out of range ($POS$).", truncateToInt(row));
        // A row jump keeps the present member and track and starts at subrow 0.
        context.pendingPlay = CellAddress{context.position.member & 0xFF, context.position.track & 0xFF, 0,
                                          static_cast<int>(row), context.pattern->index}
                                  .toValue();
    }
    return noneValue();
}

// Queues a stop either for the cells its argument names or, for 0, for the range of the code slot
// being played.
double stopRequest(double x) {
    FormulaContext& context = FormulaContext::current();
    CellAddress first;
    CellAddress last;
    Pattern* pattern = context.pattern;
    if (DUVorudParser::decodeAddress(x, first, last, pattern)) {
        FormulaContext::PlaybackCommand& command = context.pushPlaybackCommand();
        // The command stores single bytes, so tracks are clamped to 0..63 before they are
        // narrowed.
        command.firstTrack = static_cast<std::uint8_t>(std::clamp(first.track, 0, 63));
        command.firstRow = static_cast<std::uint8_t>(first.row);
        command.lastTrack = static_cast<std::uint8_t>(std::clamp(last.track, 0, 63));
        command.lastRow = static_cast<std::uint8_t>(last.row);
        command.pattern = static_cast<std::uint8_t>(pattern ? pattern->index : 0);
        command.command = 4;
        return nullValue();
    }
    // Only a number that resolves to 0 gets past this point; NaN compares unequal to 0 and is
    // refused too.
    if (!isNumber(x) || resolveValue(x) != 0) throw mu::ParserError("Invalid range for stop.");
    // Without a playback slot there is no range of its own to stop, so nothing is queued and the
    // call still succeeds.
    if (const CodeSlot* slot = context.playbackSlot) {
        FormulaContext::PlaybackCommand& command = context.pushPlaybackCommand();
        command.firstTrack = slot->range.firstChannel;
        command.firstRow = slot->range.firstRow;
        command.lastTrack = slot->range.lastChannel;
        command.lastRow = slot->range.lastRow;
        command.pattern = slot->range.pattern;
        command.command = 4;
    }
    return nullValue();
}

// The result carries only a tag; the text itself lies in the shared buffer, so a second call
// overwrites the first one's text. A value that is not a string throws before the buffer is
// touched.
double formulaRequest(double text) {
    bool found = false;
    const std::string_view formula = stringOf(text, &found);
    if (!found) throw mu::ParserError("Invalid format: f() requires formula string.");
    formulaBuffer().assign(formula);
    return makeTyped(Tag::kFormulaString, 0);
}

// Room reserved here lets formulaRequest copy its text later without growing the buffer.
void reserveFormulaBuffer() {
    // A string value holds at most one string table entry, terminator included.
    formulaBuffer().reserve(kStringEntrySize);
}

// Binds the formula names to functions of different shapes: "at" takes five numbers with the flags
// last, "label" a text and "run" nothing.
void registerAddressingVocabulary(DUVorudParser& p) {
    p.defineFun("at", addressAt, false);
    p.defineFun("range", addressRange, false);
    p.defineFun("pattern", patternAddress, false);
    p.defineFun("label", labelAddress, false);
    p.defineFun("goto", gotoRequest, false);
    p.defineFun("play", playBuiltIn, false);
    p.defineFun("loop", loopBuiltIn, false);
    p.defineFun("stop", stopRequest, false);
    p.defineFun("run", runBuiltIn, false);
    p.defineFun("f", formulaRequest, false);
}

}  // namespace TQ::Formula
