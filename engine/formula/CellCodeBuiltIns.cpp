/*
 * Gathers the cell code language's vocabularies into one installation that runs once per process.
 * The parser class is handed registration functions, and the object attribute reader is set before
 * the first of them is added.
 */
#include "engine/formula/CellCodeBuiltIns.h"

#include "engine/formula/Addressing.h"
#include "engine/formula/Assignment.h"
#include "engine/formula/CellAccess.h"
#include "engine/formula/CodeGraphics.h"
#include "engine/formula/Counterpoint.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/Generators.h"
#include "engine/formula/OutputBuiltIns.h"
#include "engine/formula/PitchSearch.h"
#include "engine/formula/Properties.h"
#include "engine/formula/RangeOperations.h"

#include <mutex>

namespace TQ::Formula {

void installCellCodeBuiltIns() {
    static std::once_flag once;
    // A thread that arrives while the first call is still running waits here until the lambda
    // returns, so no caller goes on with only part of the vocabularies added. Later calls skip the
    // lambda entirely.
    std::call_once(once, [] {
        setObjectAttributeReader(readObjectAttributeValue);
        DUVorudParser::addVocabulary(registerPropertyVocabulary);
        DUVorudParser::addVocabulary(registerAssignmentVocabulary);
        DUVorudParser::addVocabulary(registerRangeVocabulary);
        reserveFormulaBuffer();
        DUVorudParser::addVocabulary(registerAddressingVocabulary);
        DUVorudParser::addVocabulary(registerPitchSearchVocabulary);
        DUVorudParser::addVocabulary(registerGeneratorVocabulary);
        DUVorudParser::addVocabulary(registerCounterpointVocabulary);
        DUVorudParser::addVocabulary(registerOutputVocabulary);
        DUVorudParser::addVocabulary(registerGraphicsVocabulary);
    });
}

}  // namespace TQ::Formula
