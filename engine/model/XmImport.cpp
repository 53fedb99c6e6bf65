#include "engine/model/XmImport.h"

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

constexpr int kEnvelopePoints = 12;  // stored in the file, whatever count it claims
constexpr int kMaxInstrumentSamples = 32;

struct XmFileHeader {
    char magic[17];  // "Extended Module: "
    char name[20];
    std::uint8_t eof;  // 0x1A
    char tracker[20];
    U16le version;  // 0x0104
    U32le headerSize;
    U16le songLength;
    U16le restart;
    U16le channels;
    U16le patterns;
    U16le instruments;
    U16le flags;
    U16le speed;
    U16le tempo;
    std::uint8_t orders[256];
};
static_assert(sizeof(XmFileHeader) == 0x150);

struct XmInstrumentHeader {
    U32le size;
    char name[22];
    std::uint8_t type;
    U16le sampleCount;
};
static_assert(sizeof(XmInstrumentHeader) == 29);

// Follows the instrument header when it has samples.
struct XmInstrumentExtra {
    U32le sampleHeaderSize;
    std::uint8_t keymap[96];
    U16le volumePoints[2 * kEnvelopePoints];  // tick, value
    U16le panningPoints[2 * kEnvelopePoints];
    std::uint8_t volumeCount;
    std::uint8_t panningCount;
    std::uint8_t volumeSustain;
    std::uint8_t volumeLoopStart;
    std::uint8_t volumeLoopEnd;
    std::uint8_t panningSustain;
    std::uint8_t panningLoopStart;
    std::uint8_t panningLoopEnd;
    std::uint8_t volumeType;
    std::uint8_t panningType;
    std::uint8_t vibratoType;
    std::uint8_t vibratoSweep;
    std::uint8_t vibratoDepth;
    std::uint8_t vibratoRate;
    U16le fadeOut;
    std::uint8_t reserved[2];
};
static_assert(sizeof(XmInstrumentExtra) == 214);

struct XmSampleHeader {
    U32le length;  // bytes
    U32le loopStart;
    U32le loopLength;
    std::uint8_t volume;
    std::int8_t finetune;
    std::uint8_t type;  // bits 0-1 loop kind, bit 4 16-bit, bit 5 stereo
    std::uint8_t panning;
    std::int8_t relativeNote;
    std::uint8_t reserved;  // 0xAD marks 4-bit data
    char name[22];
};
static_assert(sizeof(XmSampleHeader) == 40);

constexpr std::size_t kMinimumSize = 0x26;  // through the 0x1A byte

enum class HeaderCheck { kOk, kTooShort, kNoEof, kBadMagic, kBadVersion };

HeaderCheck validateHeader(const XmFileHeader& h, std::size_t size) {
    if (size < kMinimumSize) return HeaderCheck::kTooShort;
    if (h.eof != 0x1A) return HeaderCheck::kNoEof;
    if (std::memcmp(h.magic, "Extended Module: ", 17) != 0) return HeaderCheck::kBadMagic;
    if (h.version != 0x0104) return HeaderCheck::kBadVersion;
    return HeaderCheck::kOk;
}

// The level an XM file plays at depends on its writer, as openmpt123 renders them (measured with
// a centred sine on one channel at header channel counts from 1 to 40, and with packaged songs):
//  - FastTracker 2 names itself "FastTracker v2.00   " and pads the song's name with spaces. Its
//    files play a factor of the square root of 2 (3 dB) above the others at every channel count.
//  - Files that borrow that name but leave zeros in the song's name and in every sample's reserved
//    byte, and files naming "FastTracker v 2.00  ", come from a writer whose mix played a song
//    quieter the more channels its header declares (`channelMixFactor`).
//  - Other writers' files keep the engine's own level.
double writerLevel(const XmFileHeader& h, bool reservedBytesZero) {
    const bool fastTracker2Name = std::memcmp(h.tracker, "FastTracker v2.00   ", sizeof h.tracker) == 0;
    const bool spacedName = std::memchr(h.name, 0, sizeof h.name) == nullptr;
    const bool spacedVersion = std::memcmp(h.tracker, "FastTracker v 2.00  ", sizeof h.tracker) == 0;
    if (fastTracker2Name && spacedName) return std::sqrt(2.0);
    if ((fastTracker2Name && reservedBytesZero) || spacedVersion) return channelMixFactor(h.channels);
    return 1.0;
}

void decodeCell(BoundedReader& data, DUVorudSubrow& cell) {
    std::uint8_t note = 0, instrument = 0, volume = 0, type = 0, parameter = 0;
    const std::uint8_t b = data.readU8();
    if (b & 0x80) {
        if (b & 0x01) note = data.readU8();
        if (b & 0x02) instrument = data.readU8();
        if (b & 0x04) volume = data.readU8();
        if (b & 0x08) type = data.readU8();
        if (b & 0x10) parameter = data.readU8();
    } else {
        note = b;
        instrument = data.readU8();
        volume = data.readU8();
        type = data.readU8();
        parameter = data.readU8();
    }
    if (note >= 1 && note <= 96)
        cell.pitch = static_cast<std::uint16_t>(note + 11);
    else if (note == 97)
        cell.pitch = Pitch::kOff;
    cell.instrument = instrument;
    if (volume >= 0x10 && volume <= 0x50) cell.volume = static_cast<std::int16_t>(volume - 0x10);
    convertXmEffect(cell, type, parameter);
}

void readEnvelope(const U16le* points, int count, int sustain, int loopStart, int loopEnd, int type,
                  Envelope& e) {
    e.clear();
    // Only 12 points are stored: a larger count is not a usable envelope.
    e.count = static_cast<std::uint16_t>(count > kEnvelopePoints ? 0 : count);
    for (int i = 0; i < kEnvelopePoints; ++i) {
        e.points[i].tick = points[2 * i];
        e.points[i].value = points[2 * i + 1];
    }
    finishEnvelope(e);
    e.sustain.set((type & 0x02) ? 1 : 0, sustain, sustain);
    e.loop.set((type & 0x04) ? 1 : 0, loopStart, loopEnd);
    e.enabled = (type & 0x01) ? 1 : 0;
}

// The sample a cell's key plays of a song instrument (1-based numbers); null when none.
const DUVorudSample* keySample(const Module& module, int instrument, int key) {
    if (instrument < 1 || key < 0 || key >= Instrument::kKeys) return nullptr;
    const int sample = module.instruments.at(instrument - 1).keymap.cellAt(key).instrument;
    return sample >= 1 ? module.instruments.sample(sample) : nullptr;
}

// What the offset pass follows of a channel while it walks the song.
struct OffsetChannel {
    int instrument = 0;  // the last one a note named
    int parameter = 0;   // the last 9xx parameter other than 0
};

// The tracker's 9xx starts a note xx * 256 frames into its sample; the effect column's O starts it
// at xx / 256 of its sample, so each offset is written again as the share of the sample its key
// plays. Which sample that is, and what 900 repeats, follow from the cells before it, so the
// patterns are taken in the order the song first plays them (the rest after), each once. An offset
// without a note moves nothing in the tracker and is dropped; one at or past the end of the
// sample (of its loop, when it loops: the tracker keeps nothing after it) starts no sound: the note
// is cut on its first tick (SC0), which silences the note before it too, as the tracker's does.
void convertSampleOffsets(Module& module, const XmFileHeader& h) {
    const int channels = std::min<int>(h.channels, kChannels);
    std::vector<OffsetChannel> state(static_cast<std::size_t>(channels));
    std::array<bool, kMaxPatterns> done{};
    const auto convert = [&](int p) {
        ModulePattern* pattern = module.pattern(p);
        if (done[static_cast<std::size_t>(p)] || !pattern) return;
        done[static_cast<std::size_t>(p)] = true;
        for (int c = 0; c < channels; ++c) {
            Track* track = pattern->track(c);
            if (!track) continue;
            OffsetChannel& channel = state[static_cast<std::size_t>(c)];
            for (int r = 0; r < track->rowCount(); ++r) {
                DUVorudRow* cell = track->findCell(r);
                if (!cell) continue;
                const bool key = cell->DUVorudSubrow::hasPitch() && (cell->pitch & 0xFF) < 120;
                if (key && cell->instrument != 0) channel.instrument = cell->instrument;
                if (cell->effect.command != 'O') continue;
                if (cell->effect.value() != 0) channel.parameter = cell->effect.value();
                setEffect(*cell, '.', 0);
                if (!key || channel.parameter == 0) continue;
                const DUVorudSample* sample = keySample(module, channel.instrument, cell->pitch & 0xFF);
                if (!sample || sample->audio.frames <= 0) continue;
                const std::int64_t frames = sample->audio.frames;
                const std::int64_t end =
                    sample->loop.type != 0 ? std::min<std::int64_t>(sample->loop.end, frames) : frames;
                const std::int64_t start = static_cast<std::int64_t>(channel.parameter) * 256;
                if (start >= end) {
                    setEffect(*cell, 'S', 0xC0);
                    continue;
                }
                const auto share = std::lround(static_cast<double>(start) * 256.0 / static_cast<double>(frames));
                if (share > 0) setEffect(*cell, 'O', static_cast<int>(std::min<long>(share, 255)));
            }
        }
    };
    for (int i = 0; i < h.songLength && i < 256; ++i)
        if (h.orders[i] < kMaxPatterns) convert(h.orders[i]);
    state.assign(state.size(), OffsetChannel{});
    for (int p = 0; p < kMaxPatterns; ++p) convert(p);
}

struct SampleSource {
    std::uint32_t length = 0;  // bytes in the file
    int slot = -1;             // 0-based; -1 beyond the song's samples
};

int parse(const ImportEngine*, FileBuffer& file, Module& module) {
    BoundedReader r(file.data, file.size);
    XmFileHeader h;
    r.readStruct(h);
    switch (validateHeader(h, file.size)) {
        case HeaderCheck::kOk: break;
        case HeaderCheck::kTooShort:
        case HeaderCheck::kNoEof: return kImportFailed;
        case HeaderCheck::kBadMagic: importError("File is not Fast Tracker format."); return kImportFailed;
        case HeaderCheck::kBadVersion: importError("Older XM format (<v1.04) not supported."); return kImportFailed;
    }
    std::memset(module.title, 0, sizeof module.title);
    std::memcpy(module.title, h.name, sizeof h.name);
    // A speed or tempo of 0 would stop the song's clock; such files keep the defaults.
    if (h.speed) module.speed = h.speed;
    if (h.tempo) module.tempo = h.tempo;
    // The writer's level follows once the samples' headers are read.
    for (int i = 0; i < h.songLength && i < 256; ++i)
        module.orders[i].pattern[0] = h.orders[i] < kMaxPatterns ? h.orders[i] : -1;

    int result = kImportLoaded;
    const int channels = h.channels;
    r.seek(0x3C + static_cast<std::size_t>(h.headerSize));
    for (int p = 0; p < h.patterns; ++p) {
        std::int64_t start = static_cast<std::int64_t>(r.position());
        std::uint32_t length = r.readU32le();
        // A header with an implausible length is misplaced: look for it one byte further on.
        while (length >= 256 || start + static_cast<std::int64_t>(length) - 5 >= static_cast<std::int64_t>(file.size)) {
            ++start;
            r.seek(static_cast<std::size_t>(start));
            length = r.readU32le();
        }
        r.skip(1);
        int rows = r.readU16le();
        if (rows == 0 || rows > kMaxRows) rows = 64;
        const std::uint16_t packed = r.readU16le();
        BoundedReader data = r.readChunk(packed);
        if (p >= kMaxPatterns) {
            importWarning("XM file contains more than 200 patterns.");
            continue;
        }
        if (packed == 0) continue;
        ModulePattern* pattern = module.pattern(p);
        pattern->setRowCount(rows);
        for (int row = 0; row < rows && data.canRead(1); ++row) {
            for (int c = 0; c < channels && data.canRead(1); ++c) {
                DUVorudSubrow scratch;
                decodeCell(data, scratch);
                if (c >= kChannels || scratch.instrument > kSongInstruments) continue;
                if (DUVorudSubrow* cell = patternCell(module, p, c, row)) cell->assign(scratch);
            }
        }
    }

    fixTrackerCells(module);

    int base = 0;
    bool reservedBytesZero = true;  // in every sample header read
    for (int i = 0; i < h.instruments && i < kSongInstruments; ++i) {
        const std::size_t start = r.position();
        XmInstrumentHeader ih;
        r.readStruct(ih);
        const int count = ih.sampleCount;
        if (count > kMaxInstrumentSamples) break;  // not an instrument header: stop here
        Instrument* ins = module.instruments.instrumentAt(i);
        ins->name = std::string(ih.name, strnlen(ih.name, sizeof ih.name));
        if (count == 0) {
            r.seek(start + ih.size);
            continue;
        }
        XmInstrumentExtra x;
        r.readStruct(x);
        r.seek(start + ih.size);
        for (int k = 0; k < Instrument::kKeys; ++k) {
            DUVorudRow* cell = ins->keymap.row(k);
            if (!cell) continue;
            int sample = 0;
            if (k >= 12 && k < 108) {
                sample = base + x.keymap[k - 12] + 1;
                if (sample > kSongSamples) sample = 0;
            }
            cell->instrument = static_cast<std::int16_t>(sample);
            cell->code[0] = cell->code[1] = 0;
        }
        readEnvelope(x.volumePoints, x.volumeCount, x.volumeSustain, x.volumeLoopStart, x.volumeLoopEnd,
                     x.volumeType, ins->envelopes[Instrument::kVolume]);
        readEnvelope(x.panningPoints, x.panningCount, x.panningSustain, x.panningLoopStart, x.panningLoopEnd,
                     x.panningType, ins->envelopes[Instrument::kPanning]);
        // The tracker takes the fade-out from 32768 each tick, the engine from 1024: a 32nd. The
        // least fade still ends the note.
        ins->fadeOut = x.fadeOut == 0 ? 0 : std::max(1, static_cast<int>(std::lround(x.fadeOut / 32.0)));

        std::vector<SampleSource> sources(count);
        for (int k = 0; k < count; ++k) {
            XmSampleHeader sh;
            r.readStruct(sh);
            if (sh.reserved != 0) reservedBytesZero = false;
            const int slot = base + k;
            sources[k].length = sh.length;
            if (slot >= kSongSamples) {
                importWarning("XM file contains more than 99 samples.");
                result = kImportError;
                continue;
            }
            sources[k].slot = slot;
            DUVorudSample* s = module.instruments.sample(slot + 1);
            SampleData& a = s->audio;
            std::uint32_t frames = sh.length;
            std::uint32_t loopBegin = sh.loopStart;
            std::uint32_t loopEnd = sh.loopStart + sh.loopLength;
            int loopType = (sh.type & 0x01) ? 1 : (sh.type & 0x02) ? 2 : 0;
            if (loopBegin == loopEnd) loopType = 0;
            s->defaultVolume = sh.volume;
            if (sh.length != 0) {
                a.channels = (sh.type & 0x20) ? 2 : 1;
                a.bits = (sh.type & 0x10) ? 16 : 8;
                if (a.bits == 16) frames /= 2, loopBegin /= 2, loopEnd /= 2;
                if (a.channels == 2) frames /= 2, loopBegin /= 2, loopEnd /= 2;
                a.sampleRate = 44100;
            }
            const auto toInt = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFFFFFF)); };
            a.frames = toInt(frames);
            s->loop.set(loopType, toInt(loopBegin), toInt(loopEnd));
            s->defaultPan = (sh.panning + 1) / 4;
            // The tracker tunes in sixteenths of a semitone: the finetune's low three bits are not
            // heard. The rate is rounded, not cut: a rate a hertz low parts a long note's phase
            // from the same note on another channel within seconds.
            const int finetune = (sh.finetune >> 3) * 8;
            a.speed = static_cast<std::int32_t>(
                std::lround(std::pow(2.0, (sh.relativeNote + finetune / 128.0) / 12.0) * 8363.0));
            if (!(sh.type & 0x30) && sh.reserved == 0xAD) a.bits = 4;
            s->name = std::string(sh.name, strnlen(sh.name, sizeof sh.name));
            s->vibrato.speed = 0;
            s->vibrato.waveform = x.vibratoType;
            s->vibrato.depth = x.vibratoDepth;
            s->vibrato.rate = x.vibratoRate;
        }

        for (int k = 0; k < count; ++k) {
            const SampleSource& src = sources[k];
            if (src.slot < 0) {
                r.skip(src.length);
                continue;
            }
            DUVorudSample* s = module.instruments.sample(src.slot + 1);
            SampleData& a = s->audio;
            if (a.bits == 4 && a.frames > 0) {
                importWarning("XM file uses 4-bit samples (not supported).");
                result = kImportError;
                a.clear();
                r.skip(src.length);
                finishFrames(*s, 0);
                continue;
            }
            std::uint32_t frames = static_cast<std::uint32_t>(a.frames);
            if (frames > 0) {
                const int width = a.bits / 8;
                char what[64];
                std::snprintf(what, sizeof what, "FastTracker 2 sample %d", src.slot + 1);
                bool cut = false;
                frames = boundFrames(frames, static_cast<std::size_t>(width) * a.channels, r.remaining(), what, cut);
                if (cut) result = kImportError;
                BoundedReader data = r.readChunk(src.length);
                if (allocateFrames(*s, a.channels, frames)) {
                    // One running value across the interleaved channels, wrapping like the
                    // tracker's own integers.
                    int running = 0;
                    for (std::uint32_t f = 0; f < frames; ++f) {
                        for (int c = 0; c < a.channels; ++c) {
                            if (width == 2) {
                                running = static_cast<std::int16_t>(running + data.readU16le());
                            } else {
                                running = static_cast<std::int8_t>(running + data.readU8());
                            }
                            a.buffer.channel[c][f] = static_cast<float>(running);
                        }
                    }
                } else {
                    frames = 0;
                }
                a.frames = static_cast<std::int32_t>(frames);
            }
            boundLoop(s->loop, frames);
            finishFrames(*s, frames);
        }
        base += count;
    }
    setSongVolume(module, writerLevel(h, reservedBytesZero));
    convertSampleOffsets(module, h);
    return result;
}

}  // namespace

int importFastTracker2(const ImportEngine* engine, const char* path, Module* module) {
    return importFile(engine, path, module, parse);
}

int importFastTracker2(const ImportEngine* engine, ImportBytes bytes, Module* module) {
    return importMemory(engine, bytes, module, parse);
}

bool probeFastTracker2(ImportBytes bytes) {
    BoundedReader r(bytes.data(), bytes.size());
    XmFileHeader h;
    r.readStruct(h);
    return validateHeader(h, bytes.size()) == HeaderCheck::kOk;
}

}  // namespace TQ
