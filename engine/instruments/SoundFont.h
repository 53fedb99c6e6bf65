// SoundFont 2 banks: the RIFF chunk tree of a bank held in memory, its on-disk records, the
// preset and sample listings the file browser shows, and the zone records that generator lists
// are converted into before a preset becomes an instrument (SoundFontImport.cpp).
//
// Every record is read through a BoundedReader over its own chunk, so no count or offset a bank
// states can make a read leave that chunk.
#pragma once

#include "platform/TreeType.h"
#include "engine/io/BoundedReader.h"
#include "engine/io/FileBuffer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TQ::SF2 {

// Records of the SoundFont 2 format, field for field.

struct PresetHeader {
    char name[20];
    U16le preset;
    U16le bank;
    U16le bagIndex;
    U32le library;
    U32le genre;
    U32le morphology;
};
struct Bag {
    U16le generatorIndex;
    U16le modulatorIndex;
};
struct Generator {
    U16le number;
    U16le amount;
    std::int16_t signedAmount() const { return static_cast<std::int16_t>(amount.get()); }
    std::uint8_t low() const { return amount.b[0]; }
    std::uint8_t high() const { return amount.b[1]; }
};
struct InstrumentHeader {
    char name[20];
    U16le bagIndex;
};
struct SampleHeader {
    char name[20];
    U32le start;
    U32le end;
    U32le startLoop;
    U32le endLoop;
    U32le sampleRate;
    std::uint8_t originalKey;
    std::int8_t correction;  // cents
    U16le sampleLink;
    U16le sampleType;  // bit 0 mono, 1 right, 2 left, 3 linked, 15 ROM
};
static_assert(sizeof(PresetHeader) == 38 && sizeof(Bag) == 4 && sizeof(Generator) == 4);
static_assert(sizeof(InstrumentHeader) == 22 && sizeof(SampleHeader) == 46);

/// A record's name: its first 20 characters, up to the first zero.
template <typename Record>
std::string recordName(const Record& record) {
    return std::string(record.name, strnlen(record.name, sizeof record.name));
}

struct Chunk {
    char identifier[4] = {};  // for "RIFF" and "LIST" chunks, their form type
    std::uint32_t size = 0;   // rounded up to even
    const std::uint8_t* data = nullptr;
    bool list = false;

    /// Reads one chunk header at the reader's cursor: false when it is cut short or its data
    /// would not lie within the reader.
    static bool readHeader(Chunk& chunk, BoundedReader& reader);
    bool is(const char* id) const;
    BoundedReader reader() const { return BoundedReader(data, size); }
};

using ChunkNode = TreeType<Chunk>;

/// The records of one chunk, read one by one; the last of them is the format's terminal record.
template <typename Record>
class RecordList {
public:
    RecordList() = default;
    explicit RecordList(const Chunk* chunk) : chunk_(chunk) {}
    /// Records in the chunk, terminal one included.
    std::uint32_t count() const { return chunk_ ? chunk_->size / sizeof(Record) : 0; }
    /// Record `i`; all zeros outside the chunk.
    Record at(std::uint32_t i) const {
        Record record{};
        if (!chunk_ || i >= count()) return record;
        BoundedReader reader = chunk_->reader();
        reader.seek(static_cast<std::size_t>(i) * sizeof(Record));
        reader.readStruct(record);
        return record;
    }

private:
    const Chunk* chunk_ = nullptr;
};

class File {
public:
    /// Builds the chunk tree of the bytes (which must outlive the tree) and finds the chunks the
    /// records live in: true when all but "sm24" were found.
    bool parse(const void* data, std::size_t size);
    /// Depth-first search in file order, `start` first; null when none (or no tree).
    const Chunk* findChunk(const char* identifier, const ChunkNode* start = nullptr) const;

    std::unique_ptr<ChunkNode> root;
    const Chunk* phdr = nullptr;
    const Chunk* pbag = nullptr;
    const Chunk* pgen = nullptr;
    const Chunk* inst = nullptr;
    const Chunk* ibag = nullptr;
    const Chunk* igen = nullptr;
    const Chunk* shdr = nullptr;
    const Chunk* smpl = nullptr;
    const Chunk* sm24 = nullptr;

    RecordList<PresetHeader> presets() const { return RecordList<PresetHeader>(phdr); }
    RecordList<Bag> presetBags() const { return RecordList<Bag>(pbag); }
    RecordList<Generator> presetGenerators() const { return RecordList<Generator>(pgen); }
    RecordList<InstrumentHeader> instruments() const { return RecordList<InstrumentHeader>(inst); }
    RecordList<Bag> instrumentBags() const { return RecordList<Bag>(ibag); }
    RecordList<Generator> instrumentGenerators() const { return RecordList<Generator>(igen); }
    RecordList<SampleHeader> samples() const { return RecordList<SampleHeader>(shdr); }
    /// 16-bit values in "smpl".
    std::uint32_t sampleValues() const { return smpl ? smpl->size / 2 : 0; }
};

template <typename Record>
struct ListEntry {
    std::string name;
    Record record;
};

/// A bank file read whole and parsed once: its listings and every preset's import
/// (Instrument::importSoundFont) are made from the same bytes, so importing all of a bank's
/// presets reads and parses it once. Read-only once opened: imports from several threads may
/// share it.
class Bank {
public:
    Bank() = default;
    Bank(const Bank&) = delete;
    Bank& operator=(const Bank&) = delete;

    /// Reads the file and parses it: false when it cannot be read or is no usable bank (the
    /// bank is then empty).
    bool open(const char* path);
    /// The parsed bank; its chunks point into the bytes this bank holds.
    const File& file() const { return file_; }
    bool isOpen() const { return file_.root != nullptr; }

    /// The presets in file order (terminal record left out).
    std::vector<ListEntry<PresetHeader>> presets() const;
    /// The same for the sample headers.
    std::vector<ListEntry<SampleHeader>> samples() const;

private:
    FileBuffer bytes_;
    File file_;
};

/// The presets of a bank file in file order (terminal record left out); none when the file
/// cannot be read or is no usable bank.
std::optional<std::vector<ListEntry<PresetHeader>>> listPresets(const char* path);
/// The same for the sample headers.
std::optional<std::vector<ListEntry<SampleHeader>>> listSamples(const char* path);

/// Cutoff frequencies (hertz; a ratio in a preset zone) with how many zones gave each.
struct CutoffSet {
    std::map<float, std::int32_t> counts;

    /// The key with the highest count, the lowest on ties; 0 when empty.
    float mostFrequent() const;
    /// The key at which the running count passes half the total (the mean of two keys when it
    /// lands on half exactly); 0 when empty.
    float median() const;
    /// mostFrequent when its count is above 1, else the median.
    float representative() const;
    /// Every key multiplied by the other set's median.
    void scaleBy(const CutoffSet& other);
};

/// One preset or instrument zone after conversion: times in milliseconds, levels in decibels,
/// tunings in cents, frequencies in hertz (ratios in a preset zone). Amounts beyond the range the
/// format gives a generator are held to it, in a preset zone's sum with its instrument's too.
struct Zone {
    // SoundFont generator numbers the conversion names.
    enum Gen : int {
        kStartOffset = 0,
        kEndOffset = 1,
        kStartLoopOffset = 2,
        kEndLoopOffset = 3,
        kStartCoarse = 4,
        kModLfoToPitch = 5,
        kVibLfoToPitch = 6,
        kModEnvToPitch = 7,
        kFilterFc = 8,
        kFilterQ = 9,
        kModLfoToFilterFc = 10,
        kModEnvToFilterFc = 11,
        kEndCoarse = 12,
        kModLfoToVolume = 13,
        kChorusSend = 15,
        kReverbSend = 16,
        kPan = 17,
        kDelayModLfo = 21,
        kFreqModLfo = 22,
        kDelayVibLfo = 23,
        kFreqVibLfo = 24,
        kDelayModEnv = 25,
        kAttackModEnv = 26,
        kHoldModEnv = 27,
        kDecayModEnv = 28,
        kSustainModEnv = 29,
        kReleaseModEnv = 30,
        kDelayVolEnv = 33,
        kAttackVolEnv = 34,
        kHoldVolEnv = 35,
        kDecayVolEnv = 36,
        kSustainVolEnv = 37,
        kReleaseVolEnv = 38,
        kInstrument = 41,
        kKeyRange = 43,
        kVelRange = 44,
        kStartLoopCoarse = 45,
        kKeynum = 46,
        kVelocity = 47,
        kAttenuation = 48,
        kEndLoopCoarse = 50,
        kCoarseTune = 51,
        kFineTune = 52,
        kSampleId = 53,
        kSampleModes = 54,
        kScaleTuning = 56,
        kExclusiveClass = 57,
        kRootKey = 58,
    };
    // The generators whose values are floats, in the order of `values`.
    enum Value : int {
        kReverb,
        kChorus,
        kVibDelay,
        kVibFrequency,
        kVibToPitch,
        kModDelay,
        kModAttack,
        kModHold,
        kModDecay,
        kModSustain,
        kModRelease,
        kModToPitch,
        kModToCutoff,
        kLfoDelay,
        kLfoFrequency,
        kLfoToPitch,
        kLfoToCutoff,
        kLfoToVolume,
        kPanValue,
        kAttenuationValue,
        kVolDelay,
        kVolAttack,
        kVolHold,
        kVolDecay,
        kVolSustain,
        kVolRelease,
        kValueCount
    };
    /// The default of an absent LFO frequency (and the frequency of generator amount 0).
    static constexpr double kLfoHz = 8.1757989156437;

    std::uint64_t flags = 0;
    std::uint8_t highKey = 127, lowKey = 0, highVelocity = 127, lowVelocity = 0;
    std::uint8_t exclusiveClass = 0;
    std::int16_t keyNumber = -1, velocity = -1, instrument = -1;
    std::uint32_t sample = 0;
    std::int32_t startOffset = 0, endOffset = 0, startLoopOffset = 0, endLoopOffset = 0;
    std::int32_t loopMode = 8;  // 8 none, 10 loop, 11 loop while held
    std::int16_t coarseTune = 0, fineTune = 0, scaleTuning = 100, rootKey = -1;
    CutoffSet cutoff;
    float resonance = 0.0f;
    float values[kValueCount] = {};
    std::int32_t weight = 1;

    Zone() { reset(); }
    void reset();
    bool has(int generator) const { return (flags >> (generator % 64)) & 1; }
    void set(int generator) { flags |= std::uint64_t{1} << (generator % 64); }
    float& operator[](Value v) { return values[v]; }
    float operator[](Value v) const { return values[v]; }

    void readInstrumentGenerators(const RecordList<Generator>& list, std::uint32_t first, std::uint32_t count);
    void readPresetGenerators(const RecordList<Generator>& list, std::uint32_t first, std::uint32_t count);
    void fillFrom(const Zone& global);
    /// Applies a preset zone. The key and velocity ranges become the intersection of both
    /// zones' (a preset zone narrows its instrument): false, when it is empty, drops the zone.
    bool applyPreset(const Zone& preset);
    void validate();
    void accumulate(const Zone& zone);

private:
    explicit Zone(int);  // the defaults, without reset
    void read(const RecordList<Generator>& list, std::uint32_t first, std::uint32_t count, bool preset);
};

/// The instrument zones preset `presetIndex` plays, in file order, each filled from its global
/// zones and with its preset zone applied (zones the preset zone leaves no key or velocity are
/// dropped). Below bank 120, a preset zone whose instrument name resembles the first one's (or
/// `filter`'s, when not -1) in fewer than half of its characters is left out. 2, or 1 for a
/// malformed bank or a preset index out of range.
int collectPresetZones(const File& file, std::uint32_t presetIndex, int filter, std::vector<Zone>& zones);

}  // namespace TQ::SF2
