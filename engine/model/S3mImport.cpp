#include "engine/model/S3mImport.h"

#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace TQ {
namespace {

using namespace detail;

constexpr int kPatternRows = 64;
// The most bytes 64 rows hold when each of the 32 channels appears once a row with all its fields
// (what-byte, note, instrument, volume, command, value) and each row ends with its 0.
constexpr std::size_t kFullPatternBytes = kPatternRows * (32 * 6 + 1);

struct S3mFileHeader {
    char name[28];
    std::uint8_t eof;   // 0x1A
    std::uint8_t type;  // 0x10
    std::uint8_t reserved1[2];
    U16le orderCount;
    U16le sampleCount;
    U16le patternCount;
    U16le flags;
    U16le trackerVersion;
    U16le sampleFormat;  // 1 signed, else unsigned
    char magic[4];       // "SCRM"
    std::uint8_t globalVolume;
    std::uint8_t speed;
    std::uint8_t tempo;
    std::uint8_t masterVolume;  // bits 0-6 the mix's amplification (48 by default), bit 7 stereo
    std::uint8_t clickRemoval;
    std::uint8_t defaultPan;
    std::uint8_t reserved2[8];
    U16le special;
    std::uint8_t channelSettings[32];
};
static_assert(sizeof(S3mFileHeader) == 0x60);

struct S3mSampleHeader {
    std::uint8_t type;  // 1 = sampled
    char dosName[12];
    std::uint8_t segmentHigh;
    U16le segmentLow;
    U32le length;
    U32le loopBegin;
    U32le loopEnd;
    std::uint8_t volume;
    std::uint8_t reserved;
    std::uint8_t pack;   // 1 = packed (not decoded)
    std::uint8_t flags;  // bit 0 loop, bit 1 stereo, bit 2 16-bit
    U32le c2Speed;
    std::uint8_t internal[12];
    char name[28];
    char magic[4];
};
static_assert(sizeof(S3mSampleHeader) == 0x50);

// The song's global volume (0-64) times its master volume (16-127, 48 by default) relative to
// the defaults: the tracker scales its whole mix by both. A global volume past 64 plays at 64; a
// master volume of 0 is the default and one below 16 plays at 16, the least the tracker uses. A
// zero global volume is read as the default: the song's global-volume commands are not played,
// so a song that starts silent and fades in would stay silent.
double mixFactor(const S3mFileHeader& h) {
    constexpr int kFull = 64, kDefaultMaster = 48, kLeastMaster = 16;
    const int global = h.globalVolume == 0 ? kFull : std::min<int>(h.globalVolume, kFull);
    int master = h.masterVolume & 0x7F;
    master = master == 0 ? kDefaultMaster : std::max(master, kLeastMaster);
    return static_cast<double>(global) / kFull * master / kDefaultMaster;
}

// A note byte: octave in the high nibble, semitone in the low. Semitones past B carry into the
// next octave and notes past B-9 stay at B-9; 254 cuts the note, 240-253 and 255 name none.
std::uint16_t pitchOfNote(std::uint8_t n) {
    if (n == 254) return Pitch::kCut;
    if (n >= 0xF0) return Pitch::kEmpty;
    return static_cast<std::uint16_t>(std::min((n >> 4) * 12 + (n & 0x0F) + 12, 119));
}

// A volume byte: 0-64 is the volume. 128-192 carry a panning of 0-64 (written by later trackers);
// every other value is read as full volume.
void setVolumeByte(DUVorudSubrow& cell, std::uint8_t v) {
    if (v >= 128 && v <= 192) cell.panning = static_cast<std::int16_t>(v - 128);
    else cell.volume = static_cast<std::int16_t>(std::min<int>(v, 64));
}

bool validateHeader(const S3mFileHeader& h) {
    return h.eof == 0x1A && h.type == 0x10 && std::memcmp(h.magic, "SCRM", 4) == 0;
}

struct SampleSource {
    std::uint32_t offset = 0;
    bool present = false;
    bool packed = false;
};

int parse(const ImportEngine* engine, FileBuffer& file, Module& module) {
    BoundedReader r(file.data, file.size);
    S3mFileHeader h;
    r.readStruct(h);
    if (!validateHeader(h)) {
        if (engine)
            module.reset(engine->defaultTempo, engine->defaultSpeed, engine->defaultRowsPerQuarter);
        else
            module.reset();
        importError("File is not Scream Tracker 3 format.");
        return kImportFailed;
    }
    std::memset(module.title, 0, sizeof module.title);
    std::memcpy(module.title, h.name, sizeof h.name);
    // A speed or tempo of 0 would stop the song's clock; such files keep the defaults.
    if (h.speed) module.speed = h.speed;
    if (h.tempo) module.tempo = h.tempo;
    setSongVolume(module, mixFactor(h));
    // Without the master volume's stereo bit the tracker plays every channel from the centre.
    const bool stereo = (h.masterVolume & 0x80) != 0;
    for (int c = 0; c < 32; ++c) {
        const std::uint8_t v = h.channelSettings[c];
        Channel& ch = module.channels[c];
        if (v <= 7) ch.panning = stereo ? 0 : 32;
        else if (v <= 15) ch.panning = stereo ? 64 : 32;
        else if (ch.active == 1) ch.active = 2;  // AdLib, disabled or unused channels
    }
    for (int i = 0; i < h.orderCount; ++i) {
        const std::uint8_t o = r.readU8();
        if (i >= kOrderEntries) continue;
        module.orders[i].pattern[0] = o == 255 ? -1 : o == 254 ? -2 : o < kMaxPatterns ? o : -1;
    }
    // Only the pointers the file holds are taken: a count past its end names nothing.
    std::vector<std::uint16_t> samplePointers(std::min<std::size_t>(h.sampleCount, r.remaining() / 2));
    for (auto& v : samplePointers) v = r.readU16le();
    r.skip(2 * (static_cast<std::size_t>(h.sampleCount) - samplePointers.size()));
    std::vector<std::uint16_t> patternPointers(std::min<std::size_t>(h.patternCount, r.remaining() / 2));
    for (auto& v : patternPointers) v = r.readU16le();

    const bool isSigned = h.sampleFormat == 1;
    std::vector<SampleSource> sources(std::min<std::size_t>(samplePointers.size(), kSongSamples));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        r.seek(static_cast<std::size_t>(samplePointers[i]) * 16);
        S3mSampleHeader sh;
        r.readStruct(sh);
        if (sh.type != 1) continue;
        DUVorudSample* s = module.instruments.sample(static_cast<int>(i) + 1);
        SampleData& a = s->audio;
        a.filename = std::string(sh.dosName, strnlen(sh.dosName, sizeof sh.dosName));
        std::uint32_t offset = (static_cast<std::uint32_t>(sh.segmentHigh) * 65536u + sh.segmentLow) * 16u;
        if (offset > file.size) offset &= 0xFFFF;
        sources[i] = {offset, true, sh.pack == 1};
        a.frames = sh.length & 0xFFFF;
        const int loopBegin = sh.loopBegin & 0xFFFF;
        const int loopEnd = sh.loopEnd & 0xFFFF;
        s->defaultVolume = sh.volume;
        s->loop.set((sh.flags & 0x01) ? 1 : 0, loopBegin, loopEnd);
        a.channels = (sh.flags & 0x02) ? 2 : 1;
        a.bits = (sh.flags & 0x04) ? 16 : 8;
        a.speed = static_cast<std::int32_t>(sh.c2Speed & 0xFFFF);
        s->name = std::string(sh.name, strnlen(sh.name, 25));
        a.sampleRate = 44100;
        if (a.frames == 0) {
            a.sampleRate = 0;
            a.bits = 0;
        }
    }

    bool droppedInstruments = false;
    for (std::size_t j = 0; j < patternPointers.size() && j < static_cast<std::size_t>(kMaxPatterns); ++j) {
        if (patternPointers[j] == 0) continue;
        const int p = static_cast<int>(j);
        module.pattern(p)->setRowCount(kPatternRows);
        r.seek(static_cast<std::size_t>(patternPointers[j]) * 16);
        // The stored length is no bound: files count it with or without its own two bytes, or
        // short of the rows that follow, and cutting a pattern there loses the notes of its last
        // rows. The pattern ends at its 64th row; the longer of the length and what 64 full rows
        // can take keeps a file of filler bytes from reading on to its end for every pattern.
        const std::uint16_t packed = r.readU16le();
        BoundedReader data = r.readChunk(std::max<std::size_t>(packed, kFullPatternBytes));
        int row = 0;
        while (row < kPatternRows && data.canRead(1)) {
            const std::uint8_t b = data.readU8();
            if (b == 0) {
                ++row;
                continue;
            }
            const int c = b & 0x1F;
            DUVorudSubrow scratch;
            DUVorudSubrow* cell = patternCell(module, p, c, row);
            if (!cell) cell = &scratch;
            if (b & 0x20) {
                cell->pitch = pitchOfNote(data.readU8());
                const std::uint8_t instrument = data.readU8();
                // Numbers above 99 would name the built-in library's instruments: only the number
                // is dropped, the note and the rest of the cell stay.
                if (instrument > kSongInstruments) {
                    droppedInstruments = true;
                } else {
                    cell->instrument = instrument;
                    cell->code[0] = cell->code[1] = 0;
                }
            }
            if (b & 0x40) setVolumeByte(*cell, data.readU8());
            if (b & 0x80) {
                const std::uint8_t command = data.readU8();
                const std::uint8_t value = data.readU8();
                // A break names its row in decimal digits (C32: row 32); the effect holds the number.
                setLetterEffect(*cell, command, command == 3 ? (value >> 4) * 10 + (value & 0x0F) : value);
            }
        }
    }
    int result = kImportLoaded;
    if (droppedInstruments) {
        importWarning("Scream Tracker 3 file names instruments above 99; they were dropped.");
        result = kImportError;
    }

    fixTrackerCells(module);

    for (std::size_t i = 0; i < sources.size(); ++i) {
        const SampleSource& src = sources[i];
        if (!src.present) continue;
        DUVorudSample* s = module.instruments.sample(static_cast<int>(i) + 1);
        SampleData& a = s->audio;
        const int channels = a.channels;
        const int width = a.bits > 8 ? 2 : 1;
        const std::size_t available = src.offset < file.size ? file.size - src.offset : 0;
        char what[64];
        std::snprintf(what, sizeof what, "Scream Tracker 3 sample %zu", i + 1);
        bool cut = false;
        // Packed data is not decoded: such a sample stays silent and needs no bytes.
        const std::uint32_t frames =
            src.packed ? static_cast<std::uint32_t>(a.frames)
                       : boundFrames(static_cast<std::uint32_t>(a.frames), static_cast<std::size_t>(width) * channels,
                                     available, what, cut);
        if (cut) result = kImportError;
        if (!allocateFrames(*s, channels, frames)) continue;
        a.frames = static_cast<std::int32_t>(frames);
        if (!src.packed) {
            r.seek(src.offset);
            for (int c = 0; c < channels; ++c) {
                float* out = a.buffer.channel[c];
                for (std::uint32_t f = 0; f < frames; ++f) {
                    int v;
                    if (width == 2) {
                        const int word = r.readU16le();
                        v = isSigned ? static_cast<std::int16_t>(word) : word - 32768;
                    } else {
                        const int byte = r.readU8();
                        v = isSigned ? static_cast<std::int8_t>(byte) : byte - 128;
                    }
                    out[f] = static_cast<float>(v);
                }
            }
        }
        boundLoop(s->loop, frames);
        finishFrames(*s, frames);
    }
    return result;
}

}  // namespace

int importScreamTracker3(const ImportEngine* engine, const char* path, Module* module) {
    return importFile(engine, path, module, parse);
}

int importScreamTracker3(const ImportEngine* engine, ImportBytes bytes, Module* module) {
    return importMemory(engine, bytes, module, parse);
}

bool probeScreamTracker3(ImportBytes bytes) {
    BoundedReader r(bytes.data(), bytes.size());
    S3mFileHeader h;
    r.readStruct(h);
    return validateHeader(h);
}

}  // namespace TQ
