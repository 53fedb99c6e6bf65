// The 80 classes a detector names (class numbers 0-79), each with its display name and the colour
// of its boxes and labels.
#pragma once

#include <cstdint>

namespace TQ::AI {

inline constexpr int kDetectionClasses = 80;

/// The colour (0xRRGGBBAA) of class numbers 0-79; white for any other number, which the table
/// does not name.
std::uint32_t classColour(int kind);
/// The display name of class numbers 0-79; "" for any other.
const char* className(int kind);

}  // namespace TQ::AI
