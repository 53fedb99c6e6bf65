// An instrument bank: a fixed array of instrument records and one of samples, optionally chained
// to a further bank. The song's bank (99 instruments, 2000 samples) is chained before the built-in
// library, so chain index i is song instrument i below 99 and library instrument i - 99 above.
// A cell's instrument number n names chain index n - 1.
#pragma once

#include "engine/instruments/Instrument.h"
#include "engine/instruments/Sample.h"

#include <cstdint>
#include <memory>

namespace TQ {

class DUVorudInstruments {
public:
    /// Builds both arrays; every record is reset with its slot number. No bank chained.
    DUVorudInstruments(int instrumentCount, int sampleCount);
    virtual ~DUVorudInstruments() = default;
    DUVorudInstruments(const DUVorudInstruments&) = delete;
    DUVorudInstruments& operator=(const DUVorudInstruments&) = delete;

    /// Resets every sample and every instrument of this bank (not of the chain).
    void clear();

    /// The record at a chain index, walking the chained banks; past the end of the chain or for
    /// a negative index, a shared record with every default, which is never to be written.
    const Instrument& at(int chainIndex) const;
    /// The record at a chain index for writing; null past the end of the chain.
    Instrument* instrumentAt(int chainIndex);
    /// Sample `number` (1-based) of this bank; null outside 1..sample count.
    DUVorudSample* sample(int number);
    const DUVorudSample* sample(int number) const;

    /// The first instrument of this bank whose label starts with the two characters, else the
    /// same search in the chained bank (its result offset by this bank's count); -1 when none.
    int findByLabel(const char* label) const;

    int instrumentCount() const { return instrumentCount_; }
    int sampleCount() const { return sampleCount_; }

    /// The bank searched after this one (not owned).
    DUVorudInstruments* next = nullptr;

private:
    std::unique_ptr<Instrument[]> instruments_;
    std::unique_ptr<DUVorudSample[]> samples_;
    std::int32_t instrumentCount_;
    std::int32_t sampleCount_;
};

}  // namespace TQ
