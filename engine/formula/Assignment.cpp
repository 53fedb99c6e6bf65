/*
 * Carries out an assignment by sorting on the kinds of its two operands: assign settles channel
 * settings, chords and `last` or `next` first, then hands ranges and labels to assignRange and
 * single addresses to assignCell. Cell values end in storeResult, channel values in
 * writeChannelAttribute. For a stored formula, assignRange has applyFormula evaluate the shared
 * text of formulaBuffer cell by cell on the nested parser that setFormulaParser installed, with
 * FormulaConstants supplying the numbers of the cell. All of this works on the current
 * FormulaContext, whose position applyFormula borrows and puts back.
 */
#include "engine/formula/Assignment.h"

#include "engine/support/MessageSink.h"
#include "engine/formula/CellAccess.h"
#include "engine/formula/CellLookup.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/Evaluation.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/ParserError.h"
#include "engine/formula/SynthAttributes.h"
#include "engine/formula/CodeSlot.h"
#include "engine/cells/Cell.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace TQ::Formula {

namespace {

ChordPlacement gChordPlacement = nullptr;
// Installed and removed by the engines on the user-interface thread, read by evaluations on any.
std::atomic<DUVorudParser*> gFormulaParser{nullptr};

[[noreturn]] void invalidAddress() { throw mu::ParserError("Invalid address for assignment (see left of '=')."); }

// The names of the cell constants and the variables they shadow.
constexpr char kConstantNames[] = {'x', 'y', 'c', 'r', 'i'};

// A channel number without a record is passed over silently, and whether the setting was really
// written is not passed on either.
void writeChannel(int channel, double value, int code) {
    if (Channel* record = channelRecord(channel)) writeChannelAttribute(*record, channel, value, code);
}

// Applies the formula `f` stored to one cell of a range; errors are reported for that cell and
// the walk goes on.
void applyFormula(DUVorudSubrow& cell, const CellAddress& at, int leftTrack, int topRow, int index, int property) {
    DUVorudParser* parser = gFormulaParser.load(std::memory_order_acquire);
    if (!parser) throw mu::ParserError("Formula parser not available.");
    // One parser serves all nested code, so while it is working it cannot take another formula.
    // The cell is then left as it is and a message is posted, where an error would end the walk
    // over the range.
    if (parser->busy()) {
        postMessage("ERROR: Nested calls (run(), f(), etc.) not supported.", 1, 1.0f);
        return;
    }
    FormulaContext& context = FormulaContext::current();
    // Lookups such as `last` and the access records start from the context's position, so while
    // the formula runs the position is that of the target cell.
    const FormulaContext::CellPosition saved = context.position;
    const int savedAccess = context.accessCount;
    context.position.track = static_cast<std::uint16_t>(at.track);
    context.position.row = static_cast<std::uint16_t>(at.row);
    context.position.subRow = static_cast<std::uint16_t>(at.subRow);
    {
        // Inside a formula `r` is the track index, as `c` is.
        FormulaConstants constants(*parser, at.track - leftTrack, at.row - topRow, at.track, at.track, index);
        // Not copied: playback must not allocate. The parser reads the text again only when it
        // could not rewrite it, and then nothing has run that could change it.
        const std::string& text = formulaBuffer();
        const double result = parser->evaluateText(text, false);
        try {
            // Codes with bit 0x20 go to the channel of the track. With property 0 no single
            // property is named, and a result that is not an address is dropped, leaving the cell
            // unchanged.
            if (property & 0x20) writeChannel(at.track, result, property);
            else if (property != 0 || isAddress(result)) storeResult(cell, result, property);
        } catch (const mu::ParserError& e) {
            parser->reportError(e, context.position, 0, text);
        }
    }
    context.position = saved;
    // Cuts the access list back to its length before the formula, so what was recorded on behalf
    // of this cell is not kept. The minimum covers a list that became shorter meanwhile.
    context.accessCount = std::min(context.accessCount, savedAccess);
}

// Walks from the first address to the last, track by track and row by row within a track, so the
// way the range was written decides where index 0 lies. For tracks 5 to 4 and rows 7 to 4 the walk
// begins at track 5, row 7. Since x and y count from the top left corner, a formula sees x = 1, y
// = 3 and i = 0 there.
double assignRange(double left, double right) {
    FormulaContext& context = FormulaContext::current();
    CellAddress first;
    CellAddress last;
    Pattern* pattern = context.pattern;
    // Decoding a range succeeds even without a current pattern, so the pattern needs its own test.
    if (!DUVorudParser::decodeAddress(left, first, last, pattern) || !pattern) invalidAddress();

    const int property = first.property;
    const int trackStep = last.track >= first.track ? 1 : -1;
    const int rowStep = last.row >= first.row ? 1 : -1;
    const int width = std::abs(last.track - first.track) + 1;
    const int height = std::abs(last.row - first.row) + 1;
    const int cells = width * height;
    const int leftTrack = std::min(first.track, last.track);
    const int topRow = std::min(first.row, last.row);
    const bool ramp = isRamp(right);
    const CellRange rampEnds = CellRange::fromValue(right);
    const bool formula = tagOf(right) == Tag::kFormulaString;

    int index = 0;
    for (int t = 0, track = first.track; t < width; ++t, track += trackStep) {
        // The index also counts the rows skipped below, so a ramp keeps its slope where the range
        // runs past the end of the pattern.
        for (int r = 0, row = first.row; r < height; ++r, row += rowStep, ++index) {
            // Cells at or past the pattern's row count do not exist and are never made.
            if (row >= pattern->rowCount()) continue;
            const CellAddress at{property, track, 0, row, pattern->index};
            const bool recording = context.accessRecording;
            context.accessRecording = false;
            DUVorudSubrow& cell = cellForWrite(at, *pattern, false);
            context.accessRecording = recording;

            if (formula) {
                applyFormula(cell, at, leftTrack, topRow, index, property);
                continue;
            }
            double value = right;
            if (ramp) {
                // One cell holds the start: there is no step to take.
                const double fraction = cells > 1 ? static_cast<double>(index) / (cells - 1) : 0.0;
                // The ramp spreads over the cells in walk order: from 0 to 90 over four cells, the
                // fractions 0, 1/3, 2/3 and 1 give 0, 30, 60 and 90. A falling ramp needs no
                // special case, as the difference is then negative.
                value = rampEnds.firstRow + (rampEnds.lastRow - rampEnds.firstRow) * fraction;
            }
            // The rows of one track all write to the same channel, so a ramp leaves the channel
            // with the value of the last row visited.
            if (property & 0x20) writeChannel(track, value, property);
            else storeResult(cell, value, property);
        }
    }
    return right;
}

double assignCell(double left, double right) {
    const CellAddress address = CellAddress::fromValue(left);
    FormulaContext& context = FormulaContext::current();
    // Tempo belongs to the playing slot and not to a cell. Without a slot, or with a right operand
    // that gives no number, nothing changes and no error is raised.
    if (address.property == Property::kTempo) {
        CodeSlot* slot = context.playbackSlot;
        if (slot && isNumeric(right)) {
            const double v = resolveValue(right);
            if (!isTyped(v)) {
                const double tempo = std::clamp(v, -512.0, 512.0);
                // Timing is worked out again only for a real change, so code that sets the same
                // tempo row after row causes no recomputation. The comparison uses the clamped
                // value: 600 counts as 512.
                if (tempo != slot->tempo) {
                    slot->tempo = tempo;
                    slot->recomputeTiming();
                }
            }
        }
        return right;
    }
    Pattern* pattern = addressedPattern(address);
    if (!pattern) throw mu::ParserError("Address out of range.");
    // A number assigned to a whole cell that holds row data goes straight into that data's value.
    // The cast tells such rows from others; a missing row or one of another kind falls through to
    // the general path below.
    if (address.property == 0 && isNumber(right) && address.subRow == 0 && address.track < kTracksPerPattern) {
        if (DUVorudRow* row = pattern->track(address.track)->findCell(address.row)) {
            if (auto* data = dynamic_cast<DUVorudRowData*>(row)) {
                data->value = resolveValue(right);
                if (pattern == context.pattern)
                    context.recordAccess(context.position.cellCode(0xFF),
                                         accessCode(address.track, address.row, 0, 0));
                return right;
            }
        }
    }
    storeResult(cellForWrite(address, *pattern, false), right, address.property);
    return right;
}

}  // namespace

void setChordPlacement(ChordPlacement placement) { gChordPlacement = placement; }
// The release store pairs with the acquire loads, so a thread that sees the pointer also sees the
// parser as it was fully built before.
void setFormulaParser(DUVorudParser* parser) { gFormulaParser.store(parser, std::memory_order_release); }
DUVorudParser* formulaParser() { return gFormulaParser.load(std::memory_order_acquire); }
std::string& formulaBuffer() {
    static std::string text;
    return text;
}

FormulaConstants::FormulaConstants(DUVorudParser& parser, double x, double y, double c, double r, double i)
    : parser_(parser) {
    const double values[] = {x, y, c, r, i};
    define(std::string_view(kConstantNames, std::size(kConstantNames)), values);
}

FormulaConstants::FormulaConstants(DUVorudParser& parser, std::string_view names, const double* values)
    : parser_(parser) {
    define(names, values);
}

void FormulaConstants::define(std::string_view names, const double* values) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Only the variables a-z can be shadowed and given back.
        const char name = names[k];
        // Names past the eighth are skipped too: there is no room to remember them, so the
        // destructor could not give them back.
        if (count_ == kMaxNames || name < 'a' || name > 'z') continue;
        names_[count_++] = name;
        // A bound constant costs no compilation (and so no allocation) for a new value.
        if (!parser_.bindConstant(std::string_view(&name, 1), values[k])) parser_.defineConst(std::string(1, name), values[k]);
    }
}

FormulaConstants::~FormulaConstants() {
    try {
        // The distance of the letter from 'a' is the variable's number, 17 for `r`. The value is
        // asked for now, not saved at construction.
        for (int k = 0; k < count_; ++k) {
            const std::string_view name(&names_[k], 1);
            if (!parser_.bindConstant(name, variableValue(names_[k] - 'a')))
                parser_.defineConst(std::string(name), variableValue(names_[k] - 'a'));
        }
    } catch (...) {
        // The names are valid; nothing can fail here.
    }
}

double assign(double left, double right) {
    FormulaContext& context = FormulaContext::current();
    if (isChannelAttribute(left)) {
        const int channel = channelOf(left);
        if (channel > 63) throw mu::ParserError("Track/channel out of range.");
        // A channel setting on the right is read first, so that its number is written and not the
        // reference to it.
        if (isChannelAttribute(right)) right = readChannelAttribute(channelOf(right), channelCodeOf(right), right);
        writeChannel(channel, right, channelCodeOf(left));
        return left;
    }
    if (isChord(right)) {
        if (!gChordPlacement) throw mu::ParserError("Chords cannot be placed into cells here.");
        return gChordPlacement(left, right);
    }
    // Property 0 asks for the nearest cell that is not empty. This has to come before the address
    // tests, since the address found then takes the ordinary path.
    if (isLast(left) || isNext(left)) {
        if (!context.pattern) throw mu::ParserError(isLast(left) ? "Internal Error ('last')." : "Internal Error ('next').");
        left = isLast(left) ? findLast(0) : findNext(0);
    }
    // A ramp has the tag of a range but holds two numbers instead of cells, so it cannot be a
    // destination. A label goes this way so that the whole extent of its annotation is filled.
    if ((isRange(left) && !isRamp(left)) || isLabelRef(left)) return assignRange(left, right);
    if (tagOf(left) == Tag::kAddress) return assignCell(left, right);
    if (isVariable(left)) {
        const auto slot = static_cast<std::int64_t>(payloadOf(left) & 0xFFFFFFFFULL);
        double value = right;
        // A variable on the right gives what it holds, while an address or range is stored as it
        // stands, so that decodeAddress can follow the variable to it later.
        if (isVariable(right)) value = resolveValue(right);
        if (slot >= 0 && slot < FormulaContext::kVariables) context.variables[slot] = value;
        return isVariable(right) ? value : right;
    }
    if (isObjectAttribute(left)) return assignObject(left, right);
    invalidAddress();
}

void registerAssignmentVocabulary(DUVorudParser& parser) {
    // Grouping to the right makes `a = b = 5` run the right-hand assignment first; its answer, 5,
    // is what the left one stores.
    parser.defineOprt("set", assign, -4, mu::Associativity::Right, false);
}

}  // namespace TQ::Formula
