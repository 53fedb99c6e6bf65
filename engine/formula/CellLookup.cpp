/*
 * Resolves a typed address to a cell in two steps: first the pattern, then track, row and sub-row
 * within it. Reads of the pattern under evaluation are also logged in the current context.
 */
#include "engine/formula/CellLookup.h"

#include "engine/formula/FormulaContext.h"
#include "engine/formula/ParserError.h"
#include "engine/cells/Cell.h"
#include "engine/model/Module.h"
#include "engine/model/Pattern.h"
#include "engine/cells/Track.h"

namespace TQ::Formula {

Pattern* addressedPattern(const CellAddress& address) {
    FormulaContext& c = FormulaContext::current();
    if (c.pattern && c.pattern->index == address.pattern) return c.pattern;
    if (c.module) return c.module->pattern(address.pattern);
    return nullptr;
}

const DUVorudSubrow* lookUpCell(const CellAddress& address, AccessKind kind) {
    Pattern* pattern = addressedPattern(address);
    // Checked before recording and before the track is fetched, so a refused address leaves no
    // access pair.
    if (!pattern || address.track >= 64 || address.row >= pattern->rowCount())
        throw mu::ParserError("Address out of range.");
    FormulaContext& c = FormulaContext::current();
    if (pattern == c.pattern) {
        // Packs row, sub-row, track and kind from the top byte down: row 5, sub-row 0, track 2
        // read as Effect gives 0x05000206.
        const std::uint32_t accessed = static_cast<std::uint32_t>(address.row & 0xFF) << 24 |
                                       static_cast<std::uint32_t>(address.subRow & 0xFF) << 16 |
                                       static_cast<std::uint32_t>(address.track & 0xFF) << 8 |
                                       static_cast<std::uint32_t>(kind);
        c.recordAccess(c.position.cellCode(0xFF), accessed);
    }
    const DUVorudRow* row = pattern->trackAt(address.track).findCell(address.row);
    if (!row) return nullptr;
    return row->findSubrow(address.subRow);
}

}  // namespace TQ::Formula
