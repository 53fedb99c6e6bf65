// Applying the formulas of a pattern selection as the editor does when a cell's code is entered:
// the code layer's side of Selection::applyFormulas.
#pragma once

namespace TQ {
class Module;
struct Selection;
}  // namespace TQ

namespace TQ::Formula {

/// Evaluates every selected row cell that holds formulas, row by row, with a parser made for
/// the call and the shared context pointed at the song, the selection's pattern and the cell.
/// User-interface thread; the caller holds the song's lock. Allocates the parser.
void applySelectionFormulas(Selection& selection, Module& song);

}  // namespace TQ::Formula
