// The undo history of a song: checkpoints of whole pattern copies, guarded by the song's own
// "Module" mutex.
#pragma once

#include "engine/support/Undo.h"
#include "engine/model/Module.h"

namespace TQ {

struct ModuleUndoTraits {
    using Song = Module;
    using Pattern = ModulePattern;
    static Mutex& mutex(Song& song) { return song; }
    static const Pattern& firstPattern(Song& song) { return *song.patterns[0]; }
    static int number(const Pattern& pattern) { return pattern.index; }
};

using Undo = UndoHistory<ModuleUndoTraits>;

}  // namespace TQ
