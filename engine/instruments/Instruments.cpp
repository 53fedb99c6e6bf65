/*
 * Keeps one bank of instruments and samples and finds records along a chain of banks linked by
 * `next`. Lookups by chain index go through bankFor, which yields the bank and the index inside
 * it; sample numbers then count within that bank alone. Accessors that return a record of a bank
 * mark it first, and clear later resets just the marked ones. Searches read the instrument array
 * directly and return an index, so scanning marks no instrument.
 */
#include "engine/instruments/Instruments.h"

#include "engine/cells/Channel.h"

#include <algorithm>
#include <set>

namespace TQ {

namespace {
// Handed out for indices outside the chain. Built when the library loads rather than on first
// use, so that the audio thread never constructs it.
const Instrument gUntouched;
}  // namespace

// The clamped counts are worked out anew for each array because members are initialised in
// declaration order and the two count members come last. A negative count gives an empty bank.
// make_unique zeroes the flags, so nothing starts out as handed out.
DUVorudInstruments::DUVorudInstruments(int instrumentCount, int sampleCount)
    : instruments_(std::make_unique<Instrument[]>(static_cast<std::size_t>(std::max(instrumentCount, 0)))),
      samples_(std::make_unique<DUVorudSample[]>(static_cast<std::size_t>(std::max(sampleCount, 0)))),
      instrumentMarks_(std::make_unique<Mark[]>(static_cast<std::size_t>(std::max(instrumentCount, 0)))),
      sampleMarks_(std::make_unique<Mark[]>(static_cast<std::size_t>(std::max(sampleCount, 0)))),
      instrumentCount_(std::max(instrumentCount, 0)),
      sampleCount_(std::max(sampleCount, 0)) {
    clearAll();
}

// The constructor needs this one: with no flag set yet, clear would skip every record and leave
// the slot numbers unset.
void DUVorudInstruments::clearAll() {
    for (int i = 0; i < sampleCount_; ++i) {
        samples_[i].index = i;
        samples_[i].clear();
    }
    for (int i = 0; i < instrumentCount_; ++i) {
        instruments_[i].index = i;
        instruments_[i].reset();
    }
}

void DUVorudInstruments::clear() {
    // A record never handed out is as clearAll left it; resetting it again would change nothing
    // but read and write its memory.
    for (int i = 0; i < sampleCount_; ++i) {
        if (!sampleHandedOut(i)) continue;
        samples_[i].index = i;
        samples_[i].clear();
    }
    for (int i = 0; i < instrumentCount_; ++i) {
        if (!instrumentHandedOut(i)) continue;
        // The slot number is restored as well, since Instrument::readXml overwrites `index` with
        // the number from the document.
        instruments_[i].index = i;
        instruments_[i].reset();
    }
}

const DUVorudInstruments* DUVorudInstruments::bankFor(int chainIndex, int& local) const {
    // Banks are walked in order rather than recursively; a chain is never circular.
    for (const DUVorudInstruments* bank = this; bank && chainIndex >= 0; bank = bank->next) {
        if (chainIndex < bank->instrumentCount_) {
            local = chainIndex;
            return bank;
        }
        // With a first bank of 99 instruments, chain index 120 becomes 21 in the next bank. The
        // rest cannot turn negative, as the index was at least the count; a negative argument
        // never enters the loop.
        chainIndex -= bank->instrumentCount_;
    }
    local = -1;
    return nullptr;
}

const Instrument& DUVorudInstruments::at(int chainIndex) const {
    int local;
    const DUVorudInstruments* bank = bankFor(chainIndex, local);
    if (!bank) return gUntouched;
    mark(bank->instrumentMarks_[local]);
    return bank->instruments_[local];
}

Instrument* DUVorudInstruments::instrumentAt(int chainIndex) {
    int local;
    const DUVorudInstruments* bank = bankFor(chainIndex, local);
    if (!bank) return nullptr;
    mark(bank->instrumentMarks_[local]);
    // The cast lets the const bankFor serve both kinds of access; writing is allowed here because
    // the caller holds the chain as non-const.
    return &const_cast<DUVorudInstruments*>(bank)->instruments_[local];
}

DUVorudSample* DUVorudInstruments::sample(int number) {
    if (number < 1 || number > sampleCount_) return nullptr;
    mark(sampleMarks_[number - 1]);
    return &samples_[number - 1];
}

const DUVorudSample* DUVorudInstruments::sample(int number) const {
    // The shared lookup changes nothing but the mark, and the result is const again for the
    // caller.
    return const_cast<DUVorudInstruments*>(this)->sample(number);
}

const DUVorudSample* DUVorudInstruments::samplesFor(int chainIndex) const {
    int local;
    const DUVorudInstruments* bank = bankFor(chainIndex, local);
    if (!bank || bank->sampleCount_ == 0) return nullptr;
    // The whole array is handed out: any of its samples may be written through it.
    for (int i = 0; i < bank->sampleCount_; ++i) mark(bank->sampleMarks_[i]);
    return bank->samples_.get();
}

int DUVorudInstruments::findByLabel(const char* label) const {
    if (!label) return -1;
    int offset = 0;
    for (const DUVorudInstruments* bank = this; bank; bank = bank->next) {
        for (int i = 0; i < bank->instrumentCount_; ++i) {
            const char* l = bank->instruments_[i].label;
            // An empty label matches the first instrument whose label is empty, without comparing
            // a second character. The result is a chain index: a hit at 4 in a bank after one of
            // 99 gives 103.
            if (l[0] == label[0] && (label[0] == 0 || l[1] == label[1])) return offset + i;
        }
        offset += bank->instrumentCount_;
    }
    return -1;
}

int DUVorudInstruments::findByProgram(int program, const LibraryCatalogue& catalogue) const {
    const char* label = catalogue.programLabel(program);
    return label ? findByLabel(label) : -1;
}

int DUVorudInstruments::findUnusedSample(int start) const {
    // The result counts from 0 while sample() counts from 1, so slot 0 is fetched as sample(1).
    for (int i = std::max(start, 0); i < sampleCount_; ++i)
        if (samples_[i].isDefault()) return i;
    return -1;
}

int DUVorudInstruments::findUnused(int start) const {
    for (int i = std::max(start, 0); i < instrumentCount_; ++i)
        if (instruments_[i].isDefault()) return i;
    return -1;
}

int DUVorudInstruments::findLinkedByName(const char* name) const {
    if (!name) return -1;
    const std::string wanted(name);
    for (int i = 0; i < instrumentCount_; ++i) {
        const Instrument& r = instruments_[i];
        // Only the stored name is trimmed; a `name` passed with trailing spaces finds nothing.
        if (r.label[0] == '$' && r.trimmedName() == wanted) return i;
    }
    return -1;
}

bool DUVorudInstruments::instrumentHasAudio(int index) const {
    if (index < 0 || index >= instrumentCount_) return false;
    std::set<int> samples;
    instruments_[index].collectSamples(samples);
    for (int s : samples) {
        // Numbers outside the bank yield null and are passed over.
        const DUVorudSample* sound = sample(s);
        if (sound && sound->audio.frames > 0) return true;
    }
    return false;
}

void DUVorudInstruments::collectSamples(int chainIndex, std::vector<int>& samples) const {
    int local;
    const DUVorudInstruments* bank = bankFor(chainIndex, local);
    if (!bank) return;
    std::set<int> used;
    bank->instruments_[local].collectSamples(used);
    for (int s : used) {
        // Looked up in the bank that holds the instrument, because the same number in this bank is
        // a different sample. The ordered set gives ascending numbers without duplicates.
        const DUVorudSample* sound = bank->sample(s);
        if (sound && !sound->isDefault()) samples.push_back(s);
    }
}

int DUVorudInstruments::defaultVolumeForCell(int pitch, int number) const {
    if (number <= 0) return -1;
    int local;
    const DUVorudInstruments* bank = bankFor(number - 1, local);
    if (!bank) return -1;
    const Instrument& instrument = bank->instruments_[local];
    // Negative pitches, those with bit 0x8000, and cut and off have no key cell. They skip the key
    // map but still get the instrument's own default below.
    const bool isNote = pitch >= 0 && !(pitch & 0x8000) && (pitch & 0x7F) != Pitch::kCut && (pitch & 0x7F) != Pitch::kOff;
    int sampleIndex = instrument.index;
    if (isNote) {
        const DUVorudRow& key = instrument.keymap.cellAt(pitch & 0x7F);
        // The key's volume is tested first, so it wins even for an instrument with MIDI output.
        if (key.volume != -1) return key.volume;
        // Key cells count samples from 1 and `sampleIndex` from 0: key instrument 12 gives 11,
        // which the lookup below turns back into sample 12. A key with 0 keeps the sample of the
        // instrument's own slot.
        if (key.instrument > 0) sampleIndex = key.instrument - 1;
    }
    if (instrument.MIDIOut) return 64;
    const DUVorudSample* sound = bank->sample(sampleIndex + 1);
    return sound ? sound->defaultVolume : -1;
}

int DUVorudInstruments::channelInstrument(const Channel* channel, const DUVorudSubrow& cell) {
    if (channel && channel->instrument != 0) return channel->instrument;
    return cell.instrument;
}

bool DUVorudInstruments::isDefault() const {
    for (int i = 0; i < instrumentCount_; ++i)
        if (!instruments_[i].isDefault()) return false;
    return true;
}

}  // namespace TQ
