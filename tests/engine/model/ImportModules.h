// Small tracker modules built in memory for the import tests: one generator per format, with
// options for the cases the tests need.
#pragma once

#include "tests/engine/model/ImportTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TQ::test {

struct ItImage {
    Bytes b;
    std::size_t instrument = 0, sample = 0, pattern = 0, data = 0;
};

struct ItOptions {
    int rows = 4;
    std::uint16_t compatibleWith = 0x214;
    std::uint32_t sampleLength = 4;
    std::uint8_t envelopeCount = 200;
    std::uint8_t globalVolume = 128;
    std::uint8_t mixVolume = 48;
    std::uint16_t createdWith = 0x214;
    int lastChannel = 0;  // above 2: a cell holding only a volume on this channel (0-based), row 0
};

// One pattern (and an empty second slot), one instrument, one 16-bit sample of four frames.
inline ItImage makeIt(const ItOptions& o = {}) {
    ItImage it;
    Bytes& b = it.b;
    b.text("IMPM", 4).text("Test Song", 26).u8(3).u8(12);
    b.u16(3).u16(1).u16(1).u16(2).u16(o.createdWith).u16(o.compatibleWith).u16(0x1000).u16(0);
    b.u8(o.globalVolume).u8(o.mixVolume).u8(5).u8(140).u8(128).u8(7);
    b.u16(0).u32(0).u32(0);
    for (int c = 0; c < 64; ++c) b.u8(c == 1 ? 100 : c == 2 ? 228 : c == 3 ? 32 + 128 : 32);
    for (int c = 0; c < 64; ++c) b.u8(c == 0 ? 48 : 64);
    b.u8(0).u8(254).u8(255);  // orders
    const std::size_t offsets = b.size();
    b.fill(16);
    // Instrument (new format).
    it.instrument = b.size();
    b.text("IMPI", 4).text("", 13).u8(1).u8(2).u8(3).u16(256).u8(0xF0).u8(60).u8(100).u8(0x80 | 20);
    b.u8(0).u8(0).u16(0x214).u8(1).u8(0).text("Lead", 26).u8(0).u8(0);
    b.u8(17).u8(255).u8(255).u8(7);
    for (int k = 0; k < 120; ++k) b.u8(k).u8(1);
    for (int e = 0; e < 3; ++e) {
        b.u8(e == 2 ? 0x81 : 0x0F).u8(e == 0 ? o.envelopeCount : 2).u8(0).u8(1).u8(0).u8(0);
        for (int n = 0; n < 25; ++n) b.u8(e == 0 ? 64 - n : static_cast<std::uint8_t>(-32)).u16(n < 2 ? 0 : n * 10);
        b.u8(0);
    }
    b.fill(4);
    // Sample header.
    it.sample = b.size();
    b.text("IMPS", 4).text("LEAD.WAV", 12).u8(0).u8(50).u8(0x01 | 0x02 | 0x10).u8(40).text("Lead sample", 26);
    b.u8(0x01).u8(0x80 | 16).u32(o.sampleLength).u32(1).u32(100).u32(22050).u32(0).u32(0);
    const std::size_t pointerAt = b.size();
    b.u32(0).u8(1).u8(2).u8(3).u8(4);
    // Pattern 0.
    it.pattern = b.size();
    Bytes d;
    d.u8(0x81).u8(0x0F).u8(60).u8(1).u8(32).u8('T' - 0x40).u8(0x80);  // note, instrument, volume, T80
    d.u8(0x82).u8(0x03).u8(255).u8(2);                                // note off with instrument 2
    if (o.lastChannel > 2) d.u8(0x80 | (o.lastChannel + 1)).u8(0x04).u8(64);
    d.u8(0);
    d.u8(0x81).u8(0x02).u8(1);   // the same instrument alone: ditto
    d.u8(0x82).u8(0x01).u8(254);  // note cut
    d.u8(0);
    d.u8(0x81).u8(0x04).u8(128 + 50);                         // panning 50 remembered
    d.u8(0x82).u8(0x02).u8(5);                                // another instrument alone: note off
    d.u8(0x83).u8(0x08).u8('S' - 0x40).u8(0x91);              // set surround
    d.u8(0);
    d.u8(0x81).u8(0x40);                          // remembered volume column
    d.u8(0x83).u8(0x08).u8('S' - 0x40).u8(0x31);  // S3x stays
    d.u8(0);
    b.u16(static_cast<int>(d.size())).u16(o.rows).u32(0);
    b.data.insert(b.data.end(), d.data.begin(), d.data.end());
    it.data = b.size();
    b.u16(0).u16(16384).u16(-16384 & 0xFFFF).u16(32767);
    b.put32(offsets, static_cast<std::uint32_t>(it.instrument));
    b.put32(offsets + 4, static_cast<std::uint32_t>(it.sample));
    b.put32(offsets + 8, static_cast<std::uint32_t>(it.pattern));
    b.put32(pointerAt, static_cast<std::uint32_t>(it.data));
    return it;
}

struct XmOptions {
    std::uint8_t volumePoints = 40;
    std::uint32_t sampleBytes = 8;
    std::uint8_t sampleType = 0x11;  // forward loop bit, 16-bit
    std::uint8_t reserved = 0;
    std::int8_t relativeNote = 12;
    int rows = 0;
    // 20 bytes each in the file, padded with zeros.
    const char* name = "Test Song";
    const char* tracker = "Tracker";
    int channels = 2;
};

struct XmImage {
    Bytes b;
    std::size_t instrument = 0, sampleHeader = 0, data = 0;
};

inline XmImage makeXm(const XmOptions& o = {}) {
    XmImage x;
    Bytes& b = x.b;
    b.text("Extended Module: ", 17).text(o.name, 20).u8(0x1A).text(o.tracker, 20).u16(0x0104);
    b.u32(0x114).u16(2).u16(0).u16(o.channels).u16(1).u16(1).u16(1).u16(5).u16(140);
    b.u8(0).u8(250).padTo(0x150);
    Bytes d;
    d.u8(49).u8(1).u8(0x50).u8(0x0F).u8(0x7D);  // full cell: C-4, instrument 1, volume 64, F7D
    d.u8(0x81).u8(97);                          // note off
    d.u8(0x98).u8(0x0E).u8(0xA3);               // EA3
    d.u8(0x90).u8(0x12);                        // parameter only: arpeggio
    d.u8(0x98).u8(0x0C).u8(0x40);               // C40
    d.u8(0x98).u8(0x0D).u8(0x15);               // D15
    d.u8(0x83).u8(2).u8(120);                   // instrument above 99: dropped
    d.u8(0x98).u8(0x21).u8(0x13);               // X13
    b.u32(9).u8(0).u16(o.rows).u16(static_cast<int>(d.size()));
    b.data.insert(b.data.end(), d.data.begin(), d.data.end());
    x.instrument = b.size();
    b.u32(263).text("Lead", 22).u8(0).u16(1).u32(40);
    for (int k = 0; k < 96; ++k) b.u8(0);
    for (int i = 0; i < 12; ++i) b.u16(i < 2 ? 0 : i * 4).u16(64 - i);  // volume points, two on tick 0
    for (int i = 0; i < 12; ++i) b.u16(i * 8).u16(32);
    b.u8(o.volumePoints).u8(2).u8(1).u8(0).u8(2).u8(0).u8(0).u8(0).u8(0x07).u8(0x01);
    b.u8(1).u8(0).u8(8).u8(9).u16(1024).u16(0);
    b.padTo(x.instrument + 263);
    x.sampleHeader = b.size();
    b.u32(o.sampleBytes).u32(2).u32(0).u8(48).u8(0).u8(o.sampleType).u8(255).u8(static_cast<std::uint8_t>(o.relativeNote));
    b.u8(o.reserved).text("Lead sample", 22);
    x.data = b.size();
    b.u16(100).u16(100).u16(-300 & 0xFFFF).u16(0);
    return x;
}

struct S3mOptions {
    int sampleFormat = 2;  // unsigned
    std::uint32_t length = 3;
    int pack = 0;
    std::uint8_t globalVolume = 64;
    std::uint8_t masterVolume = 0x80 | 48;  // stereo, the default amplification
};

struct S3mImage {
    Bytes b;
    std::size_t sample = 0, pattern = 0, data = 0;
};

inline S3mImage makeS3m(const S3mOptions& o = {}) {
    S3mImage s;
    Bytes& b = s.b;
    b.text("Test Song", 28).u8(0x1A).u8(0x10).u16(0).u16(3).u16(1).u16(1).u16(0).u16(0x1320).u16(o.sampleFormat);
    b.text("SCRM", 4).u8(o.globalVolume).u8(5).u8(140).u8(o.masterVolume).fill(12);
    for (int c = 0; c < 32; ++c) b.u8(c == 0 ? 3 : c == 1 ? 12 : c == 2 ? 20 : c == 3 ? 0x83 : c < 8 ? 9 : 255);
    b.u8(0).u8(254).u8(255);
    b.u16(0x70 / 16).u16(0xC0 / 16);
    s.sample = 0x70;
    b.padTo(s.sample);
    const std::size_t segment = b.size() + 13;
    b.u8(1).text("LEAD.SMP", 12).u8(0).u16(0).u32(o.length).u32(1).u32(3).u8(40).u8(0).u8(o.pack).u8(0x05);
    b.u32(8363).fill(12).text("A sample name longer than twenty-five", 28).text("SCRS", 4);
    s.pattern = 0xC0;
    b.padTo(s.pattern);
    Bytes d;
    d.u8(0x20 | 0x40 | 0x80 | 0).u8(0x40).u8(1).u8(40).u8(1).u8(0x06);  // C-4, instrument 1, A06
    d.u8(0x20 | 1).u8(0x5B).u8(120);                                    // library instrument: dropped
    d.u8(0);
    d.u8(0x20 | 0).u8(254).u8(0);  // note cut
    d.u8(0x20 | 1).u8(255).u8(0);  // no note
    d.u8(0x80 | 5).u8('T' - 0x40).u8(0x80);
    d.u8(0);
    b.u16(static_cast<int>(d.size()));
    b.data.insert(b.data.end(), d.data.begin(), d.data.end());
    s.data = (b.size() + 15) / 16 * 16;
    b.padTo(s.data);
    b.u16(0x8000).u16(0xFFFF).u16(0x0000);
    b.put8(segment + 1, static_cast<int>((s.data / 16) & 0xFF));
    b.put8(segment + 2, static_cast<int>((s.data / 16) >> 8));
    return s;
}

// One packed S3M cell as the file stores it: note -1 (with instrument 0), volume -1 and command 0
// leave their fields out; a note byte 255 is "no note".
struct S3mCell {
    int row = 0, channel = 0;
    int note = -1, instrument = 0, volume = -1, command = 0, value = 0;
};

// Cells naming song instruments (7) and numbers past the song's 99 (120, 255) among notes, volumes
// and effects, down to the pattern's last row.
inline std::vector<S3mCell> s3mLibraryInstrumentCells() {
    std::vector<S3mCell> cells = {
        {0, 0, 0x50, 7, 40, 'A' - 0x40, 0x06},
        {0, 1, 0x42, 120, 30, 'D' - 0x40, 0x02},
        {0, 2, 0x34, 255, 20, 'E' - 0x40, 0x10},
        {1, 0, 254},
        {1, 1, 255, 120, 50},
        {1, 2, 0x35, 7, -1, 'H' - 0x40, 0x44},
        {62, 1, 0x61, 255, 64, 'J' - 0x40, 0x37},
        {63, 0, 0x7B, 120, 0, 'G' - 0x40, 0x08},
        {63, 2, 0x20, 7, 12},
    };
    for (int r = 2; r < 62; ++r) cells.push_back({r, 3, 0x40 + r % 12, r % 2 ? 120 : 7, r});
    std::stable_sort(cells.begin(), cells.end(), [](const S3mCell& a, const S3mCell& b) { return a.row < b.row; });
    return cells;
}

// The packed rows of one 64-row pattern holding `cells` (sorted by row).
inline Bytes packS3mRows(const std::vector<S3mCell>& cells) {
    Bytes d;
    std::size_t next = 0;
    for (int row = 0; row < 64; ++row) {
        for (; next < cells.size() && cells[next].row == row; ++next) {
            const S3mCell& c = cells[next];
            const bool note = c.note >= 0 || c.instrument != 0;
            d.u8(c.channel | (note ? 0x20 : 0) | (c.volume >= 0 ? 0x40 : 0) | (c.command ? 0x80 : 0));
            if (note) d.u8(c.note >= 0 ? c.note : 255).u8(c.instrument);
            if (c.volume >= 0) d.u8(c.volume);
            if (c.command) d.u8(c.command).u8(c.value);
        }
        d.u8(0);
    }
    return d;
}

// A module of `samples` empty sample slots and one pattern (orders 0, end) of packed `rows`,
// whose stored length word is `lengthWord` (-1: the rows and the word's own two bytes). Another
// pattern's rows follow, so a read that runs past the first pattern's 64 rows shows.
inline Bytes makeS3mPattern(const Bytes& rows, int lengthWord = -1, int samples = 22) {
    Bytes b;
    b.text("Library instruments", 28).u8(0x1A).u8(0x10).u16(0).u16(2).u16(samples).u16(2).u16(0).u16(0x1320).u16(2);
    b.text("SCRM", 4).u8(64).u8(6).u8(125).fill(13);
    for (int c = 0; c < 32; ++c) b.u8(c < 8 ? (c % 2 ? 8 + c / 2 : c / 2) : 255);
    b.u8(0).u8(255);
    const std::size_t pointers = b.size();
    b.fill(2 * static_cast<std::size_t>(samples) + 4);
    for (int i = 0; i < samples; ++i) {
        b.padTo((b.size() + 15) / 16 * 16);
        b.put16(pointers + 2 * static_cast<std::size_t>(i), static_cast<int>(b.size() / 16));
        b.u8(1).text("", 12).u8(0).u16(0).u32(0).u32(0).u32(0).u8(64).u8(0).u8(0).u8(0);
        b.u32(8363).fill(12).text("", 28).text("SCRS", 4);
    }
    b.padTo((b.size() + 15) / 16 * 16);
    b.put16(pointers + 2 * static_cast<std::size_t>(samples), static_cast<int>(b.size() / 16));
    b.u16(lengthWord >= 0 ? lengthWord : static_cast<int>(rows.size()) + 2);
    b.data.insert(b.data.end(), rows.data.begin(), rows.data.end());
    b.padTo((b.size() + 15) / 16 * 16);
    b.put16(pointers + 2 * static_cast<std::size_t>(samples) + 2, static_cast<int>(b.size() / 16));
    const Bytes second = packS3mRows({{0, 5, 0x30, 1}});
    b.u16(static_cast<int>(second.size()) + 2);
    b.data.insert(b.data.end(), second.data.begin(), second.data.end());
    return b;
}

struct ModOptions {
    const char* tag = "M.K.";
    int channels = 4;
    int finetune = 0;
    int sampleWords = 4;
};

struct ModImage {
    Bytes b;
    std::size_t patterns = 0, data = 0;
};

// Song length 2 with orders 0 and 5: six stored patterns; the cells of pattern 0 are set.
inline ModImage makeMod(const ModOptions& o = {}) {
    ModImage m;
    Bytes& b = m.b;
    b.text("Test Song", 20);
    for (int i = 0; i < 31; ++i) {
        b.text(i == 0 ? "Lead sample" : "", 22);
        if (i == 0)
            b.u16be(o.sampleWords).u8(o.finetune).u8(48).u16be(1).u16be(2);
        else
            b.u16be(0).u8(0).u8(64).u16be(0).u16be(1);
    }
    b.u8(2).u8(127).u8(0).u8(5).fill(126).text(o.tag, 4);
    m.patterns = b.size();
    const auto cell = [&b](int sample, int period, int effect, int parameter) {
        b.u8((sample & 0xF0) | (period >> 8)).u8(period & 0xFF).u8(((sample & 0x0F) << 4) | effect).u8(parameter);
    };
    for (int p = 0; p < 6; ++p) {
        for (int row = 0; row < 64; ++row) {
            for (int c = 0; c < o.channels; ++c) {
                if (p != 0 || row > 1 || c > 3) {
                    cell(0, 0, 0, 0);
                } else if (row == 0) {
                    const int periods[4] = {428, 1712, 430, 1800};
                    const int effects[4][2] = {{0xF, 0x1F}, {0xF, 0x20}, {0x0, 0x00}, {0xA, 0x00}};
                    cell(c == 0 ? 1 : 0, periods[c], effects[c][0], effects[c][1]);
                } else {
                    const int effects[4][2] = {{0xC, 0x30}, {0xD, 0x15}, {0xF, 0x00}, {0xE, 0x83}};
                    cell(0, c == 0 ? 856 : 0, effects[c][0], effects[c][1]);
                }
            }
        }
    }
    m.data = b.size();
    for (int i = 0; i < 2 * o.sampleWords && i < 8; ++i) b.u8(i == 1 ? 0x80 : i * 3);
    return m;
}

}  // namespace TQ::test
