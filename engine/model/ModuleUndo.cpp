#include "engine/model/ModuleUndo.h"

#include "engine/model/ModuleDocument.h"
#include "platform/MemoryStream.h"

#include <string>

namespace TQ {

namespace {

// The pattern's element as the song document writes it (empty when the document leaves it out);
// false when it could not be written.
bool writtenForm(const Pattern& pattern, const ModuleDocument::PatternDefaults& defaults, std::string& out) {
    if (!ModuleDocument::isPatternWritten(pattern, defaults)) return true;
    System::MemoryStream stream;
    if (!stream.file()) return false;
    ModuleDocument::writePattern(pattern, stream.file(), defaults);
    return stream.finish(out);
}

}  // namespace

bool ModuleUndoTraits::sameAsWritten(Song& song, const Pattern& a, const Pattern& b) {
    const auto defaults = ModuleDocument::PatternDefaults::forRowsPerQuarter(song.rowsPerQuarter);
    std::string first, second;
    // When either cannot be written, count them as different: storing one entry too many loses
    // nothing, one too few loses an edit.
    if (!writtenForm(a, defaults, first) || !writtenForm(b, defaults, second)) return false;
    return first == second;
}

}  // namespace TQ
