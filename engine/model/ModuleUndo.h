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
    static Pattern* numbered(Song& song, int number) {
        return number >= 0 && number < kMaxPatterns ? song.patterns[static_cast<std::size_t>(number)].get() : nullptr;
    }
    static void restore(Pattern& to, const Pattern& from) { to = from; }
    static int rowCount(const Pattern& pattern) { return pattern.rowCount(); }
    /// Whether the song document would store the two alike (a track made but left empty is no
    /// change); a pattern it would not store at all writes as nothing.
    static bool sameAsWritten(Song& song, const Pattern& a, const Pattern& b);
};

using Undo = UndoHistory<ModuleUndoTraits>;

}  // namespace TQ
