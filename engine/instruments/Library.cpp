/*
 * Fills a fixed bank of instruments and samples from a zip archive, then adds instruments that
 * play through MIDI or the internal synthesizer. A load runs through fill: it clears the bank,
 * reads the document once for its instruments while listing where sample elements start, and lets
 * loader threads decode the listed samples. What is read from the archive is built privately and
 * put into its slot under the song's lock. A stop flag is polled between elements and steps, and
 * two atomic counters show progress. addSynthInstruments belongs after a load, because a load
 * clears the bank.
 */
#include "engine/instruments/Library.h"

#include "engine/support/MessageSink.h"
#include "engine/instruments/InstrumentXml.h"
#include "engine/instruments/SampleXml.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "engine/io/ZipIndex.h"
#include "platform/Mutex.h"
#include "platform/Resources.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

namespace TQ {

namespace {

constexpr std::array<int, DUVorudLibrary::kSynthInstruments> kSynthPatches{2,  10, 18, 32, 25, 69, 3,  48, 70, 66, 12,
                                                                           35, 21, 13, 1,  42, 22, 57, 14, 29, 53, 6,
                                                                           37, 15, 7,  16, 8,  54, 38, 58, 24, 49, 83};

// The document is a song document: its instruments and samples lie within one of these.
bool opensContainer(const XmlElement& e) {
    return e.isOpen() && (!std::strcmp(e.tag, "module") || !std::strcmp(e.tag, "instruments"));
}
bool closesContainer(const XmlElement& e) { return e.closes("module") || e.closes("instruments"); }

// The archive where the library's image holds it: read in place (never copied, never
// page-locked), as the loaders only read it.
std::unique_ptr<ZipIndex> embeddedArchive() {
    const auto bytes = findResource(DUVorudLibrary::kResourceType, DUVorudLibrary::kResourceNumber);
    // Null reaches fill as "no archive": the bank is then cleared and gets its MIDI outputs alone.
    if (!bytes || bytes->size == 0) return nullptr;
    return std::make_unique<ZipIndex>(bytes->data, bytes->size);
}

// A sample read privately moved into its bank slot: settings copied, the sound moved.
void moveInto(DUVorudSample& slot, DUVorudSample& sample) {
    slot.clear();
    slot.name = sample.name;
    slot.defaultVolume = sample.defaultVolume;
    slot.globalVolume = sample.globalVolume;
    slot.defaultPan = sample.defaultPan;
    slot.defaultDepth = sample.defaultDepth;
    slot.defaultTheta = sample.defaultTheta;
    slot.audio.take(sample.audio);
    slot.loop = sample.loop;
    slot.sustain = sample.sustain;
    slot.vibrato = sample.vibrato;
}

// Keeps two characters at most. `label` must hold at least one, since label[1] is read without a
// check.
void setLabel(Instrument& in, const char* label) {
    in.label[0] = label[0];
    in.label[1] = label[1];
    in.label[2] = 0;
}

}  // namespace

const std::array<int, DUVorudLibrary::kSynthInstruments>& DUVorudLibrary::synthPatches() { return kSynthPatches; }

// `write` has run by the time this returns, so callers may capture their locals by reference. The
// wait for the lock has no time limit.
void DUVorudLibrary::underSongLock(const std::function<void()>& write) {
    if (!songLock_) {
        write();
        return;
    }
    MutexLock lock(*songLock_, kWaitForever);
    write();
}

// Spaces go first, so a name made of spaces ends up empty and its first character is not touched.
// "kick/snare " becomes "Kick_snare".
void DUVorudLibrary::normaliseSampleName(std::string& name) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    for (char& c : name)
        if (c == '/') c = '_';
}

// Works in two passes: the first builds the compact channels beside the floats, the second swaps
// them in. A failed allocation in the first pass therefore leaves the sound as it was.
bool DUVorudLibrary::makeCompact(SampleData& audio) {
    StereoBuffer& b = audio.buffer;
    // Held to 0 to 2, because `made` and the buffer's channel pointers are indexed by it.
    const int channels = b.channels < 0 ? 0 : (b.channels > 2 ? 2 : b.channels);
    std::uint16_t* made[2] = {nullptr, nullptr};
    for (int c = 0; c < channels; ++c) {
        // A channel without floats, such as one decoded straight into the compact form, keeps the
        // compact data it has.
        if (!b.channel[c]) continue;
        made[c] = StereoBuffer::newCompactUnfilled(b.capacity);
        if (!made[c]) {
            // Only made[0] can be left over here: the second channel is the last one tried.
            StereoBuffer::freeCompact(made[0]);
            return false;
        }
        const float* in = b.channel[c];
        for (std::uint32_t i = 0; i < b.capacity; ++i) made[c][i] = StereoBuffer::compactValue(in[i]);
    }
    for (int c = 0; c < 2; ++c) {
        if (!made[c]) continue;
        StereoBuffer::freeFloats(b.channel[c]);
        b.channel[c] = nullptr;
        // An older compact block of this channel is released before its pointer is replaced.
        StereoBuffer::freeCompact(b.compact[c]);
        b.compact[c] = made[c];
    }
    return true;
}

int DUVorudLibrary::readDocument(const FileBuffer& archive, bool skipSamples) {
    // The temporary index lives until the call returns, which is as long as the reading needs it.
    return readDocument(ZipIndex(archive), skipSamples);
}

namespace {

// The archive's document ("Module.xml") into `text`: where it lies when stored, else extracted.
bool documentText(const ZipIndex& archive, FileBuffer& text) {
    const auto stored = archive.storedEntry("Module.xml");
    // allocate takes a 32-bit size, so a larger stored entry must not be cut down by the cast; it
    // goes to extract instead.
    if (stored.empty() || stored.size() > 0xFFFFFFFFu) return archive.extract(text, "Module.xml") != 0;
    if (!text.allocate(static_cast<std::uint32_t>(stored.size()))) return false;
    // Copied although it lies ready in the archive, because reading decodes the text in place and
    // the archive is only to be read.
    std::memcpy(text.data, stored.data(), stored.size());
    return true;
}

}  // namespace

int DUVorudLibrary::readDocument(const ZipIndex& archive, bool skipSamples) {
    FileBuffer text;
    // The bank is cleared in readDocumentText, so a document that cannot be fetched leaves the
    // present contents alone.
    if (!documentText(archive, text)) return 0;
    return readDocumentText(text, &archive, skipSamples, nullptr);
}

// Walks the elements in order and handles those inside the container. The result is 2 at a closing
// container tag and 0 when the text ends early or a stop was requested; slots filled until then
// stay filled.
int DUVorudLibrary::readDocumentText(FileBuffer& text, const ZipIndex* archive, bool skipSamples,
                                     std::vector<SampleElement>* elements) {
    clearBank();
    ModuleVersionScope version(currentModuleVersion());
    XmlElement element;
    bool inside = false;
    auto record = std::make_unique<Instrument>();
    auto sample = std::make_unique<DUVorudSample>();
    for (;;) {
        // Taken before the element is read, so that a loader which sets its cursor here gets this
        // same element from nextElement.
        const std::size_t at = static_cast<std::size_t>(text.cursor - text.data);
        if (stopRequested() || !text.nextElement(element)) break;
        if (!inside) {
            inside = opensContainer(element);
            continue;
        }
        if (closesContainer(element)) return 2;
        if (element.opens("instrument")) {
            record->reset();
            record->readXml(text, element);
            const int i = record->index;
            // The index comes from the document, so a record outside the bank is dropped instead
            // of written.
            if (i >= 0 && i < instrumentCount())
                underSongLock([&] {
                    Instrument& slot = *instrumentAt(i);
                    slot.reset();
                    slot.assign(*record);
                });
        } else if (element.opens("sample") && elements) {
            std::int32_t index = -1;
            element.readInt("index", index);
            if (index >= 0) elements->push_back({index, at});
        } else if (element.opens("sample") && !skipSamples) {
            readSampleXml(*sample, text, archive, element, SampleData::Form::compact);
            const int i = sample->index;
            if (i >= 0 && i < sampleCount()) {
                makeCompact(sample->audio);  // what was not FLAC
                // The document counts samples from 0 but sample() counts from 1: index 0 goes to
                // sample(1).
                underSongLock([&] { moveInto(*this->sample(i + 1), *sample); });
            }
        }
    }
    return 0;
}

int DUVorudLibrary::loadSamples(DUVorudLibrary& bank, const FileBuffer& archive, int thread, int threads) {
    return loadSamples(bank, ZipIndex(archive), thread, threads);
}

void DUVorudLibrary::loadSampleElement(DUVorudLibrary& bank, const ZipIndex& archive, FileBuffer& text,
                                       XmlElement& element, DUVorudSample& sample) {
    // Callers pass elements whose index is 0 or more, so only the upper bound is checked further
    // down.
    std::int32_t index = -1;
    element.readInt("index", index);
    // FLAC entries decode straight into the compact form; anything else is made compact below.
    readSampleXml(sample, text, &archive, element, SampleData::Form::compact);
    // The shortened, tidied name is for the status line; the slot receives sample.name as it was
    // read.
    std::string name = sample.name.substr(0, 256);
    normaliseSampleName(name);
    // fetch_add gives the count before the addition, so 1 is added to include this sample. It is
    // counted before the check against the bank's size, just as the list behind toLoad_ accepts
    // indices beyond the bank, so the two counts can meet.
    const int count = bank.loaded_.fetch_add(1, std::memory_order_relaxed) + 1;
    postMessage("Loading sample (" + name + ")...", 0, static_cast<float>(count));
    if (index >= bank.sampleCount()) return;
    // Decoded here; the song's lock is held only to move it in.
    makeCompact(sample.audio);
    bank.underSongLock([&] { moveInto(*bank.sample(index + 1), sample); });
}

int DUVorudLibrary::loadSamples(DUVorudLibrary& bank, const ZipIndex& archive, int thread, int threads) {
    FileBuffer text;
    // A thread count below 1 is refused before it can serve as the divisor in the index test
    // below.
    if (threads < 1 || !documentText(archive, text)) return 0;
    ModuleVersionScope version(currentModuleVersion());
    XmlElement element;
    bool inside = false;
    auto sample = std::make_unique<DUVorudSample>();
    while (!bank.stopRequested() && text.nextElement(element)) {
        if (!inside) {
            inside = opensContainer(element);
            continue;
        }
        if (closesContainer(element)) return 2;
        if (!element.opens("sample")) continue;
        std::int32_t index = -1;
        element.readInt("index", index);
        // With 2 threads, thread 1 takes indices 1, 3, 5 and so on. One index belongs to one
        // thread, so two loaders do not write the same slot, and of two samples with the same
        // index the later in the document wins. A missing index stays -1 and is skipped.
        if (index < 0 || index % threads != thread) continue;
        loadSampleElement(bank, archive, text, element, *sample);
    }
    return 0;
}

void DUVorudLibrary::loadSampleElements(DUVorudLibrary& bank, const ZipIndex& archive, const FileBuffer& document,
                                        const std::vector<SampleElement>& elements, int thread, int threads) {
    // A copy of its own: reading a document decodes its text in place.
    FileBuffer text;
    if (document.size == 0 || !text.allocate(document.size)) return;
    std::memcpy(text.data, document.data, document.size);
    ModuleVersionScope version(currentModuleVersion());
    XmlElement element;
    auto sample = std::make_unique<DUVorudSample>();
    for (const SampleElement& listed : elements) {
        if (bank.stopRequested()) return;
        if (listed.index % threads != thread) continue;
        // Offsets hold in this copy because it has the same bytes as the text they were noted in,
        // and decoding one element in place is confined to this thread's copy.
        text.cursor = text.data + listed.offset;
        if (!text.nextElement(element) || !element.opens("sample")) continue;
        loadSampleElement(bank, archive, text, element, *sample);
    }
}

bool DUVorudLibrary::load() {
    // Must outlive fill, whose loader threads use the index until they are joined.
    const std::unique_ptr<ZipIndex> archive = embeddedArchive();
    return fill(archive.get(), true);
}

bool DUVorudLibrary::load(const FileBuffer* archive) {
    if (!archive) return fill(nullptr, true);
    const ZipIndex index(*archive);
    return fill(&index, true);
}

void DUVorudLibrary::clearBank() {
    // Record by record: blocks wait at most 10 ms for the song's lock, and clearing the whole
    // bank at once can take longer than that. A record never handed out is at its defaults.
    for (int i = 0; i < sampleCount(); ++i)
        if (sampleHandedOut(i) && !sample(i + 1)->isDefault()) underSongLock([&] { sample(i + 1)->clear(); });
    // isDefault is asked before the lock is taken, so a slot that is already empty costs the audio
    // side no wait.
    for (int i = 0; i < instrumentCount(); ++i)
        if (instrumentHandedOut(i) && !instrumentAt(i)->isDefault()) underSongLock([&] { instrumentAt(i)->reset(); });
}

bool DUVorudLibrary::load(const ZipIndex& archive) { return fill(&archive, true); }

bool DUVorudLibrary::loadInstruments() {
    const std::unique_ptr<ZipIndex> archive = embeddedArchive();
    return fill(archive.get(), false);
}

bool DUVorudLibrary::fill(const ZipIndex* archive, bool withSamples) {
    // Reset before the document is read, so that progress from an earlier load does not show
    // during this one.
    loaded_.store(0, std::memory_order_relaxed);
    toLoad_.store(0, std::memory_order_relaxed);
    // Whatever the archive holds (or without one), a reload starts from an empty bank.
    if (!stopRequested()) clearBank();
    // The document is read once: the loaders go straight to the sample elements this pass
    // lists, each in a copy of the text (as it was before this pass decoded it in place).
    FileBuffer document;
    std::vector<SampleElement> elements;
    bool read = false;
    if (archive && documentText(*archive, document)) {
        FileBuffer text;
        // Two buffers are needed: `text` is used up by this pass, while `document` stays undecoded
        // for the loaders to copy.
        if (text.allocate(document.size)) {
            std::memcpy(text.data, document.data, document.size);
            read = readDocumentText(text, archive, true, withSamples ? &elements : nullptr) == 2;
            // Set even if the document broke off early, because the loaders still take the
            // elements listed up to that point.
            toLoad_.store(static_cast<int>(elements.size()), std::memory_order_relaxed);
        }
    }
    if (archive) {
        const LibraryCatalogue& catalogue = LibraryCatalogue::builtIn();
        underSongLock([&] {
            for (int i = 0; i < instrumentCount(); ++i) {
                Instrument& in = *instrumentAt(i);
                // An instrument whose label has no catalogue category keeps the one it has.
                if (const char* category = catalogue.category(catalogue.categoryIndex(in.label)))
                    in.category = category;
            }
        });
        if (withSamples) {
            // The loaders share the archive's index: each entry is found without walking the
            // directory again.
            std::thread loaders[kLoaderThreads];
            for (int t = 0; t < kLoaderThreads; ++t)
                loaders[t] = std::thread([this, archive, &document, &elements, t] {
                    loadSampleElements(*this, *archive, document, elements, t, kLoaderThreads);
                });
            // Joining here keeps the shared locals alive long enough and makes sure the samples
            // are in place before the end is posted.
            for (auto& loader : loaders) loader.join();
        }
    }
    // The adjustments address fixed slots and look up labels, so they need a document read to its
    // end. The MIDI outputs follow because they start at the first slot the document left unused.
    if (read && !stopRequested()) applyAdjustments();
    if (!stopRequested()) addMidiOutputs();
    // Posted after a stop as well, so that the status line does not keep the last sample's name.
    if (withSamples) postMessage("", 0, -1.0f);
    return read;
}

void DUVorudLibrary::applyAdjustments() {
    underSongLock([&] {
        // The first piano speaks brighter with harder keys; the brush kit's pitch sweep is off.
        Instrument& piano = *instrumentAt(0);
        piano.cutoff = 20;
        piano.velocity = 100;
        instrumentAt(104)->envelopes[Instrument::kPitch].enabled = 0;
        const LibraryCatalogue& catalogue = LibraryCatalogue::builtIn();
        for (int l = 0; l < LibraryCatalogue::kLoops; ++l) {
            // Catalogue row kFirstDrumLoop + l and drumLoops()[l] describe the same loop, so the
            // two tables must keep the same order.
            const char* label = catalogue.rows[static_cast<std::size_t>(LibraryCatalogue::kFirstDrumLoop + l)].label;
            int local = -1;
            // Stops at the first instrument whose two label characters match; without a match
            // `local` stays -1 and no name is changed.
            for (int i = 0; i < instrumentCount() && local < 0; ++i)
                if (!std::strncmp(instrumentAt(i)->label, label, 2)) local = i;
            if (local >= 0)
                instrumentAt(local)->name = LibraryCatalogue::drumLoops()[static_cast<std::size_t>(l)].title();
        }
    });
}

void DUVorudLibrary::addMidiOutputs() {
    underSongLock([&] {
        // Only the first slot is looked up; the following ones are taken in turn. A negative
        // result means that no slot is free, and the loop then does not run.
        const int first = findUnused(0);
        for (int j = 1; first >= 0 && j <= kMidiOutputs && first + j - 1 < instrumentCount(); ++j) {
            Instrument& in = *instrumentAt(first + j - 1);
            in.name = "MIDI Out (Ch " + std::to_string(j) + ")";
            in.category = "External / MIDI";
            // One digit has to do for ten channels: channel 1 is labelled M1 and channel 10 is
            // labelled M0.
            const char label[3] = {'M', static_cast<char>('0' + j % 10), 0};
            setLabel(in, label);
            in.MIDIOutPort = Instrument::kHostPort;
            in.outputDevice = 0;
            in.MIDIChannel = j;
            // Channels count from 1 and programs from 0, so channel 1 gets program 0.
            in.MIDIProgram = j - 1;
            in.MIDIOut = 1;
            in.newNoteAction = 2;
            in.duplicateCheckType = 1;
            in.duplicateAction = 1;
        }
    });
}

bool DUVorudLibrary::addSynthInstruments(const PatchConverter& convert) {
    int first = -1;
    // The lock is released again before the patches are converted, and `first` is used once more
    // under the second lock. Nothing else may claim slots in between.
    underSongLock([&] { first = findUnused(0); });
    if (first < 0) return false;
    // The patches are converted before the lock: the converter takes the synthesizer's own.
    std::array<std::string, kSynthInstruments> names;
    for (int j = 0; j < kSynthInstruments && first + j < instrumentCount(); ++j) {
        const int patch = kSynthPatches[static_cast<std::size_t>(j)];
        // The table counts patches from 1 and the converter from 0: the first entry, 2, is passed
        // as 1. The fallback name keeps the table's number, "Synth 2".
        if (convert) names[static_cast<std::size_t>(j)] = convert(j, patch - 1);
        if (names[static_cast<std::size_t>(j)].empty())
            names[static_cast<std::size_t>(j)] = "Synth " + std::to_string(patch);
    }
    underSongLock([&] {
        int a = first;
        for (int j = 0; j < kSynthInstruments && a < instrumentCount(); ++j, ++a) {
            Instrument& in = *instrumentAt(a);
            char label[12];  // room for any int, though j stays below 100
            // Padded to two digits because setLabel takes two characters: row 7 becomes "07".
            std::snprintf(label, sizeof label, "%02d", j);
            setLabel(in, label);
            in.name = names[static_cast<std::size_t>(j)];
            in.category = "Synthesiser";
            in.MIDIOutPort = "(Internal Synth)";
            in.outputDevice = 1;
            // The program is the row number, the same working slot the converter was given, and
            // not the patch number.
            in.MIDIProgram = j;
            in.MIDIBankMSB = 0;
            in.MIDIChannel = 1;
            in.MIDIOut = 1;
            in.newNoteAction = 2;
            in.duplicateCheckType = 1;
            in.duplicateAction = 1;
        }
        // `a` carries on from the loop above, so the guitars take the next two slots if the bank
        // has room. They use channels 2 and 3, as the synthesizer rows share channel 1.
        for (int k = 0; k < 2 && a < instrumentCount(); ++k, ++a) {
            Instrument& in = *instrumentAt(a);
            setLabel(in, k == 0 ? "GX" : "GY");
            in.name = "Virtual Guitar " + std::to_string(k + 1);
            in.category = "Physical Models";
            in.MIDIOutPort = "(Internal Synth)";
            in.outputDevice = 1;
            in.MIDIProgram = 0;
            in.MIDIChannel = k + 2;
            in.MIDIOut = 1;
            in.newNoteAction = 2;
            in.duplicateCheckType = 1;
            in.duplicateAction = 0;
        }
    });
    // Also true when the bank ended before the last rows found a slot.
    return true;
}

}  // namespace TQ
