#include "engine/instruments/Instruments.h"

#include <algorithm>

namespace TQ {

DUVorudInstruments::DUVorudInstruments(int instrumentCount, int sampleCount)
    : instruments_(std::make_unique<Instrument[]>(static_cast<std::size_t>(std::max(instrumentCount, 0)))),
      samples_(std::make_unique<DUVorudSample[]>(static_cast<std::size_t>(std::max(sampleCount, 0)))),
      instrumentCount_(std::max(instrumentCount, 0)),
      sampleCount_(std::max(sampleCount, 0)) {
    clear();
}

void DUVorudInstruments::clear() {
    for (int i = 0; i < sampleCount_; ++i) {
        samples_[i].index = i;
        samples_[i].clear();
    }
    for (int i = 0; i < instrumentCount_; ++i) {
        instruments_[i].index = i;
        instruments_[i].reset();
    }
}

const Instrument& DUVorudInstruments::at(int chainIndex) const {
    static const Instrument untouched;
    const DUVorudInstruments* bank = this;
    while (bank && chainIndex >= 0) {
        if (chainIndex < bank->instrumentCount_) return bank->instruments_[chainIndex];
        chainIndex -= bank->instrumentCount_;
        bank = bank->next;
    }
    return untouched;
}

Instrument* DUVorudInstruments::instrumentAt(int chainIndex) {
    DUVorudInstruments* bank = this;
    while (bank && chainIndex >= 0) {
        if (chainIndex < bank->instrumentCount_) return &bank->instruments_[chainIndex];
        chainIndex -= bank->instrumentCount_;
        bank = bank->next;
    }
    return nullptr;
}

DUVorudSample* DUVorudInstruments::sample(int number) {
    if (number < 1 || number > sampleCount_) return nullptr;
    return &samples_[number - 1];
}

const DUVorudSample* DUVorudInstruments::sample(int number) const {
    return const_cast<DUVorudInstruments*>(this)->sample(number);
}

int DUVorudInstruments::findByLabel(const char* label) const {
    int offset = 0;
    // Banks are walked in order rather than recursively; a chain is never circular.
    for (const DUVorudInstruments* bank = this; bank; bank = bank->next) {
        for (int i = 0; i < bank->instrumentCount_; ++i) {
            const char* l = bank->instruments_[i].label;
            if (l[0] == label[0] && l[1] == label[1]) return offset + i;
        }
        offset += bank->instrumentCount_;
    }
    return -1;
}

}  // namespace TQ
