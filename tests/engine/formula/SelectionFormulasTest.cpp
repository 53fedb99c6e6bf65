// Applying a selection's formulas: the selected row cells run their code, the others do not.
#include "engine/formula/SelectionFormulas.h"
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/Selection.h"

#include <gtest/gtest.h>

#include <memory>

namespace TQ {
namespace selection_formulas_test {

TEST(SelectionFormulas, RunTheSelectedRowCellsOnly) {
    auto song = std::make_unique<Module>();
    Pattern& pattern = *song->pattern(0);
    pattern.track(0)->row(1)->formulas.set(1, "c-5");
    pattern.track(1)->row(3)->formulas.set(3, "2 * 10");
    pattern.track(0)->row(5)->formulas.set(1, "c-5");  // below the selection
    pattern.track(2)->row(1)->formulas.set(1, "c-5");  // beside it
    Selection s = Selection::of(0, 0, 0, 1, 3);
    s.bindModule(song.get());
    s.bindPattern(&pattern);
    s.normalise();
    Formula::applySelectionFormulas(s, *song);
    EXPECT_EQ(pattern.trackAt(0).cellAt(1).pitch, 60);
    EXPECT_EQ(pattern.trackAt(1).cellAt(3).volume, 20);
    EXPECT_FALSE(pattern.trackAt(0).cellAt(5).DUVorudSubrow::hasPitch());
    EXPECT_FALSE(pattern.trackAt(2).cellAt(1).DUVorudSubrow::hasPitch());
}

}  // namespace selection_formulas_test
}  // namespace TQ
