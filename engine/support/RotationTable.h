// The rotation table of the pan/depth square: every point turned by each of 256 angles. It is
// computed once, when the product is built (tools/rotationtable), and embedded: a million
// points of trigonometry would otherwise cost every process that builds an engine about a
// twentieth of a second. The build tool and the check of the embedded copy share this code.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace TQ {

/// One point of the pan/depth square: x is the row coordinate, y the column coordinate.
struct RotationPoint {
    std::uint8_t x;
    std::uint8_t y;
};

namespace Rotation {

inline constexpr int kAngles = 256;  // angles j·π/128, j = 0..255 (a full turn)
inline constexpr int kSquare = 65;   // side of the pan/depth square, centre at 32
inline constexpr std::size_t kPoints = std::size_t{kAngles} * kSquare * kSquare;

// The point (row l, column d) turned by theta about the centre (32, 32), clipped to the square
// along the ray from the centre and truncated toward zero. The quadrant rule and the order of
// the clipping tests decide the exact bytes, so they stay as they are.
inline RotationPoint point(int l, int d, double theta) {
    constexpr double pi = std::numbers::pi;
    if (l == 32 && d == 32) return {32, 32};  // the centre has no angle
    const double m = l - 32;
    const double e = d - 32;
    const double a = std::sqrt(e * e + m * m);
    double h = std::asin(std::fabs(m) / a);
    if (l < 32 && d < 32) h = 2 * pi - h;
    else if (l < 32) h = h + pi;
    else if (d >= 32) h = pi - h;
    h += theta;
    double x = std::sin(h) * a + 32;
    double y = 64 - (std::cos(h) * a + 32);
    if (x > 64) {
        y = (y - 32) * 32 / (x - 32) + 32;
        x = 64;
    }
    if (x < 0) {
        y = 32 - (y - 32) * 32 / (x - 32);
        x = 0;
    }
    if (y > 64) {
        x = (x - 32) * 32 / (y - 32) + 32;
        y = 64;
    }
    if (y < 0) {
        x = 32 - (x - 32) * 32 / (y - 32);
        y = 0;
    }
    return {static_cast<std::uint8_t>(static_cast<int>(x)), static_cast<std::uint8_t>(static_cast<int>(y))};
}

/// Fills `out` ([angle][row][column], kPoints points).
inline void fill(RotationPoint* out) {
    for (int j = 0; j < kAngles; ++j) {
        const double theta = j * std::numbers::pi / 128;
        for (int l = 0; l < kSquare; ++l)
            for (int d = 0; d < kSquare; ++d) *out++ = point(l, d, theta);
    }
}

/// The table made when the product was built: [angle][row][column].
extern "C" const RotationPoint qv_rotation_table[kAngles][kSquare][kSquare];

}  // namespace Rotation
}  // namespace TQ
