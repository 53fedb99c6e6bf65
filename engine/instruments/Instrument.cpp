/*
 * Fills an instrument record with its defaults, copies it, compares it with those defaults and
 * maintains the table of samples its keys play. The constructor and assign both start from reset,
 * which hands the keys to resetKeymap; isDefault tests against values set there, so a changed
 * default must be changed in both. A key's sample sits either in its key cell or in its layer
 * words, and the cell comes first when samples are collected. Layer words are packed from the
 * front with zero as the end mark: insertLayer and buildKeymapRows keep that packing, and the
 * loops over layers stop at the first zero.
 */
#include "engine/instruments/Instrument.h"

#include "engine/instruments/Sample.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <numbers>

namespace TQ {

namespace {

// The default number of slot `index` as a label: "%.2d" of (index + 1) mod 100.
void defaultLabel(int index, char (&text)[3]) {
    // Widening to long long keeps index + 1 from overflowing, and the second modulo brings a
    // negative remainder back into 0..99, so both characters are digits. Index 4 gives "05", index
    // 99 gives "00".
    const int n = static_cast<int>(((static_cast<long long>(index) + 1) % 100 + 100) % 100);
    text[0] = static_cast<char>('0' + n / 10);
    text[1] = static_cast<char>('0' + n % 10);
    text[2] = 0;
}

// A label differs from slot `index`'s default number (compared as texts, so an empty label
// differs too).
bool differsFromDefault(const char (&label)[3], int index) {
    char text[3];
    defaultLabel(index, text);
    return std::strncmp(label, text, 3) != 0;
}

// Field by field: the five bytes, compared without a call.
bool sameEffect(const DUVorudEffect& a, const DUVorudEffect& b) {
    return a.lead == b.lead && a.command == b.command && a.high == b.high && a.low == b.low &&
           a.terminator == b.terminator;
}

// The number a key cell gives sample `sample` (counted from 0): numbers a cell cannot hold,
// which only a damaged document gives, point the keys at no sample.
std::int16_t keySampleNumber(int sample) {
    // The bound is strict because one is added: 32766 becomes 32767, the largest number the 16-bit
    // field holds.
    return static_cast<std::int16_t>(sample >= 0 && sample < INT16_MAX ? sample + 1 : 0);
}

}  // namespace

bool Instrument::isDefaultKeyCell(const DUVorudRow* cell, int key, int forIndex) {
    if (!cell) return false;
    if ((cell->pitch & 0x8000) || (cell->pitch & 0x7F) != key) return false;
    if (cell->volume != -1 || cell->panning != -1 || cell->depth != 0xFFFF) return false;
    if (cell->instrument != keySampleNumber(forIndex)) return false;
    if (cell->effect.command != '.' || !cell->effect.valueEmpty()) return false;
    // Formulas and sub-rows of a key are defaults for its notes too: a cell that holds them
    // must be stored, so it does not count as default.
    return cell->formulas.empty() && cell->subrows() == nullptr;
}

// The slot number is set before the body runs, since reset reads it to choose the sample the keys
// play.
Instrument::Instrument(int slot) : index(slot) {
    keymap.resize(kKeys);
    reset();
}

double Instrument::pitchBendFactorFor(std::int32_t range) {
    // A range of 24 gives about 5909.3; an octave up, ln 2, times that is 4096, half of the 8192
    // units of full bend, as 12 semitones are half of 24. A zero range would divide by zero, so
    // callers must keep it out.
    return 8192.0 * 12.0 / (static_cast<double>(range) * std::numbers::ln2);
}

void Instrument::setMIDIPitchBend(std::int32_t value) {
    MIDIPitchBend = value;
    // With a range of zero the previous factor stays, so it remains finite.
    if (value != 0) pitchBendFactor = pitchBendFactorFor(value);
}

void Instrument::reset() {
    name.clear();
    category = "User Instruments";
    // The empty label marks the record as untouched: isDefault returns true on it before looking
    // at another field.
    label[0] = label[1] = label[2] = 0;
    colour = kDefaultColour;
    resetKeymap(index);
    used = false;
    newNoteAction = duplicateCheckType = duplicateAction = 0;
    for (Envelope& e : envelopes) e.clear();
    global = 64;
    fadeOut = 0;
    volumeSwing = 0;
    defaultPan = -1;
    defaultDepth = -1;
    defaultTheta = -1;
    pitchCentre = 60;
    pitchSeparation = 0;
    panningSwing = 0;
    DisableTranspose = 0;
    spareValue = 0;
    outputMask = 0;
    MIDIIn = MIDIOut = MIDIThru = 0;
    MIDIOutPort = kHostPort;
    outputDevice = 0;
    MIDIChannel = 1;
    MIDIProgram = -1;
    MIDIBankMSB = -1;
    MIDIBankLSB = -1;
    MIDIPitchBend = 24;
    pitchBendFactor = pitchBendFactorFor(24);
    MIDIPitchBendHiRes = 0;
    MIDIDefaultVelocity = 64;
    for (int d = 0; d < 10; ++d) MIDIEffect[d] = d;
    cutoff = -1;
    resonance = -1;
    range = 2;
    velocity = 0;
    dynamics = 0;
}

void Instrument::resetKeymap(int sample) {
    // Keys without layers, most of them, are not written again.
    for (auto& key : layers)
        if (std::any_of(key.begin(), key.end(), [](KeyLayer w) { return w != 0; })) key.fill(0);
    // A plain key cell is emptied where it is, as a new one would be: a bank's clear resets
    // every instrument, and making all 128 cells of each again was most of its cost. Any other
    // cell goes and is made again.
    // No cell lies at or above a track's row count (only resize sets it, deleting them): at
    // the keys' count already, there is nothing to delete.
    if (keymap.rowCount() != kKeys) keymap.resize(kKeys);
    // One number serves every key; a sample index that does not fit gives 0, and the keys then
    // play nothing.
    const std::int16_t number = keySampleNumber(sample);
    const DUVorudEffect noEffect;
    for (int k = 0; k < kKeys; ++k) {
        DUVorudRow* cell = keymap.findCell(k);
        if (cell && keymap.mode() == 0 && cell->type() == 0) {
            // Most cells are as a reset leaves them (a bank's clear resets untouched records):
            // only one that differs is emptied.
            const bool asReset = cell->pitch == k && cell->volume == -1 && cell->instrument == number &&
                                 cell->code[0] == 0 && cell->code[1] == 0 && cell->panning == -1 &&
                                 cell->depth == 0xFFFF && sameEffect(cell->effect, noEffect) && cell->index == k &&
                                 cell->formulas.empty() && cell->formulas.mask() == 0 && cell->subrows() == nullptr;
            if (asReset) continue;
            cell->clear();
            cell->effect = noEffect;
            cell->index = static_cast<std::int16_t>(k);
        } else {
            // The old cell is deleted first so that row makes a new one instead of returning the
            // cell with its former contents.
            keymap.deleteCell(k);
            cell = keymap.row(k);
        }
        cell->pitch = static_cast<std::uint16_t>(k);
        cell->instrument = number;
    }
}

void Instrument::initForSample(const DUVorudSample& sample) {
    reset();
    // This must follow reset, which points the keys at the sample numbered after this record's own
    // slot.
    resetKeymap(sample.index);
}

// The source must be a different record, because reset empties this one before anything is read
// from the source.
void Instrument::assign(const Instrument& source) {
    reset();
    name = source.name;
    // The default is worked out from the source's slot: "05" from slot 4 is dropped and the label
    // stays empty, while "$A" is copied.
    if (differsFromDefault(source.label, source.index))
        std::memcpy(label, source.label, sizeof label);
    category = source.category;
    colour = source.colour;
    layers = source.layers;
    copyCells(source.keymap);
    newNoteAction = source.newNoteAction;
    duplicateCheckType = source.duplicateCheckType;
    duplicateAction = source.duplicateAction;
    for (int e = 0; e < 4; ++e) envelopes[e].assign(source.envelopes[e]);
    global = source.global;
    fadeOut = source.fadeOut;
    volumeSwing = source.volumeSwing;
    defaultPan = source.defaultPan;
    defaultDepth = source.defaultDepth;
    defaultTheta = source.defaultTheta;
    pitchCentre = source.pitchCentre;
    pitchSeparation = source.pitchSeparation;
    panningSwing = source.panningSwing;
    DisableTranspose = source.DisableTranspose;
    spareValue = source.spareValue;
    outputMask = source.outputMask;
    cutoff = source.cutoff;
    resonance = source.resonance;
    range = source.range;
    velocity = source.velocity;
    dynamics = source.dynamics;
    MIDIIn = source.MIDIIn;
    MIDIOut = source.MIDIOut;
    MIDIThru = source.MIDIThru;
    MIDIOutPort = source.MIDIOutPort.substr(0, kMaxPortName);
    outputDevice = source.outputDevice;
    MIDIChannel = source.MIDIChannel;
    MIDIProgram = source.MIDIProgram;
    MIDIBankLSB = source.MIDIBankLSB;
    MIDIBankMSB = source.MIDIBankMSB;
    MIDIPitchBend = source.MIDIPitchBend;
    MIDIPitchBendHiRes = source.MIDIPitchBendHiRes;
    MIDIDefaultVelocity = source.MIDIDefaultVelocity;
    // Copied rather than recomputed, so a source whose range is zero passes on the factor it kept
    // from before.
    pitchBendFactor = source.pitchBendFactor;
    MIDIEffect = source.MIDIEffect;
}

void Instrument::copyCells(const Track& source) {
    // The row count follows the source and may differ from 120; resetKeymap brings it back to 120.
    keymap.resize(source.rowCount());
    for (int r = 0; r < keymap.rowCount(); ++r) {
        const DUVorudRow* from = source.findCell(r);
        if (!from) {
            keymap.deleteCell(r);
            continue;
        }
        DUVorudRow* to = keymap.findCell(r);
        if (!to) to = keymap.row(r, 0);
        if (to) to->assign(*from);
    }
}

void Instrument::assignImported(const Instrument& source) {
    assign(source);
    // The label is empty here also when assign dropped a default one: a source in slot 0 labelled
    // "01", imported into slot 4, ends up as "05".
    if (label[0] == 0) defaultLabel(index, label);
}

bool Instrument::hasCustomLabel() const { return differsFromDefault(label, index); }

bool Instrument::keymapIsDefault(int forIndex) const {
    for (int k = 0; k < kKeys; ++k) {
        // The first word is enough, since a zero there means the key has no layers.
        if (layers[k][0] != 0) return false;
        if (!isDefaultKeyCell(keymap.findCell(k), k, forIndex)) return false;
    }
    return true;
}

bool Instrument::isDefault() const {
    if (label[0] == 0) return true;
    // An empty label would count as custom, but the test above has already returned for it. The
    // name must be exactly 25 spaces, so an empty name does not pass.
    if (name != std::string(25, ' ') || hasCustomLabel() || colour != kDefaultColour) return false;
    if (!keymapIsDefault(index)) return false;
    if (newNoteAction || duplicateCheckType || duplicateAction) return false;
    if (global != 64 || fadeOut != 0 || volumeSwing != 0 || defaultPan != -1 || pitchCentre != 60 ||
        pitchSeparation != 0 || panningSwing != 0 || defaultDepth != -1 || defaultTheta != -1 || outputMask != 0)
        return false;
    if (MIDIIn || MIDIOut || MIDIThru || outputDevice != 0 || MIDIChannel != 1 || MIDIProgram != -1 ||
        MIDIBankMSB != -1 || MIDIBankLSB != -1 || MIDIPitchBend != 24 || MIDIPitchBendHiRes != 0 ||
        MIDIDefaultVelocity != 64 || DisableTranspose != 0)
        return false;
    if (cutoff != -1 || resonance != -1 || range != 2 || dynamics != 0) return false;
    for (const Envelope& e : envelopes)
        if (!e.isEmpty()) return false;
    for (int d = 0; d < 10; ++d)
        if (MIDIEffect[d] != d) return false;
    return true;
}

KeyLayer Instrument::makeLayer(int low, int high, int sample) {
    // Masking keeps an oversized or negative argument from spilling into the neighbouring field.
    // Velocities 0 to 64 and sample 5 give 0x00054000.
    return (static_cast<KeyLayer>(low) & 0xFF) | ((static_cast<KeyLayer>(high) & 0xFF) << 8) |
           ((static_cast<KeyLayer>(sample) & 0xFFFF) << 16);
}

bool Instrument::insertLayer(std::array<KeyLayer, kLayers>& key, KeyLayer word) {
    // Words are packed from the front, so a used last word means the key is full.
    if (key[kLayers - 1] != 0) return false;
    const KeyLayer low = word & 0xFF;
    const KeyLayer high = (word >> 8) & 0xFF;
    int at = 0;
    for (; at < kLayers && key[at] != 0; ++at) {
        const KeyLayer l = key[at] & 0xFF;
        const KeyLayer h = (key[at] >> 8) & 0xFF;
        // Stops at the first word that sorts after the new one; without one, the first empty place
        // is taken. Inserting 21-39 between 0-20 and 40-64 stops at place 1.
        if (l > low || (l == low && h > high)) break;
    }
    // Moves from the end backwards so that no word is overwritten before it is copied; the last
    // word, lost here, is known to be zero.
    for (int i = kLayers - 1; i > at; --i) key[i] = key[i - 1];
    key[at] = word;
    return true;
}

void Instrument::buildKeymapRows() {
    for (int k = 0; k < kKeys; ++k) {
        DUVorudRow* cell = keymap.row(k);
        if (!cell) continue;  // only when the key map has fewer than 120 rows
        auto& key = layers[k];
        if (key[0] == 0) {
            cell->code[0] = cell->code[1] = 0;
            continue;
        }
        // Cleared so that the layers decide: collectSamples ignores a key's layers while its cell
        // names a sample.
        cell->instrument = 0;
        cell->code[0] = cell->code[1] = 0;
        int j = 1;
        while (j < kLayers && key[j] != 0) {
            const KeyLayer prev = key[j - 1];
            const KeyLayer cur = key[j];
            // Layers merge when they name the same sample and the second starts right after the
            // first ends. For sample 5, 0x00051F00 (0-31) and 0x00054020 (32-64) become 0x00054000
            // (0-64).
            if ((cur >> 16) == (prev >> 16) && (cur & 0xFF) == ((prev >> 8) & 0xFF) + 1) {
                key[j - 1] = (prev & 0xFFFF00FFu) | (cur & 0x0000FF00u);
                // Closes the gap and leaves j where it is, so the word that moved into this place
                // is compared with the widened layer next.
                for (int m = j; m < kLayers - 1; ++m) key[m] = key[m + 1];
                key[kLayers - 1] = 0;
            } else {
                ++j;
            }
        }
        // Tested after merging, so layers that together cover 0-64 count as one. With 0x00054000
        // the cell gets sample 5 and the key's layers are emptied.
        if (key[1] == 0 && (key[0] & 0xFFFF) == 0x4000) {
            cell->instrument = static_cast<std::int16_t>(key[0] >> 16);
            key.fill(0);
        }
    }
}

void Instrument::collectSamples(std::set<int>& samples) const {
    samples.clear();
    for (int k = 0; k < kKeys; ++k) {
        const int s = keymap.cellAt(k).instrument;
        if (s > 0) {
            samples.insert(s);
            continue;
        }
        for (KeyLayer word : layers[k]) {
            if (word == 0) break;
            if ((word >> 16) > 0) samples.insert(static_cast<int>(word >> 16));
        }
    }
}

std::string Instrument::trimmedName() const {
    const std::size_t end = name.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

void Instrument::remapSamples(std::span<const int> table) {
    keymap.remapInstruments(table);
    for (auto& key : layers) {
        for (KeyLayer& word : key) {
            if (word == 0) break;
            const std::size_t s = word >> 16;
            // Checking for zero first matters because s is unsigned and s - 1 would wrap around.
            // Numbers beyond the table stay as they are.
            if (s < 1 || s > table.size() || table[s - 1] == -1) continue;
            // Table entries count from 0 and layer numbers from 1: with table[2] = 7, sample 3
            // becomes 8, velocities unchanged. Each word is looked up once by its old number, so a
            // table of {1, 0} swaps samples 1 and 2.
            word = (word & 0xFFFF) | (static_cast<KeyLayer>(table[s - 1] + 1) << 16);
        }
    }
}

int Instrument::layerSample(KeyLayer word) {
    // The bounds admit sample numbers 1 to 2000 (0x7D0) with whatever velocities; 0x00004000 has
    // velocities but no sample and gives 0.
    if (word < 0x10000u || word > 0x7D0FFFFu) return 0;
    return static_cast<int>(word >> 16);
}

}  // namespace TQ
