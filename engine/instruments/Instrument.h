// An instrument record: which sample each of the 120 keys plays (the key map and up to four
// velocity layers per key), the cell defaults of each key, what a note does when another one
// arrives, four envelopes (volume, panning, pitch, filter) and the volume, panning, filter and
// MIDI-output settings.
//
// Records live in the fixed arrays of instrument banks and are never shared. They are edited on
// the user-interface thread and read by the audio thread, both under the song's lock.
#pragma once

#include "engine/instruments/Envelope.h"
#include "engine/cells/Track.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <span>
#include <string>

namespace TQ {

namespace SF2 {
class Bank;
}

class DUVorudInstruments;
class DUVorudSample;
struct FileBuffer;
struct XmlElement;

/// One velocity layer of a key, 0 when empty: bits 0-7 lowest velocity, bits 8-15 highest
/// (both inclusive), bits 16-31 the 1-based sample number.
using KeyLayer = std::uint32_t;

class Instrument {
public:
    static constexpr int kKeys = 120;
    static constexpr int kLayers = 4;
    static constexpr std::uint32_t kDefaultColour = 0xFFFFFFFF;
    static constexpr std::size_t kMaxPortName = 256;
    static constexpr const char* kHostPort = "(Plugin Host)";
    enum EnvelopeKind : int { kVolume = 0, kPanning = 1, kPitch = 2, kFilter = 3 };
    /// Flag of writeXml: library instruments are written in full, not by reference.
    static constexpr int kWriteLibraryInFull = 4;

    using Layers = std::array<std::array<KeyLayer, kLayers>, kKeys>;

    /// Slot 0, reset.
    Instrument() : Instrument(0) {}
    /// Slot `index`, reset: every key plays sample index + 1.
    explicit Instrument(int index);
    virtual ~Instrument() = default;
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    /// Every field to its default; the slot number and the last spare field stay.
    void reset();
    /// Clears the layers and gives each key a new cell: pitch = the key, sample = `sample` + 1.
    void resetKeymap(int sample);
    /// reset, then every key plays the sample.
    void initForSample(const DUVorudSample& sample);
    /// Becomes a copy of `source`; the slot number stays this record's. A label that is only
    /// the source's default number is not copied.
    void assign(const Instrument& source);
    /// This key map's cells become copies of `source`'s (missing ones deleted).
    void copyCells(const Track& source);
    /// assign, then, when the source left the label empty, this slot's default number: an
    /// imported instrument must not look untouched (its slot handed out again, saves skipping it).
    void assignImported(const Instrument& source);
    /// The record is untouched: a free slot, and nothing a song needs to store.
    bool isDefault() const;
    /// The label is not the default number "%.2d" of (index + 1) mod 100.
    bool hasCustomLabel() const;
    /// A key cell as resetKeymap leaves it for instrument `forIndex` (pitch = key, sample
    /// forIndex + 1, everything else empty). Null is not default.
    static bool isDefaultKeyCell(const DUVorudRow* cell, int key, int forIndex);
    /// No key has a layer and every key cell is the default one for instrument `forIndex`.
    bool keymapIsDefault(int forIndex) const;
    /// Folds the layers into the key cells after an import: adjacent layers of one sample merge,
    /// and a single layer spanning velocities 0-64 becomes the key cell's sample.
    void buildKeymapRows();
    /// The samples the keys play: a key cell's sample, else those of its layers.
    void collectSamples(std::set<int>& samples) const;
    /// The name without trailing spaces.
    std::string trimmedName() const;
    /// Renumbers the samples of the key map and layers after samples moved: sample s in
    /// 1..table size becomes table[s - 1] + 1 unless that entry is -1.
    void remapSamples(std::span<const int> table);
    /// Plays on the internal synthesizer.
    bool usesInternalSynth() const { return MIDIOut != 0 && outputDevice == 1; }
    /// The guitar model that plays this instrument's notes: on the internal synthesizer, MIDI
    /// channel 2 plays the first (0) and channel 3 the second (1); -1: no guitar (the synthesizer
    /// plays the other channels).
    int internalGuitar() const {
        if (!usesInternalSynth()) return -1;
        return MIDIChannel == 2 ? 0 : MIDIChannel == 3 ? 1 : -1;
    }
    /// Sets the pitch-bend range; a non-zero one also recomputes the pitch-bend factor.
    void setMIDIPitchBend(std::int32_t range);
    /// The pitch-bend factor of a range: 8192 x 12 / (range x ln 2), which turns the natural
    /// logarithm of a pitch ratio into 14-bit bend units for a bend of `range` semitones.
    static double pitchBendFactorFor(std::int32_t range);

    /// The sample number a layer word names, 0 when it names none (words outside
    /// 0x10000..0x7D0FFFF name no sample).
    static int layerSample(KeyLayer word);
    /// A layer word from its velocities and sample.
    static KeyLayer makeLayer(int low, int high, int sample);
    /// Inserts a layer into a key's four words in (low, high) order, after equal ones. False,
    /// nothing changed, when all four are used.
    static bool insertLayer(std::array<KeyLayer, kLayers>& key, KeyLayer word);

    // Import from files. The samples go into free slots of `bank`'s sample array; slots filled
    // before a failure stay filled, and this (the target) instrument changes only on success.

    /// By the path's kind: a zipped instrument, an SFZ file or a SoundFont preset
    /// ("bank.sf2::12"). The kind's result; 1 for a path that is none of them.
    int importFile(const char* path, DUVorudInstruments& bank, int ordinal);
    /// One preset ("file::index") of a SoundFont 2 bank: 0 file not loaded, 1 malformed bank or
    /// preset index out of range, 2 imported, 3 a zone uses a ROM sample, 4 no free sample slot.
    /// `filter` -1 takes the first instrument's name as the one zones must resemble.
    static int importSoundFont(Instrument& target, const char* path, DUVorudInstruments& bank, int filter);
    /// Preset `preset` of a bank read once (SF2::Bank): what importing "file::preset" gives, with
    /// the same results but 0, and no file read. Importing every preset of a bank reads it once.
    static int importSoundFont(Instrument& target, const SF2::Bank& source, std::uint32_t preset,
                               DUVorudInstruments& bank, int filter);
    /// An SFZ file: 1 malformed text, 2 imported, 3 file not loaded, 4 no free sample slot.
    static int importSfz(Instrument& target, const char* path, DUVorudInstruments& bank);
    /// The `ordinal`-th instrument of a zipped instrument (or song) archive with the samples it
    /// plays: 2 imported, 3 archive, document or instrument not found, 4 no free sample slot.
    static int importZip(Instrument& target, const char* path, DUVorudInstruments& bank, int ordinal);

    // XML form (the `instrument` element and its children).

    /// Reads an `instrument` element whose start tag is `element`. True at `</instrument>` or
    /// for a self-closing tag, false when the text ends first (what was read stays).
    bool readXml(FileBuffer& reader, XmlElement& element);
    /// The `keymap` reader: keys not mentioned play sample `defaultSample` + 1. True at
    /// `</keymap>`.
    static bool readKeymap(Instrument& instrument, FileBuffer& reader, XmlElement& element, int defaultSample);
    /// The `map` reader: `region` elements into the layers. True at `</map>`.
    static bool readMap(Layers& layers, FileBuffer& reader, XmlElement& element);
    /// Writes the record as instrument `index` of the chain (see kWriteLibraryInFull).
    void writeXml(int index, std::FILE* file, int flags) const;
    void writeKeymap(std::FILE* file, int forIndex) const;
    void writeMap(std::FILE* file) const;
    /// The `region` elements of one key on one line.
    static void writeLayers(std::FILE* file, int key, const std::array<KeyLayer, kLayers>& layers);

    std::string name;
    std::string category = "User Instruments";
    std::int32_t index = 0;  // slot in its bank
    char label[3] = {};      // two-character code; '$' first = made for an audio file in the song
    std::uint32_t colour = kDefaultColour;  // 0xRRGGBBAA
    /// The key map: row k is key k; a cell's pitch is the note that sounds, its instrument field
    /// the sample it plays (0 = none), its other fields defaults for the key's notes.
    Track keymap{-1};
    Layers layers{};
    bool used = false;  // set by scans of the song

    std::uint8_t newNoteAction = 0;
    std::uint8_t duplicateCheckType = 0;
    std::uint8_t duplicateAction = 0;
    std::array<Envelope, 4> envelopes{};
    std::int32_t global = 64;
    std::int32_t fadeOut = 0;
    std::int32_t volumeSwing = 0;
    std::int32_t defaultPan = -1;  // -1 = none
    std::int32_t defaultDepth = -1;
    std::int32_t defaultTheta = -1;
    std::int32_t pitchCentre = 60;
    std::int32_t pitchSeparation = 0;
    std::int32_t panningSwing = 0;
    std::uint8_t DisableTranspose = 0;
    std::int32_t spareValue = 0;   // copied, not stored
    std::uint32_t outputMask = 0;  // copied, part of isDefault, not stored
    std::uint8_t MIDIIn = 0;
    std::uint8_t MIDIOut = 0;
    std::uint8_t MIDIThru = 0;
    std::string MIDIOutPort = kHostPort;  // "(Internal Synth)", or a port name
    std::int32_t outputDevice = 0;  // bound from the port: 0 host, 1 synthesizer, 2+ ports, -1 none
    std::int32_t MIDIChannel = 1;   // on the synthesizer, 2 and 3 are the guitar models
    std::int32_t MIDIProgram = -1;
    std::int32_t MIDIBankMSB = -1;
    std::int32_t MIDIBankLSB = -1;
    std::int32_t MIDIPitchBend = 24;  // set through setMIDIPitchBend
    double pitchBendFactor = pitchBendFactorFor(24);
    std::uint8_t MIDIPitchBendHiRes = 0;
    std::int32_t MIDIDefaultVelocity = 64;
    std::array<std::int32_t, 10> MIDIEffect{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::int32_t cutoff = -1;     // -1 = the channel's
    std::int32_t resonance = -1;  // -1 = the channel's
    std::uint8_t range = 2;       // filter range
    std::int32_t velocity = 0;    // filter velocity sensitivity
    std::int32_t dynamics = 0;
    std::int32_t spare = 0;  // never read; kept by reset
};

}  // namespace TQ
