// An instrument bank: a fixed array of instrument records and one of samples, optionally chained
// to a further bank. The song's bank (99 instruments, 2000 samples) is chained before the built-in
// library, so chain index i is song instrument i below 99 and library instrument i - 99 above.
// A cell's instrument number n names chain index n - 1.
//
// The song's bank is guarded by the song's lock; the library is written only while it loads and
// read by everyone afterwards. Lookups take no lock and never allocate.
//
// A bank notes every record it hands out (by any accessor, const or not: the sound layer writes
// a playing sample's loop through its const pointer). A record never handed out is still as the
// constructor left it, so a clear resets only the noted ones: a bank of 2,000 sample slots of
// which an import fills a few is cleared without reading the rest. The notes are never taken
// back, since a pointer handed out before a clear may still be written after it.
#pragma once

#include "engine/instruments/Instrument.h"
#include "engine/instruments/LibraryCatalogue.h"
#include "engine/instruments/Sample.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace TQ {

class Channel;

class DUVorudInstruments {
public:
    /// Builds both arrays; every record is reset with its slot number. No bank chained.
    DUVorudInstruments(int instrumentCount, int sampleCount);
    virtual ~DUVorudInstruments() = default;
    DUVorudInstruments(const DUVorudInstruments&) = delete;
    DUVorudInstruments& operator=(const DUVorudInstruments&) = delete;

    /// Resets every sample and every instrument of this bank (not of the chain): those ever
    /// handed out; the others are still at their defaults.
    void clear();

    /// The record at a chain index, walking the chained banks; past the end of the chain or for
    /// a negative index, a shared record with every default, which is never to be written.
    const Instrument& at(int chainIndex) const;
    /// The record at a chain index for writing; null past the end of the chain.
    Instrument* instrumentAt(int chainIndex);
    /// Sample `number` (1-based) of this bank; null outside 1..sample count.
    DUVorudSample* sample(int number);
    const DUVorudSample* sample(int number) const;
    /// The bank of the chain that holds a chain index, with the index within it; null past the
    /// end of the chain.
    const DUVorudInstruments* bankFor(int chainIndex, int& local) const;
    /// The sample array of the bank that holds a chain index; null past the end of the chain.
    /// Every sample of that bank counts as handed out.
    const DUVorudSample* samplesFor(int chainIndex) const;

    /// The first instrument of this bank whose label starts with the two characters, else the
    /// same search in the chained bank (its result offset by this bank's count); -1 when none.
    int findByLabel(const char* label) const;
    /// findByLabel of the label that the catalogue gives a General MIDI program (0-127); -1
    /// when it gives none.
    int findByProgram(int program) const { return findByProgram(program, LibraryCatalogue::builtIn()); }
    int findByProgram(int program, const LibraryCatalogue& catalogue) const;
    /// The catalogue row of a label; -1 when none.
    static int instrumentCategoryIndex(const char* label) {
        return LibraryCatalogue::builtIn().categoryIndex(label);
    }
    /// The first untouched record of this bank (not the chain) from `start` on; -1 when none.
    int findUnused(int start) const;
    /// The first sample slot (0-based) of this bank from `start` on that is at its defaults; -1
    /// when none.
    int findUnusedSample(int start) const;
    /// The first instrument of this bank (not the chain) made for an audio file of the song
    /// archive (label beginning with '$') whose name, trailing spaces removed, is `name`.
    int findLinkedByName(const char* name) const;
    /// Some sample that instrument `index` of this bank plays has audio.
    bool instrumentHasAudio(int index) const;
    /// Appends, in ascending order, the samples that the instrument at a chain index plays and
    /// that are not at their defaults (what a song must store).
    void collectSamples(int chainIndex, std::vector<int>& samples) const;
    /// The volume a note of cell instrument `number` on `pitch` starts with when the cell has
    /// none: the key cell's, 64 for MIDI output, else the sample's default; -1 when unknown.
    int defaultVolumeForCell(int pitch, int number) const;
    /// The channel's own instrument when it has one, else the cell's.
    static int channelInstrument(const Channel* channel, const DUVorudSubrow& cell);
    /// Every record is untouched.
    bool isDefault() const;

    /// Writes the `sample` elements of the samples that the instrument at a chain index plays,
    /// storing their audio in the archive at `archivePath`. Nothing for an instrument made for
    /// an audio file of the archive. False when some sample's audio could not be stored (its
    /// element is written all the same).
    bool writeSamples(int chainIndex, std::FILE* file, const char* archivePath) const;

    int instrumentCount() const { return instrumentCount_; }
    int sampleCount() const { return sampleCount_; }

    /// The bank searched after this one (not owned).
    DUVorudInstruments* next = nullptr;

protected:
    /// Instrument `slot` / sample slot `slot` (0-based) was handed out at some time: only such a
    /// record can differ from its defaults.
    bool instrumentHandedOut(int slot) const { return instrumentMarks_[slot].load(std::memory_order_relaxed) != 0; }
    bool sampleHandedOut(int slot) const { return sampleMarks_[slot].load(std::memory_order_relaxed) != 0; }

private:
    // One flag a record, set once by whichever thread first looks the record up (the audio
    // thread too: a relaxed byte store, no wait) and read by clear. Held through pointers, so
    // that lookups in a bank reached as const (the process's shared catalogue) note theirs too.
    using Mark = std::atomic<std::uint8_t>;
    static void mark(Mark& flag) {
        if (flag.load(std::memory_order_relaxed) == 0) flag.store(1, std::memory_order_relaxed);
    }
    // Resets every record, whether handed out or not (the constructor's first clear).
    void clearAll();

    std::unique_ptr<Instrument[]> instruments_;
    std::unique_ptr<DUVorudSample[]> samples_;
    std::unique_ptr<Mark[]> instrumentMarks_;
    std::unique_ptr<Mark[]> sampleMarks_;
    std::int32_t instrumentCount_;
    std::int32_t sampleCount_;
};

}  // namespace TQ
