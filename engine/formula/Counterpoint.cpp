#include "engine/formula/Counterpoint.h"

#include "engine/formula/DUVorudParser.h"

namespace TQ::Formula {

void registerCounterpointVocabulary(DUVorudParser&) {}

}  // namespace TQ::Formula
