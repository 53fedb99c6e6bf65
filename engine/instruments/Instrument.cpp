#include "engine/instruments/Instrument.h"

namespace TQ {

Instrument::Instrument(int slot) : index(slot) {
    keymap.resize(kKeys);
    reset();
}

void Instrument::reset() {
    name.clear();
    category = "User Instruments";
    label[0] = label[1] = label[2] = 0;
    colour = kDefaultColour;
    resetKeymap(index);
    used = false;
    newNoteAction = duplicateCheckType = duplicateAction = 0;
    for (Envelope& e : envelopes) e.clear();
    global = 64;
    fadeOut = 0;
    defaultPan = -1;
    pitchCentre = 60;
    pitchSeparation = 0;
    range = 2;
    MIDIOut = 0;
    MIDIChannel = 1;
    MIDIProgram = -1;
    MIDIBankMSB = -1;
    MIDIBankLSB = -1;
    MIDIPitchBend = 24;
}

void Instrument::resetKeymap(int sample) {
    for (auto& key : layers) key.fill(0);
    keymap.deleteCells();
    keymap.resize(kKeys);
    for (int k = 0; k < kKeys; ++k) {
        DUVorudRow* cell = keymap.row(k);
        cell->pitch = static_cast<std::uint16_t>(k);
        cell->instrument = static_cast<std::int16_t>(sample + 1);
    }
}

int Instrument::layerSample(KeyLayer word) {
    if (word < 0x10000u || word > 0x7D0FFFFu) return 0;
    return static_cast<int>(word >> 16);
}

}  // namespace TQ
