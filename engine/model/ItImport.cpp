/*
 * Reads an Impulse Tracker module into the engine's song. The public functions pass `parse` to the
 * shared import frame, and `parse` goes through the header, the order list, three offset lists,
 * the instruments, the sample headers, the patterns and at last the sample audio. Each sample
 * header leaves a SampleSource behind, from which the audio pass later finds and decodes the
 * frames. The song's volume is set twice, since one part of it depends on how many channels the
 * patterns turn out to use. The probe looks at the signature alone and touches no song.
 */
#include "engine/model/ItImport.h"

#include "engine/instruments/ItSampleUnpacker.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace TQ {
namespace {

using namespace detail;

constexpr int kMaxOffsets = 256;  // each offset list
// Both envelope layouts are sized by this, so the struct size checks below depend on it.
constexpr int kEnvelopeNodes = 25;

// Filled directly from the file's bytes, so the order and width of the members are the format's
// own and must not change. The assertion below catches padding or a member of the wrong size.
struct ItFileHeader {
    char magic[4];  // "IMPM"
    char name[26];
    std::uint8_t rowsPerBeat;
    std::uint8_t rowsPerMeasure;
    U16le orderCount;
    U16le instrumentCount;
    U16le sampleCount;
    U16le patternCount;
    U16le createdWith;
    U16le compatibleWith;  // below 0x200: old instrument headers; 0x215: 2.15 compression
    U16le flags;
    U16le special;
    std::uint8_t globalVolume;
    std::uint8_t mixVolume;
    std::uint8_t speed;
    std::uint8_t tempo;
    std::uint8_t separation;
    std::uint8_t pitchWheelDepth;
    U16le messageLength;
    U32le messageOffset;
    U32le reserved;
    std::uint8_t channelPan[64];
    std::uint8_t channelVolume[64];
};
static_assert(sizeof(ItFileHeader) == 0xC0);

// The size check proves that nodes are packed: 6 bytes of settings, 25 nodes of 3 bytes and 1
// reserved byte make 82. A U16le that needed alignment would break it.
struct ItEnvelope {
    std::uint8_t flags;
    std::uint8_t count;
    std::uint8_t loopBegin;
    std::uint8_t loopEnd;
    std::uint8_t sustainBegin;
    std::uint8_t sustainEnd;
    struct Node {
        std::uint8_t value;
        U16le tick;
    } nodes[kEnvelopeNodes];
    std::uint8_t reserved;
};
static_assert(sizeof(ItEnvelope) == 82);

// Used when the file's compatibleWith is 0x200 or higher; lower values select
// ItOldInstrumentHeader. Both begin with the same signature, so the file header has to decide
// between them.
struct ItInstrumentHeader {
    char magic[4];  // "IMPI"
    char dosName[13];
    std::uint8_t newNoteAction;
    std::uint8_t duplicateCheckType;
    std::uint8_t duplicateAction;
    U16le fadeOut;
    std::int8_t pitchSeparation;
    std::uint8_t pitchCentre;
    std::uint8_t globalVolume;
    std::uint8_t defaultPan;
    std::uint8_t randomVolume;
    std::uint8_t randomPan;
    U16le trackerVersion;
    std::uint8_t sampleCount;
    std::uint8_t reserved;
    char name[26];
    std::uint8_t filterCutoff;
    std::uint8_t filterResonance;
    std::uint8_t midiChannel;
    std::uint8_t midiProgram;
    std::uint8_t midiBank[2];
    std::uint8_t keyboard[240];
    ItEnvelope envelopes[3];  // volume, panning, pitch
};
static_assert(sizeof(ItInstrumentHeader) == 0x226);

// Has a volume envelope and no others. Its nodes hold the tick before the value and one byte for
// each, the reverse order of ItEnvelope::Node.
struct ItOldInstrumentHeader {
    char magic[4];  // "IMPI"
    char dosName[13];
    std::uint8_t flags;
    std::uint8_t loopBegin;
    std::uint8_t loopEnd;
    std::uint8_t sustainBegin;
    std::uint8_t sustainEnd;
    std::uint8_t reserved1[2];
    U16le fadeOut;
    std::uint8_t newNoteAction;
    std::uint8_t duplicateNoteCheck;
    U16le trackerVersion;
    std::uint8_t sampleCount;
    std::uint8_t reserved2;
    char name[26];
    std::uint8_t reserved3[6];
    std::uint8_t keyboard[240];
    std::uint8_t precomputed[200];
    struct Node {
        std::uint8_t tick;
        std::uint8_t value;
    } nodes[kEnvelopeNodes];
};
static_assert(sizeof(ItOldInstrumentHeader) == 0x22A);

// The length counts frames, not bytes, so a 16-bit sample of length 1000 takes 2000 bytes when
// uncompressed. `pointer` is an offset from the start of the file.
struct ItSampleHeader {
    char magic[4];  // "IMPS"
    char dosName[12];
    std::uint8_t zero;
    std::uint8_t globalVolume;
    std::uint8_t flags;
    std::uint8_t volume;
    char name[26];
    std::uint8_t convert;
    std::uint8_t defaultPan;
    U32le length;
    U32le loopBegin;
    U32le loopEnd;
    U32le c5Speed;
    U32le sustainBegin;
    U32le sustainEnd;
    U32le pointer;
    std::uint8_t vibratoSpeed;
    std::uint8_t vibratoDepth;
    std::uint8_t vibratoRate;
    std::uint8_t vibratoWaveform;
};
static_assert(sizeof(ItSampleHeader) == 0x50);

// Sample flags.
constexpr std::uint8_t kSample16Bit = 0x02;
constexpr std::uint8_t kSampleCompressed = 0x08;
constexpr std::uint8_t kSampleLoop = 0x10;
constexpr std::uint8_t kSampleSustain = 0x20;
// The two ping-pong bits count only together with their loop or sustain bit; alone they switch
// nothing on.
constexpr std::uint8_t kSamplePingPong = 0x40;
constexpr std::uint8_t kSampleSustainPingPong = 0x80;

// The song's global volume (0-128) times its mixing volume (0-128, 48 by default) relative to
// the defaults: the tracker scales its whole mix by both. Values past 128 play at 128. A zero
// byte is read as the default: the song's global-volume commands are not played, so a song that
// starts silent and fades in would stay silent, and nothing changes the mixing volume.
double mixFactor(const ItFileHeader& header) {
    constexpr int kFull = 128, kDefaultMix = 48;
    const int global = header.globalVolume == 0 ? kFull : std::min<int>(header.globalVolume, kFull);
    const int mix = header.mixVolume == 0 ? kDefaultMix : std::min<int>(header.mixVolume, kFull);
    // The cast makes the whole chain floating point, as it is worked out from left to right.
    // Global 64 and mix 96 give 0.5 * 96 / 48 = 1.0; in integers 64 / 128 would already be 0.
    return static_cast<double>(global) / kFull * mix / kDefaultMix;
}

// Files whose header says they were written by version 2.17 for 2.00 come from a writer whose
// own mix played a song quieter the more channels its patterns use. Other writers mix as the
// format's tracker does.
double writerLevel(const ItFileHeader& header, int channels) {
    if (header.createdWith != 0x217 || header.compatibleWith != 0x200) return 1.0;
    return channelMixFactor(channels);
}

// Compares the four signature bytes and nothing else, so versions and counts are still unchecked
// when this returns true.
bool validateHeader(const ItFileHeader& header) { return std::memcmp(header.magic, "IMPM", 4) == 0; }

// A name may fill its field with no terminating zero, so the length is limited by the field's
// size.
std::string fixedText(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// What one sample header leaves for the audio pass.
struct SampleSource {
    std::uint32_t pointer = 0;
    // In frames, as the header claims it; readSampleAudio checks it against what the file holds.
    std::uint32_t length = 0;
    std::uint8_t flags = 0;
    bool isSigned = false;
};

// `centred` is for envelopes whose bytes are signed: -32 is stored as 224, and (224 + 32) & 0xFF
// gives 0, while 0 gives 32 and 32 gives 64. `pitch` is set for the third envelope alone, where
// bit 0x80 marks a filter envelope.
void readEnvelope(const ItEnvelope& in, Envelope& out, bool centred, bool pitch) {
    out.clear();
    out.enabled = (in.flags & 0x01) ? 1 : 0;
    if (pitch && (in.flags & 0x80)) out.enabled = 0;  // a filter envelope has no counterpart
    out.carry = (in.flags & 0x08) ? 1 : 0;
    out.loop.set((in.flags & 0x02) ? 1 : 0, in.loopBegin, in.loopEnd);
    out.sustain.set((in.flags & 0x04) ? 1 : 0, in.sustainBegin, in.sustainEnd);
    // The file stores 25 nodes whatever count it claims.
    out.count = std::min<std::uint16_t>(in.count, kEnvelopeNodes);
    for (int i = 0; i < kEnvelopeNodes; ++i) {
        out.points[i].tick = in.nodes[i].tick;
        // Panning and pitch run -32..32 in the file, 0..64 here.
        out.points[i].value = centred ? static_cast<std::uint16_t>((in.nodes[i].value + 32) & 0xFF) : in.nodes[i].value;
    }
    // Slopes are worked out from neighbouring nodes, so this has to follow the copying of ticks
    // and values.
    finishEnvelope(out);
}

// The table holds two bytes per key, a note and then a sample number: key 60 reads bytes 120 and
// 121. The sample number goes into the keymap cell's instrument column.
void readKeyboard(const std::uint8_t* keyboard, Instrument& instrument) {
    for (int k = 0; k < Instrument::kKeys; ++k) {
        DUVorudRow* cell = instrument.keymap.row(k);
        if (!cell) continue;
        cell->pitch = static_cast<std::uint16_t>(keyboard[2 * k] & 0x7F);
        cell->instrument = keyboard[2 * k + 1];
        cell->code[0] = cell->code[1] = 0;
    }
}

// Global volume is halved with rounding up: 128 gives 64, and 1 gives 1, so a quiet instrument is
// not rounded down to silence.
void readNewInstrument(const ItInstrumentHeader& h, Instrument& ins) {
    ins.newNoteAction = h.newNoteAction;
    ins.duplicateCheckType = h.duplicateCheckType;
    ins.duplicateAction = h.duplicateAction;
    ins.fadeOut = h.fadeOut;
    ins.pitchSeparation = h.pitchSeparation;
    ins.pitchCentre = h.pitchCentre;
    // IT counts instrument global volume to 128 for unity; ours is 64 at unity.
    ins.global = (std::min<int>(h.globalVolume, 128) + 1) / 2;
    // Here a set high bit means that the instrument has no panning of its own, stored as -1.
    // Sample headers use the bit the other way round.
    ins.defaultPan = (h.defaultPan & 0x80) ? -1 : (h.defaultPan & 0x7F);
    ins.name = fixedText(h.name, sizeof h.name);
    ins.MIDIOut = h.midiChannel != 0 ? 1 : 0;
    // Channel 0 leaves MIDI output off but still stores channel 1 through the clamp; 17 is stored
    // as 0, and larger numbers end at 16.
    ins.MIDIChannel = h.midiChannel == 17 ? 0 : std::clamp<int>(h.midiChannel, 1, 16);
    // In the program and in both bank bytes, 255 stands for "not set" and is stored as 0.
    ins.MIDIProgram = h.midiProgram == 255 ? 0 : h.midiProgram;
    ins.MIDIBankMSB = h.midiBank[0] == 255 ? 0 : h.midiBank[0];
    ins.MIDIBankLSB = h.midiBank[1] == 255 ? 0 : h.midiBank[1];
    readKeyboard(h.keyboard, ins);
    readEnvelope(h.envelopes[0], ins.envelopes[Instrument::kVolume], false, false);
    readEnvelope(h.envelopes[1], ins.envelopes[Instrument::kPanning], true, false);
    readEnvelope(h.envelopes[2], ins.envelopes[Instrument::kPitch], true, true);
}

// Fills the volume envelope alone; the panning and pitch envelopes and the settings this header
// lacks keep what the instrument already has. Any non-zero duplicate check becomes type 1.
void readOldInstrument(const ItOldInstrumentHeader& h, Instrument& ins) {
    Envelope& e = ins.envelopes[Instrument::kVolume];
    e.clear();
    e.enabled = (h.flags & 0x01) ? 1 : 0;
    e.loop.set((h.flags & 0x02) ? 1 : 0, h.loopBegin, h.loopEnd);
    e.sustain.set((h.flags & 0x04) ? 1 : 0, h.sustainBegin, h.sustainEnd);
    ins.fadeOut = h.fadeOut;
    ins.newNoteAction = h.newNoteAction;
    ins.duplicateCheckType = h.duplicateNoteCheck ? 1 : 0;
    ins.duplicateAction = 0;
    ins.name = fixedText(h.name, sizeof h.name);
    readKeyboard(h.keyboard, ins);
    // A tick of 255 ends the list; a list without one keeps all 25 nodes.
    int count = kEnvelopeNodes;
    // Ticks 0, 10, 255 give a count of 2. The end mark itself is not stored, and the points from
    // there on stay as clear() left them.
    for (int i = 0; i < kEnvelopeNodes; ++i) {
        if (h.nodes[i].tick == 255) {
            count = i;
            break;
        }
        e.points[i].tick = h.nodes[i].tick;
        e.points[i].value = h.nodes[i].value;
    }
    e.count = static_cast<std::uint16_t>(count);
    finishEnvelope(e);
}

// Stores the settings and notes in `source` what the audio pass needs. No frames exist yet, so the
// frame count stays 0 and the loop points are not yet held against the sample's length;
// readSampleAudio does both.
void readSampleHeader(const ItSampleHeader& h, DUVorudSample& s, SampleSource& source) {
    SampleData& a = s.audio;
    a.filename = fixedText(h.dosName, sizeof h.dosName);
    s.globalVolume = h.globalVolume;
    s.defaultVolume = h.volume;
    s.name = fixedText(h.name, sizeof h.name);
    // A set high bit means that the panning is used: 160 gives 32. Without it the sample has none,
    // stored as -1.
    s.defaultPan = (h.defaultPan & 0x80) ? h.defaultPan - 128 : -1;
    source.pointer = h.pointer;
    source.length = h.length;
    source.flags = h.flags;
    source.isSigned = (h.convert & 0x01) != 0;
    a.frames = 0;
    a.channels = 1;
    a.bits = (h.flags & kSample16Bit) ? 16 : 8;
    a.sampleRate = 44100;
    if (source.length == 0) {
        a.sampleRate = 0;
        a.bits = 0;
    }
    a.speed = static_cast<std::int32_t>(std::min<std::uint32_t>(h.c5Speed, 0x7FFFFFFF));
    // Offsets past the int32 range would turn negative in a plain cast. Capped at the maximum they
    // stay large, and boundLoop later pulls them back to the last frame.
    const auto toInt = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFFFFFF)); };
    // Type 0 is no loop, 1 runs forward and 2 goes back and forth.
    s.loop.set((h.flags & kSampleLoop) ? ((h.flags & kSamplePingPong) ? 2 : 1) : 0, toInt(h.loopBegin),
               toInt(h.loopEnd));
    s.sustain.set((h.flags & kSampleSustain) ? ((h.flags & kSampleSustainPingPong) ? 2 : 1) : 0,
                  toInt(h.sustainBegin), toInt(h.sustainEnd));
    s.vibrato.speed = h.vibratoSpeed;
    s.vibrato.depth = h.vibratoDepth;
    s.vibrato.rate = h.vibratoRate;
    s.vibrato.waveform = h.vibratoWaveform;
}

// The last values seen in one channel. Packed cells leave out what repeats, and the decoder fills
// it in from here; the starting values stand for an empty column.
struct ChannelMemory {
    std::uint8_t mask = 0;
    std::uint16_t pitch = Pitch::kEmpty;
    std::int16_t instrument = 0;
    std::int16_t volume = -1;
    std::int16_t panning = -1;
    std::uint8_t command = 0;
    std::uint8_t value = 0;
};

// Decodes one pattern's packed rows; returns the number of channels they name (the highest
// channel of a cell, plus one).
int decodePattern(BoundedReader data, Module& module, int p) {
    // Starts empty for each pattern, so no pattern depends on the one decoded before it.
    std::array<ChannelMemory, kChannels> memory{};
    int row = 0, channels = 0;
    // Ends when the pattern's own data runs out or after kMaxRows rows, whichever comes first, so
    // a cut pattern keeps the rows decoded so far.
    while (data.canRead(1) && row < kMaxRows) {
        const std::uint8_t b = data.readU8();
        if (b == 0) {
            ++row;
            continue;
        }
        // The low bits hold the channel plus one, and the high bit announces a new mask: 0x81 and
        // 0x01 both name channel 0, but only 0x81 has a mask byte after it.
        const int c = (b - 1) & 63;
        channels = std::max(channels, c + 1);
        ChannelMemory& m = memory[c];
        if (b & 0x80) m.mask = data.readU8();
        // Bits 0x01 to 0x08 say that a new value follows in the data, bits 0x10 to 0x80 that the
        // remembered one is used again. The bytes must be taken in the order note, instrument,
        // volume, effect, or the rest of the pattern is misread.
        const std::uint8_t mask = m.mask;
        if (mask & 0x01) {
            const std::uint8_t note = data.readU8();
            if (note == 254)
                m.pitch = Pitch::kCut;
            else if (note == 255)
                m.pitch = Pitch::kOff;
            else if (note < 120)
                m.pitch = note;
            else
                m.pitch = Pitch::kEmpty;  // note fade (120-253) has no counterpart here
        }
        if (mask & 0x02) m.instrument = std::min<std::int16_t>(data.readU8(), kSongInstruments);
        // Values 0-64 are a volume and 128-192 a panning of 0-64, so 160 means panning 32.
        if (mask & 0x04) {
            const std::uint8_t v = data.readU8();
            if (v <= 64)
                m.volume = v;
            else if (v >= 128 && v <= 192)
                m.panning = static_cast<std::int16_t>(v - 128);
            // Volume-column effects are dropped.
        }
        if (mask & 0x08) {
            m.command = data.readU8();
            m.value = data.readU8();
        }
        // Looked up after the cell's bytes are consumed, so skipping a cell leaves the reader at
        // the next one and the channel memory up to date.
        DUVorudSubrow* cell = patternCell(module, p, c, row);
        if (!cell) continue;  // past the pattern's rows
        // The mask 0x11 joins "new value read" (0x01) and "repeat the last" (0x10). Either way the
        // value is in memory by now; the three tests below work alike.
        if (mask & 0x11) cell->pitch = m.pitch;
        if (mask & 0x22) {
            cell->instrument = m.instrument;
            cell->code[0] = cell->code[1] = 0;
        }
        if (mask & 0x44) {
            cell->volume = m.volume;
            cell->panning = m.panning;
        }
        if (mask & 0x88) {
            if (m.command == 'S' - 0x40 && m.value == 0x91)
                setEffect(*cell, '.', 0);  // set surround
            else
                setLetterEffect(*cell, m.command, m.value);
        }
    }
    return channels;
}

// Reads one sample's frames at its pointer. False when the sample was cut or damaged.
bool readSampleAudio(FileBuffer& file, BoundedReader& reader, DUVorudSample& s, const SampleSource& src,
                     bool it215, int number) {
    SampleData& a = s.audio;
    // A pointer past the end counts as no data; a plain subtraction would wrap round to a huge
    // size.
    const std::size_t available = src.pointer < reader.size() ? reader.size() - src.pointer : 0;
    // Taken from the flags because a.bits was set to 0 for a sample of length 0.
    const int bits = (src.flags & kSample16Bit) ? 16 : 8;
    const bool compressed = (src.flags & kSampleCompressed) != 0;
    char what[64];
    std::snprintf(what, sizeof what, "Impulse Tracker sample %d", number);
    bool cut = false;
    // A compressed frame takes at least one bit.
    const std::uint32_t frames = compressed ? boundFrames(src.length, 1, available * 8, what, cut)
                                            : boundFrames(src.length, bits / 8, available, what, cut);
    if (!allocateFrames(s, 1, frames)) return false;
    a.frames = static_cast<std::int32_t>(frames);
    a.channels = 1;
    float* out = a.buffer.channel[0];
    bool intact = !cut;
    if (frames > 0 && compressed) {
        // The unpacker reads through the file's own cursor, not through `reader`, so that cursor
        // must be placed here. The limit keeps it inside the buffer.
        file.cursor = file.data + std::min<std::size_t>(src.pointer, file.size);
        if (bits == 16) {
            // The vector starts as zeros, so frames that the unpacker never writes are silent.
            std::vector<std::int16_t> scratch(frames + 512);
            if (!ItSampleUnpacker::unpack16(file, scratch.data(), frames, it215)) intact = false;
            for (std::uint32_t f = 0; f < frames; ++f) out[f] = scratch[f];
        } else {
            std::vector<std::int8_t> scratch(frames + 512);
            if (!ItSampleUnpacker::unpack8(file, scratch.data(), frames, it215)) intact = false;
            for (std::uint32_t f = 0; f < frames; ++f) out[f] = scratch[f];
        }
        // When the sample was cut, boundFrames has already logged a warning, so a second one is
        // held back.
        if (!intact && !cut) {
            std::string text = what;
            text += " holds damaged compressed data; the rest of it is silent.";
            importWarning(text);
        }
    } else if (frames > 0) {
        // Plain frames are indexed below without further checks. That holds because boundFrames
        // limited `frames` to the whole frames between the pointer and the end of the file.
        reader.seek(src.pointer);
        const std::uint8_t* p = reader.data() + reader.position();
        for (std::uint32_t f = 0; f < frames; ++f) {
            int v;
            if (bits == 16) {
                // The low byte comes first: 0x34, 0x12 gives 0x1234. Unsigned data has its middle
                // at 32768, which the next line moves to 0; for 8 bits the middle is 128.
                const int word = p[2 * f] | (p[2 * f + 1] << 8);
                v = src.isSigned ? static_cast<std::int16_t>(word) : word - 32768;
            } else {
                v = src.isSigned ? static_cast<std::int8_t>(p[f]) : p[f] - 128;
            }
            out[f] = static_cast<float>(v);
        }
    }
    // The loops still have the header's points. They can be bounded only now that the real frame
    // count is known.
    boundLoop(s.loop, frames);
    boundLoop(s.sustain, frames);
    finishFrames(s, frames);
    // Full scale at plus or minus one half, as the WAV reader delivers it.
    const int scaleBits = frames > 0 ? bits : a.bits;
    // For 16 bits this is 1/65536, so -32768 becomes -0.5; for 8 bits it is 1/256, so -128 does
    // too. The loop below runs to the capacity so that the guard frames are scaled like the rest.
    const float scale = 1.0f / static_cast<float>(1u << scaleBits);
    a.buffer.scale = scale;
    for (std::uint32_t f = 0; f < a.buffer.capacity; ++f) out[f] *= scale;
    return intact;
}

// Returns kImportFailed only for a wrong signature. A missing instrument or sample header ends the
// import with kImportError and leaves what was read so far in the song.
int parse(const ImportEngine*, FileBuffer& file, Module& module) {
    BoundedReader r(file.data, file.size);
    ItFileHeader h;
    r.readStruct(h);
    if (!validateHeader(h)) {
        importError("File is not Impulse Tracker format.");
        return kImportFailed;
    }
    // More than 30 bytes means that the signature (4) and the name (26) were wholly in the file.
    // The title is cleared first so that nothing of an older one remains behind the name.
    if (file.size > 30) {
        std::memset(module.title, 0, sizeof module.title);
        std::memcpy(module.title, h.name, sizeof h.name);
    }
    // A speed or tempo of 0 would stop the song's clock; such files keep the defaults.
    if (h.speed) module.speed = h.speed;
    if (h.tempo) module.tempo = h.tempo;
    // The writer's own level follows once the patterns tell how many channels the song uses.
    setSongVolume(module, mixFactor(h));
    for (int c = 0; c < kChannels; ++c) {
        Channel& ch = module.channels[c];
        int pan = h.channelPan[c];
        // The format adds 128 to the panning of a disabled channel: 160 becomes panning 32, with
        // `active` moved from 1 to 2. This must come before the test for 100, so that a disabled
        // surround channel (228) is centred too.
        if (pan > 127) {
            pan -= 128;
            if (ch.active == 1) ch.active = 2;
        }
        if (pan == 100) pan = 32;  // surround plays from the centre
        // Values past 64 are not defined by the format; they play at the edge.
        ch.panning = std::min(pan, 64);
        ch.volume = std::min<int>(h.channelVolume[c], 64);
    }
    for (int i = 0; i < h.orderCount; ++i) {
        // Read even when the song has no room for the entry, because the offset lists start right
        // after the last order.
        const std::uint8_t o = r.readU8();
        if (i >= kOrderEntries) continue;  // read and dropped
        // The end mark 255 becomes -3, the skip mark 254 becomes -2, and a pattern number the song
        // cannot hold becomes -1.
        module.orders[i].pattern[0] = o == 255 ? -3 : o == 254 ? -2 : o < kMaxPatterns ? o : -1;
    }
    // Offsets past the limit are skipped, not left unread, so that the next list starts in the
    // right place: a count of 300 reads 256 and skips 44 * 4 = 176 bytes.
    const auto readOffsets = [&r](int count, std::vector<std::uint32_t>& list) {
        list.resize(std::min(count, kMaxOffsets));
        for (auto& v : list) v = r.readU32le();
        if (count > kMaxOffsets) r.skip(4u * (count - kMaxOffsets));
    };
    std::vector<std::uint32_t> instrumentOffsets, sampleOffsets, patternOffsets;
    // The three lists follow each other in the file, so the order of these calls is fixed.
    readOffsets(h.instrumentCount, instrumentOffsets);
    readOffsets(h.sampleCount, sampleOffsets);
    readOffsets(h.patternCount, patternOffsets);

    const bool oldFormat = h.compatibleWith < 0x200;
    const bool filterRange = (h.flags & 0x1000) != 0;
    for (std::size_t i = 0; i < instrumentOffsets.size(); ++i) {
        r.seek(instrumentOffsets[i]);
        // The structures read below begin with these same four bytes, so the reader has to be
        // still in front of them after the test.
        if (!r.startsWith("IMPI", 4)) {
            importError("Impulse Tracker instrument(s) not found.");
            return kImportError;
        }
        Instrument* ins = i < kSongInstruments ? module.instruments.instrumentAt(static_cast<int>(i)) : nullptr;
        if (!ins) continue;
        if (oldFormat) {
            ItOldInstrumentHeader old;
            r.readStruct(old);
            readOldInstrument(old, *ins);
        } else {
            ItInstrumentHeader ih;
            r.readStruct(ih);
            readNewInstrument(ih, *ins);
            ins->setMIDIPitchBend(h.pitchWheelDepth);
        }
        ins->range = filterRange ? 1 : 0;
        ins->category = "Imported Instruments";
        // The remainder keeps the label at two digits: the 100th instrument is labelled "00".
        std::snprintf(ins->label, sizeof ins->label, "%02u", static_cast<unsigned>((i + 1) % 100));
    }

    // Runs parallel to the offset list: entry i belongs to sample i + 1, as samples are numbered
    // from 1. The audio pass relies on the same numbering.
    std::vector<SampleSource> sources(sampleOffsets.size());
    for (std::size_t i = 0; i < sampleOffsets.size(); ++i) {
        r.seek(sampleOffsets[i]);
        if (!r.startsWith("IMPS", 4)) return kImportError;
        ItSampleHeader sh;
        r.readStruct(sh);
        DUVorudSample* s = module.instruments.sample(static_cast<int>(i) + 1);
        if (s) readSampleHeader(sh, *s, sources[i]);
    }

    int channels = 0;  // named by the patterns' cells
    for (std::size_t j = 0; j < patternOffsets.size() && j < static_cast<std::size_t>(kMaxPatterns); ++j) {
        // An offset of 0 marks a pattern that was not stored, not one at the start of the file.
        if (patternOffsets[j] == 0) continue;
        ModulePattern* p = module.pattern(static_cast<int>(j));
        r.seek(patternOffsets[j]);
        const std::uint16_t packed = r.readU16le();
        const int rows = r.readU16le();
        // Passes the last four bytes of the pattern's 8-byte header; the packed rows follow.
        r.skip(4);
        // Spacing 0 would leave no beat or bar lines to draw; such patterns keep the defaults.
        if (h.rowsPerBeat) p->minorStep = h.rowsPerBeat;
        if (h.rowsPerMeasure) p->majorStep = h.rowsPerMeasure;
        if (packed == 0) continue;
        // 0 means 256; a pattern holds at most 256 rows.
        p->setRowCount(rows == 0 ? kMaxRows : std::min(rows, kMaxRows));
        // Runs after setRowCount, because patternCell creates tracks at the pattern's row count
        // and refuses rows beyond it. The chunk confines the decoder to this pattern's bytes.
        channels = std::max(channels, decodePattern(r.readChunk(packed), module, static_cast<int>(j)));
    }
    // Replaces the volume set earlier instead of adding to it, so mixFactor goes in again. The
    // earlier call still counts when a missing header ends the import before this point.
    setSongVolume(module, mixFactor(h) * writerLevel(h, channels));

    fixTrackerCells(module);

    int result = kImportLoaded;
    const bool it215 = h.compatibleWith == 0x215;
    // Audio comes last, so a cut or damaged sample costs nothing but its own sound: the result
    // drops to kImportError and the loop goes on with the next one.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        DUVorudSample* s = module.instruments.sample(static_cast<int>(i) + 1);
        if (!s) continue;
        if (!readSampleAudio(file, r, *s, sources[i], it215, static_cast<int>(i) + 1)) result = kImportError;
    }
    return result;
}

}  // namespace

int importImpulseTracker(const ImportEngine* engine, const char* path, Module* module) {
    return importFile(engine, path, module, parse);
}

int importImpulseTracker(const ImportEngine* engine, ImportBytes bytes, Module* module) {
    return importMemory(engine, bytes, module, parse);
}

// True means that the signature matches, not that an import will succeed: a file with damaged
// contents passes as well.
bool probeImpulseTracker(ImportBytes bytes) {
    BoundedReader r(bytes.data(), bytes.size());
    ItFileHeader h;
    r.readStruct(h);
    return validateHeader(h);
}

}  // namespace TQ
