#include "engine/core/SharedFormulaParser.h"

#include "engine/formula/Assignment.h"
#include "engine/formula/DUVorudParser.h"

#include <memory>
#include <mutex>

namespace TQ {

namespace {

std::mutex gLifecycle;
std::unique_ptr<Formula::DUVorudParser> gParser;
int gReferences = 0;

}  // namespace

void SharedFormulaParser::acquire() {
    const std::lock_guard<std::mutex> hold(gLifecycle);
    if (gReferences++ > 0) return;
    gParser = std::make_unique<Formula::DUVorudParser>();
    Formula::setFormulaParser(gParser.get());
}

void SharedFormulaParser::release() {
    const std::lock_guard<std::mutex> hold(gLifecycle);
    if (gReferences == 0 || --gReferences > 0) return;
    // Uninstalled first: nothing may reach a parser that is being deleted.
    Formula::setFormulaParser(nullptr);
    gParser.reset();
}

}  // namespace TQ
