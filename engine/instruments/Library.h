// The built-in instrument library's bank: 163 instruments and 2000 samples, owned by the
// engine and chained behind the song's bank, so that chain index 99 is library instrument 0.
#pragma once

#include "engine/instruments/Instruments.h"

namespace TQ {

class DUVorudLibrary : public DUVorudInstruments {
public:
    static constexpr int kInstruments = 163;
    static constexpr int kSamples = 2000;

    DUVorudLibrary() : DUVorudInstruments(kInstruments, kSamples) {}
    ~DUVorudLibrary() override = default;
};

}  // namespace TQ
