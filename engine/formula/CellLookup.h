// Finding the cell a typed address names, for the language's own operators and result stores:
// the pattern being evaluated when the address carries its number, else the song's pattern of
// that number.
#pragma once

#include "engine/formula/TypedValue.h"

namespace TQ {
class DUVorudSubrow;
class Pattern;
}  // namespace TQ

namespace TQ::Formula {

/// What a read took from a cell, as recorded in the access pairs (the accessed code's low byte).
enum class AccessKind : int { Value = 0, Effect = 6 };

/// The pattern an address refers to, or null when neither the current pattern nor the song has
/// one of that number.
Pattern* addressedPattern(const CellAddress& address);

/// The addressed cell or sub-row; null when the row holds no cell or no sub-row of that number
/// (both read as empty). Raises "Address out of range." when the pattern is unknown, the track is
/// 64 or more or the row is not below the pattern's row count. When the address lies in the
/// pattern being evaluated, the read is recorded in the access pairs with `kind`.
const DUVorudSubrow* lookUpCell(const CellAddress& address, AccessKind kind);

}  // namespace TQ::Formula
