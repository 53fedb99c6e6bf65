// The counterpoint generators of the cell code language: a cantus firmus and a first-species
// line against it.
#pragma once

namespace TQ::Formula {

class DUVorudParser;

/// Defines these built-ins in a parser.
void registerCounterpointVocabulary(DUVorudParser& parser);

}  // namespace TQ::Formula
