// Helpers shared by the MIDI file tests: a song with cells placed by (track, row, sub-row), and a
// plain reading of a format-0 file's events with absolute ticks, to check what the exporter wrote.
#pragma once

#include "engine/model/Module.h"
#include "tests/engine/model/ImportTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <string>
#include <vector>

namespace TQ::test {

/// One event of a track: absolute tick, status and up to three data bytes (a tempo's value in
/// `value`).
struct MidiEvent {
    std::uint32_t tick = 0;
    int status = 0;  // 0x80, 0x90 with their channel, 0x51 tempo, 0x2F end of track
    int key = 0;
    int value = 0;
    bool operator==(const MidiEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const MidiEvent& e) {
    return out << "{" << e.tick << ", 0x" << std::hex << e.status << std::dec << ", " << e.key << ", " << e.value << "}";
}

/// The events of the first track chunk of `file`, which must be a well-formed format-0 file of
/// our own writing (every event with its own status byte).
inline std::vector<MidiEvent> readEvents(const std::vector<std::uint8_t>& file) {
    std::vector<MidiEvent> events;
    std::size_t at = 22;
    std::uint32_t tick = 0;
    auto byte = [&]() -> int { return at < file.size() ? file[at++] : (ADD_FAILURE() << "short file", 0); };
    while (at < file.size()) {
        std::uint32_t delta = 0;
        for (int b = byte();; b = byte()) {
            delta = (delta << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        tick += delta;
        MidiEvent e{tick, byte(), 0, 0};
        if (e.status == 0xFF) {
            e.status = byte();
            const int length = byte();
            for (int i = 0; i < length; ++i) e.value = (e.value << 8) | byte();
        } else {
            e.key = byte();
            e.value = byte();
        }
        events.push_back(e);
    }
    return events;
}

/// The cell at (track, row) of `pattern`, or its sub-row `subrow`, created for writing.
inline DUVorudSubrow& place(Module& song, int pattern, int track, int row, int subrow = 0) {
    DUVorudRow* cell = song.pattern(pattern)->track(track)->row(row);
    if (subrow == 0) return *cell;
    return cell->setSubrow(subrow, DUVorudSubrow(subrow));
}

/// A note: pitch, volume (-1 empty).
inline DUVorudSubrow& note(Module& song, int pattern, int track, int row, int pitch, int volume = -1, int subrow = 0) {
    DUVorudSubrow& c = place(song, pattern, track, row, subrow);
    c.pitch = static_cast<std::uint16_t>(pitch);
    c.volume = static_cast<std::int16_t>(volume);
    return c;
}

/// Builds a Standard MIDI File: one call per event, ticks absolute and ascending per track.
class SmfWriter {
public:
    explicit SmfWriter(int format = 1, int division = 96) : format_(format), division_(division) {}

    /// Starts a new track chunk; the events that follow go into it.
    SmfWriter& track() {
        tracks_.emplace_back();
        last_ = 0;
        return *this;
    }
    SmfWriter& on(std::uint32_t tick, int channel, int key, int velocity = 127) {
        return event(tick, {0x90 | channel, key, velocity});
    }
    SmfWriter& off(std::uint32_t tick, int channel, int key) { return event(tick, {0x80 | channel, key, 0}); }
    SmfWriter& controller(std::uint32_t tick, int channel, int number, int value) {
        return event(tick, {0xB0 | channel, number, value});
    }
    SmfWriter& program(std::uint32_t tick, int channel, int program) { return event(tick, {0xC0 | channel, program}); }
    SmfWriter& tempo(std::uint32_t tick, std::uint32_t us) {
        return event(tick, {0xFF, 0x51, 3, int(us >> 16) & 0xFF, int(us >> 8) & 0xFF, int(us) & 0xFF});
    }
    SmfWriter& timeSignature(std::uint32_t tick, int numerator, int power) {
        return event(tick, {0xFF, 0x58, 4, numerator, power, 24, 8});
    }
    SmfWriter& keySignature(std::uint32_t tick, int sharps, int minor) {
        return event(tick, {0xFF, 0x59, 2, sharps & 0xFF, minor});
    }
    /// Any bytes after the delta time (a status byte and its data, or data under running status).
    SmfWriter& event(std::uint32_t tick, std::vector<int> bytes) {
        if (tracks_.empty()) track();
        std::vector<std::uint8_t>& t = tracks_.back();
        std::uint32_t delta = tick - last_;
        last_ = tick;
        std::uint8_t groups[5];
        int n = 0;
        do {
            groups[n++] = static_cast<std::uint8_t>(delta & 0x7F);
            delta >>= 7;
        } while (delta);
        while (n > 1) t.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
        t.push_back(groups[0]);
        for (int b : bytes) t.push_back(static_cast<std::uint8_t>(b));
        return *this;
    }
    /// The file; `declaredTracks` -1 declares the tracks written.
    std::vector<std::uint8_t> bytes(int declaredTracks = -1) const {
        Bytes b;
        b.text("MThd", 4).u16be(0).u16be(6).u16be(format_);
        b.u16be(declaredTracks < 0 ? static_cast<int>(tracks_.size()) : declaredTracks).u16be(division_);
        for (const auto& t : tracks_) {
            const auto length = static_cast<int>(t.size() + 4);
            b.text("MTrk", 4).u16be(length >> 16).u16be(length & 0xFFFF);
            b.data.insert(b.data.end(), t.begin(), t.end());
            b.u8(0).u8(0xFF).u8(0x2F).u8(0);
        }
        return b.data;
    }

private:
    int format_;
    int division_;
    std::vector<std::vector<std::uint8_t>> tracks_;
    std::uint32_t last_ = 0;
};

}  // namespace TQ::test
