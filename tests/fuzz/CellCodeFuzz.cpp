// Cell code comes from cells typed by users and from song files: pre-process any text, then
// compile and evaluate it with the cell code parser over a small pattern. Every failure must be
// a parser error; nothing may read outside the text, the string table or the pattern.
#include "engine/formula/Assignment.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MessageRing.h"
#include "engine/formula/MidiQueues.h"
#include "engine/core/Engine.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/formula/PreProcessor.h"
#include "engine/formula/TypedValue.h"
#include "engine/cells/Cell.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace TQ;
using namespace TQ::Formula;

namespace {

// Stand-ins for built-ins registered elsewhere, so that strings and addresses reach the
// parser's typed operators.
double quoted(const char* text) { return makeString(text); }
double cellOf(double track, double row) {
    return CellAddress{0, toInt(track) & 0xFF, 0, toInt(row) & 0xFF, 1}.toValue();
}
double effectOf(double track, double row) {
    return CellAddress{0, toInt(track) & 0xFF, 0, toInt(row) & 0xFF, 1}.toValue(Tag::kEffectRef);
}
// Chords and the formula marker, so that the range, property and assignment built-ins get
// whole operands.
double chordOf(double mask, double root) {
    return Chord{static_cast<std::uint32_t>(toInt(mask)), toInt(root)}.toValue();
}
double formulaMarker() { return makeTyped(Tag::kFormulaString, 0); }

struct Fixture {
    Fixture() {
        parser.defineFun("str", quoted, false);
        parser.defineFun("cellof", cellOf, false);
        parser.defineFun("effectof", effectOf, false);
        parser.defineFun("chordof", chordOf, false);
        parser.defineFun("formula", formulaMarker, false);
        formulaBuffer() = "x * 16 + y + r + c + i";
        pattern.index = 1;
        pattern.setRowCount(8);
        pattern.track(0)->row(1)->pitch = 60;
        pattern.track(0)->row(2)->effect.setValue(0x40);
        pattern.track(2)->row(3)->formulas.set(9, "x = 1");
        pattern.annotations.insertSorted(Annotation({1, 0, 2, 0}, "Verse"));
        pattern.annotations.items.back().end = {3, 0, 5, 0};
    }
    // A detached engine brings the parser of nested code, as in the product.
    Module ownerSong;
    Engine owner{&ownerSong};
    DUVorudParser parser;
    Pattern pattern;
    PlaybackSlot slot;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    if (size == 0) return 0;
    const bool assignment = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    try {
        const std::string out = preProcess(text, assignment);
        if (out.size() < 2 || out.front() != '(' || out.back() != ')') std::abort();
    } catch (const mu::ParserError&) {
    }

    FormulaContext& context = FormulaContext::begin(&fixture.parser, true);
    context.pattern = &fixture.pattern;
    context.playbackSlot = (data[0] & 2) ? &fixture.slot : nullptr;
    context.position.track = static_cast<std::uint16_t>((data[0] >> 2) & 3);
    context.position.row = static_cast<std::uint16_t>(data[0] >> 4);
    try {
        fixture.parser.SetExpr(text, assignment);
        fixture.parser.eval();
    } catch (const mu::ParserError&) {
    }
    context.pattern = nullptr;
    context.playbackSlot = nullptr;
    // What output and graphics code leaves for the engine and the editor, taken as they would.
    context.clear();
    MidiQueues::instance().systemExclusive.clear();
    MessageRing::instance().drain([](std::string_view) {});
    return 0;
}
