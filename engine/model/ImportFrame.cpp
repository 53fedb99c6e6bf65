/*
 * Takes a tracker importer from a path or a block of bytes to a filled song: the entry functions
 * choose the target module, reset it, bring the input into a FileBuffer and call the parse
 * function that the format supplies. While it runs, that function uses the helpers here to write
 * cells, translate effects, set the song's loudness and bound samples and loops. A sample goes
 * through boundFrames, allocateFrames, the storing of its values and then finishFrames, which
 * needs the last value in place. fixTrackerCells comes after the patterns are decoded, because it
 * follows instrument numbers from row to row.
 */
#include "engine/model/ImportFrame.h"

#include "engine/support/MessageSink.h"
#include "engine/instruments/Envelope.h"
#include "engine/instruments/Sample.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

namespace TQ {
namespace detail {

namespace {

// The song level that plays at unity (Module::level).
constexpr int kUnityLevel = 96;

}  // namespace

void importError(std::string_view text) {
    std::string line = "ERROR: ";
    line += text;
    postMessage(line, kLogMessage, 1.0f);
}

void importWarning(std::string_view text) {
    std::string line = "WARNING: ";
    line += text;
    postMessage(line, kLogMessage, 0.0f);
}

// A module named by the caller wins, so `engine` may be null whenever `module` is not.
Module* importTarget(const ImportEngine* engine, Module* module) {
    if (module) return module;
    return engine ? engine->song : nullptr;
}

namespace {

// Both entry points meet here once the bytes are in memory. The cursor goes back to the start so
// that `parse` sees the whole input.
int runParse(const ImportEngine* engine, FileBuffer& file, Module& target,
             int (*parse)(const ImportEngine*, FileBuffer&, Module&)) {
    file.cursor = file.data;
    return parse(engine, file, target);
}

}  // namespace

// The reset comes before the path is looked at, so a null path or an unreadable file also empties
// the target. Only a missing target returns with nothing touched.
int importFile(const ImportEngine* engine, const char* path, Module* module,
               int (*parse)(const ImportEngine*, FileBuffer&, Module&)) {
    Module* target = importTarget(engine, module);
    if (!target) return kImportFailed;
    target->reset(120.0, 6.0, 4);
    FileBuffer file;
    if (!path || !file.load(path)) return kImportFailed;
    return runParse(engine, file, *target, parse);
}

int importMemory(const ImportEngine* engine, ImportBytes bytes, Module* module,
                 int (*parse)(const ImportEngine*, FileBuffer&, Module&)) {
    Module* target = importTarget(engine, module);
    if (!target) return kImportFailed;
    target->reset(120.0, 6.0, 4);
    // allocate takes a 32-bit size. Without this test 0x100000010 bytes would be narrowed to 0x10,
    // and the copy below would run past the buffer.
    if (bytes.size() > 0xFFFFFFFFu) return kImportFailed;
    FileBuffer file;
    if (!file.allocate(static_cast<std::uint32_t>(bytes.size()))) return kImportFailed;
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(file.data, bytes.data(), bytes.size());
    return runParse(engine, file, *target, parse);
}

// Either lookup can end in null, so callers test the result. A decoder may pass a row past the
// pattern's end and skip the cell.
DUVorudSubrow* patternCell(Module& module, int pattern, int channel, int row) {
    ModulePattern* p = module.pattern(pattern);
    if (!p) return nullptr;
    Track* track = p->track(channel);
    return track ? track->row(row) : nullptr;
}

void setEffect(DUVorudSubrow& cell, char command, int value) {
    cell.effect.command = command;
    cell.effect.setValue(value);
}

// Adding 0x40 turns the number into its ASCII letter: 1 gives 0x41 'A', 19 gives 0x53 'S'. Outside
// 1-26 the value is dropped along with the command.
void setLetterEffect(DUVorudSubrow& cell, int command, int value) {
    if (command >= 1 && command <= 26)
        setEffect(cell, static_cast<char>(command + 0x40), value);
    else
        setEffect(cell, '.', 0);
}

// A fine volume slide of 0 repeats the last one, as D00 does: written as D0F or DF0 it would
// slide down by 15 every tick, or up by 15.
int fineVolumeSlide(int amount, int parameter) { return amount != 0 ? parameter : 0; }

// Splits the parameter byte into its high digit x and low digit y; type 0x0E takes x as a
// sub-command and y as its value, so E93 becomes Q03. Every path writes the effect column, so no
// earlier effect stays behind in the cell.
void convertXmEffect(DUVorudSubrow& cell, int type, int parameter) {
    const int p = parameter & 0xFF;
    const int x = p >> 4;
    const int y = p & 0x0F;
    switch (type) {
        // Type 0 with parameter 0 is how an XM cell says that it has no effect, so it must not
        // become J00.
        case 0x00: p ? setEffect(cell, 'J', p) : setEffect(cell, '.', 0); break;
        case 0x01: setEffect(cell, 'F', p); break;
        case 0x02: setEffect(cell, 'E', p); break;
        case 0x03: setEffect(cell, 'G', p); break;
        case 0x04: setEffect(cell, 'H', p); break;
        case 0x05: setEffect(cell, 'L', p); break;
        case 0x06: setEffect(cell, 'K', p); break;
        case 0x07: setEffect(cell, 'R', p); break;
        case 0x08: setEffect(cell, 'X', p); break;
        case 0x09: setEffect(cell, 'O', p); break;
        case 0x0A: setEffect(cell, 'D', p); break;
        case 0x0B: setEffect(cell, 'B', p); break;
        case 0x0C:
            // "Set volume" belongs in the volume column.
            setEffect(cell, '.', 0);
            cell.volume = static_cast<std::int16_t>(p);
            break;
        // The parameter holds two decimal digits: 0x32 means row 32, stored as 3 * 10 + 2 = 32.
        case 0x0D: setEffect(cell, 'C', x * 10 + y); break;
        case 0x0E:
            switch (x) {
                case 0x1: setEffect(cell, 'F', 0xF0 | y); break;
                case 0x2: setEffect(cell, 'E', 0xF0 | y); break;
                // S00 is not among the S values that fixTrackerCells keeps, so this cell ends up
                // without an effect; the same goes for sub-command 7.
                case 0x4: setEffect(cell, 'S', 0x00); break;
                case 0x6: setEffect(cell, 'S', 0xB0 | y); break;
                case 0x7: setEffect(cell, 'S', 0x00); break;
                case 0x8: setEffect(cell, 'S', 0x80 | y); break;
                case 0x9: setEffect(cell, 'Q', y); break;
                case 0xA:
                    // EA3 gives D3F, up by 3; EB3 below gives DF3, down by 3.
                    setEffect(cell, 'D', fineVolumeSlide(y, (y << 4) | 0x0F));
                    break;
                case 0xB:
                    setEffect(cell, 'D', fineVolumeSlide(y, 0xF0 | y));
                    break;
                case 0xC: setEffect(cell, 'S', 0xC0 | y); break;
                case 0xD: setEffect(cell, 'S', 0xD0 | y); break;
                case 0xE:
                    setEffect(cell, 'S', 0xE0 | y);  // pattern delay
                    break;
                default:
                    setEffect(cell, '.', y);  // 0, 3, 5, F
                    break;
            }
            break;
        case 0x0F:
            // One XM effect sets both speed and tempo, divided at 0x20: 0x1F becomes A1F and 0x20
            // becomes T20. fixTrackerCells later rewrites that T as '@'.
            if (p == 0)
                setEffect(cell, '.', 0);
            else
                setEffect(cell, p < 0x20 ? 'A' : 'T', p);
            break;
        // The remaining types are letters counted on from A = 10: 0x19 is 25 (P), 0x1B is 27 (R),
        // 0x1D is 29 (T) and 0x21 is 33 (X).
        case 0x19: setEffect(cell, 'P', p); break;
        case 0x1B: setEffect(cell, 'Q', p); break;
        case 0x1D: setEffect(cell, 'I', p); break;
        case 0x21:
            if (x == 1)
                setEffect(cell, 'F', 0xE0 | y);
            else if (x == 2)
                setEffect(cell, 'E', 0xE0 | y);
            else
                setEffect(cell, '.', y);
            break;
        default:
            // The other lettered effects have no counterpart; types past 'Y' do not exist.
            setEffect(cell, '.', type <= 0x22 ? p : 0);
            break;
    }
}

void setSongVolume(Module& module, double factor) {
    // Written as a negation so that a NaN factor lands here too; the logarithm below needs a
    // positive number.
    if (!(factor > 0.0)) {
        module.level = 0;  // silence
        module.gain = 1.0f;
        return;
    }
    const double decibels = 20.0 * std::log10(factor);
    // Level 0 is silence: below level 1 (-95 dB) the gain carries the rest.
    const int whole = std::max(static_cast<int>(std::lround(decibels)), 1 - kUnityLevel);
    // A factor of 0.5 is -6.02 dB: level 90, and a gain of about 0.998 for the remaining -0.02 dB.
    // A factor of 0.00001 is -100 dB: level 1, and the gain takes the other -5 dB.
    module.level = kUnityLevel + whole;
    module.gain = static_cast<float>(std::pow(10.0, (decibels - whole) / 20.0));
}

double channelMixFactor(int channels) {
    static constexpr double kDecibels[] = {-3.52, -3.52, -3.52, -4.92, -6.02, -6.58, -7.08, -7.61,
                                           -8.05, -8.28, -8.40, -8.64, -8.89, -9.02, -9.28, -9.41};
    // Two neighbouring counts share an entry: 10 and 11 both read index 5, -6.58 dB, a factor of
    // about 0.47. The clamp sends 30 channels and more to the last entry.
    const auto pair = static_cast<std::size_t>(std::clamp(channels / 2, 0, static_cast<int>(std::size(kDecibels)) - 1));
    return std::pow(10.0, kDecibels[pair] / 20.0);
}

void finishEnvelope(Envelope& envelope) { envelope.computeSlopes(); }

// With 1000 frames claimed at 2 bytes each and 1501 bytes left, 750 frames come back and `cut` is
// set. `cut` reports a shortage in the file, not the kMaxFrames limit applied at the end.
std::uint32_t boundFrames(std::uint32_t claimed, std::size_t bytesPerFrame, std::size_t available,
                          std::string_view what, bool& cut) {
    cut = false;
    if (bytesPerFrame == 0) bytesPerFrame = 1;
    std::uint64_t frames = claimed;
    const std::uint64_t there = available / bytesPerFrame;
    if (frames > there) {
        frames = there;
        cut = true;
        std::string text(what);
        text += " holds less sample data than it claims; the sample is cut to what the file holds.";
        importWarning(text);
    }
    // Guard frames follow the last one; the arrays stay addressable by int32.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, SampleData::kMaxFrames - 6));
}

// With 1000 frames, a loop 200-1500 becomes 200-1000, while 1200-1500 collapses to 1000-1000 and
// gets type 0. The 64-bit arithmetic lets signed loop points be compared with an unsigned frame
// count.
void boundLoop(LoopRegion& loop, std::uint32_t frames) {
    const std::int64_t end = std::min<std::int64_t>(std::max(loop.end, 0), frames);
    const std::int64_t begin = std::min<std::int64_t>(std::max(loop.begin, 0), end);
    if (loop.type != 0 && begin >= end)
        loop.set(0, static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end));
    else
        loop.set(loop.type, static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end));
}

// On success audio.frames is left for the caller to set. The sum frames + 6 relies on the limit
// that boundFrames has applied.
bool allocateFrames(DUVorudSample& sample, int channels, std::uint32_t frames) {
    sample.audio.buffer.release();
    if (!sample.audio.buffer.allocate(channels, frames + 6)) {
        sample.audio.frames = 0;
        return false;
    }
    return true;
}

void finishFrames(DUVorudSample& sample, std::uint32_t frames) {
    SampleData& audio = sample.audio;
    audio.framesChanged();  // an overview is made when the sample is drawn
    StereoBuffer& b = audio.buffer;
    for (int c = 0; c < b.channels && c < 2; ++c) {
        float* values = b.channel[c];
        if (!values) continue;
        const float last = frames > 0 ? values[frames - 1] : 0.0f;
        // With 100 frames, values[100] up to the end of the capacity repeat values[99], so reading
        // just past the end meets no jump.
        for (std::uint32_t f = frames; f < b.capacity; ++f) values[f] = last;
    }
}

}  // namespace detail

void fixTrackerCells(Module& module) {
    for (int p = 0; p < kMaxPatterns; ++p) {
        ModulePattern* pattern = module.pattern(p);
        if (!pattern) continue;
        for (auto& track : pattern->tracks) {
            if (!track || track->isEmpty()) continue;
            // Starts at 0 for each track of a pattern. The numbers compared with it are not 0, so
            // a lone instrument ahead of the first note becomes a note off.
            int last = 0;
            for (int r = 0; r < track->rowCount(); ++r) {
                DUVorudRow* cell = track->findCell(r);
                if (!cell || cell->isEmpty()) continue;
                const int b = cell->instrument;
                if (b != 0) {
                    if (!cell->DUVorudSubrow::hasPitch()) {
                        // An instrument without a note: the same one again carries on as a
                        // ditto, another one stops the note.
                        cell->pitch = static_cast<std::uint16_t>(last == b ? Pitch::kDitto : Pitch::kOff);
                        cell->instrument = 0;
                        cell->code[0] = cell->code[1] = 0;
                        last = 0;
                    } else {
                        last = b;
                    }
                }
                DUVorudEffect& e = cell->effect;
                if (e.command == 'T') {
                    // Tempos start at 32 (0x20); below that the trackers slide the tempo, which
                    // the effect column cannot: read as a tempo, T01 would stall the song at 1 BPM.
                    if (e.value() >= 0x20) e.command = '@';
                    else detail::setEffect(*cell, '.', 0);
                } else if (e.command == 'V' || e.command == 'W') {
                    detail::setEffect(*cell, '.', 0);
                } else if (e.command == 'S') {
                    // The kept values lie in ranges: 0xB2 stays, 0x91 falls between 0x8F and 0xA0
                    // and is cleared, and so is 0xE0, a delay of no rows.
                    const int x = e.value();
                    // SE1-SEF: the pattern delay, which the playlist builders read.
                    const bool kept = (x >= 0x30 && x <= 0x5F) || (x >= 0x70 && x <= 0x8F) ||
                                      (x >= 0xA0 && x <= 0xDF) || (x >= 0xE1 && x <= 0xEF);
                    if (!kept) detail::setEffect(*cell, '.', 0);
                }
            }
        }
        // Comes last because clearing effects can leave a track with nothing in it, and outside
        // the loop because it may change the list being walked.
        pattern->trimEmptyTracks();
    }
}

}  // namespace TQ
