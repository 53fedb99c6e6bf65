// The addressing and playback built-ins of the cell code language: `at`, `range`, `pattern` and
// `label` turn numbers, names and brackets into cell addresses and ranges; `goto`, `play`, `loop`
// and `stop` leave requests in the formula context that the engine carries out after the pass;
// `run` and `f` give the values that run a cell's code or a formula where they are applied.
#pragma once

namespace TQ::Formula {

class DUVorudParser;

/// at(pattern, track, row, sub-row, flags): a cell address, or a range when track or row is a
/// numeric range. Flags mark relative arguments: 8 pattern, 4 track, 2 row, 1 sub-row.
double addressAt(double pattern, double track, double row, double subRow, double flags);
/// range(start, end): the range between two addresses.
double addressRange(double start, double end);
/// pattern(n): the address of a pattern's first cell.
double patternAddress(double n);
/// label(name): the labelled cell where the label starts, in the current pattern or else the
/// first pattern of the song that has it.
double labelAddress(const char* name);
/// goto(row or address): sets the pending jump; answers none.
double gotoRequest(double x);
/// stop(range or 0): queues a stop command; answers null.
double stopRequest(double x);
/// f(formula): stores the formula text for its next application; answers the formula marker.
double formulaRequest(double text);

/// Reserves the formula buffer once, so `f` never allocates while code plays.
void reserveFormulaBuffer();

/// Registers the built-ins of this file.
void registerAddressingVocabulary(DUVorudParser& parser);

}  // namespace TQ::Formula
