// Helpers the instrument tests share: labels and the fields of a key's layer words.
#pragma once

#include "engine/instruments/Instrument.h"

namespace TQ::test {

/// Gives an instrument a two-letter label.
inline void label(Instrument& i, const char* text) {
    i.label[0] = text[0];
    i.label[1] = text[1];
    i.label[2] = 0;
}

inline int layerLow(KeyLayer w) { return static_cast<int>(w & 0xFF); }
inline int layerHigh(KeyLayer w) { return static_cast<int>((w >> 8) & 0xFF); }

}  // namespace TQ::test
