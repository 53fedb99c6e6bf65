// Builds the built-in instrument library's archive at build time from a General MIDI SoundFont:
//
//   qvlibrary BANK.sf2 OUTPUT.zip
//
// Every catalogue row's preset is converted by the instrument importer (rows 0-97 from bank 0,
// the kits from bank 128), the drum loops are mixed from the standard kit's converted samples by
// our own step patterns, identical samples are merged, and the archive gets "Module.xml" (the
// instruments in full and their samples) and one "Sample %.3d.flac" entry per sample. Entries
// are stored, not deflated (FLAC does not deflate), with fixed times: the same bank gives the
// same bytes.
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/LibraryCatalogue.h"
#include "engine/instruments/SampleXml.h"
#include "engine/instruments/SoundFont.h"
#include "engine/io/FileBuffer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace TQ;

// This program makes one of the library's resources and is linked without them: an empty table.
extern "C" const void* const qv_resource_table[4] = {nullptr, nullptr, nullptr, nullptr};

namespace {

// Both the rate the loops are mixed at and the playback speed stored with them, so a mixed loop
// needs no resampling at its own pitch.
constexpr int kRate = 44100;

// Layered presets whose first part is not the instrument: the part to keep.
struct Part {
    // Compared in main with the General MIDI program of each melodic row; a match limits that
    // row's import to the instrument named beside it, looked up by name in BankIndex.
    int program;
    const char* instrument;
};
constexpr Part kParts[] = {{19, "Church Organ"}, {52, "Choir Aahs"}};

// One drum lane of a loop: a General MIDI drum key and its steps ('x' full, 'o' soft, '.' rest).
struct Lane {
    int key;
    // One character per step over the whole loop, so the length has to be the loop's beats times
    // stepsPerBeat; mixLoop ends the build on any other length.
    const char* steps;
};
struct LoopPattern {
    // Sets the grid: 4 divides a beat into sixteenths and 3 into triplets, so a four-beat loop
    // needs 16 or 12 characters in every lane.
    int stepsPerBeat;
    std::vector<Lane> lanes;
};

// In catalogue order (LibraryCatalogue::drumLoops gives names, tempi and lengths in beats).
const LoopPattern kPatterns[LibraryCatalogue::kLoops] = {
    {4, {{36, "x.......x.x....."}, {38, "....x.......x..."}, {42, "x.x.x.x.x.x.x.x."}}},
    {4,
     {{36, "x.......x.x.....x.......x......."},
      {38, "....x.......x.......x...x.x.xxxx"},
      {42, "x.x.x.x.x.x.x.x.x.x.x.x........."},
      {49, "x..............................."}}},
    {4, {{36, "x..x......x..x.."}, {38, "....x..o.o..x..o"}, {42, "xxxxxxxxxxxxxxxx"}}},
    {4, {{36, "x...x...x...x..."}, {38, "....x.......x..."}, {42, "x.o.x.o.x.o.x.o."}, {46, "..x...x...x...x."}}},
    {3, {{36, "x.....x....."}, {38, "...x.....x.."}, {42, "x.xx.xx.xx.x"}}},
    {4, {{36, "x......x..x....."}, {38, "....x.......x..o"}, {42, "x.x.x.x.x.x.x.xx"}}},
    {4,
     {{36, "x..x..x.x..x..x.x..x..x.x..x..x."},
      {37, "..x..x....x..x..x..x..x...x..x.."},
      {42, "x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x."}}},
    {4, {{36, "........x......."}, {37, "........x......."}, {42, "x.x.x.x.x.x.x.x."}}},
    {4, {{36, "x.........x....."}, {38, "........x......."}, {42, "x.x.x.x.x.x.x.x."}}},
    {4,
     {{36, "x.........x.....x.x.......x....."},
      {38, "....x..o.o..x.......x..o....x..o"},
      {42, "x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.xx"}}},
    {4, {{36, "x...........x..........."}, {38, "....x...x.......x...x..."}, {42, "x.x.x.x.x.x.x.x.x.x.x.x."}}},
    {4, {{36, "x...x...x...x..."}, {39, "....x.......x..."}, {42, "..x...x...x...x."}, {51, "x.x.x.x.x.x.x.x."}}},
};

// Does not return, so the code after a failed check can rely on the condition having held, and a
// build step that runs this sees exit status 1.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "qvlibrary: %s\n", text.c_str());
    std::exit(1);
}

// Only spaces at the end are dropped; a text of nothing but spaces becomes empty.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The bank's preset index of (bank, program) and instrument index of an instrument name.
struct BankIndex {
    // Keyed by (bank, program). Filling it with emplace means that the first of two records with
    // the same key stays and the later one is ignored; the same holds for instrument names.
    std::map<std::pair<int, int>, int> presets;
    std::map<std::string, int> instruments;

    explicit BankIndex(const SF2::File& file) {
        const auto list = file.presets();
        // A SoundFont's preset and instrument lists end in a terminal record that is not a real
        // entry, so the last one is left out. Writing the test as i + 1 < count also keeps an
        // empty list from wrapping the unsigned count.
        for (std::uint32_t i = 0; i + 1 < list.count(); ++i) {
            const SF2::PresetHeader h = list.at(i);
            presets.emplace(std::make_pair(int{h.bank}, int{h.preset}), static_cast<int>(i));
        }
        const auto parts = file.instruments();
        for (std::uint32_t i = 0; i + 1 < parts.count(); ++i)
            instruments.emplace(SF2::recordName(parts.at(i)), static_cast<int>(i));
    }
    // Answers the position of the header in the bank's list, not the program number; importRow
    // puts that position after "::" in the import path. A missing preset ends the build instead of
    // leaving a row empty.
    int preset(int bank, int program) const {
        const auto at = presets.find({bank, program});
        if (at == presets.end()) fail("the bank has no preset " + std::to_string(bank) + ":" + std::to_string(program));
        return at->second;
    }
    int instrument(const char* name) const {
        const auto at = instruments.find(name);
        if (at == instruments.end()) fail(std::string("the bank has no instrument \"") + name + "\"");
        return at->second;
    }
};

// Converts one preset into a row that already exists in `bank`. The importer is told which preset
// by a suffix on the path, as in "bank.sf2::12", and `filter` is the index of the one instrument
// to keep, or -1 when the row has no entry in kParts. The name comes from the bank, but label and
// category are then taken from the catalogue.
void importRow(DUVorudInstruments& bank, int row, const std::string& path, int preset, int filter) {
    Instrument& target = *bank.instrumentAt(row);
    const int result =
        Instrument::importSoundFont(target, (path + "::" + std::to_string(preset)).c_str(), bank, filter);
    // 2 is the only result taken as a finished import; any other value stops the build and is
    // shown in the message.
    if (result != 2) fail("preset " + std::to_string(preset) + " was not imported (" + std::to_string(result) + ")");
    const CatalogueRow& entry = LibraryCatalogue::builtIn().rows[static_cast<std::size_t>(row)];
    // Copies exactly three bytes, whatever they hold, so both label arrays must have at least that
    // many.
    std::memcpy(target.label, entry.label, 3);
    target.category = entry.category;
    target.name = trimmed(target.name);
}

// The sample a kit key plays at full velocity and the note it plays it at.
const DUVorudSample* kitSample(const DUVorudInstruments& bank, const Instrument& kit, int key, int& note) {
    const DUVorudRow& cell = kit.keymap.cellAt(key);
    // Set even when no sample is found, so the caller must test the returned pointer before it
    // relies on the note.
    note = cell.pitch;
    int number = cell.instrument;
    // A cell without a sample number of its own sends the search to the key's layers. The loop
    // does not stop at a match, so the last layer that has a sample wins; when none has, the
    // number stays 0.
    if (number == 0)
        for (const KeyLayer word : kit.layers[static_cast<std::size_t>(key)])
            if (word && Instrument::layerSample(word)) number = Instrument::layerSample(word);
    return bank.sample(number);
}

// Mixes one loop: every hit resampled (linear) to its playback rate at 44.1 kHz and added
// circularly, so that the sound of the last beats rings on into the first and a forward loop
// over the whole buffer has no seam.
void mixLoop(const DUVorudInstruments& bank, const Instrument& kit, const DrumLoop& loop, const LoopPattern& pattern,
             DUVorudSample& out) {
    // The length comes from beats and tempo alone: 4 beats at 120 bpm give 4 * 60 * 44100 / 120 =
    // 88200 frames. All lanes share this one buffer length.
    const std::int64_t frames = std::llround(loop.beats * 60.0 * kRate / loop.bpm);
    std::vector<double> mix[2] = {std::vector<double>(static_cast<std::size_t>(frames)),
                                  std::vector<double>(static_cast<std::size_t>(frames))};
    const int steps = loop.beats * pattern.stepsPerBeat;
    for (const Lane& lane : pattern.lanes) {
        // Checked before the steps are read, because the loop below indexes the string up to
        // `steps` and places each hit by its share of that count.
        if (static_cast<int>(std::strlen(lane.steps)) != steps)
            fail(std::string("a pattern of ") + loop.name + " has the wrong length");
        int note = 60;
        const DUVorudSample* hit = kitSample(bank, kit, lane.key, note);
        if (!hit || hit->audio.frames <= 0 || !hit->audio.buffer.channel[0])
            fail("the standard kit has no sound for a key");
        const SampleData& a = hit->audio;
        // Source frames to advance for each output frame. A sample with speed 22050 played 12
        // semitones above its pitch gives 22050 * 2 / 44100 = 1, so it is read frame by frame.
        const double step = a.speed * std::exp2((note - a.pitch) / 12.0) / kRate;
        // A global volume of 64 is unity gain.
        const double gain = hit->globalVolume / 64.0;
        for (int s = 0; s < steps; ++s) {
            const char c = lane.steps[s];
            if (c == '.') continue;
            const double velocity = c == 'x' ? 1.0 : 0.55;
            // Worked out from the step number each time, so rounding never adds up along the loop:
            // with 88200 frames and 16 steps, step 1 starts at 5513 (from 5512.5) and step 2 at
            // exactly 11025.
            const std::int64_t start = std::llround(static_cast<double>(s) * frames / steps);
            for (std::int64_t i = 0;; ++i) {
                // Multiplied out from i instead of summed, so a long hit does not drift in pitch
                // through accumulated rounding.
                const double at = i * step;
                const std::int64_t f = static_cast<std::int64_t>(at);
                // The interpolation reads frame f + 1, so the hit ends one frame before the sample
                // does. The second test ends a hit longer than the loop after one full turn,
                // before it would be added over its own beginning.
                if (f + 1 >= a.frames || i >= frames) break;
                const double t = at - static_cast<double>(f);
                for (int ch = 0; ch < 2; ++ch) {
                    // A mono sample feeds both sides of the stereo mix from its single channel.
                    const float* v = a.buffer.channel[a.channels > 1 ? ch : 0];
                    const double value = v[f] + (v[f + 1] - v[f]) * t;
                    mix[ch][static_cast<std::size_t>((start + i) % frames)] += value * gain * velocity;
                }
            }
        }
    }
    // Starting at 1 keeps the division below defined for a silent mix. The scale only ever lowers
    // the level: a peak of 58000 is halved to 29000, while a peak of 20000 is left as it is.
    double peak = 1.0;
    for (const auto& channel : mix)
        for (double v : channel) peak = std::max(peak, std::fabs(v));
    const double scale = std::min(1.0, 29000.0 / peak);
    out.clear();
    out.name = std::string(loop.name) + " Loop";
    SampleData& audio = out.audio;
    // The six frames beyond the loop are extra room only: audio.frames, the copy below and the
    // loop end all leave them out.
    if (!audio.buffer.allocate(2, static_cast<std::uint32_t>(frames) + 6)) fail("out of memory");
    audio.buffer.scale = 0.0f;
    audio.channels = 2;
    audio.bits = 16;
    audio.sampleRate = kRate;
    // With this speed and pitch 60, the step formula used for the hits gives exactly 1 at note 60,
    // so that note plays the loop at its catalogue tempo.
    audio.speed = kRate;
    audio.pitch = 60;
    audio.frames = static_cast<std::int32_t>(frames);
    audio.filename = out.name;
    // Rounds to whole numbers on the 16-bit scale, although the buffer holds floats, to agree with
    // the bit depth set above.
    for (int ch = 0; ch < 2; ++ch)
        for (std::int64_t i = 0; i < frames; ++i)
            audio.buffer.channel[ch][i] = static_cast<float>(std::lround(mix[ch][static_cast<std::size_t>(i)] * scale));
    out.loop.set(1, 0, audio.frames);
}

// Two samples are the same only when both their sound and their playback settings agree, since a
// merged sample serves the instruments of both. Names are not compared, so the one that is kept
// also keeps its name.
bool sameSample(const DUVorudSample& a, const DUVorudSample& b) {
    const SampleData& x = a.audio;
    const SampleData& y = b.audio;
    if (x.channels != y.channels || x.frames != y.frames || x.speed != y.speed || x.pitch != y.pitch ||
        x.sampleRate != y.sampleRate || x.bits != y.bits || a.defaultVolume != b.defaultVolume ||
        a.globalVolume != b.globalVolume || a.defaultPan != b.defaultPan || a.loop.type != b.loop.type ||
        a.loop.begin != b.loop.begin || a.loop.end != b.loop.end || a.sustain.type != b.sustain.type ||
        a.sustain.begin != b.sustain.begin || a.sustain.end != b.sustain.end || a.vibrato.speed != b.vibrato.speed ||
        a.vibrato.depth != b.vibrato.depth || a.vibrato.rate != b.vibrato.rate ||
        a.vibrato.waveform != b.vibrato.waveform)
        return false;
    // Channel and frame counts are known to be equal here, which lets one size serve both buffers.
    // The comparison is of bytes, so 0.0 and -0.0 count as different.
    for (int c = 0; c < x.channels; ++c)
        if (std::memcmp(x.buffer.channel[c], y.buffer.channel[c], static_cast<std::size_t>(x.frames) * sizeof(float)))
            return false;
    return true;
}

// Covers the audio data alone, one channel after the other in a single running CRC. Samples that
// differ only in loop points or volume therefore share a hash, and a match still has to be
// confirmed with sameSample.
std::uint32_t contentHash(const DUVorudSample& s) {
    uLong crc = crc32(0, nullptr, 0);
    for (int c = 0; c < s.audio.channels; ++c)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(s.audio.buffer.channel[c]),
                    static_cast<uInt>(s.audio.frames) * sizeof(float));
    return static_cast<std::uint32_t>(crc);
}

// A zip archive of stored entries with fixed times (1980-01-01 00:00).
class StoredZip {
public:
    void add(const std::string& name, const std::vector<unsigned char>& data) {
        // The offset is taken before anything of this entry is appended, so it points at the local
        // header; finish() repeats it in the directory, where readers look entries up.
        Entry e{name, static_cast<std::uint32_t>(bytes_.size()),
                static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))),
                static_cast<std::uint32_t>(data.size())};
        u32(0x04034b50);
        u16(10);
        u16(0);
        u16(0);
        u16(0);
        // A DOS date packs years since 1980, month and day: month 1 shifted left by 5 plus day 1
        // is 0x21. The time field before it is zero.
        u16(0x21);
        u32(e.crc);
        // Written twice, as compressed and uncompressed size, which are equal for a stored entry.
        u32(e.size);
        u32(e.size);
        u16(static_cast<std::uint16_t>(name.size()));
        u16(0);
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        entries_.push_back(e);
        // Offsets are 32-bit fields; testing after each entry makes sure the next entry's offset,
        // or the directory's, still fits.
        if (bytes_.size() > 0xFFFFFFFFu) fail("the archive outgrew a zip without extensions");
    }
    // Appends the central directory and the end record to the entries, so it is called once, after
    // the last add(). The result refers to the object's own buffer and is valid only while the
    // archive object lives.
    const std::vector<unsigned char>& finish() {
        const auto directory = static_cast<std::uint32_t>(bytes_.size());
        for (const Entry& e : entries_) {
            u32(0x02014b50);
            u16(20);
            u16(10);
            u16(0);
            u16(0);
            u16(0);
            u16(0x21);
            u32(e.crc);
            u32(e.size);
            u32(e.size);
            u16(static_cast<std::uint16_t>(e.name.size()));
            u16(0);
            u16(0);
            u16(0);
            u16(0);
            u32(0);
            u32(e.offset);
            bytes_.insert(bytes_.end(), e.name.begin(), e.name.end());
        }
        // Taken before the end record is appended, because the size counts the directory's records
        // alone.
        const auto size = static_cast<std::uint32_t>(bytes_.size()) - directory;
        u32(0x06054b50);
        u16(0);
        u16(0);
        // Entries on this disk and entries in total, the same number for an archive in one piece.
        u16(static_cast<std::uint16_t>(entries_.size()));
        u16(static_cast<std::uint16_t>(entries_.size()));
        u32(size);
        u32(directory);
        u16(0);
        return bytes_;
    }

private:
    struct Entry {
        std::string name;
        std::uint32_t offset, crc, size;
    };
    // Zip fields are little-endian; writing byte by byte gives that order on any machine. u32
    // builds on it, low half first.
    void u16(std::uint16_t v) {
        bytes_.push_back(v & 0xFF);
        bytes_.push_back(static_cast<unsigned char>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    std::vector<unsigned char> bytes_;
    std::vector<Entry> entries_;
};

std::vector<unsigned char> readWhole(const std::string& path) {
    std::vector<unsigned char> data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail("cannot read " + path);
    unsigned char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvlibrary BANK.sf2 OUTPUT.zip\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string output = argv[2];
    FileBuffer source;
    SF2::File file;
    // `source` is declared before `file` and so is destroyed after it, which keeps the bytes in
    // place for as long as the parsed view of them exists.
    if (!source.load(path.c_str()) || !file.parse(source.data, source.size)) fail("cannot read the bank " + path);
    const BankIndex index(file);

    auto bank = std::make_unique<DUVorudInstruments>(LibraryCatalogue::kRows, 2000);
    const auto programs = LibraryCatalogue::rowPrograms();
    for (int row = 0; row < LibraryCatalogue::kFirstDrumKit; ++row) {
        const int program = programs[static_cast<std::size_t>(row)];
        // -1 imports the preset whole. Program 19, for example, gets the index of "Church Organ"
        // instead, and the build stops if the bank has no instrument of that name.
        int filter = -1;
        for (const Part& part : kParts)
            if (part.program == program) filter = index.instrument(part.instrument);
        importRow(*bank, row, path, index.preset(0, program), filter);
    }
    for (int k = 0; k < LibraryCatalogue::kKits; ++k)
        importRow(*bank, LibraryCatalogue::kFirstDrumKit + k, path,
                  index.preset(128, LibraryCatalogue::kitPrograms()[static_cast<std::size_t>(k)]), -1);

    // The loops are mixed from this kit's converted samples, so the kit rows have to be imported
    // before this point.
    const Instrument& standardKit = bank->at(LibraryCatalogue::kFirstDrumKit);
    for (int l = 0; l < LibraryCatalogue::kLoops; ++l) {
        const DrumLoop& loop = LibraryCatalogue::drumLoops()[static_cast<std::size_t>(l)];
        // Slots count from 0 here while bank->sample() counts from 1, hence the slot + 1 below and
        // the s + 1 and kept[n] + 1 further on.
        const int slot = bank->findUnusedSample(0);
        if (slot < 0) fail("no free sample slot for a loop");
        mixLoop(*bank, standardKit, loop, kPatterns[l], *bank->sample(slot + 1));
        const int row = LibraryCatalogue::kFirstDrumLoop + l;
        Instrument& target = *bank->instrumentAt(row);
        // The sample must already be mixed, since the instrument is set up from it; label,
        // category and title follow afterwards, as the catalogue gives them.
        target.initForSample(*bank->sample(slot + 1));
        const CatalogueRow& entry = LibraryCatalogue::builtIn().rows[static_cast<std::size_t>(row)];
        std::memcpy(target.label, entry.label, 3);
        target.category = entry.category;
        target.name = loop.title();
    }

    // Identical samples merged, the rest renumbered in order of first use.
    std::vector<int> table(static_cast<std::size_t>(bank->sampleCount()), -1);
    std::vector<int> kept;  // old 0-based slot of each new sample
    // From content hash to new sample number. Several numbers may share a hash, because the hash
    // leaves out the playback settings.
    std::multimap<std::uint32_t, int> byHash;
    int used = 0;
    for (int s = 0; s < bank->sampleCount(); ++s) {
        const DUVorudSample& sample = *bank->sample(s + 1);
        // An unused slot keeps -1 in the table and gets neither a new number nor an archive entry.
        if (sample.isDefault()) continue;
        ++used;
        const std::uint32_t hash = contentHash(sample);
        for (auto [at, end] = byHash.equal_range(hash); at != end && table[static_cast<std::size_t>(s)] < 0; ++at)
            if (sameSample(*bank->sample(kept[static_cast<std::size_t>(at->second)] + 1), sample))
                table[static_cast<std::size_t>(s)] = at->second;
        if (table[static_cast<std::size_t>(s)] >= 0) continue;
        // The new number is the size of `kept` before this slot is pushed, so it equals the slot's
        // index there. If slots 0, 1 and 2 are in use and 2 equals 0, the table becomes 0, 1, 0
        // and `kept` holds 0, 1.
        table[static_cast<std::size_t>(s)] = static_cast<int>(kept.size());
        byHash.emplace(hash, static_cast<int>(kept.size()));
        kept.push_back(s);
    }
    // Has to come before the instruments are written, so that the document names the new numbers.
    // The samples themselves stay in their old slots, and `kept` leads back to them.
    for (int row = 0; row < LibraryCatalogue::kRows; ++row) bank->instrumentAt(row)->remapSamples(table);

    char* text = nullptr;
    std::size_t textSize = 0;
    std::FILE* document = open_memstream(&text, &textSize);
    if (!document) fail("out of memory");
    std::fputs("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<module>\n", document);
    for (int row = 0; row < LibraryCatalogue::kRows; ++row)
        bank->at(row).writeXml(row, document, Instrument::kWriteLibraryInFull);
    // n is the number the remapped instruments refer to, and the same n names the FLAC entry
    // below; both loops must walk `kept` in the same order.
    for (std::size_t n = 0; n < kept.size(); ++n)
        writeSampleXml(*bank->sample(kept[n] + 1), static_cast<int>(n), document, nullptr, false);
    std::fputs("</module>\n", document);
    // With open_memstream, the text pointer and size are only dependable after a flush or close,
    // so the stream is closed before they are read. The buffer then belongs to this program, which
    // frees it once it is copied into the archive.
    std::fclose(document);
    StoredZip zip;
    zip.add("Module.xml", std::vector<unsigned char>(text, text + textSize));
    std::free(text);

    // Each sound through our FLAC writer into a private folder: in memory where the system has
    // one (the writer syncs every file it completes), else beside the output.
    std::string folder = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/qvlibrary.XXXXXX" : output + ".XXXXXX";
    // mkdtemp replaces the six X's in place, so after this call `folder` holds the name of the
    // real folder.
    if (!mkdtemp(folder.data())) fail("cannot make a folder for the samples");
    std::uint64_t pcm = 0;
    for (std::size_t n = 0; n < kept.size(); ++n) {
        const SampleData& audio = bank->sample(kept[n] + 1)->audio;
        // One file name is used again for every sample and removed after each, so the folder never
        // holds more than one encoded sound.
        const std::string flac = folder + "/sample.flac";
        if (!audio.saveFlac(flac.c_str())) fail("cannot encode sample " + std::to_string(n));
        char name[32];
        // Pads to at least three digits: 7 becomes "Sample 007.flac", and numbers from 1000 on
        // simply grow longer.
        std::snprintf(name, sizeof name, "Sample %.3d.flac", static_cast<int>(n));
        zip.add(name, readWhole(flac));
        std::remove(flac.c_str());
        // Two bytes for each sample value, counted only for the closing report.
        pcm += static_cast<std::uint64_t>(audio.frames) * static_cast<std::uint64_t>(audio.channels) * 2;
    }
    std::filesystem::remove_all(folder);

    const auto& bytes = zip.finish();
    // Written under another name beside the output and renamed at the end, so a failed write
    // leaves no half archive under the name the build looks for.
    const std::string temporary = output + ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    // The close is checked too, since buffered bytes may reach the disk only then and a full disk
    // may show up no earlier.
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
        fail("cannot write " + output);
    if (std::rename(temporary.c_str(), output.c_str()) != 0) fail("cannot write " + output);
    // `used` counts the samples before merging and kept.size() those after it; the PCM size is
    // that of the merged set.
    std::printf(
        "Instrument library: %d instruments, %d samples (%zu distinct, %.1f MB as 16-bit PCM), archive %.2f MB\n",
        LibraryCatalogue::kRows, used, kept.size(), pcm / 1e6, bytes.size() / 1e6);
    return 0;
}
