#include "engine/formula/CodeGraphics.h"

#include "engine/formula/DUVorudParser.h"

namespace TQ::Formula {

void registerGraphicsVocabulary(DUVorudParser&) {}

}  // namespace TQ::Formula
