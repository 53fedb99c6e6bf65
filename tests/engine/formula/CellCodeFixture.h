// A small song for tests that run cell code through the editor's evaluation path: pattern 4 of a
// song with 16 rows is the pattern being evaluated, and the parser knows stand-ins for the
// string built-in and a few value makers that other parts of the language register.
#pragma once

#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"
#include "engine/formula/Addressing.h"
#include "engine/formula/CellAccess.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/TypedValue.h"
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cell_code_test {

using namespace TQ;
using namespace TQ::Formula;

class LogCapture : public Listener {
public:
    void message(std::string_view text, int type, float) override {
        if (type == kLogMessage) lines.emplace_back(text);
    }
    std::vector<std::string> lines;
};

inline double quoted(const char* text) { return makeString(text); }
inline double channelAttribute(double channel, double code) { return channelAttributeValue(toInt(channel), toInt(code)); }
inline double variableSlot(double slot) { return variableValue(toInt(slot)); }
/// A chord value: interval mask and root.
inline double chordOf(double mask, double root) {
    return Chord{static_cast<std::uint32_t>(static_cast<std::uint64_t>(mask)), toInt(root)}.toValue();
}

class CellCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = setMessageListener(&log);
        parser.defineFun("str", quoted, false);
        parser.defineFun("chan", channelAttribute, false);
        parser.defineFun("var", variableSlot, false);
        parser.defineFun("chordof", chordOf, false);
        pattern = song.pattern(4);
        pattern->setRowCount(16);
        context = &FormulaContext::begin(&parser, true);
        context->playbackSlot = nullptr;
    }
    void TearDown() override {
        setMessageListener(previous);
        context->pattern = nullptr;
        context->module = nullptr;
        context->playbackSlot = nullptr;
    }

    /// Runs code as the code of a cell at (track, row) of pattern 4; answers the log lines.
    std::vector<std::string> run(const std::string& code, int track = 0, int row = 0) {
        log.lines.clear();
        DUVorudSubrow scratch;
        scratch.formulas.set(Property::kCode, code);
        FormulaContext::CellPosition here;
        here.track = static_cast<std::uint16_t>(track);
        here.row = static_cast<std::uint16_t>(row);
        parser.evaluateEditorCell(scratch, &song, pattern, here, true);
        return log.lines;
    }

    /// The first error message logged by code, or "" when none.
    std::string errorOf(const std::string& code, int track = 0, int row = 0) {
        const auto lines = run(code, track, row);
        if (lines.empty()) return "";
        const std::string& line = lines.front();
        const std::size_t start = line.find("> ");
        const std::size_t end = line.find('\n');
        return start == std::string::npos ? line : line.substr(start + 2, end - start - 2);
    }

    DUVorudRow& cell(int track, int row) { return *pattern->track(track)->row(row); }
    /// Sets the pitches of a track's cells from a row on; -1 leaves a cell as it is.
    void fillPitches(int track, const std::vector<int>& notes, int fromRow = 0) {
        for (int r = 0; r < static_cast<int>(notes.size()); ++r)
            if (notes[r] != -1) cell(track, fromRow + r).pitch = static_cast<std::uint16_t>(notes[r]);
    }
    /// The pitches of `rows` cells of a track from a row on; -1 for an empty pitch or no cell.
    std::vector<int> pitchColumn(int track, int rows, int fromRow = 0) const {
        std::vector<int> out;
        for (int r = fromRow; r < fromRow + rows; ++r) {
            const std::uint16_t p = pitchAt(track, r);
            out.push_back(p == Pitch::kEmpty ? -1 : p);
        }
        return out;
    }
    const DUVorudRow* existing(int track, int row) const { return pattern->trackAt(track).findCell(row); }
    std::uint16_t pitchAt(int track, int row) const {
        const DUVorudRow* c = existing(track, row);
        return c ? c->pitch : Pitch::kEmpty;
    }

    LogCapture log;
    Listener* previous = nullptr;
    DUVorudParser parser;
    Module song;
    Pattern* pattern = nullptr;
    FormulaContext* context = nullptr;
};

}  // namespace cell_code_test
