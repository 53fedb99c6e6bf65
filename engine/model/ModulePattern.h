// A pattern as the song holds it: a Pattern that can also be copied whole, with its number,
// its tracks' envelopes and data cells. The undo history keeps such copies.
#pragma once

#include "engine/model/Pattern.h"

namespace TQ {

class ModulePattern : public Pattern {
public:
    ModulePattern() = default;
    /// A whole copy, the number included.
    ModulePattern(const ModulePattern& other) : ModulePattern(static_cast<const Pattern&>(other)) {}
    explicit ModulePattern(const Pattern& other);
    /// A whole copy of everything but the number (which stays this pattern's own, as for Pattern).
    ModulePattern& operator=(const ModulePattern& other);
    ~ModulePattern() = default;

    /// Everything but the number: settings, label, key, annotations, code, and each track with its
    /// cell kind, cells (data values included) and envelope.
    void copyWholeFrom(const Pattern& other);
};

}  // namespace TQ
