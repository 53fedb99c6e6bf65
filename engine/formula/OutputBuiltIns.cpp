#include "engine/formula/OutputBuiltIns.h"

#include "engine/formula/DUVorudParser.h"

namespace TQ::Formula {

void registerOutputVocabulary(DUVorudParser&) {}

}  // namespace TQ::Formula
