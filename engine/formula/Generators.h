// The generating built-ins of the cell code language: chords, arpeggios, tuplets, fractals,
// clusters, dice and tunings.
#pragma once

namespace TQ::Formula {

class DUVorudParser;

/// Defines these built-ins in a parser.
void registerGeneratorVocabulary(DUVorudParser& parser);

}  // namespace TQ::Formula
