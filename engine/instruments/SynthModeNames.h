// The synthesizer's mode and modulation-source names, as patch files write them and the state
// text shows them: one table each, indexed by the parameter's value.
#pragma once

#include <array>

namespace TQ::SynthNames {

inline constexpr std::array<const char*, 8> kOscillator{"OFF", "SAW", "PULSE", "SIN", "NOISE", "FM", "AUXA", "AUXB"};
inline constexpr std::array<const char*, 8> kFilter{"BYPASS", "LPF", "BPF", "HPF", "BRF", "APF", "MOOGLPF", "MOOGHPF"};
inline constexpr std::array<const char*, 12> kDistortion{
    "OFF", "OVERDRIVE", "HARDCLIP", "BITCRUSHER", "DECIMATOR", "LPF", "BPF", "HPF", "BRF", "APF", "MOOGLPF", "MOOGHPF"};
inline constexpr std::array<const char*, 5> kLfo{"SAW", "TRIANGLE", "PULSE", "SIN", "SAMPLE"};
inline constexpr std::array<const char*, 13> kSource{"Velocity", "Modulation", "Breath", "CC#3", "CC#4", "CC#5", "CC#6",
                                                     "Volume",   "ENV1",       "ENV2",   "LFO1", "LFO2", "Note"};

}  // namespace TQ::SynthNames
