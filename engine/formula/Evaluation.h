// Results of cell code: storing a value into a column of a cell, and the small text helpers of
// the error reports.
#pragma once

#include <string>

namespace TQ {
class DUVorudSubrow;
}

namespace TQ::Formula {

/// Writes a chord value into a cell. The generating built-ins register it; until then storing
/// a chord is an error.
using ChordWriter = void (*)(DUVorudSubrow& cell, double chord);
void setChordWriter(ChordWriter writer);

/// Stores a value into a column of a cell: 0 the whole cell, 1 pitch, 2 instrument, 3 volume,
/// 4 panning, 5 depth, 6 effect, 7 effect type, 8 effect parameter, 9 code (read only). False
/// for null (nothing stored). Raises mu::ParserError for values the column cannot take.
bool storeResult(DUVorudSubrow& cell, double value, int column);

/// "%02d" and "%03d".
std::string twoDigits(int n);
std::string threeDigits(int n);

}  // namespace TQ::Formula
