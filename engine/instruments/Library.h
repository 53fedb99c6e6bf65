// The built-in instrument library's bank: 163 instruments and 2000 samples, owned by the
// engine and chained behind the song's bank, so that chain index 99 is library instrument 0.
//
// It is filled in the background from the zip archive embedded as resource OTHER 559 (made at
// build time by tools/qvlibrary): the document's instruments, then its samples decoded on two
// loader threads (even and odd indices) into the 16-bit compact form, then ten MIDI-output
// instruments; the engine adds the synthesizer and guitar instruments after that.
//
// Songs may already play library instruments while it loads, and a reload replaces what they
// play: every record and sound is read or decoded privately and only moved into its slot under
// the song's lock (setSongLock), held just for the move. The loaders check a stop request
// between elements, so that an engine going away ends them promptly.
#pragma once

#include "engine/instruments/Instruments.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TQ {

class Mutex;
struct FileBuffer;
class SampleData;
struct XmlElement;
class ZipIndex;

class DUVorudLibrary : public DUVorudInstruments {
public:
    static constexpr int kInstruments = 163;
    static constexpr int kSamples = 2000;
    static constexpr int kLoaderThreads = 2;
    static constexpr int kResourceNumber = 559;
    static constexpr const char* kResourceType = "OTHER";
    static constexpr int kMidiOutputs = 10;
    static constexpr int kSynthInstruments = 33;

    /// The bank patch (1-based) each synthesizer instrument plays, in slot order.
    static const std::array<int, kSynthInstruments>& synthPatches();

    DUVorudLibrary() : DUVorudInstruments(kInstruments, kSamples) {}
    ~DUVorudLibrary() override = default;

    /// The lock that guards what the audio thread reads of the bank (the song's). Without one
    /// the bank is written without locking (a bank nobody plays).
    void setSongLock(Mutex* lock) { songLock_ = lock; }
    /// Asks a running load to end at its next element. The request stays until allowLoading:
    /// a load that starts after it does nothing but post its end.
    void requestStop() { stop_.store(true, std::memory_order_relaxed); }
    void allowLoading() { stop_.store(false, std::memory_order_relaxed); }
    bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }

    /// Clears the bank and fills it from the embedded archive: the document's instruments with
    /// their catalogue categories, the samples on two loader threads (joined before it returns),
    /// the fixed adjustments, the MIDI-output instruments, and an empty status line with value
    /// -1. True when the document was read; without the resource (or with an unreadable
    /// document) only the MIDI-output instruments are added, from slot 0.
    bool load();
    /// The same from an archive held in memory (null: as without the resource).
    bool load(const FileBuffer* archive);
    /// The same from an indexed archive.
    bool load(const ZipIndex& archive);
    /// Fills the bank as load does but without any sound and without status lines: the
    /// embedded document's instruments with their categories and adjustments, then the
    /// MIDI-output instruments. For a bank that is only read: a detached engine's, which
    /// resolves library labels and writes library instruments by reference.
    bool loadInstruments();
    /// The document's instruments (with `skipSamples` false also its samples, decoded on this
    /// thread) after clearing the bank: 2 when the document was read to its end tag, else 0.
    int readDocument(const FileBuffer& archive, bool skipSamples);
    int readDocument(const ZipIndex& archive, bool skipSamples);
    /// One loader thread's work: the samples whose index mod `threads` is `thread`, each
    /// decoded, made compact and moved into its slot. 2 at the document's end tag, else 0.
    static int loadSamples(DUVorudLibrary& bank, const FileBuffer& archive, int thread, int threads);
    /// The same through an index of the archive that all loaders share.
    static int loadSamples(DUVorudLibrary& bank, const ZipIndex& archive, int thread, int threads);
    /// The synthesizer and guitar instruments from the first untouched slot on. `convert`
    /// receives (working slot, bank patch index 0-127) for each synthesizer row that gets a slot
    /// and answers the patch's name (empty: "Synth" and the patch number); it may be empty.
    /// False when no slot is free.
    using PatchConverter = std::function<std::string(int slot, int patch)>;
    bool addSynthInstruments(const PatchConverter& convert);

    /// Upper-cases the first character, removes trailing spaces, replaces '/' with '_'.
    static void normaliseSampleName(std::string& name);
    /// Turns the float channels of a sound (full scale at plus or minus 0.5) into 16-bit compact
    /// values trunc(v x 32767 + 32768) and frees the floats. False when memory is short (the
    /// floats then stay).
    static bool makeCompact(SampleData& audio);

    /// Samples moved into the bank by the running (or last) load.
    int samplesLoaded() const { return loaded_.load(std::memory_order_relaxed); }
    /// The samples the running (or last) load moves in all (0 until its document is read).
    int samplesToLoad() const { return toLoad_.load(std::memory_order_relaxed); }

private:
    // Where a sample element of the document begins: its index and the offset to read it from.
    struct SampleElement {
        std::int32_t index;
        std::size_t offset;
    };

    /// load's steps; the sounds only `withSamples`.
    bool fill(const ZipIndex* archive, bool withSamples);
    /// readDocument over the document's text; with `elements`, the sample elements it passes
    /// are listed there (for the loaders, which then read no other element).
    int readDocumentText(FileBuffer& text, const ZipIndex* archive, bool skipSamples,
                         std::vector<SampleElement>* elements);
    /// loadSamples over a copy of the document's text, reading only the listed sample
    /// elements that are this thread's.
    static void loadSampleElements(DUVorudLibrary& bank, const ZipIndex& archive, const FileBuffer& document,
                                   const std::vector<SampleElement>& elements, int thread, int threads);
    /// Reads, decodes, makes compact and moves in the sample element `element` opens.
    static void loadSampleElement(DUVorudLibrary& bank, const ZipIndex& archive, FileBuffer& text, XmlElement& element,
                                  DUVorudSample& sample);
    /// Runs `write` under the song's lock (when there is one).
    void underSongLock(const std::function<void()>& write);
    void addMidiOutputs();
    /// Empties every instrument and sample slot.
    void clearBank();
    void applyAdjustments();

    Mutex* songLock_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> loaded_{0};
    std::atomic<int> toLoad_{0};
};

}  // namespace TQ
