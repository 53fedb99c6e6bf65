#include "engine/formula/Generators.h"

#include "engine/formula/DUVorudParser.h"

namespace TQ::Formula {

void registerGeneratorVocabulary(DUVorudParser&) {}

}  // namespace TQ::Formula
