#include "engine/formula/FormulaContext.h"

namespace TQ {

FormulaContext::FormulaContext() { clear(); }

void FormulaContext::clear() {
    currentCell = kNoCell;
    cursor = 0;
    range = 0;
    accessRecording = true;
    playbackRequest = kNoRequest;
    requestCells[0] = requestCells[1] = kNoCell;
    commandRead = 0;
    commandWrite = 0;
}

}  // namespace TQ
