// An instrument record as the song sees it: which sample each of the 120 keys plays (the key map
// and up to four velocity layers per key), the cell defaults of each key, the note actions,
// volume, panning, filter and MIDI-output settings and four envelopes.
//
// This holds what the song model reads and writes; the record's XML form, copying and the
// untouched-record test belong to the instruments subsystem and join it there.
#pragma once

#include "engine/instruments/Envelope.h"
#include "engine/model/Track.h"

#include <array>
#include <cstdint>
#include <string>

namespace TQ {

/// One velocity layer of a key, 0 when empty: bits 0-7 lowest velocity, bits 8-15 highest,
/// bits 16-31 the 1-based sample number.
using KeyLayer = std::uint32_t;

class Instrument {
public:
    static constexpr int kKeys = 120;
    static constexpr int kLayers = 4;
    static constexpr std::uint32_t kDefaultColour = 0xFFFFFFFF;
    enum EnvelopeKind : int { kVolume = 0, kPanning = 1, kPitch = 2, kFilter = 3 };

    /// Slot 0, reset.
    Instrument() : Instrument(0) {}
    /// Slot `index`, reset: every key plays sample index + 1.
    explicit Instrument(int index);
    virtual ~Instrument() = default;
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    /// Every field to its default; the slot number stays.
    void reset();
    /// Clears the layers and gives each key a new cell: pitch = the key, sample = `sample` + 1.
    void resetKeymap(int sample);

    /// The sample number a layer word names, 0 when it names none (words outside
    /// 0x10000..0x7D0FFFF name no sample).
    static int layerSample(KeyLayer word);

    std::string name;
    std::string category = "User Instruments";
    std::int32_t index = 0;   // slot in its bank
    char label[3] = {};       // two-character code; '$' first = made for an audio file in the song
    std::uint32_t colour = kDefaultColour;
    /// The key map: row k is key k; a cell's pitch is the note that sounds, its instrument field
    /// the sample it plays (0 = none).
    Track keymap{-1};
    std::array<std::array<KeyLayer, kLayers>, kKeys> layers{};
    bool used = false;  // set by scans of the song

    std::uint8_t newNoteAction = 0;
    std::uint8_t duplicateCheckType = 0;
    std::uint8_t duplicateAction = 0;
    std::array<Envelope, 4> envelopes{};
    std::int32_t global = 64;
    std::int32_t fadeOut = 0;
    std::int32_t defaultPan = -1;  // -1 = none
    std::int32_t pitchCentre = 60;
    std::int32_t pitchSeparation = 0;
    std::uint8_t range = 2;  // filter range
    std::uint8_t MIDIOut = 0;
    std::int32_t MIDIChannel = 1;
    std::int32_t MIDIProgram = -1;
    std::int32_t MIDIBankMSB = -1;
    std::int32_t MIDIBankLSB = -1;
    std::int32_t MIDIPitchBend = 24;
};

}  // namespace TQ
