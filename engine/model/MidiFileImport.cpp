#include "engine/model/MidiFileImport.h"
#include "engine/model/SongHost.h"

#include "engine/model/Playlist.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/instruments/Instruments.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/MidiFileSelection.h"
#include "engine/model/Module.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace TQ {
namespace {

using namespace detail;

constexpr int kFormat0Records = 17;  // record 0 for the meta events, 1-16 for MIDI channels 1-16
constexpr int kKeys = 120;           // note events of higher keys are ignored
constexpr int kDigitSlots = 10;      // effect macros '0' to '9'
constexpr int kDrumChannel = 9;      // MIDI channel 10
constexpr int kMaxTempo = 254;       // '@' holds tempos 1 to 254 here
// Ticks that fall half-way between two rows (or tracker ticks) round up; the products of ticks and
// rows per tick land a hair below the half they stand for.
constexpr double kHalfUp = 1e-6;

// Event kinds besides the channel status bytes 0x80-0xEF.
constexpr std::uint8_t kTempoEvent = 0x51;
constexpr std::uint8_t kTimeSignature = 0x58;
constexpr std::uint8_t kKeySignature = 0x59;
constexpr std::uint8_t kFirstNote = 0xFA;

/// A big-endian 32-bit field of a file.
struct U32be {
    std::uint8_t b[4];
    std::uint32_t get() const {
        return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
               (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
    }
};

struct MidiHeader {
    char magic[4];  // "MThd"
    U32be length;   // 6
    U16be format;
    U16be tracks;
    U16be division;  // ticks per quarter note; top bit set: SMPTE frames and ticks per frame
};
static_assert(sizeof(MidiHeader) == 14);

struct MidiEvent {
    std::uint32_t tick;  // absolute
    std::uint8_t kind;   // the channel status byte, or one of the kinds above
    std::uint8_t data[3];

    bool isNoteOff() const { return (kind & 0xF0) == 0x90 && data[1] == 0; }
};
static_assert(sizeof(MidiEvent) == 8);

struct TrackRecord {
    std::string name;  // read, not used
    std::vector<MidiEvent> events;
    std::int32_t firstColumn = -1;  // -1: no columns, nothing of it is imported
    std::int32_t polyphony = 0;
};

struct MidiFile {
    int format = 0;
    double division = 0.0;
    std::vector<TrackRecord> records;
    std::optional<std::uint32_t> firstNote;

    void noteAt(std::uint32_t tick) { firstNote = firstNote ? std::min(*firstNote, tick) : tick; }
};

/// A variable-length quantity: 7 bits a byte, most significant first, at most four bytes.
std::uint32_t readVarLen(BoundedReader& in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t b = in.readU8();
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return value;
}

/// Data bytes that follow a channel status byte.
int dataBytes(int status) {
    const int type = status & 0xF0;
    return type == 0xC0 || type == 0xD0 ? 1 : 2;
}

/// Reads the events of one "MTrk" chunk into the records. False when the chunk tag is missing.
bool readTrack(BoundedReader& file, int index, MidiFile& midi) {
    if (!file.startsWith("MTrk", 4)) return false;
    file.skip(4);
    U32be length;
    file.readStruct(length);
    BoundedReader chunk = file.readChunk(length.get());

    // A format-0 file is one track of all 16 channels: whatever chunks it declares, its meta
    // events belong to record 0, its channel events to their channel's record.
    const bool format0 = midi.format == 0;
    const int meta = format0 ? 0 : index;
    auto add = [&](int record, const MidiEvent& e) { midi.records[static_cast<std::size_t>(record)].events.push_back(e); };

    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (chunk.remaining() > 0) {
        // Ticks past the 32 bits of an event stay at its last one.
        tick = std::min<std::uint64_t>(tick + readVarLen(chunk), 0xFFFFFFFFu);
        const auto at = static_cast<std::uint32_t>(tick);
        if (!chunk.canRead(1)) break;
        std::uint8_t status = chunk.readU8();
        if (status == 0xF0 || status == 0xF7) {
            chunk.skip(readVarLen(chunk));
            running = 0;
            continue;
        }
        if (status == kFirstNote) {
            midi.noteAt(at);
            continue;
        }
        if (status == 0xFF) {
            const std::uint8_t type = chunk.readU8();
            BoundedReader data = chunk.readChunk(readVarLen(chunk));
            if (type == 0x03) {
                midi.records[static_cast<std::size_t>(meta)].name = data.readText(std::min<std::size_t>(data.size(), 255));
            } else if (type == 0x2F) {
                break;
            } else if (type == kTempoEvent) {
                const std::uint8_t a = data.readU8(), b = data.readU8(), c = data.readU8();
                add(std::max(meta, 1), {at, kTempoEvent, {a, b, c}});
            } else if (type == kTimeSignature || type == kKeySignature) {
                const std::uint8_t a = data.readU8(), b = data.readU8();
                add(meta, {at, type, {a, b, 0}});
            }
            continue;
        }
        // Other system bytes end the track: what follows them cannot be told apart.
        if (status > 0xEF) break;
        std::uint8_t first;
        if (status & 0x80) {
            running = status;
            first = chunk.readU8();
        } else {
            if (!running) break;
            first = status;
            status = running;
        }
        const std::uint8_t second = dataBytes(status) == 2 ? chunk.readU8() : 0;
        // A status byte where a data byte belongs: the track is out of step from here on.
        if ((first | second) & 0x80) break;

        const int channel = status & 0x0F;
        const int record = format0 ? channel + 1 : index;
        const int type = status & 0xF0;
        if (type == 0x80 || type == 0x90) {
            if (first >= kKeys) continue;
            if (type == 0x80 || second == 0) {
                add(record, {at, static_cast<std::uint8_t>(0x90 | channel), {first, 0, 0}});
            } else {
                add(record, {at, status, {first, second, 0}});
                midi.noteAt(at);
            }
        } else {
            add(record, {at, status, {first, second, 0}});
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

const char* keyName(int sharps, int minor) {
    static constexpr const char* kMajor[15] = {"Cb Major", "Gb Major", "Db Major", "Ab Major", "Eb Major",
                                               "Bb Major", "F Major",  "C Major",  "G Major",  "D Major",
                                               "A Major",  "E Major",  "B Major",  "F# Major", "C# Major"};
    static constexpr const char* kMinor[15] = {"Ab Minor", "Eb Minor", "Bb Minor", "F Minor",  "C Minor",
                                               "G Minor",  "D Minor",  "A Minor",  "E Minor",  "B Minor",
                                               "F# Minor", "C# Minor", "G# Minor", "D# Minor", "A# Minor"};
    if (sharps < -7 || sharps > 7 || minor < 0 || minor > 1) return nullptr;
    return (minor ? kMinor : kMajor)[sharps + 7];
}

void annotateKey(ModulePattern& pattern, const MidiEvent& e, int track, int row) {
    const char* name = keyName(static_cast<std::int8_t>(e.data[0]), e.data[1]);
    if (!name) return;
    Position at;
    at.track = static_cast<std::int16_t>(std::clamp(track, 0, kChannels - 1));
    at.row = static_cast<std::int16_t>(std::clamp(row, 0, kMaxRows - 1));
    pattern.annotations.insertSorted(Annotation(at, std::string("# ") + name));
}

bool effectEmpty(const DUVorudEffect& e) { return e.command == '.' && e.valueEmpty(); }

// Warnings about the file are given once per import.
class Warnings {
public:
    void once(const std::string& text) {
        if (given_.insert(text).second) importWarning(text);
    }

private:
    std::set<std::string> given_;
};

// ---------------------------------------------------------------------------------------------
// Pattern layout from the time signatures of record 0.

class Layout {
public:
    Layout(Module& song, double rowsPerTick) : song_(song), rowsPerTick_(rowsPerTick) {}

    void run(const std::vector<MidiEvent>& events, Warnings& warnings) {
        std::size_t i = 0;
        while (i < events.size() && k_ < kMaxPatterns) {
            length_ = patternLength();
            while (i < events.size() && k_ < kMaxPatterns && rowOf(events[i].tick) < a_ + length_) {
                const MidiEvent& e = events[i++];
                const std::int64_t row = rowOf(e.tick);
                if (e.kind == kTimeSignature || e.kind == kKeySignature) {
                    // A change two or more bars in ends the pattern at the end of its bar.
                    if ((row - a_) / b_ >= 2) {
                        close(static_cast<int>(std::min<std::int64_t>(((row - a_) / b_ + 1) * b_, kMaxRows)), true);
                        length_ = patternLength();
                        if (k_ >= kMaxPatterns) break;
                    }
                }
                if (e.kind == kTimeSignature) {
                    timeSignature(e, warnings);
                } else if (e.kind == kKeySignature) {
                    annotateKey(*song_.pattern(k_), e, 0, 0);
                } else if (e.kind == kFirstNote) {
                    // The first pattern ends at the bar line after the first note, so that the
                    // next one starts on a bar.
                    const std::int64_t f = row - a_;
                    if (f > 0) {
                        const std::int64_t bars = (f + b_ - 1) / b_;
                        close(static_cast<int>(std::min<std::int64_t>(bars * b_, kMaxRows)), false);
                        length_ = patternLength();
                    }
                }
            }
            if (k_ >= kMaxPatterns) break;
            close(length_, true);
        }
    }

private:
    std::int64_t rowOf(std::uint32_t tick) const {
        return static_cast<std::int64_t>(tick * rowsPerTick_ + 0.5 + kHalfUp);
    }
    int patternLength() const { return std::min(n_ * b_, kMaxRows); }

    void close(int rows, bool steps) {
        ModulePattern& p = *song_.pattern(k_);
        p.setRowCount(rows);
        if (steps) {
            p.minorStep = s_;
            p.majorStep = b_;
        }
        a_ += rows;
        ++k_;
    }

    void timeSignature(const MidiEvent& e, Warnings& warnings) {
        const int p = e.data[0];
        if (p == 0) {
            // No beats to a bar: the layout stays as it was.
            warnings.once("A time signature with 0 beats to the bar is ignored.");
            return;
        }
        const int d = e.data[1] >= 5 ? 16 : 1 << e.data[1];
        int beats;
        if (p >= 6 && p % 3 == 0) {  // compound meter: dotted beats
            s_ = 48 / d;
            beats = p / 3;
        } else {
            s_ = 16 / d;
            beats = p;
        }
        b_ = std::min(beats * s_, kMaxRows);
        n_ = 4 * d * b_ > kMaxRows ? 1 : 4 * d;
        length_ = patternLength();
    }

    Module& song_;
    double rowsPerTick_;
    int b_ = 16;  // rows per bar
    int s_ = 4;   // rows per beat
    int n_ = 16;  // bars per pattern
    int length_ = 256;
    int k_ = 0;           // the pattern being laid out
    std::int64_t a_ = 0;  // its first row
};

// ---------------------------------------------------------------------------------------------
// Programs: a program change belongs to its MIDI channel, not to the track that holds it. A file
// may set a channel's program in one track and play that channel in another (or play several
// channels in one track), so the programs are traced per channel over the whole file, in the
// order a sequencer that merges the tracks plays them: by tick, at one tick the tracks in file
// order, within a track the events in their order. A format-2 file is different: each track is a
// sequence of its own (each starting at tick 0), so there a change reaches only its own track.

class ProgramTrace {
public:
    explicit ProgramTrace(const MidiFile& midi)
        : perRecord_(midi.format == 2), channels_(perRecord_ ? midi.records.size() * kMidiChannels : kMidiChannels) {
        for (std::size_t r = 0; r < midi.records.size(); ++r) {
            const std::vector<MidiEvent>& events = midi.records[r].events;
            for (std::size_t i = 0; i < events.size(); ++i) {
                const MidiEvent& e = events[i];
                if ((e.kind & 0xF0) == 0xC0)
                    channels_[slot(e.kind & 0x0F, static_cast<int>(r))].push_back(
                        {{e.tick, static_cast<int>(r), i}, e.data[0] & 0x7F});
            }
        }
        for (auto& changes : channels_)
            std::stable_sort(changes.begin(), changes.end(),
                             [](const Change& a, const Change& b) { return a.at < b.at; });
    }

    /// The program of `channel` for the event at `position` of record `record` (0 before any
    /// change).
    int at(int channel, std::uint32_t tick, int record, std::size_t position) const {
        const std::vector<Change>& changes = channels_[slot(channel & 0x0F, record)];
        const Moment moment{tick, record, position};
        const auto after = std::upper_bound(changes.begin(), changes.end(), moment,
                                            [](const Moment& m, const Change& c) { return m < c.at; });
        return after == changes.begin() ? 0 : std::prev(after)->program;
    }

private:
    struct Moment {
        std::uint32_t tick;
        int record;
        std::size_t position;
        bool operator<(const Moment& o) const {
            if (tick != o.tick) return tick < o.tick;
            if (record != o.record) return record < o.record;
            return position < o.position;
        }
    };
    struct Change {
        Moment at;
        int program;
    };
    static constexpr std::size_t kMidiChannels = 16;

    std::size_t slot(int channel, int record) const {
        const std::size_t c = static_cast<std::size_t>(channel);
        return perRecord_ ? static_cast<std::size_t>(record) * kMidiChannels + c : c;
    }

    bool perRecord_;                             // format 2: the changes of each track apart
    std::vector<std::vector<Change>> channels_;  // per channel (per track and channel in format 2)
};

// ---------------------------------------------------------------------------------------------
// Placing one record's events into its columns.

class Placement {
public:
    Placement(Module& song, const Playlist& playlist, const MidiInstrumentSource& instruments,
              const ProgramTrace& programs, double rowsPerTick, Warnings& warnings)
        : song_(song),
          playlist_(playlist),
          instruments_(instruments),
          programs_(programs),
          rowsPerTick_(rowsPerTick),
          warnings_(warnings) {}

    void run(const TrackRecord& record, int number) { walk(record, number, record.polyphony, true); }

    /// The columns a record needs so that every note below key 120 gets a cell of its own. A note
    /// that ends within the tracker tick it starts in still holds its cell for the rest of that
    /// tick, so the keys that sound at once can be too few: then the record gets the most notes
    /// that hold a cell at once. Records that place every note in their polyphony keep it, and
    /// with it their layout.
    int columnsFor(const TrackRecord& record, int number) {
        const int polyphony = record.polyphony;
        if (polyphony <= 0 || polyphony > kChannels || walk(record, number, polyphony, false) == 0) return polyphony;
        for (int columns = std::max(polyphony + 1, cellsHeldAtOnce(record)); columns <= kChannels; ++columns)
            if (walk(record, number, columns, false) == 0) return columns;
        return polyphony;
    }

    /// Notes merged into the cell of an earlier stroke of their key in the same tracker tick.
    std::size_t repeats() const { return repeats_; }

private:
    struct Spot {
        ModulePattern* pattern = nullptr;
        int row = 0;
        int tick = 0;            // tracker tick within the row
        std::int64_t moment = 0;  // the cell's tracker tick, counted from the song's start
    };

    /// Places the record's events into `columns` columns, or with `write` false only chooses
    /// their columns. The notes that found no column.
    std::size_t walk(const TrackRecord& record, int number, int columns, bool write) {
        first_ = record.firstColumn;
        columns_ = columns;
        number_ = number;
        write_ = write;
        refused_ = 0;
        keyColumn_.fill(-1);
        lastKey_.fill(-1);
        sounding_.fill(false);
        struckKey_.fill(-1);
        struckAt_.fill(-1);
        slots_.clear();
        const std::size_t repeatsBefore = repeats_;
        for (position_ = 0; position_ < record.events.size(); ++position_) {
            const MidiEvent& e = record.events[position_];
            Spot spot;
            if (!locate(e.tick, spot)) break;  // past the song's rows: the rest is dropped too
            if (!spot.pattern) continue;
            place(e, spot);
        }
        if (!write) repeats_ = repeatsBefore;
        return refused_;
    }

    /// The most notes that hold a cell of their own at once: the keys that sound, and the notes
    /// that ended within the tracker tick they started in, for the rest of that tick.
    int cellsHeldAtOnce(const TrackRecord& record) const {
        std::array<bool, kKeys> on{};
        std::array<std::int64_t, kKeys> struck;
        struck.fill(-1);
        std::int64_t moment = -1;
        int sounding = 0, ended = 0, most = 0;
        for (const MidiEvent& e : record.events) {
            if ((e.kind & 0xF0) != 0x90 || e.data[0] >= kKeys) continue;
            Spot spot;
            if (!locate(e.tick, spot)) break;
            if (!spot.pattern) continue;
            if (spot.moment != moment) {
                moment = spot.moment;
                ended = 0;
            }
            const int key = e.data[0];
            if (e.isNoteOff()) {
                if (!on[key]) continue;
                on[key] = false;
                --sounding;
                if (struck[key] == moment) ++ended;
            } else if (!on[key]) {
                on[key] = true;
                ++sounding;
                if (struck[key] == moment) {
                    --ended;  // struck again in its own cell
                } else {
                    struck[key] = moment;
                    most = std::max(most, sounding + ended);
                }
            }
        }
        return most;
    }

    bool locate(std::uint32_t tick, Spot& spot) const {
        const double x = tick * rowsPerTick_;
        auto i = static_cast<std::int64_t>(x + 0.0001);
        if (i >= playlist_.count) return false;
        const double f = x - static_cast<double>(i);
        const PlaylistItem* item = &playlist_.items[static_cast<std::size_t>(i)];
        const double v = std::floor(f * item->speed + 0.5 + kHalfUp);
        int sub = v > 0.0 ? static_cast<int>(v) : 0;
        if (sub >= item->speed) {
            if (++i >= playlist_.count) return false;
            item = &playlist_.items[static_cast<std::size_t>(i)];
            sub = 0;
        }
        spot.tick = std::min(sub, kMaxSubrow);
        spot.moment = i * (kMaxSubrow + 1) + spot.tick;
        spot.row = item->row;
        const DUVorudOrderEntry* order = song_.order(item->order);
        spot.pattern = order ? song_.pattern(order->pattern[0]) : nullptr;
        return true;
    }

    void place(const MidiEvent& e, const Spot& spot) {
        const int type = e.kind & 0xF0;
        const int key = e.data[0];
        switch (type) {
            case 0x90:
                if (e.isNoteOff())
                    noteOff(spot, key);
                else noteOn(spot, e, key, e.data[1]);
                return;
            case 0xA0: pressure(spot, 1, e.data[1], key); return;
            case 0xB0: pressure(spot, key + 2, e.data[1], -1); return;
            case 0xD0: pressure(spot, 0, key, -1); return;
            case 0xC0:
                return;  // traced per channel over the whole file
            default: break;
        }
        if (!write_) return;
        if (e.kind == kTempoEvent) {
            tempo(spot, (e.data[0] << 16) | (e.data[1] << 8) | e.data[2]);
        } else if (e.kind == kKeySignature) {
            annotateKey(*spot.pattern, e, number_, spot.row);
        }
    }

    /// The column (of this record's) a note of `key` goes to, recorded for the key: the key's own,
    /// else one sounding that key, else the free one whose last key lies nearest; -1 when none
    /// is free.
    int columnFor(int key) {
        if (keyColumn_[key] >= 0) return keyColumn_[key];
        for (int c = 0; c < columns_; ++c)
            if (sounding_[c] && lastKey_[c] == key) return keyColumn_[key] = c;
        return keyColumn_[key] = nearestFree(key, -1);
    }

    /// Of the columns that do not sound (nor hold a note struck at `moment`), the one whose last
    /// key lies nearest; a column that has played wins over one that never has. -1: none.
    int nearestFree(int key, std::int64_t moment) const {
        int best = -1;
        for (int c = 0; c < columns_; ++c) {
            if (sounding_[c] || (moment >= 0 && struckAt_[c] == moment)) continue;
            if (best < 0 || (lastKey_[best] < 0 && lastKey_[c] >= 0) ||
                std::abs(lastKey_[c] - key) < std::abs(lastKey_[best] - key))
                best = c;
        }
        return best;
    }

    /// The column of a note-on: as `columnFor`, unless that column's cell already holds a note
    /// struck in the same tracker tick. Then a stroke of the same key in that tick takes the
    /// note into its cell (a repeat), else the nearest column whose cell is free takes it.
    int noteColumn(int key, std::int64_t moment) {
        const int chosen = columnFor(key);
        if (chosen < 0 || struckAt_[chosen] != moment || struckKey_[chosen] == key) return chosen;
        for (int c = 0; c < columns_; ++c)
            if (struckAt_[c] == moment && struckKey_[c] == key) return keyColumn_[key] = c;
        return keyColumn_[key] = nearestFree(key, moment);
    }

    DUVorudRow* rowCell(const Spot& spot, int column) {
        Track* track = column < kChannels ? spot.pattern->track(column) : nullptr;
        return track ? track->row(spot.row) : nullptr;
    }

    /// The row cell holds a note delayed to this tick: it is the cell of that tick.
    static bool delayedTo(const DUVorudRow& row, int tick) {
        return tick > 0 && row.effect.command == 'S' && row.effect.value() == 0xD0 + tick;
    }

    /// What the cell at the spot holds now (its row cell, or its sub-row), as a value to change.
    static DUVorudSubrow current(DUVorudRow& row, int tick) {
        DUVorudSubrow value(tick);
        if (delayedTo(row, tick))
            value.assign(row);
        else if (const DUVorudSubrow* s = row.findSubrow(tick))
            value.assign(*s);
        return value;
    }

    /// A note value goes into the row cell; a later tick of an empty row is a note delay, else
    /// the value goes into the sub-row of that tick.
    static void writeNote(DUVorudRow& row, int tick, DUVorudSubrow& value) {
        if (tick == 0 || delayedTo(row, tick)) {
            row.DUVorudSubrow::assign(value);
        } else if (row.DUVorudSubrow::isEmpty(true) && effectEmpty(value.effect)) {
            setEffect(value, 'S', 0xD0 + tick);
            row.DUVorudSubrow::assign(value);
        } else {
            row.setSubrow(tick, value);
        }
    }

    void noteOn(const Spot& spot, const MidiEvent& e, int key, int velocity) {
        const int channel = e.kind & 0x0F;
        const int c = noteColumn(key, spot.moment);
        if (c < 0) {  // every column of the track sounds, or holds a note of this tick
            ++refused_;
            return;
        }
        if (struckAt_[c] == spot.moment && struckKey_[c] == key) ++repeats_;
        struckAt_[c] = spot.moment;
        struckKey_[c] = key;
        lastKey_[c] = key;
        sounding_[c] = true;
        if (!write_) return;
        DUVorudRow* row = rowCell(spot, first_ + c);
        if (!row) return;
        DUVorudSubrow value = current(*row, spot.tick);
        value.pitch = static_cast<std::uint16_t>(key);
        value.code[0] = value.code[1] = 0;
        program_ = programs_.at(channel, e.tick, number_, position_);
        const int library = libraryInstrument(channel);
        if (library >= 0) {
            value.instrument = static_cast<std::int16_t>(library + 100);  // the library's numbering
            song_.channels[static_cast<std::size_t>(first_ + c)].instrument = library + 100;
        } else {
            value.instrument = 0;
        }
        value.volume = static_cast<std::int16_t>(velocity == 127 ? -1 : (velocity + 1) / 2);
        writeNote(*row, spot.tick, value);
    }

    void noteOff(const Spot& spot, int key) {
        const int c = columnFor(key);
        if (c < 0) return;
        lastKey_[c] = key;
        sounding_[c] = false;
        keyColumn_[key] = -1;
        if (!write_) return;
        DUVorudRow* row = rowCell(spot, first_ + c);
        if (!row) return;
        DUVorudSubrow value = current(*row, spot.tick);
        if (!value.DUVorudSubrow::hasPitch()) value.pitch = Pitch::kOff;
        writeNote(*row, spot.tick, value);
    }

    /// Pressure and controllers as effect macros: each kind gets the next of ten slots ('0'-'9')
    /// when it first appears; later kinds are dropped.
    void pressure(const Spot& spot, int kind, int value, int key) {
        auto slot = std::find(slots_.begin(), slots_.end(), kind);
        if (slot == slots_.end()) {
            if (slots_.size() >= kDigitSlots) return;
            slot = slots_.insert(slots_.end(), kind);
        }
        const int digit = static_cast<int>(slot - slots_.begin());
        int column = 0;
        if (key >= 0) {  // polyphonic pressure sits with its key
            column = columnFor(key);
            if (column < 0) return;
        }
        if (!write_) return;
        DUVorudRow* row = rowCell(spot, first_ + column);
        if (!row) return;
        DUVorudSubrow cell = current(*row, spot.tick);
        if (!effectEmpty(cell.effect)) return;
        setEffect(cell, static_cast<char>('0' + digit), value);
        if (spot.tick == 0)
            row->DUVorudSubrow::assign(cell);
        else
            row->setSubrow(spot.tick, cell);
    }

    void tempo(const Spot& spot, int microseconds) {
        if (microseconds == 0) {
            warnings_.once("A tempo of 0 microseconds per quarter note is ignored.");
            return;
        }
        const int bpm = static_cast<int>(60000000.0 / microseconds + 0.5);
        if (bpm < 1 || bpm > kMaxTempo) return;
        for (int column = first_; column < kChannels; ++column) {
            const Track* track = spot.pattern->tracks[static_cast<std::size_t>(column)].get();
            if (track && !effectEmpty(track->cellAt(spot.row).effect)) continue;
            if (DUVorudRow* row = rowCell(spot, column)) setEffect(*row, '@', bpm);
            return;
        }
    }

    /// The library instrument for a note, or -1 (with a warning once) when the library has none.
    int libraryInstrument(int channel) {
        const DUVorudInstruments* library = instruments_.library;
        const bool drums = channel == kDrumChannel;
        int index = -1;
        if (library) {
            if (drums)
                index = library->findByLabel("DR");
            else if (instruments_.catalogue)
                index = library->findByProgram(program_, *instruments_.catalogue);
        }
        if (index < 0 || index + 100 > kChainInstruments) {
            warnings_.once(drums ? std::string("The instrument library has no drum kit (\"DR\"); the drum notes get no "
                                               "instrument.")
                                 : "The instrument library has no instrument for General MIDI program " +
                                       std::to_string(program_ + 1) + "; its notes get no instrument.");
            return -1;
        }
        return index;
    }

    Module& song_;
    const Playlist& playlist_;
    const MidiInstrumentSource& instruments_;
    const ProgramTrace& programs_;
    double rowsPerTick_;
    Warnings& warnings_;

    int first_ = 0;
    int columns_ = 0;
    int number_ = 0;
    int program_ = 0;           // the program of the note being placed
    std::size_t position_ = 0;  // the event being placed, in its record
    bool write_ = true;
    std::size_t refused_ = 0;
    std::size_t repeats_ = 0;
    std::array<int, 128> keyColumn_{};
    std::array<int, kChannels> lastKey_{};
    std::array<bool, kChannels> sounding_{};
    std::array<int, kChannels> struckKey_{};            // the key of the column's last note-on
    std::array<std::int64_t, kChannels> struckAt_{};    // and the tracker tick of its cell
    std::vector<int> slots_;
};

/// The most keys a record sounds at once.
int polyphonyOf(const TrackRecord& record) {
    std::array<bool, 128> on{};
    int now = 0, most = 0;
    for (const MidiEvent& e : record.events) {
        if ((e.kind & 0xF0) != 0x90) continue;
        bool& key = on[e.data[0] & 0x7F];
        if (e.isNoteOff()) {
            if (key) --now;
            key = false;
        } else if (!key) {
            key = true;
            most = std::max(most, ++now);
        }
    }
    return most;
}

/// Hands out the columns in record order; tracks that do not fit in the 64 get none.
void assignColumns(MidiFile& midi, Placement& placement) {
    int total = 0;
    int dropped = 0;
    for (std::size_t r = midi.format == 0 ? 1 : 0; r < midi.records.size(); ++r) {
        TrackRecord& record = midi.records[r];
        // The keys that sound at once, widened only where notes would otherwise share a cell.
        record.polyphony = polyphonyOf(record);
        record.polyphony = placement.columnsFor(record, static_cast<int>(r));
        // The total keeps growing, so a later track never takes columns ahead of an earlier one.
        if (total + record.polyphony > kChannels) {
            record.firstColumn = -1;
            if (record.polyphony > 0) ++dropped;
        } else {
            record.firstColumn = total;
        }
        total = std::min(total + record.polyphony, kChannels + 1);
    }
    if (dropped > 0)
        importWarning(dropped == 1 ? std::string("1 track does not fit in the 64 channels; its notes are left out.")
                                   : std::to_string(dropped) +
                                         " tracks do not fit in the 64 channels; their notes are left out.");
}

/// A row cell attacks a note: the notes of this import carry a library instrument, or none when
/// the library has none for them, and count either way.
bool attacks(const DUVorudRow& cell) {
    if (cell.startsNote()) return true;
    return cell.DUVorudSubrow::hasPitch() && (cell.pitch & 0x7F) < kKeys && cell.effect.command != 'G' &&
           cell.effect.command != 'L';
}

/// The song moves later by the rows that put most note attacks on bar lines.
void alignBars(Module& song, Playlist& playlist) {
    std::array<int, kMaxRows> histogram{};
    for (int p = 0; p < kMaxPatterns; ++p) {
        const ModulePattern& pattern = *song.pattern(p);
        if (pattern.isEmpty(false)) continue;
        const int bar = std::clamp(pattern.majorStep, 1, kMaxRows);
        for (const auto& track : pattern.tracks) {
            if (!track || track->isEmpty()) continue;
            for (int r = 0; r < pattern.rowCount(); ++r) {
                const DUVorudRow* cell = track->findCell(r);
                if (cell && attacks(*cell)) ++histogram[static_cast<std::size_t>((bar - r % bar) % bar)];
            }
        }
    }
    int u = 0;
    for (int i = 1; i < kMaxRows; ++i)
        if (0.75 * histogram[static_cast<std::size_t>(i)] > histogram[static_cast<std::size_t>(u)]) u = i;
    if (u > 0) playlist.insertRows(song, Selection::of(0, 0, 0, kChannels - 1, u - 1));
}

int parse(const MidiInstrumentSource& instruments, BoundedReader in, Module& song) {
    MidiHeader header;
    in.readStruct(header);
    if (std::string_view(header.magic, 4) != "MThd" || header.length.get() != 6) {
        importError("File is not Standard MIDI File.");
        return kImportFailed;
    }
    MidiFile midi;
    midi.format = header.format;
    const int tracks = header.tracks;
    if (tracks == 0) {
        importWarning("File contains no track data.");
        return kImportLoaded;
    }
    const int division = header.division;
    if (division & 0x8000) {
        // SMPTE time: frames per second (negative in the high byte) times ticks per frame make
        // ticks per second, which at the song's 120 beats per minute are two quarter notes.
        const int fps = -static_cast<std::int8_t>(division >> 8);
        midi.division = fps * (division & 0xFF) / 2.0;
    } else {
        midi.division = division;
    }
    if (!(midi.division > 0.0)) {
        importError("The file's time division is 0.");
        return kImportFailed;
    }
    if (midi.format == 0 && tracks > 1)
        importWarning("A format 0 file holds one track; its " + std::to_string(tracks) + " tracks are read as one.");

    midi.records.resize(midi.format == 0 ? kFormat0Records : std::max(tracks, 2));
    for (int i = 0; i < tracks; ++i) {
        if (!readTrack(in, i, midi)) {
            importError("Track header not found.");
            return kImportFailed;
        }
    }

    if (midi.firstNote) midi.records[0].events.push_back({*midi.firstNote, kFirstNote, {0, 0, 0}});
    // Events in time order; a note off goes before everything else at its tick.
    for (TrackRecord& record : midi.records)
        std::stable_sort(record.events.begin(), record.events.end(), [](const MidiEvent& a, const MidiEvent& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            return a.isNoteOff() && !b.isNoteOff();
        });

    Warnings warnings;
    const double rowsPerTick = song.rowsPerQuarter / midi.division;
    Layout(song, rowsPerTick).run(midi.records[0].events, warnings);

    for (int p = 0; p < kMaxPatterns; ++p) song.orders[static_cast<std::size_t>(p)].pattern[0] = p;
    song.countUsedOrders();
    // One item per row of the song in play order.
    Playlist playlist(kSongPlaylistItems, song.tempo, song.speed);
    // The song is ours or locked by us; only when another build holds the work playlist does
    // this wait for it.
    if (!buildSongPlaylist(song, playlist, nullptr, true, true) &&
        !buildSongPlaylist(song, playlist, nullptr, true, false)) {
        importError("The song's rows could not be listed; nothing of the file was placed.");
        return kImportFailed;
    }

    const ProgramTrace programs(midi);
    Placement placement(song, playlist, instruments, programs, rowsPerTick, warnings);
    assignColumns(midi, placement);
    for (std::size_t r = 0; r < midi.records.size(); ++r)
        if (midi.records[r].firstColumn >= 0) placement.run(midi.records[r], static_cast<int>(r));
    midi.records.clear();
    if (const std::size_t merged = placement.repeats(); merged > 0)
        importWarning(std::to_string(merged) + (merged == 1 ? " note was" : " notes were") +
                      " struck again within the tracker tick of an earlier stroke of its key and merged with it.");

    alignBars(song, playlist);

    // Patterns after the music are not played.
    for (int p = kMaxPatterns - 1; p >= 0 && song.pattern(p)->isEmpty(true); --p)
        song.orders[static_cast<std::size_t>(p)].pattern[0] = -1;
    song.countUsedOrders();
    return kImportLoaded;
}

Module* targetOf(SongHost* engine, Module* module) { return module ? module : engine ? engine->module : nullptr; }

// The library is the bank chained behind the song's own.
MidiInstrumentSource sourceOf(const Module& song) {
    MidiInstrumentSource source;
    source.library = song.instruments.next;
    return source;
}

}  // namespace

int importMidiFile(const MidiInstrumentSource& instruments, ImportBytes bytes, Module& module) {
    module.reset(120.0, 6.0, 4);
    return parse(instruments, BoundedReader(bytes.data(), bytes.size()), module);
}

int importMidiFile(SongHost* engine, ImportBytes bytes, Module* module) {
    Module* target = targetOf(engine, module);
    if (!target) return kImportFailed;
    return importMidiFile(sourceOf(*target), bytes, *target);
}

int importMidiFile(SongHost* engine, const char* path, Module* module) {
    Module* target = targetOf(engine, module);
    if (!target) return kImportFailed;
    target->reset(120.0, 6.0, 4);
    FileBuffer file;
    if (!path || !file.load(path)) return kImportFailed;
    return importMidiFile(sourceOf(*target), ImportBytes(reinterpret_cast<const std::uint8_t*>(file.data), file.size),
                          *target);
}

void fixImportedCells(Module& module) {
    auto fix = [](DUVorudSubrow& cell) {
        if (cell.isEmpty(true)) return;
        if (cell.instrument != 0 && !cell.DUVorudSubrow::hasPitch()) cell.pitch = Pitch::kDitto;
        if (cell.effect.command >= '0' && cell.effect.command <= '9') setEffect(cell, '.', 0);
    };
    for (int p = 0; p < kMaxPatterns; ++p) {
        ModulePattern& pattern = *module.pattern(p);
        for (auto& track : pattern.tracks) {
            if (!track || track->isEmpty()) continue;
            for (int r = 0; r < pattern.rowCount(); ++r) {
                DUVorudRow* cell = track->findCell(r);
                if (!cell) continue;
                fix(*cell);
                // The controllers placed at later ticks went into sub-rows.
                if (DUVorudRow::SubrowList* subrows = cell->subrows())
                    for (DUVorudSubrow& s : *subrows) fix(s);
            }
        }
        pattern.trimEmptyTracks();
    }
}

}  // namespace TQ
