#include "engine/core/SharedFormulaParser.h"

#include "engine/formula/Assignment.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/TypedValue.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    // The one-letter names f() and tuning formulas give values (x, y, c, r, i; p, t) are bound
    // into kept compilations, so that a formula run for cell after cell, pass after pass, is
    // compiled once and runs without allocating. Outside such a run they are the variables.
    gParser->enableCompileCache(64);
    const std::vector<std::string> bound = {"x", "y", "c", "r", "i", "p", "t"};
    gParser->setBoundConstants(bound);
    for (const std::string& name : bound) gParser->bindConstant(name, Formula::variableValue(name[0] - 'a'));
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
