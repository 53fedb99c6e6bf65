#include "engine/model/MidiFileExport.h"
#include "engine/model/SongHost.h"

#include "engine/model/Module.h"
#include "platform/Files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

namespace TQ {
namespace {

constexpr int kLockWaitMs = 1000;
constexpr int kDivision = 960;            // ticks per quarter note
constexpr std::uint32_t kMaxTempo = 0xFFFFFF;  // a tempo event holds three bytes
constexpr std::uint32_t kMaxDelta = 0x0FFFFFFF;  // four bytes of seven bits
constexpr int kNoKey = -1;
// Sub-rows are numbered below this; later ticks of a row only let time pass.
constexpr int kSubrowTicks = kMaxSubrow + 1;

/// Microseconds per quarter note for a tempo in beats per minute, as three bytes hold them: a
/// tempo of 0 (or none) is the slowest, one past 60 000 000 the fastest.
std::uint32_t tempoMicroseconds(double bpm) {
    bpm = std::fabs(bpm);
    if (!(bpm > 0.0)) return kMaxTempo;
    const double us = std::floor(60.0 / bpm * 1000000.0);
    if (!(us < kMaxTempo)) return kMaxTempo;
    return us < 1.0 ? 1u : static_cast<std::uint32_t>(us);
}

class TrackWriter {
public:
    TrackWriter() {
        const std::uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                       kDivision >> 8, kDivision & 0xFF, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
        bytes_.assign(std::begin(header), std::end(header));
    }

    /// Time passes by `ticks` MIDI ticks (fractions included).
    void advance(double ticks) { sum_ += ticks; }

    // Each event's delta is the whole ticks since the last event; the fraction stays in `last_`
    // for the next one, so timing never drifts when a tracker tick is not a whole MIDI tick.
    void delta() {
        // Sums of fractional ticks land a hair below the whole tick they stand for.
        double whole = std::floor(sum_ - last_ + 1e-6);
        if (!(whole > 0.0)) whole = 0.0;
        const auto ticks = static_cast<std::uint32_t>(std::min<double>(whole, kMaxDelta));
        last_ += ticks;
        std::uint8_t groups[4];
        int n = 0;
        std::uint32_t v = ticks;
        do {
            groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v && n < 4);
        while (n > 1) bytes_.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
        bytes_.push_back(groups[0]);
    }
    void noteOn(int key, int velocity) { event(0x90, key, velocity); }
    void noteOff(int key) { event(0x80, key, 0); }
    void tempo(std::uint32_t microseconds) {
        delta();
        const std::uint8_t e[] = {0xFF, 0x51, 3, static_cast<std::uint8_t>(microseconds >> 16),
                                  static_cast<std::uint8_t>(microseconds >> 8), static_cast<std::uint8_t>(microseconds)};
        bytes_.insert(bytes_.end(), std::begin(e), std::end(e));
    }
    /// End of track, and the track chunk's length patched in.
    std::vector<std::uint8_t> finish() {
        delta();
        bytes_.insert(bytes_.end(), {0xFF, 0x2F, 0x00});
        const std::size_t length = bytes_.size() - kTrackData;
        for (int i = 0; i < 4; ++i) bytes_[kTrackData - 4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
        return std::move(bytes_);
    }

private:
    static constexpr std::size_t kTrackData = 22;  // header chunk, track tag and length

    void event(int status, int key, int value) {
        delta();
        bytes_.insert(bytes_.end(), {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(key & 0x7F),
                                     static_cast<std::uint8_t>(value & 0x7F)});
    }

    std::vector<std::uint8_t> bytes_;
    double sum_ = 0.0;
    double last_ = 0.0;
};

/// The cell a tracker tick of a row plays: the row cell at tick 0, sub-row k at tick k.
const DUVorudSubrow* cellAtTick(const Track& track, int row, int tick) {
    const DUVorudRow* cell = track.findCell(row);
    if (!cell) return nullptr;
    const DUVorudSubrow* s = tick == 0 ? cell : cell->findSubrow(tick);
    return s && !s->isEmpty(true) ? s : nullptr;
}

}  // namespace

std::vector<std::uint8_t> encodeMidiFile(const Module& song, const Selection& selection) {
    if (!selection.active()) return {};
    const ModulePattern* pattern = song.pattern(selection.pattern);
    if (!pattern) return {};

    const int firstTrack = std::clamp(std::min(selection.firstTrack, selection.lastTrack), 0, kChannels - 1);
    const int lastTrack = std::clamp(std::max(selection.firstTrack, selection.lastTrack), 0, kChannels - 1);
    const int firstRow = std::max(std::min(selection.firstRow, selection.lastRow), 0);
    const int lastRow = std::min(std::max(selection.firstRow, selection.lastRow), pattern->rowCount() - 1);

    // Rows per beat divide the quarter note; a pattern without beat lines counts the song's rows
    // per quarter instead of dividing by zero.
    int rowsPerBeat = pattern->minorStep;
    if (rowsPerBeat < 1) rowsPerBeat = song.rowsPerQuarter >= 1 ? song.rowsPerQuarter : kDefaultMinorStep;
    // A row has at least one tracker tick.
    double speed = song.speed >= 1.0 ? song.speed : 1.0;
    double t = kDivision / (rowsPerBeat * speed);

    TrackWriter out;
    out.tempo(tempoMicroseconds(song.tempo));
    std::array<int, kChannels> sounding;
    sounding.fill(kNoKey);

    for (int j = firstRow; j <= lastRow; ++j) {
        int k = 0;
        for (; k < speed && k < kSubrowTicks; ++k) {
            for (int c = firstTrack; c <= lastTrack; ++c) {
                const Track* track = pattern->tracks[c].get();
                if (!track || track->isEmpty()) continue;
                const DUVorudSubrow* cell = cellAtTick(*track, j, k);
                if (!cell) continue;
                if (k == 0) {
                    const int v = cell->effect.value();
                    if (cell->effect.command == 'A' && v >= 1 && v <= 100) {
                        speed = v;
                        t = kDivision / (rowsPerBeat * speed);
                    } else if (cell->effect.command == '@' && v > 0) {
                        out.tempo(tempoMicroseconds(v));
                    }
                }
                if (!cell->DUVorudSubrow::hasPitch()) continue;
                const int n = cell->pitch & 0x7F;
                if (n <= 120) {
                    if (sounding[c] != kNoKey) out.noteOff(sounding[c]);
                    // Volume 0 still sounds the note: a note-on of velocity 0 would be read as
                    // a note-off by every reader of the file.
                    const int velocity = cell->volume < 0 ? 127 : std::clamp(cell->volume * 2, 1, 127);
                    out.noteOn(n, velocity);
                    sounding[c] = n;
                } else if (n >= Pitch::kCut) {
                    if (sounding[c] != kNoKey) out.noteOff(sounding[c]);
                    sounding[c] = kNoKey;
                }
            }
            out.advance(t);
        }
        // Ticks past the last sub-row number hold no cells: only their time passes.
        if (k < speed) out.advance(t * (std::ceil(speed) - k));
    }
    for (int c = firstTrack; c <= lastTrack; ++c)
        if (sounding[c] != kNoKey) out.noteOff(sounding[c]);
    return out.finish();
}

bool writeMidiFile(SongHost& engine, const char* path, const Selection& selection) {
    if (!selection.active() || !path || !*path || !engine.module) return false;
    std::vector<std::uint8_t> bytes;
    {
        MutexLock lock(*engine.module, kLockWaitMs);
        if (!lock.taken()) return false;
        bytes = encodeMidiFile(*engine.module, selection);
    }
    return !bytes.empty() && System::replaceFile(path, bytes.data(), bytes.size());
}

}  // namespace TQ
