// The two guitars as cell code reaches them: their 74 attributes (gain, the string blocks, the
// distortion, wah and delay settings), the preset loads and the distortion presets. The
// language sits below the sound engine and sees a guitar only through `CodeGuitar`.
#pragma once

#include <cstdint>
#include <string_view>

namespace TQ::Formula {

/// A guitar as code sees it. Every call runs under the song's lock, like all code.
class CodeGuitar {
public:
    static constexpr int kParameters = 74;
    virtual ~CodeGuitar() = default;
    /// Parameter 0..73 in the attribute table's order; null outside it.
    virtual float* guitarParameter(int index) = 0;
    /// Copies preset 0..18 into the parameters; false for other numbers.
    virtual bool loadGuitarPreset(int preset) = 0;
};

struct GuitarAttribute {
    std::uint32_t key;       // the path's names after the object, ending at bit 8
    std::int16_t index;      // parameter number
    std::string_view name;
};

/// The 74 rows: gain; string.* and pluck.* for all strings, then strings 1 to 6; distortion.*,
/// wah.*, delay.* (delay.time twice: the second is reached only by number).
const GuitarAttribute* guitarAttributes();
inline constexpr int kGuitarAttributes = CodeGuitar::kParameters;

/// The parameter a guitar path names, or null. `allStrings` is set for string.* and pluck.*
/// without a string number, whose writes go to every string.
const GuitarAttribute* findGuitarAttribute(std::uint32_t key, bool* allStrings = nullptr);

/// Writes a value to guitar parameter `index`, held to 0..127 (NaN as 0); with `allStrings` the
/// same setting of each of the six strings is written too. The value written.
float writeGuitarParameter(CodeGuitar& guitar, int index, double value, bool allStrings);

}  // namespace TQ::Formula
