// The assignment operator `set` (the pre-processor writes every "=" as " set "): writes one cell
// property, every cell of a range, a variable, a channel setting, the playing slot's tempo, or
// an object attribute, at once.
#pragma once

#include <string>
#include <string_view>

namespace TQ::Formula {

class DUVorudParser;

/// set(left, right): the right operand, or what the case in Assignment.cpp says.
double assign(double left, double right);

/// Places a chord value's notes from a destination (the left operand of an assignment) and
/// answers null. The generating built-ins install it; until then placing a chord is an error.
using ChordPlacement = double (*)(double destination, double chord);
void setChordPlacement(ChordPlacement placement);

/// The parser that runs nested code: formulas applied to ranges (`f`) and a cell's code read
/// as a property. Every engine holds it while it lives (the first installs it, the last removes
/// it); null when none.
void setFormulaParser(DUVorudParser* parser);
DUVorudParser* formulaParser();
/// The formula text `f` stored for the next application to a range.
std::string& formulaBuffer();

/// While it lives, the formula parser's names x, y, c, r and i are the constants of the cell a
/// formula is applied to; afterwards they are the variables again, so no later code of that
/// parser sees a stale position.
class FormulaConstants {
public:
    FormulaConstants(DUVorudParser& parser, double x, double y, double c, double r, double i);
    /// The same for other one-letter names (at most kMaxNames of a-z), one value each.
    FormulaConstants(DUVorudParser& parser, std::string_view names, const double* values);
    ~FormulaConstants();
    FormulaConstants(const FormulaConstants&) = delete;
    FormulaConstants& operator=(const FormulaConstants&) = delete;

    static constexpr int kMaxNames = 8;

private:
    void define(std::string_view names, const double* values);

    DUVorudParser& parser_;
    char names_[kMaxNames] = {};
    int count_ = 0;
};

/// Registers `set`.
void registerAssignmentVocabulary(DUVorudParser& parser);

}  // namespace TQ::Formula
