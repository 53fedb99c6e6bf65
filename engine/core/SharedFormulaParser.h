// The parser that runs nested cell code (formulas applied to ranges, `run()`, formula tunings)
// belongs to the owners of the formula context: every engine, full or detached, holds a reference
// to it while it lives. The first reference creates and installs it, the last removes and deletes
// it, so no engine leaves a dangling parser behind for another to call.
#pragma once

namespace TQ {

class SharedFormulaParser {
public:
    /// Takes a reference, creating and installing the parser when there was none.
    /// User-interface thread (engine construction).
    static void acquire();
    /// Drops a reference; the last one uninstalls the parser before deleting it.
    /// User-interface thread (engine destruction).
    static void release();
};

}  // namespace TQ
