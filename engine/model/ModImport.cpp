/*
 * Turns a ProTracker-style MOD file into a song, and can also test bytes for that format without
 * touching a song. The import entry points hand the same parse routine to a shared loader, while
 * the probe and the parser both judge the header by its channel tag. Parsing follows the file's
 * layout through one reader: header, then pattern cells, then sample data. That order matters
 * because sample data has no offset of its own and starts where the last pattern ends.
 */
#include "engine/model/ModImport.h"

#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TQ {
namespace {

using namespace detail;

constexpr int kSamples = 31;
constexpr int kPatternRows = 64;
constexpr double kBaseSpeed = 33037.67;  // playback rate of a sample at finetune 0

struct ModSampleHeader {
    char name[22];
    U16be length;  // words
    std::uint8_t finetune;
    std::uint8_t volume;
    U16be repeatStart;   // words
    U16be repeatLength;  // words
};
// The header is read as raw bytes straight into these structs, so padding or a changed field would
// shift everything after it.
static_assert(sizeof(ModSampleHeader) == 30);

struct ModFileHeader {
    char name[20];
    ModSampleHeader samples[kSamples];
    std::uint8_t songLength;
    std::uint8_t restart;
    std::uint8_t orders[128];
    char tag[4];
};
static_assert(sizeof(ModFileHeader) == 1084);

// Periods fall as pitch rises, twelve entries to the octave, so an index here counts semitones.
constexpr std::array<int, 60> kPeriods = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906, 856, 808, 762, 720, 678, 640, 604, 570,
    538,  508,  480,  453,  428,  404,  381,  360,  339,  320,  302, 285, 269, 254, 240, 226, 214, 202, 190, 180,
    170,  160,  151,  143,  135,  127,  120,  113,  107,  101,  95,  90,  85,  80,  75,  71,  67,  63,  60,  56};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Channels the tag names; 0 for an unknown tag. The tag exists only in files longer than the
/// header.
int channelsOf(const ModFileHeader& h, std::size_t size) {
    if (size <= sizeof(ModFileHeader)) return 0;
    const char* t = h.tag;
    if (!std::memcmp(t, "M.K.", 4) || !std::memcmp(t, "M!K!", 4) || !std::memcmp(t, "FLT4", 4)) return 4;
    if (isDigit(t[0]) && !std::memcmp(t + 1, "CHN", 3)) return t[0] - '0';
    // Two-digit tags such as "16CH" give 16.
    if (isDigit(t[0]) && isDigit(t[1]) && t[2] == 'C' && t[3] == 'H') return (t[0] - '0') * 10 + (t[1] - '0');
    return 0;
}

// A tag that names no channels ("0CHN") is no module either.
bool validateHeader(const ModFileHeader& h, std::size_t size) { return channelsOf(h, size) > 0; }

/// The pitch of a period: the table entry nearest to it (periods between entries come from
/// trackers with finer tables), pitch index + 12. Period 0 and periods nearest the table's first
/// entry give no pitch.
std::uint16_t pitchOfPeriod(int period) {
    if (period == 0) return Pitch::kEmpty;
    int best = 0;
    for (int i = 1; i < static_cast<int>(kPeriods.size()); ++i)
        if (std::abs(kPeriods[i] - period) < std::abs(kPeriods[best] - period)) best = i;
    return best == 0 ? Pitch::kEmpty : static_cast<std::uint16_t>(best + 12);
}

void convertEffect(DUVorudSubrow& cell, int effect, int parameter) {
    // MOD writes an empty effect column as effect 0 with parameter 0, so it must not reach the XM
    // conversion as a command.
    if (parameter == 0 && (effect == 0x0 || effect == 0x5 || effect == 0x6 || effect == 0xA)) {
        setEffect(cell, '.', 0);
        return;
    }
    convertXmEffect(cell, effect, parameter);
}

/// The rate of a sample at its finetune (low four bits; 8-15 tune down).
std::int32_t speedOf(int finetune) {
    const int f = finetune & 0x0F;
    // Each finetune step is 1/96 octave, an eighth of a semitone. Values 8-15 count as f - 16, so
    // 15 is one step down and 8 is a whole semitone down; finetune 0 gives 33038 after rounding.
    const float r = f < 8 ? static_cast<float>(std::exp2(2 * f / 192.0)) : static_cast<float>(std::exp2(-2 * (16 - f) / 192.0));
    return static_cast<std::int32_t>(r * kBaseSpeed + 0.5);
}

int parse(const ImportEngine*, FileBuffer& file, Module& module) {
    module.tempo = 125.0;
    BoundedReader r(file.data, file.size);
    ModFileHeader h;
    r.readStruct(h);
    if (!validateHeader(h, file.size)) {
        std::string text = "File is not a recognised MOD format. (";
        // The tag has no terminator, so its length is capped at 4; a file too short to hold one
        // shows empty brackets.
        if (file.size > sizeof(ModFileHeader)) text.append(h.tag, strnlen(h.tag, 4));
        text += ")";
        importError(text);
        return kImportFailed;
    }
    const int channels = channelsOf(h, file.size);
    for (int c = 0; c < channels && c < kChannels; ++c)
        module.channels[c].panning = (((c >> 1) ^ c) & 1) == 0 ? 0 : 64;
    std::memset(module.title, 0, sizeof module.title);
    std::memcpy(module.title, h.name, sizeof h.name);

    for (int i = 0; i < kSamples; ++i) {
        const ModSampleHeader& sh = h.samples[i];
        DUVorudSample* s = module.instruments.sample(i + 1);
        SampleData& a = s->audio;
        s->name = std::string(sh.name, strnlen(sh.name, sizeof sh.name));
        // The header counts 16-bit words, while frames here are single bytes. This is only the
        // declared length; it is checked against the file once the patterns have been read.
        a.frames = sh.length * 2;
        if (sh.length != 0) {
            a.bits = 8;
            a.sampleRate = 44100;
        }
        a.channels = 1;
        s->defaultVolume = sh.volume;
        const int begin = sh.repeatStart * 2;
        const int length = sh.repeatLength * 2;
        // A repeat length of one word (2 bytes) or less means no loop. Start 100 and length 50 in
        // words loop frames 200 to 300.
        s->loop.set(length > 2 ? 1 : 0, begin, begin + length);
    }

    int patterns = 0;
    // All 128 entries are scanned, even those past the song length, because the highest number
    // found decides how many patterns are stored. With a song length of 2 and a 7 further on, 8
    // patterns must be passed before the samples begin.
    for (int i = 0; i < 128; ++i) patterns = std::max(patterns, h.orders[i] + 1);
    for (int i = 0; i < h.songLength && i < 128; ++i)
        module.orders[i].pattern[0] = h.orders[i] < kMaxPatterns ? h.orders[i] : -1;

    const std::size_t patternBytes = static_cast<std::size_t>(kPatternRows) * channels * 4;
    for (int p = 0; p < patterns; ++p) {
        BoundedReader data = r.readChunk(patternBytes);
        // Patterns past the song's capacity are skipped whole, so that the sample data that
        // follows them is found where it is.
        if (p >= kMaxPatterns) continue;
        module.pattern(p)->setRowCount(kPatternRows);
        for (int row = 0; row < kPatternRows; ++row) {
            for (int c = 0; c < channels; ++c) {
                std::uint8_t b[4];
                // Read before the channel check, so that channels the song cannot hold still use
                // up their four bytes and later cells stay aligned.
                data.readBytes(b, 4);
                DUVorudSubrow* cell = c < kChannels ? patternCell(module, p, c, row) : nullptr;
                if (!cell) continue;
                // The sample number is split across two bytes. The cell 11 AC 2C 40 (hex) gives
                // sample 18, period 428, effect C and parameter 40.
                const int sample = (b[0] & 0xF0) | (b[2] >> 4);
                const int period = (b[0] & 0x0F) * 256 + b[1];
                if (sample >= 1 && sample <= kSongInstruments) {
                    cell->instrument = static_cast<std::int16_t>(sample);
                    cell->code[0] = cell->code[1] = 0;
                }
                cell->pitch = pitchOfPeriod(period);
                convertEffect(*cell, b[2] & 0x0F, b[3]);
            }
        }
    }

    fixTrackerCells(module);

    int result = kImportLoaded;
    // Sample data lies back to back in header order, so each pass starts reading where the one
    // before stopped.
    for (int i = 0; i < kSamples; ++i) {
        DUVorudSample* s = module.instruments.sample(i + 1);
        SampleData& a = s->audio;
        a.speed = speedOf(h.samples[i].finetune);
        char what[64];
        std::snprintf(what, sizeof what, "ProTracker sample %d", i + 1);
        bool cut = false;
        const std::uint32_t frames = boundFrames(static_cast<std::uint32_t>(a.frames), 1, r.remaining(), what, cut);
        // A sample cut short by the end of the file changes the result, but loading goes on with
        // the frames that are there.
        if (cut) result = kImportError;
        if (!allocateFrames(*s, 1, frames)) continue;
        a.frames = static_cast<std::int32_t>(frames);
        float* out = a.buffer.channel[0];
        // Signed bytes are stored unscaled, from -128 to 127.
        for (std::uint32_t f = 0; f < frames; ++f) out[f] = static_cast<float>(r.readI8());
        // The loop was set from the header alone, so it is limited here to the frames really read.
        boundLoop(s->loop, frames);
        finishFrames(*s, frames);
    }
    return result;
}

}  // namespace

int importProTracker(const ImportEngine* engine, const char* path, Module* module) {
    return importFile(engine, path, module, parse);
}

int importProTracker(const ImportEngine* engine, ImportBytes bytes, Module* module) {
    return importMemory(engine, bytes, module, parse);
}

bool probeProTracker(ImportBytes bytes) {
    BoundedReader r(bytes.data(), bytes.size());
    ModFileHeader h;
    r.readStruct(h);
    return validateHeader(h, bytes.size());
}

}  // namespace TQ
