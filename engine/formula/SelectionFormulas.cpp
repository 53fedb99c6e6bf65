/*
 * Evaluates a selection's formulas through one parser. applySelectionFormulas passes an
 * EditorRunner to Selection::applyFormulas, and evaluate sets up the shared context and position
 * for the cell it is given.
 */
#include "engine/formula/SelectionFormulas.h"

#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/cells/Cell.h"
#include "engine/model/Selection.h"

#include <memory>

namespace TQ::Formula {

namespace {

class EditorRunner : public SelectionFormulaRunner {
public:
    void evaluate(Module& song, Pattern& pattern, DUVorudRow& cell, int channel, int row) override {
        // The context is begun anew for each cell, before the parser evaluates it.
        FormulaContext::begin(&parser_, true);
        FormulaContext::CellPosition position;
        position.track = static_cast<std::uint16_t>(channel);
        position.row = static_cast<std::uint16_t>(row);
        position.subRow = 0;
        parser_.evaluateEditorCell(cell, &song, &pattern, position, true);
    }

private:
    DUVorudParser parser_;
};

}  // namespace

void applySelectionFormulas(Selection& selection, Module& song) {
    auto runner = std::make_unique<EditorRunner>();
    selection.applyFormulas(song, *runner);
}

}  // namespace TQ::Formula
