// The cell code built-ins that draw lines, boxes, fills and animated text over the pattern view.
#pragma once

namespace TQ::Formula {

class DUVorudParser;

/// Defines these built-ins in a parser.
void registerGraphicsVocabulary(DUVorudParser& parser);

}  // namespace TQ::Formula
