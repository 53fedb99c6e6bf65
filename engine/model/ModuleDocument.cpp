#include "engine/model/ModuleDocument.h"

#include "engine/support/MessageSink.h"
#include "engine/support/ProgramVersion.h"
#include "engine/instruments/InstrumentXml.h"
#include "engine/instruments/SampleXml.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/io/XmlElement.h"
#include "platform/CLocale.h"
#include "platform/Version.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace TQ::ModuleDocument {

namespace {

// A number no slot has: the element is skipped, and the user told, as its content is lost.
void warnIndexOutOfRange(const char* element, long long index) {
    postMessage("WARNING: The " + std::string(element) + " element with index " + std::to_string(index) +
                    " is out of range and is skipped.",
                kLogMessage, 0.0f);
}

const char* const kReverbPresets[] = {"Off",       "Cathedral", "Interstellar", "Large Room",
                                      "Small Room", "Ambience",  "FDN Default"};
constexpr int kReverbPresetCount = static_cast<int>(std::size(kReverbPresets));

// Bounds that keep what the document asks for inside what the song can hold: every later step
// (pattern layout, tick timing, order playback) indexes or divides by these.
constexpr int kMaxRowsPerQuarter = kMaxRows;
constexpr double kMinTempo = 1.0;
constexpr double kMaxTempo = 1000.0;
constexpr double kMinSpeed = 1.0;
constexpr double kMaxSpeed = 65535.0;
constexpr int kMaxCellInstrument = kChainInstruments;
// Order columns hold a pattern number, or the playlist marks below 0 (-2 skipped, -3 end).
constexpr int kLowestOrderMark = -3;
constexpr int kFixedMajorStep = kDefaultMajorStep;
constexpr int kFixedMinorStep = kDefaultMinorStep;
constexpr int kFixedLength = kDefaultPatternLength;

int saturate(double v) {
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

std::string defaultBusName(long long index) { return System::formatString("Output Bus %lld", index + 1); }

bool isDefaultBus(const OutputBus& bus) {
    return bus.type == 2 && std::strncmp(bus.name, defaultBusName(bus.index).c_str(), OutputBus::kNameSize) == 0;
}

void dropNegativeMembers(FormulaList& list) {
    std::vector<int> negative;
    for (const FormulaList::Node* n = list.head(); n; n = n->next)
        if (n->member < 0) negative.push_back(n->member);
    for (int m : negative) list.set(m, std::string());
}

int readOrderColumn(const XmlElement& e) {
    std::int32_t p = DUVorudOrderEntry::kEmpty;
    e.readInt("pattern", p);
    return (p >= kLowestOrderMark && p < kMaxPatterns) ? p : DUVorudOrderEntry::kEmpty;
}

// The longest of `names` that `text` begins with; -1 when none.
int longestPrefix(const char* text, const char* const* names, int count, std::size_t& length) {
    int found = -1;
    length = 0;
    for (int i = 0; i < count; ++i) {
        std::size_t n = std::strlen(names[i]);
        if (n > length && std::strncmp(text, names[i], n) == 0) {
            found = i;
            length = n;
        }
    }
    return found;
}

Music::Key parseKey(const std::string& text) {
    if (text == "(not set)") return {};
    static const char* const kTonics[] = {"(off)", "C",     "C#/Db", "D",     "D#/Eb", "E", "F",
                                          "F#/Gb", "G",     "G#/Ab", "A",     "A#/Bb", "B"};
    static const char* const kModes[] = {"(not set)", "Major", "Minor"};
    std::size_t length = 0;
    int tonic = longestPrefix(text.c_str(), kTonics, 13, length);
    if (tonic < 0 || length >= text.size()) return {};
    std::size_t modeLength = 0;
    int mode = longestPrefix(text.c_str() + length + 1, kModes, 3, modeLength);
    if (mode < 0) return {};
    return {tonic, mode};
}

// The songs's instruments in use are written in ascending order; the samples of those made for
// audio files are gathered for the archive, in the order met, each once.
void collect(const DUVorudInstruments& bank, int i, std::vector<int>& collected) {
    std::vector<int> numbers;
    bank.collectSamples(i, numbers);
    for (int n : numbers)
        if (std::find(collected.begin(), collected.end(), n) == collected.end()) collected.push_back(n);
}

// An empty label marks a free slot, yet importers fill song instruments without giving them one.
// Such a record is written (and so comes back, marked as taken) with its slot's number as its
// label, the label an untouched record shows; null when the record holds nothing to write.
std::unique_ptr<Instrument> numberedCopy(const Instrument& instrument, int i) {
    if (instrument.label[0] != 0 || i < 0 || i >= kSongInstruments) return nullptr;
    auto copy = std::make_unique<Instrument>(instrument.index);
    copy->assign(instrument);
    const int number = (instrument.index + 1) % 100;
    copy->label[0] = static_cast<char>('0' + number / 10);
    copy->label[1] = static_cast<char>('0' + number % 10);
    if (copy->name.empty()) copy->name = std::string(25, ' ');
    if (copy->isDefault()) return nullptr;
    if (copy->name == std::string(25, ' ')) copy->name = instrument.name;
    return copy;
}

// Where an instrument of a document lives now: the first song instrument with its code, else the
// library's (its chain number). A song instrument without a label of its own is written with
// its number ("%.2d" of slot + 1), and the library's synthesizer instruments are labelled "00"
// to "32": a numbered label stands for its own song slot in an element of a song slot
// (`songSlot`), and never takes the place of a library instrument in a reference to one.
int findDocumentLabel(const DUVorudInstruments& bank, const char* label, bool songSlot) {
    if (!label || !label[0]) return bank.findByLabel(label);
    for (int i = 0; i < bank.instrumentCount(); ++i) {
        const int number = (i + 1) % 100;
        const char numbered[3] = {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10), 0};
        const char* own = bank.at(i).label;
        const bool isNumbered = !own[0] || (own[0] == numbered[0] && own[1] == numbered[1]);
        if (isNumbered && !songSlot) continue;
        if (!own[0]) own = numbered;
        if (own[0] == label[0] && own[1] == label[1]) return i;
    }
    const int library = bank.next ? bank.next->findByLabel(label) : -1;
    return library < 0 ? -1 : bank.instrumentCount() + library;
}

// Which samples (by number) the song's '$' instruments play.
std::vector<bool> userSamples(const DUVorudInstruments& bank) {
    std::vector<bool> played(static_cast<std::size_t>(bank.sampleCount()) + 1, false);
    std::vector<int> numbers;
    for (int i = 0; i < bank.instrumentCount(); ++i) {
        if (bank.at(i).label[0] != '$') continue;
        numbers.clear();
        bank.collectSamples(i, numbers);
        for (int n : numbers)
            if (n >= 0 && n < static_cast<int>(played.size())) played[n] = true;
    }
    return played;
}

bool copyCollectedSamples(Module& module, const std::vector<int>& collected, CollectedSampleStore* store) {
    if (collected.empty()) return true;
    if (!store) return false;  // nowhere to put them: the document would name audio it lacks
    const float count = static_cast<float>(collected.size());
    for (std::size_t i = 0; i < collected.size(); ++i) {
        postMessage("Copying samples...", kStatusMessage, static_cast<float>(i) / count);
        const DUVorudSample* sample = module.instruments.sample(collected[i]);
        if (!sample) continue;
        if (store->hasEntry(sample->audio.filename)) continue;
        if (!store->store(collected[i], *sample)) return false;
    }
    return true;
}

// A pattern's channel-group fitting needs each channel's polyphony.
std::array<std::int32_t, kChannels> polyphonies(const Module& module) {
    std::array<std::int32_t, kChannels> p{};
    for (int c = 0; c < kChannels; ++c) p[c] = module.channels[c].polyphony;
    return p;
}

// The pattern's track takes everything of the scratch track: cells, row count and envelope.
void takeTrack(Track& to, const Track& from) {
    to.deleteCells();
    to.resize(from.rowCount());
    to.envelope = from.envelope;
    for (int r = 0; r < from.rowCount(); ++r)
        if (const DUVorudRow* cell = from.findCell(r)) to.row(r)->assign(*cell);
}

}  // namespace

double writerVersion() {
    const double published = getProgramVersion();
    return published != 0.0 ? published : Version::kNumber;
}

PatternDefaults PatternDefaults::forRowsPerQuarter(int rpq) {
    PatternDefaults d;
    const long long r = rpq;
    d.majorStep = saturate(4.0 * static_cast<double>(r));
    d.minorStep = rpq;
    d.length = static_cast<int>(std::clamp<long long>(16 * r, 1, kMaxRows));
    return d;
}

// ---------------------------------------------------------------------------------------------
// Writing

void writeOrder(const Module& module, std::FILE* file) {
    XmlElement("order", XmlKind::Open).write(file, true, true);
    for (const DUVorudOrderEntry& entry : module.orders) {
        if (!entry.isSet()) continue;
        bool more = false;
        for (int c = 1; c < DUVorudOrderEntry::kColumns; ++c) more |= entry.pattern[c] != DUVorudOrderEntry::kEmpty;
        if (!more) {
            entry.writeXml(file);
            continue;
        }
        XmlAttribute a[2];
        makeIntAttribute(a[0], "index", entry.index, true);
        makeIntAttribute(a[1], "pattern", entry.pattern[0], true);
        XmlElement("entry", XmlKind::Open, a, 2).write(file, true, true);
        for (int c = 1; c < DUVorudOrderEntry::kColumns; ++c) {
            if (entry.pattern[c] == DUVorudOrderEntry::kEmpty) continue;
            XmlAttribute b[2];
            makeIntAttribute(b[0], "index", c, true);
            makeIntAttribute(b[1], "pattern", entry.pattern[c], true);
            XmlElement("column", XmlKind::Empty, b, 2).write(file, true, true);
        }
        XmlElement("entry", XmlKind::Close).write(file, true, true);
    }
    XmlElement("order", XmlKind::Close).write(file, true, true);
}

void writeOutputBus(OutputBus& bus, std::FILE* file) {
    // The mixer shows 13 characters; the song keeps what the file keeps.
    std::memset(bus.name + 13, 0, OutputBus::kNameSize - 13);
    XmlAttribute a[3];
    makeIntAttribute(a[0], "index", bus.index, true);
    makeTextAttribute(a[1], "name", bus.name, true);
    makeIntAttribute(a[2], "type", bus.type, true);
    XmlElement("bus", XmlKind::Empty, a, 3).write(file, true, true);
}

void writeOutputs(OutputBus& bus, std::FILE* file) {
    if (isDefaultBus(bus)) return;
    XmlElement("outputs", XmlKind::Open).write(file, true, true);
    writeOutputBus(bus, file);
    XmlElement("outputs", XmlKind::Close).write(file, true, true);
}

bool isPatternWritten(const Pattern& p, const PatternDefaults& d) {
    // Steps and length are also compared with the fixed 16, 4 and 64 that every reader starts
    // from, so that no reader loses them.
    return !allTracksEmpty(p.tracks) || p.majorStep != d.majorStep || p.minorStep != d.minorStep ||
           p.rowCount() != d.length || p.majorStep != kFixedMajorStep || p.minorStep != kFixedMinorStep ||
           p.rowCount() != kFixedLength || !p.key.isDefault() || p.anacrusis != 0 || !p.label.empty() ||
           !p.annotations.empty() || p.code.contains(0);
}

void writePattern(const Pattern& p, std::FILE* file, const PatternDefaults& d) {
    XmlAttribute a[7];
    makeIntAttribute(a[0], "index", p.index, true);
    makeTextAttribute(a[1], "label", p.label.c_str(), !p.label.empty());
    makeIntAttribute(a[2], "majorStep", p.majorStep, p.majorStep != d.majorStep || p.majorStep != kFixedMajorStep);
    makeIntAttribute(a[3], "minorStep", p.minorStep, p.minorStep != d.minorStep || p.minorStep != kFixedMinorStep);
    makeIntAttribute(a[4], "anacrusis", p.anacrusis, p.anacrusis != 0);
    makeTextAttribute(a[5], "key", p.key.toString().c_str(), !p.key.isDefault());
    makeIntAttribute(a[6], "length", p.rowCount(), p.rowCount() != d.length || p.rowCount() != kFixedLength);
    XmlElement("pattern", XmlKind::Open, a, 7).write(file, true, true);
    for (const Annotation& annotation : p.annotations.items) annotation.writeXml(file);
    if (p.code.contains(0)) p.code.writeXml(file);
    for (const auto& track : p.tracks)
        if (track && !track->isEmpty()) track->writeXml(file);
    XmlElement("pattern", XmlKind::Close).write(file, true, true);
}

bool writeXml(Module& module, std::FILE* file, const char* archivePath, int flags, CollectedSampleStore* store) {
    const int depth = xmlIndentDepth.load();
    auto fail = [depth] {
        xmlIndentDepth = depth;  // the document stops here: later ones start where this began
        return false;
    };

    module.version = writerVersion();
    module.edition = 0;
    const char* reverbName = kReverbPresets[std::clamp(module.reverbType, 0, kReverbPresetCount - 1)];
    char number[XmlAttribute::kValueSize];
    XmlAttribute a[10];
    System::format(number, sizeof number, "%f", module.version);
    makeTextAttribute(a[0], "version", number, true);
    makeIntAttribute(a[1], "edition", module.edition, true);
    System::format(number, sizeof number, "%f", module.tempo);
    makeTextAttribute(a[2], "tempo", number, true);
    makeIntAttribute(a[3], module.speedMode ? "speed" : "resolution", saturate(module.speed + 0.1), true);
    makeTextAttribute(a[4], "reverbType", reverbName, module.reverbType != 0);
    makeIntAttribute(a[5], "reverbAmount", module.reverbAmount, module.reverbType != 0);
    makeIntAttribute(a[6], "midiIn", module.midiIn, true);
    makeIntAttribute(a[7], "rowsPerQuarter", module.rowsPerQuarter, true);
    makeIntAttribute(a[8], "level", module.level, module.level != 96);
    makeFloatAttribute(a[9], "gain", module.gain, module.gain != 1.0f);
    XmlElement("module", XmlKind::Open, a, 10).write(file, true, true);

    const DUVorudInstruments& bank = module.instruments;
    std::vector<int> collected;
    if ((flags & DocumentFlags::kUsedInstruments) == DocumentFlags::kUsedInstruments) {
        UsedFlags used{};
        module.markUsedInstruments(used, false);
        for (int i = 0; i < kChainInstruments; ++i) {
            if (!used[i]) continue;
            const Instrument& instrument = bank.at(i);
            if (auto copy = numberedCopy(instrument, i)) copy->writeXml(i, file, flags);
            else instrument.writeXml(i, file, flags);
            if ((flags & DocumentFlags::kCollectSamples) && instrument.label[0] == '$')
                collect(bank, i, collected);
            else if (!bank.writeSamples(i, file, archivePath))
                return fail();
        }
    } else {
        for (int i = 0; i < kChainInstruments; ++i) {
            const Instrument& instrument = bank.at(i);
            if (instrument.isDefault()) {
                if (auto copy = numberedCopy(instrument, i)) copy->writeXml(i, file, flags);
                continue;
            }
            instrument.writeXml(i, file, flags);
            if ((flags & DocumentFlags::kCollectSamples) && instrument.label[0] == '$') collect(bank, i, collected);
        }
        // The song forms also keep the song's own samples: a tracker import's samples are
        // played through instruments that may be untouched (a module's sample n plays through
        // the default key map of instrument n), so they are found by sample, not by instrument.
        // Only the sounds of '$' instruments are left out: they come back from their audio
        // files. Readers that know no `sample` element skip it.
        const bool allSamples = flags & DocumentFlags::kSampleElements;
        if (allSamples || (flags & DocumentFlags::kSongSamples)) {
            const std::vector<bool> userSounds = allSamples ? std::vector<bool>() : userSamples(bank);
            for (int s = 1; s <= bank.sampleCount(); ++s) {
                const DUVorudSample* sample = bank.sample(s);
                if (!sample || sample->isDefault()) continue;
                if (s < static_cast<int>(userSounds.size()) && userSounds[s]) continue;
                if (!writeSampleXml(*sample, sample->index, file, archivePath, archivePath != nullptr))
                    return fail();
            }
        }
    }
    if (!copyCollectedSamples(module, collected, store)) return fail();

    for (const Channel& channel : module.channels) channel.writeXml(file);
    if (!module.isOrderListEmpty()) writeOrder(module, file);
    writeOutputs(module.outputBus, file);
    module.code.writeXml(file);
    const PatternDefaults defaults = PatternDefaults::forRowsPerQuarter(module.rowsPerQuarter);
    for (const auto& p : module.patterns)
        if (isPatternWritten(*p, defaults)) writePattern(*p, file, defaults);
    XmlElement("module", XmlKind::Close).write(file, true, true);
    return true;
}

bool writeDocument(Module& module, const std::array<GuitarRecord, GuitarRecord::kModels>* guitars, std::FILE* file,
                   const char* archivePath, int flags, CollectedSampleStore* store) {
    if (!writeXml(module, file, archivePath, flags, store)) return false;
    if (guitars) writeGuitars(*guitars, file);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool readOrder(Module& module, FileBuffer& reader, const XmlElement& element) {
    module.clearOrderList();
    if (element.isEmpty()) return true;
    XmlElement e;
    while (reader.nextElement(e)) {
        if (e.closes("order")) return true;
        if (!e.opens("entry")) continue;
        DUVorudOrderEntry scratch;
        std::int32_t index = 0;
        e.readInt("index", index);
        scratch.pattern[0] = readOrderColumn(e);
        bool closed = false;  // the order list ended inside the entry
        if (e.isOpen()) {
            bool ended = true;
            while (reader.nextElement(e)) {
                if (e.closes("entry")) {
                    ended = false;
                    break;
                }
                if (e.closes("order")) {
                    ended = false;
                    closed = true;
                    break;
                }
                if (!e.opens("column")) continue;
                std::int32_t column = 0;
                // Column 0 is the entry's own `pattern`.
                if (e.readInt("index", column) && column >= 1 && column < DUVorudOrderEntry::kColumns)
                    scratch.pattern[column] = readOrderColumn(e);
            }
            if (ended) return false;
        }
        if (index >= 0 && index < kOrderEntries) module.orders[index] = scratch;
        if (closed) return true;
    }
    return false;
}

bool readOutputs(OutputBus& bus, FileBuffer& reader, const XmlElement& element) {
    bus.reset();
    if (element.isEmpty()) return true;
    static constexpr int kTypeTable[12] = {0, 1, 2, 3, 4, 6, 6, 8, 8, 0, 0, 0};
    XmlElement e;
    while (reader.nextElement(e)) {
        if (e.closes("outputs")) return true;
        if (!e.opens("bus")) continue;
        OutputBus scratch;
        std::int32_t index = 0;
        e.readInt("index", index);
        scratch.index = index;
        std::memset(scratch.name, 0, sizeof scratch.name);
        System::format(scratch.name, sizeof scratch.name, "%s", defaultBusName(index).c_str());
        e.getString("name", scratch.name);
        scratch.name[OutputBus::kNameSize - 1] = 0;
        std::int32_t type = 2;
        if (e.readInt("type", type)) scratch.type = (type >= 0 && type < 12 && kTypeTable[type] <= 2) ? type : 2;
        if (scratch.index == 0) {
            bus.index = scratch.index;
            std::memcpy(bus.name, scratch.name, sizeof bus.name);
            bus.type = scratch.type;
        }
    }
    return false;
}

bool readPattern(ModulePattern& pattern, FileBuffer& reader, const XmlElement& element, const PatternDefaults& d) {
    std::int32_t index = 0;
    element.readInt("index", index);
    pattern.index = index;
    pattern.clear(d.length);

    // Steps divide row numbers when the pattern is laid out: never below 1.
    auto step = [&element](const char* name, std::int32_t& out) {
        std::int32_t v = 0;
        if (element.readInt(name, v) && v >= 1) out = std::min(v, kMaxRows);
    };
    pattern.majorStep = d.majorStep;
    pattern.minorStep = d.minorStep;
    step("majorStep", pattern.majorStep);
    step("minorStep", pattern.minorStep);
    element.readInt("anacrusis", pattern.anacrusis);
    element.getText("label", pattern.label);
    std::string key;
    if (element.getText("key", key)) pattern.key = parseKey(key);

    Track scratch(0);
    scratch.resize(pattern.rowCount());
    std::int32_t length = 0;
    if (element.readInt("length", length)) pattern.setRowCount(std::clamp(length, 1, kMaxRows));
    if (element.isEmpty()) return true;

    XmlElement e;
    while (reader.nextElement(e)) {
        if (e.closes("pattern")) return true;
        if (e.opens("track")) {
            // Each track starts from the pattern's length, whatever the previous one asked for.
            scratch.resize(pattern.rowCount());
            const bool complete = scratch.readXml(reader, e);
            if (Track* target = pattern.track(scratch.index)) takeTrack(*target, scratch);
            if (!complete) return false;
        } else if (e.opens("annotation")) {
            Annotation a;
            a.readXml(e);
            auto& items = pattern.annotations.items;
            auto same = std::find_if(items.begin(), items.end(), [&a](const Annotation& x) {
                return x.start.track == a.start.track && x.start.row == a.start.row && x.end.track == a.end.track &&
                       x.end.row == a.end.row;
            });
            if (same != items.end())
                *same = a;
            else
                items.push_back(a);
            std::stable_sort(items.begin(), items.end(), Annotation::before);
            pattern.annotations.set(1);
        } else if (e.opens("formula")) {
            pattern.code.readXml(reader, e);
            dropNegativeMembers(pattern.code);
        }
    }
    return false;
}

int readXml(Module& module, FileBuffer& reader, const XmlElement& element, FileBuffer* archive) {
    // The rows per quarter come first: patterns the writer left out because they had the
    // default length and steps of the song's rows per quarter get exactly those.
    std::int32_t rowsPerQuarter = 4;
    if (element.readInt("rowsPerQuarter", rowsPerQuarter) && rowsPerQuarter < 1) rowsPerQuarter = 4;
    rowsPerQuarter = std::min(rowsPerQuarter, kMaxRowsPerQuarter);
    module.reset(120.0, 6.0, rowsPerQuarter);

    // A document recording no version (or 0, as writers outside a plug-in once did) is
    // current: it must not be converted as a very old one.
    double version = 0.0;
    element.getDouble("version", version);
    module.version = (version > 0.0 && std::isfinite(version)) ? version : writerVersion();
    element.readInt("edition", module.edition);
    element.readInt("midiIn", module.midiIn);
    double tempo = 0.0;
    if (element.getDouble("tempo", tempo) && std::isfinite(tempo) && tempo > 0.0)
        module.tempo = std::clamp(tempo, kMinTempo, kMaxTempo);
    element.readInt("level", module.level);
    element.readFloat("gain", module.gain);
    std::int32_t reverb = 0;
    if (element.readInt("reverb", reverb)) {
        const int preset = (reverb >> 4) & 15;
        module.reverbType = preset < kReverbPresetCount ? preset : 0;
        module.reverbAmount = (reverb & 15) * 17;
    } else {
        std::string name;
        if (element.getText("reverbType", name)) {
            module.reverbType = 0;
            for (int i = 0; i < kReverbPresetCount; ++i)
                if (name == kReverbPresets[i]) module.reverbType = i;
        }
        element.readInt("reverbAmount", module.reverbAmount);
    }
    // `speed` is what the writer names the number when the speed flag is set: it brings the
    // flag back. A `resolution` (older files, or both present) has the last word.
    auto speedNumber = [&element, &module](const char* name) {
        double v = 0.0;
        if (!element.getDouble(name, v)) return false;
        if (std::isfinite(v) && v >= kMinSpeed) module.speed = std::min(v, kMaxSpeed);
        return true;
    };
    if (speedNumber("speed")) module.speedMode = true;
    if (speedNumber("resolution")) module.speedMode = false;

    if (element.isEmpty()) return 2;

    const ModuleVersionScope versionScope(module.version);
    const PatternDefaults defaults = PatternDefaults::forRowsPerQuarter(module.rowsPerQuarter);
    const int songInstruments = module.instruments.instrumentCount();
    std::map<int, int> instrumentMap;  // old number to new, 0-based
    auto scratchInstrument = std::make_unique<Instrument>();
    auto scratchPattern = std::make_unique<ModulePattern>();
    XmlElement e;
    while (reader.nextElement(e)) {
        if (e.closes("module")) return 2;
        if (!e.isOpen() && !e.isEmpty()) continue;

        if (e.opens("instrument")) {
            Instrument& scratch = *scratchInstrument;
            scratch.readXml(reader, e);
            const int b = scratch.index;
            // Cells name instruments 1 to 262; no other slot number can be mapped or stored.
            if (b < 0 || b >= kChainInstruments) {
                warnIndexOutOfRange("instrument", b);
                continue;
            }
            const bool user = scratch.label[0] == '$';
            // Where it lives now: a song instrument with its code, else the library's.
            const int a = findDocumentLabel(module.instruments, scratch.label, b < songInstruments);
            const bool inLibrary = a >= songInstruments;
            // An instrument of the song's own (from a tracker import, say) that the library does
            // not hold is kept in its slot, like the audio-file instruments: only library copies
            // are found again by their code.
            const bool own = b >= 0 && b < kSongInstruments && (user || !inLibrary);
            if (a >= 0 && a != b && !instrumentMap.contains(b) && (user || !own)) instrumentMap[b] = a;
            if (user) {
                scratch.category = "User Samples";
                if (module.version < 0.935) {
                    for (Envelope& envelope : scratch.envelopes) envelope.carry = 0;
                } else if (module.version < 1.705) {
                    Envelope& last = scratch.envelopes[Instrument::kFilter];
                    for (EnvelopePoint& point : last.points) {
                        point.value = static_cast<std::uint16_t>(point.value * 0.5 + 0.5);
                        point.value2 = static_cast<std::uint16_t>(point.value2 * 0.5 + 0.5);
                    }
                }
            }
            if (own) {
                if (Instrument* slot = module.instruments.instrumentAt(b)) {
                    slot->assign(scratch);
                    // assign leaves out a label that is only the slot's number, but the label
                    // is what marks the slot as taken.
                    if (slot->label[0] == 0) std::memcpy(slot->label, scratch.label, sizeof slot->label);
                }
            }
        } else if (e.opens("sample")) {
            // Sample elements carry the slot index; the bank counts samples from 1.
            std::int32_t slot = -1;
            const bool numbered = e.readInt("index", slot);
            const bool inRange = slot >= 0 && slot < module.instruments.sampleCount();
            if (numbered && !inRange) warnIndexOutOfRange("sample", slot);
            DUVorudSample* target = inRange ? module.instruments.sample(slot + 1) : nullptr;
            // An element without a slot is read into a scratch sample, which only skips it.
            DUVorudSample scratch;
            if (!readSampleXml(target ? *target : scratch, reader, archive, e, archive == nullptr || !target))
                return 0;
        } else if (e.opens("channel")) {
            Channel scratch;
            const bool complete = scratch.readXml(reader, e);
            if (scratch.instrument >= 1) {
                auto found = instrumentMap.find(scratch.instrument - 1);
                if (found != instrumentMap.end()) scratch.instrument = found->second + 1;
            }
            if (scratch.instrument < 0 || scratch.instrument > kMaxCellInstrument) scratch.instrument = 0;
            if (scratch.index >= 0 && scratch.index < kChannels) module.channels[scratch.index].assign(scratch);
            if (!complete) return 0;
        } else if (e.opens("pattern")) {
            ModulePattern& scratch = *scratchPattern;
            const bool complete = readPattern(scratch, reader, e, defaults);
            const auto polyphony = polyphonies(module);
            bool moved = false;
            for (Annotation& a : scratch.annotations.items) moved |= a.fitToChannelGroups(polyphony);
            if (moved) scratch.annotations.set(1);
            scratch.remapInstruments(instrumentMap);
            if (ModulePattern* target = module.pattern(scratch.index)) *target = scratch;
            if (!complete) return 0;
        } else if (e.opens("order")) {
            if (!readOrder(module, reader, e)) return 0;
        } else if (e.opens("outputs")) {
            if (!readOutputs(module.outputBus, reader, e)) return 0;
        } else if (e.opens("formula")) {
            module.code.readXml(reader, e);
            dropNegativeMembers(module.code);
        }
    }
    return 0;
}

int readDocument(Module& module, std::array<GuitarRecord, GuitarRecord::kModels>* guitars, FileBuffer& reader,
                 FileBuffer* archive) {
    int result = 1;
    XmlElement e;
    while (reader.cursor < reader.end && reader.nextElement(e)) {
        if (e.opens("module")) {
            result = readXml(module, reader, e, archive);
        } else if (e.opens("guitars") && e.isOpen()) {
            std::array<GuitarRecord, GuitarRecord::kModels> ignored;
            readGuitars(guitars ? *guitars : ignored, reader);
        }
    }
    return result;
}

}  // namespace TQ::ModuleDocument
