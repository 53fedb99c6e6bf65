/*
 * Reads a SoundFont bank and turns its generator lists into zones of usable values. Bank::open
 * loads the bytes and File::parse builds a tree of chunks that point into them, so the bytes must
 * stay loaded while chunks are in use; the preset and sample lists are read from that tree.
 * Zone::read converts raw amounts into units such as milliseconds, hertz and ratios, guided by one
 * table of generators. fillFrom adds what a global zone gives, applyPreset combines an instrument
 * zone with a preset zone, and accumulate averages zones by weight. Flag bits tell these merges
 * which values were given and which are defaults.
 */
#include "engine/instruments/SoundFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ::SF2 {

// Compares exactly four bytes, as the identifier has no terminating zero; `id` must hold at least
// four characters.
bool Chunk::is(const char* id) const { return std::memcmp(identifier, id, 4) == 0; }

// Reads one header and leaves the reader at the chunk's data, or for a list past its type, at the
// first child. False means that no complete chunk follows; `chunk` may then be partly filled.
bool Chunk::readHeader(Chunk& chunk, BoundedReader& reader) {
    chunk = Chunk();
    reader.readBytes(chunk.identifier, 4);
    if (reader.remaining() == 0) return false;
    std::uint64_t size = reader.readU32le();
    // Chunks are padded to an even length, so a size of 5 takes 6 bytes. The sum is made in 64
    // bits because 0xFFFFFFFF + 1 would wrap to 0 in 32 and pass the check below.
    size += size & 1;
    if (reader.remaining() == 0 || size > reader.remaining()) return false;
    chunk.size = static_cast<std::uint32_t>(size);
    chunk.data = reader.data() + reader.position();
    // Too short to hold a list type, so even a "LIST" of this size stays a plain chunk.
    if (size < 4) return true;
    if (chunk.is("RIFF") || chunk.is("LIST")) {
        // The list's type replaces "RIFF" or "LIST" as the identifier. `data` and `size` still
        // include the type's four bytes, so data + size remains the end of the list.
        reader.readBytes(chunk.identifier, 4);
        chunk.list = true;
    }
    return true;
}

// Builds the chunk tree over `data` without copying it: the caller keeps those bytes alive as long
// as this File is used. The outermost chunk must be a list.
bool File::parse(const void* data, std::size_t size) {
    root.reset();
    // The old pointers lead into the previous tree, which has just been freed, so they are cleared
    // before any early return.
    phdr = pbag = pgen = inst = ibag = igen = shdr = smpl = sm24 = nullptr;
    BoundedReader reader(data, size);
    Chunk header;
    if (!Chunk::readHeader(header, reader) || !header.list) return false;
    root = std::make_unique<ChunkNode>();
    static_cast<Chunk&>(*root) = header;
    ChunkNode* current = root.get();
    // The offset just past a chunk's data, on the same scale as reader.position().
    const auto endOf = [&](const Chunk& c) { return static_cast<std::size_t>(c.data - reader.data()) + c.size; };
    // The tree ends with the root's data: bytes after it (padding some writers leave) are not
    // read as chunks of the bank.
    while (reader.position() < endOf(*root) && Chunk::readHeader(header, reader)) {
        auto* node = new ChunkNode();
        static_cast<Chunk&>(*node) = header;
        node->parent = current;
        current->children.push_back(node);
        if (header.list) {
            // Go down into the list: the chunks that follow become its children until the reader
            // reaches its end.
            current = node;
        } else {
            // The size includes the padding byte, so the next header is read from the right place.
            reader.skip(header.size);
        }
        // Back to the parent once the list is used up. A list holding nothing but its type (size
        // 4) is left at once, as the reader already stands at its end. The root is never left, so
        // `current` is never null.
        if (reader.position() >= endOf(*current) && current != root.get()) current = current->parent;
    }
    phdr = findChunk("phdr");
    pbag = findChunk("pbag");
    pgen = findChunk("pgen");
    inst = findChunk("inst");
    ibag = findChunk("ibag");
    igen = findChunk("igen");
    shdr = findChunk("shdr");
    smpl = findChunk("smpl");
    sm24 = findChunk("sm24");
    // "sm24" is the one chunk that may be missing; `sm24` is then null and the bank still counts
    // as read.
    return phdr && pbag && pgen && inst && ibag && igen && shdr && smpl;
}

namespace {

// Depth first in file order, so the first match wins. Lists are passed over as results even when
// their type equals the identifier; only their children are searched.
const Chunk* search(const ChunkNode* node, const char* identifier) {
    if (!node->list && node->is(identifier)) return node;
    for (const ChunkNode* child : node->children)
        if (const Chunk* found = search(child, identifier)) return found;
    return nullptr;
}

// Copies the records of a header chunk, each paired with its name.
template <typename Record>
std::vector<ListEntry<Record>> listRecords(const Chunk* chunk) {
    RecordList<Record> list(chunk);
    std::vector<ListEntry<Record>> entries;
    const std::uint32_t count = list.count();
    entries.reserve(count);
    // The last record only marks the end of the list and is left out: 3 records give 2 entries.
    // Writing i + 1 < count instead of i < count - 1 keeps an empty chunk from wrapping to a huge
    // unsigned bound.
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        const Record record = list.at(i);
        entries.push_back({recordName(record), record});
    }
    return entries;
}

}  // namespace

// Searches below `start`, or the whole tree when it is null; gives null when nothing has been
// parsed.
const Chunk* File::findChunk(const char* identifier, const ChunkNode* start) const {
    if (!start) start = root.get();
    return start ? search(start, identifier) : nullptr;
}

bool Bank::open(const char* path) {
    // The chunks point into bytes_, so they are dropped before load replaces the bytes. The
    // failure path below keeps the same order, and leaves the bank empty instead of half open.
    file_ = File();
    if (!bytes_.load(path) || !file_.parse(bytes_.data, bytes_.size)) {
        file_ = File();
        bytes_.release();
        return false;
    }
    return true;
}

std::vector<ListEntry<PresetHeader>> Bank::presets() const { return listRecords<PresetHeader>(file_.phdr); }

std::vector<ListEntry<SampleHeader>> Bank::samples() const { return listRecords<SampleHeader>(file_.shdr); }

// nullopt means the bank could not be opened; an empty list means it opened but has no presets.
std::optional<std::vector<ListEntry<PresetHeader>>> listPresets(const char* path) {
    Bank bank;
    if (!bank.open(path)) return std::nullopt;
    return bank.presets();
}

std::optional<std::vector<ListEntry<SampleHeader>>> listSamples(const char* path) {
    Bank bank;
    if (!bank.open(path)) return std::nullopt;
    return bank.samples();
}

// Cutoff sets

float CutoffSet::mostFrequent() const {
    // The map runs from low to high and only a greater count replaces the best, so the lowest
    // cutoff wins a tie. With no cutoffs the result is 0.
    float best = 0.0f;
    std::int32_t count = 0;
    for (const auto& [key, n] : counts)
        if (n > count) {
            best = key;
            count = n;
        }
    return best;
}

// The weighted middle of the cutoffs, each counting as often as it was recorded; 0 when there are
// none.
float CutoffSet::median() const {
    std::int64_t total = 0;
    for (const auto& entry : counts) total += entry.second;
    if (total <= 0) return 0.0f;
    std::int64_t running = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        running += it->second;
        if (running * 2 > total) return it->first;
        // Exactly half lies at or below this key, so the middle falls between it and the next.
        // With 100, 200 and 400 counted 1, 1 and 2 times, the running count is 2 of 4 at 200,
        // which gives 300.
        if (running * 2 == total) {
            const auto next = std::next(it);
            return next == counts.end() ? it->first : (it->first + next->first) / 2.0f;
        }
    }
    return 0.0f;
}

// The most frequent cutoff stands for the set only if it occurs more than once; when every cutoff
// is single, "most frequent" would just mean the lowest, so the median is used.
float CutoffSet::representative() const {
    const float top = mostFrequent();
    const auto it = counts.find(top);
    return it != counts.end() && it->second > 1 ? top : median();
}

// Multiplies every cutoff by the median of `other`, which for a preset zone holds a ratio. Map
// keys cannot be changed in place, hence the new map; counts are added where two products round to
// the same key.
void CutoffSet::scaleBy(const CutoffSet& other) {
    const float factor = other.median();
    std::map<float, std::int32_t> scaled;
    for (const auto& [key, n] : counts) scaled[key * factor] += n;
    counts.swap(scaled);
}

// Zones

namespace {

using V = Zone::Value;

// Timecents to milliseconds: 0 gives 1000, -1200 gives 500, and -12000 or less counts as no time
// at all.
double timeOf(int a) { return a > -12000 ? 1000.0 * std::exp2(a / 1200.0) : 0.0; }
// Cents to a factor: 1200 gives 2.0001 and 0 gives 1.0001, so a neutral amount is very slightly
// more than 1.
double ratioOf(int a) { return std::exp2(a / 1200.0) + 0.0001; }
// Cents relative to kLfoHz to hertz: 0 gives kLfoHz itself and 1200 twice that.
double hzOf(double a) { return Zone::kLfoHz * std::exp2(a / 1200.0); }

// How a preset's value joins the instrument's. kMultiplyOrTake is for fields that are 0 when
// absent: multiplying would lose the preset's ratio, so it is taken as it is.
enum class Rule { kAdd, kMultiply, kMultiplyOrTake };
enum class Form { kCents, kTenths, kUnsignedTenths, kFifths, kTime, kHz, kRatio, kNegTenths };

struct ValueGenerator {
    int generator;
    V value;
    Form instrument;  // the form a preset zone reads is the same, or a ratio for times and rates
    Rule rule;
    // The amounts the format allows (for the value an instrument and a preset zone give
    // together). Amounts beyond are held to them before any arithmetic: the times, rates and
    // levels the conversion makes stay within what the importer's sums are built for.
    int lowest;
    int highest;
};

// The generators that convert to a float field, with how each is read, how a preset zone
// combines with an instrument zone, and the range of its amount.
constexpr ValueGenerator kValueGenerators[] = {
    {Zone::kModLfoToPitch, Zone::kLfoToPitch, Form::kCents, Rule::kAdd, -12000, 12000},
    {Zone::kVibLfoToPitch, Zone::kVibToPitch, Form::kCents, Rule::kAdd, -12000, 12000},
    {Zone::kModEnvToPitch, Zone::kModToPitch, Form::kCents, Rule::kAdd, -12000, 12000},
    {Zone::kModLfoToFilterFc, Zone::kLfoToCutoff, Form::kRatio, Rule::kMultiplyOrTake, -12000, 12000},
    {Zone::kModEnvToFilterFc, Zone::kModToCutoff, Form::kRatio, Rule::kMultiplyOrTake, -12000, 12000},
    {Zone::kModLfoToVolume, Zone::kLfoToVolume, Form::kTenths, Rule::kAdd, -960, 960},
    {Zone::kChorusSend, Zone::kChorus, Form::kUnsignedTenths, Rule::kAdd, 0, 1000},
    {Zone::kReverbSend, Zone::kReverb, Form::kUnsignedTenths, Rule::kAdd, 0, 1000},
    {Zone::kPan, Zone::kPanValue, Form::kFifths, Rule::kAdd, -500, 500},
    {Zone::kDelayModLfo, Zone::kLfoDelay, Form::kTime, Rule::kMultiply, -12000, 5000},
    // An absent frequency is the format's default (kLfoHz), so a preset's ratio always scales.
    {Zone::kFreqModLfo, Zone::kLfoFrequency, Form::kHz, Rule::kMultiply, -16000, 4500},
    {Zone::kDelayVibLfo, Zone::kVibDelay, Form::kTime, Rule::kMultiply, -12000, 5000},
    {Zone::kFreqVibLfo, Zone::kVibFrequency, Form::kHz, Rule::kMultiply, -16000, 4500},
    {Zone::kDelayModEnv, Zone::kModDelay, Form::kTime, Rule::kMultiply, -12000, 5000},
    {Zone::kAttackModEnv, Zone::kModAttack, Form::kTime, Rule::kMultiply, -12000, 8000},
    {Zone::kHoldModEnv, Zone::kModHold, Form::kTime, Rule::kMultiply, -12000, 5000},
    {Zone::kDecayModEnv, Zone::kModDecay, Form::kTime, Rule::kMultiply, -12000, 8000},
    // A decrease from the peak, like the volume's sustain: a preset's adds to its instrument's.
    {Zone::kSustainModEnv, Zone::kModSustain, Form::kTenths, Rule::kAdd, 0, 1000},
    {Zone::kReleaseModEnv, Zone::kModRelease, Form::kTime, Rule::kMultiply, -12000, 8000},
    {Zone::kDelayVolEnv, Zone::kVolDelay, Form::kTime, Rule::kMultiply, -12000, 5000},
    {Zone::kAttackVolEnv, Zone::kVolAttack, Form::kTime, Rule::kMultiply, -12000, 8000},
    {Zone::kHoldVolEnv, Zone::kVolHold, Form::kTime, Rule::kMultiply, -12000, 5000},
    {Zone::kDecayVolEnv, Zone::kVolDecay, Form::kTime, Rule::kMultiply, -12000, 8000},
    {Zone::kSustainVolEnv, Zone::kVolSustain, Form::kNegTenths, Rule::kAdd, 0, 1440},
    {Zone::kReleaseVolEnv, Zone::kVolRelease, Form::kTime, Rule::kMultiply, -12000, 8000},
    {Zone::kAttenuation, Zone::kAttenuationValue, Form::kNegTenths, Rule::kAdd, 0, 1440},
};

// Null for a generator that is not in the table; Zone::read handles those in its switch.
const ValueGenerator* valueGenerator(int number) {
    for (const ValueGenerator& g : kValueGenerators)
        if (g.generator == number) return &g;
    return nullptr;
}

// `preset` matters only for times and rates: an instrument gives milliseconds or hertz, a preset a
// factor to multiply them by.
double convert(Form form, int a, bool preset) {
    switch (form) {
        case Form::kCents:
            return a;
        case Form::kTenths:
        case Form::kUnsignedTenths:
            return a / 10.0;
        case Form::kFifths:
            return a / 5.0;
        case Form::kNegTenths:
            return a / -10.0;
        case Form::kTime:
            return preset ? ratioOf(a) : timeOf(a);
        case Form::kHz:
            return preset ? ratioOf(a) : hzOf(a);
        case Form::kRatio:
            return ratioOf(a);
    }
    return 0.0;
}

// A generator's amount held to its range. A preset zone's amount is an offset to its
// instrument's, so it may span the whole range either way.
int heldAmount(const ValueGenerator& v, const Generator& g, bool preset) {
    // Read without a sign, so a raw 0xFFFF is held to 1000 and not taken as -1. This holds for
    // preset zones as well.
    if (v.instrument == Form::kUnsignedTenths) return std::min<int>(g.amount.get(), v.highest);
    // For pan, -500 to 500, the span is 1000: a preset may move an instrument from one end to the
    // other.
    const int span = v.highest - v.lowest;
    return preset ? std::clamp<int>(g.signedAmount(), -span, span)
                  : std::clamp<int>(g.signedAmount(), v.lowest, v.highest);
}

// The value an instrument and a preset zone give together, held to the range of the amount.
float heldValue(const ValueGenerator& v, float value) {
    // The limits go through the same conversion as the value. kNegTenths turns them round (0 to
    // 1440 becomes 0 to -144), so they are sorted before the clamp.
    const double a = convert(v.instrument, v.lowest, false);
    const double b = convert(v.instrument, v.highest, false);
    return static_cast<float>(std::clamp<double>(value, std::min(a, b), std::max(a, b)));
}

// Both halves of an address offset: the fine and the coarse generator share one field.
struct AddressField {
    int fine;
    int coarse;
    // A pointer to member lets read and fillFrom walk one table instead of naming each field.
    std::int32_t Zone::*field;
};
constexpr AddressField kAddressFields[] = {
    {Zone::kStartOffset, Zone::kStartCoarse, &Zone::startOffset},
    {Zone::kEndOffset, Zone::kEndCoarse, &Zone::endOffset},
    {Zone::kStartLoopOffset, Zone::kStartLoopCoarse, &Zone::startLoopOffset},
    {Zone::kEndLoopOffset, Zone::kEndLoopCoarse, &Zone::endLoopOffset},
};

// Indexed by the low two bits of the sample mode; 0 and 2 give the same result.
constexpr std::int32_t kLoopModes[4] = {8, 10, 8, 11};

// The tunings the format allows, in semitones and cents (an instrument's and a preset's together
// too).
constexpr int kMostCoarseTune = 120;
constexpr int kMostFineTune = 99;

// Address offsets are summed in 64 bits and held here, since a bank may repeat a generator until
// the sum leaves 32 bits.
std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

void Zone::reset() { *this = Zone(0); }

// Every value starts at 0, among them the modulation sustain (a decrease: 0 holds the peak);
// the LFOs start at the format's default frequency.
Zone::Zone(int) {
    values[kVibFrequency] = static_cast<float>(kLfoHz);
    values[kLfoFrequency] = static_cast<float>(kLfoHz);
}

// Starts from a fresh zone and applies `count` generators from `first` on. A repeated generator
// replaces the earlier one, except address offsets, which add up. With `preset`, times, rates and
// the cutoff are stored as ratios for applyPreset, not as values to play.
void Zone::read(const RecordList<Generator>& list, std::uint32_t first, std::uint32_t count, bool preset) {
    reset();
    for (std::uint32_t i = 0; i < count; ++i) {
        const Generator g = list.at(first + i);
        const int number = g.number.get();
        const int a = g.signedAmount();
        set(number);
        if (const ValueGenerator* v = valueGenerator(number)) {
            values[v->value] = static_cast<float>(convert(v->instrument, heldAmount(*v, g, preset), preset));
            continue;
        }
        switch (number) {
            case kStartOffset:
            case kEndOffset:
            case kStartLoopOffset:
            case kEndLoopOffset:
            case kStartCoarse:
            case kEndCoarse:
            case kStartLoopCoarse:
            case kEndLoopCoarse:
                // Sample addresses, like the sample, loop mode and root key below, are taken from
                // instrument zones only. The generator's bit is set all the same, but applyPreset
                // does not look at it.
                if (preset) break;
                for (const AddressField& f : kAddressFields) {
                    // The fine amount counts single units and the coarse one steps of 32768: fine
                    // 100 with coarse 2 gives 65636, in whichever order they come.
                    if (number == f.fine) this->*f.field = saturate(std::int64_t{this->*f.field} + a);
                    if (number == f.coarse)
                        this->*f.field = saturate(std::int64_t{this->*f.field} + std::int64_t{a} * 32768);
                }
                break;
            case kFilterFc:
                cutoff.counts.clear();
                // One cutoff counted once, so representative() returns just this value: hertz for
                // an instrument, a ratio for a preset.
                cutoff.counts[static_cast<float>(preset ? ratioOf(a) : hzOf(g.amount.get()))] = 1;
                break;
            case kFilterQ:
                resonance = a / 10.0f;
                break;
            case kInstrument:
                if (preset) instrument = static_cast<std::int16_t>(a);
                break;
            case kKeyRange:
                lowKey = g.low();
                highKey = g.high();
                break;
            case kVelRange:
                lowVelocity = g.low();
                highVelocity = g.high();
                break;
            case kKeynum:
                keyNumber = static_cast<std::int16_t>(a);
                break;
            case kVelocity:
                velocity = static_cast<std::int16_t>(a);
                break;
            case kCoarseTune:
                coarseTune = static_cast<std::int16_t>(std::clamp(a, -kMostCoarseTune, kMostCoarseTune));
                break;
            case kFineTune:
                fineTune = static_cast<std::int16_t>(std::clamp(a, -kMostFineTune, kMostFineTune));
                break;
            case kSampleId:
                if (!preset) sample = g.amount.get();
                break;
            case kSampleModes:
                // The mask keeps the index within the four table entries, for negative amounts
                // too.
                if (!preset) loopMode = kLoopModes[a & 3];
                break;
            case kScaleTuning:
                scaleTuning = static_cast<std::int16_t>(a);
                break;
            case kExclusiveClass:
                if (!preset) exclusiveClass = a != 0;
                break;
            case kRootKey:
                if (!preset) rootKey = static_cast<std::int16_t>(a);
                break;
            default:
                break;
        }
    }
    validate();
}

// After this an instrument zone has a cutoff in every case: 20000 Hz stands in when none was
// given, and also when validate dropped one that was out of range.
void Zone::readInstrumentGenerators(const RecordList<Generator>& list, std::uint32_t first, std::uint32_t count) {
    read(list, first, count, false);
    if (!has(kFilterFc)) {
        cutoff.counts.clear();
        cutoff.counts[20000.0f] = 1;
        set(kFilterFc);
    }
}

void Zone::readPresetGenerators(const RecordList<Generator>& list, std::uint32_t first, std::uint32_t count) {
    read(list, first, count, true);
}

// Clears the bits of a cutoff outside 0 to 20000 and of a resonance that is not above 0. The
// fields keep their numbers, so callers must ask has() before using them.
void Zone::validate() {
    const float representativeCutoff = cutoff.representative();
    if (representativeCutoff <= 0.0f || representativeCutoff > 20000.0f) flags &= ~(std::uint64_t{1} << kFilterFc);
    if (resonance <= 0.0f) flags &= ~(std::uint64_t{1} << kFilterQ);
}

void Zone::fillFrom(const Zone& global) {
    // A generator is inherited only if this zone lacks it and the global zone has it; the zone's
    // own values win.
    const auto take = [&](int g) { return !has(g) && global.has(g); };
    for (const ValueGenerator& v : kValueGenerators)
        if (take(v.generator)) values[v.value] = global.values[v.value];
    for (const AddressField& f : kAddressFields) {
        if ((!has(f.fine) || !has(f.coarse)) && (global.has(f.fine) || global.has(f.coarse))) {
            this->*f.field = global.*f.field;
            flags |= global.flags & ((std::uint64_t{1} << f.fine) | (std::uint64_t{1} << f.coarse));
        }
    }
    if (take(kFilterFc)) cutoff = global.cutoff;
    if (take(kFilterQ)) resonance = global.resonance;
    if (take(kInstrument)) instrument = global.instrument;
    if (take(kKeyRange)) {
        lowKey = global.lowKey;
        highKey = global.highKey;
    }
    if (take(kVelRange)) {
        lowVelocity = global.lowVelocity;
        highVelocity = global.highVelocity;
    }
    if (take(kKeynum)) keyNumber = global.keyNumber;
    if (take(kVelocity)) velocity = global.velocity;
    if (take(kCoarseTune)) coarseTune = global.coarseTune;
    if (take(kFineTune)) fineTune = global.fineTune;
    if (take(kSampleId)) sample = global.sample;
    if (take(kSampleModes)) loopMode = global.loopMode;
    if (take(kScaleTuning)) scaleTuning = global.scaleTuning;
    if (take(kExclusiveClass)) exclusiveClass = global.exclusiveClass;
    if (take(kRootKey)) rootKey = global.rootKey;
    // Every generator the global zone gives is now this zone's too.
    flags |= global.flags & ~((std::uint64_t{1} << kStartOffset) | (std::uint64_t{1} << kEndOffset) |
                              (std::uint64_t{1} << kStartLoopOffset) | (std::uint64_t{1} << kEndLoopOffset) |
                              (std::uint64_t{1} << kStartCoarse) | (std::uint64_t{1} << kEndCoarse) |
                              (std::uint64_t{1} << kStartLoopCoarse) | (std::uint64_t{1} << kEndLoopCoarse));
    // The bits were merged as a whole, so cutoff and resonance are checked again.
    validate();
}

// `this` is the instrument zone and `preset` one read by readPresetGenerators: its times and rates
// must be ratios. False means the key or velocity ranges do not meet, so the pair covers no note;
// the zone has been changed even then.
bool Zone::applyPreset(const Zone& preset) {
    for (const ValueGenerator& v : kValueGenerators) {
        if (!preset.has(v.generator)) continue;
        float& mine = values[v.value];
        const float theirs = preset.values[v.value];
        switch (v.rule) {
            case Rule::kAdd:
                mine += theirs;
                break;
            case Rule::kMultiply:
                // An instrument time of 500 ms with a preset amount of 1200 (2.0001) becomes about
                // 1000 ms.
                mine *= theirs;
                break;
            case Rule::kMultiplyOrTake:
                mine = has(v.generator) ? mine * theirs : theirs;
                break;
        }
        // Two amounts that are each allowed can leave the range together: pan 80 plus 60 makes 140
        // and is held to 100.
        mine = heldValue(v, mine);
        set(v.generator);
    }
    if (preset.has(kFilterFc)) {
        if (has(kFilterFc)) {
            cutoff.scaleBy(preset.cutoff);
        } else {
            cutoff = preset.cutoff;
        }
        set(kFilterFc);
    }
    if (preset.has(kFilterQ)) {
        resonance += preset.resonance;
        set(kFilterQ);
    }
    if (preset.has(kInstrument) && !has(kInstrument)) {
        instrument = preset.instrument;
        set(kInstrument);
    }
    // A preset zone narrows the keys and velocities its instrument's zones cover.
    lowKey = std::max(lowKey, preset.lowKey);
    highKey = std::min(highKey, preset.highKey);
    lowVelocity = std::max(lowVelocity, preset.lowVelocity);
    highVelocity = std::min(highVelocity, preset.highVelocity);
    if (preset.has(kKeyRange)) set(kKeyRange);
    if (preset.has(kVelRange)) set(kVelRange);
    if (preset.has(kKeynum) && !has(kKeynum)) {
        keyNumber = preset.keyNumber;
        set(kKeynum);
    }
    if (preset.has(kVelocity) && !has(kVelocity)) {
        velocity = preset.velocity;
        set(kVelocity);
    }
    if (preset.has(kCoarseTune)) {
        coarseTune =
            static_cast<std::int16_t>(std::clamp(coarseTune + preset.coarseTune, -kMostCoarseTune, kMostCoarseTune));
        set(kCoarseTune);
    }
    if (preset.has(kFineTune)) {
        fineTune = static_cast<std::int16_t>(std::clamp(fineTune + preset.fineTune, -kMostFineTune, kMostFineTune));
        set(kFineTune);
    }
    if (preset.has(kScaleTuning)) {
        scaleTuning = static_cast<std::int16_t>(scaleTuning + preset.scaleTuning);
        set(kScaleTuning);
    }
    // Scaling can push the cutoff out of range: 15000 Hz times 2.0001 is over 20000, so its bit is
    // cleared.
    validate();
    // Keys 36 to 60 narrowed by 48 to 127 leave 48 to 60; narrowed by 72 to 127 they leave 72 to
    // 60, which is empty.
    return lowKey <= highKey && lowVelocity <= highVelocity;
}

// Folds `zone` into this one as a weighted mean. Ranges, tunings, address offsets, sample and loop
// mode stay this zone's own. The two weights must not add up to 0, as mix divides by their sum.
void Zone::accumulate(const Zone& zone) {
    const double wz = zone.weight;
    const double wa = weight;
    // With weight 3 at 200 here and weight 1 at 100 coming in, the result is (100 + 600) / 4 =
    // 175.
    const auto mix = [&](double mine, double theirs) { return (wz * theirs + wa * mine) / (wz + wa); };
    for (const ValueGenerator& v : kValueGenerators) {
        if (!zone.has(v.generator)) continue;
        if (has(v.generator)) {
            values[v.value] = static_cast<float>(mix(values[v.value], zone.values[v.value]));
        } else {
            // Nothing to average with yet: mixing in the default would pull the value towards a
            // number no zone gave.
            values[v.value] = zone.values[v.value];
            set(v.generator);
        }
    }
    if (zone.has(kFilterQ)) {
        resonance = has(kFilterQ) ? static_cast<float>(mix(resonance, zone.resonance)) : zone.resonance;
        set(kFilterQ);
    }
    if (zone.has(kVelocity)) {
        // The mean is cut to a whole number: 100 and 101 at equal weights give 100.
        velocity = has(kVelocity) ? static_cast<std::int16_t>(mix(velocity, zone.velocity)) : zone.velocity;
        set(kVelocity);
    }
    if (zone.has(kFilterFc)) {
        for (const auto& entry : zone.cutoff.counts) cutoff.counts.insert(entry);
        set(kFilterFc);
    }
    // The sum becomes this zone's share when the next zone is folded in, so each zone counts by
    // its own weight and not by its place in the order.
    weight += zone.weight;
}

}  // namespace TQ::SF2
