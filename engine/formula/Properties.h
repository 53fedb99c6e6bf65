// Property access and references: the "." operator that reads a property of a cell or a channel,
// the reference operator (middle dot) that builds what an assignment writes through, object
// attribute paths with their member functions, and `plus`, `to` and "!".
#pragma once

#include "engine/formula/TypedValue.h"

namespace TQ {
class Pattern;
}

namespace TQ::Formula {

class DUVorudParser;

/// "." binary: the property b of the cell (or channel) a.
double propertyRead(double a, double b);
/// "." prefix: b of the current cell, or member application of the with-object.
double propertyReadHere(double x);
/// Middle dot, binary and prefix: a reference (cell address with a property, range with a
/// property, channel attribute or object attribute).
double reference(double a, double b);
double referenceHere(double x);
/// Appends b to the object path a; needs the synthesiser.
double memberApplication(double a, double b);

double plusOperator(double a, double b);
/// A numeric ramp from two numbers, else the range between two addresses.
double toOperator(double a, double b);
double notOperator(double x);
/// "<<": edits a synthesiser patch's modulation matrix.
double modulationOperator(double destination, double source);

/// Reads property `code` of one cell; `address` names the cell (its pattern is `pattern`, null
/// when none).
double readCellProperty(const CellAddress& address, Pattern* pattern, int code);

/// The object a `with` statement set; 0 when none.
double withObject();

/// Registers the operators and object built-ins of this file.
void registerPropertyVocabulary(DUVorudParser& parser);

}  // namespace TQ::Formula
