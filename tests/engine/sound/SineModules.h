// One small song in the file forms the song loader reads: a looped one-cycle sine of 32 frames
// (half of full scale) played on one centred channel at three octaves, 16 rows each from rows 0,
// 16 and 32, then cut at row 48; speed 6, 125 beats a minute (0.12 s a row), 64 rows. The IT and
// WAV samples are 16-bit at a C-5 rate of 14,080 Hz (key 60 sounds at 440 Hz); XM and MOD keep
// their own default rates, and MOD its 8-bit data.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace TQ::test {

inline constexpr int kSineFrames = 32;
inline constexpr int kSineC5Rate = kSineFrames * 440;
inline constexpr double kSineRowSeconds = 0.12;

/// The sine at 16 bits (half of full scale); 8-bit forms take its high bytes.
inline std::int16_t sineFrame(int i) {
    return static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2.0 * M_PI * i / kSineFrames)));
}

/// Little-endian byte writer the module forms share.
struct Bytes {
    std::vector<unsigned char> b;
    void u8(int v) { b.push_back(static_cast<unsigned char>(v)); }
    void u16(int v) { u8(v & 255), u8((v >> 8) & 255); }
    void u16be(int v) { u8((v >> 8) & 255), u8(v & 255); }
    void u32(std::uint32_t v) { u16(static_cast<int>(v & 0xFFFF)), u16(static_cast<int>(v >> 16)); }
    void text(const char* t, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) u8(i < std::strlen(t) ? t[i] : 0);
    }
    void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
    void patch32(std::size_t at, std::size_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    }
    void write(const std::filesystem::path& path) const {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
    }
};

/// Rows 0, 16 and 32 play octave 0, 1 and 2; row 48 cuts.
inline bool sineNoteRow(int row) { return row % 16 == 0 && row < 48; }

/// `passes`: how many times the order list plays the pattern; the header's global volume
/// (0-128) and mixing volume (0-128).
inline std::vector<unsigned char> sineOctavesIt(int passes = 1, int globalVolume = 128, int mixVolume = 48) {
    Bytes f;
    f.text("IMPM", 4);
    f.text("sine octaves", 26);
    f.u16(0x1004), f.u16(passes + 1), f.u16(0), f.u16(1), f.u16(1);  // highlight; orders, instruments, samples, patterns
    f.u16(0x0214), f.u16(0x0214), f.u16(1 | 8), f.u16(0);  // created with, compatible; stereo, linear slides
    f.u8(globalVolume), f.u8(mixVolume), f.u8(6), f.u8(125), f.u8(128), f.u8(0);  // speed, tempo, separation
    f.u16(0), f.u32(0), f.u32(0);                                 // message, reserved
    for (int c = 0; c < 64; ++c) f.u8(32);                        // centred
    for (int c = 0; c < 64; ++c) f.u8(64);
    for (int i = 0; i < passes; ++i) f.u8(0);
    f.u8(255);
    const std::size_t samplePointer = f.b.size();
    f.u32(0);
    const std::size_t patternPointer = f.b.size();
    f.u32(0);
    f.patch32(samplePointer, f.b.size());
    f.text("IMPS", 4);
    f.text("", 12);
    f.u8(0), f.u8(64), f.u8(0x01 | 0x02 | 0x10), f.u8(64);  // global, 16-bit looped, volume
    f.text("sine", 26);
    f.u8(1), f.u8(0);                                         // signed; no default pan
    f.u32(kSineFrames), f.u32(0), f.u32(kSineFrames);         // length, loop
    f.u32(kSineC5Rate), f.u32(0), f.u32(0);                   // C-5 rate, sustain loop
    const std::size_t dataPointer = f.b.size();
    f.u32(0);
    f.u8(0), f.u8(0), f.u8(0), f.u8(0);  // vibrato
    f.patch32(patternPointer, f.b.size());
    Bytes packed;
    for (int r = 0; r < 64; ++r) {
        if (r % 16 == 0) {
            packed.u8(1 | 0x80);
            packed.u8(r < 48 ? 0x03 : 0x01);                 // note (and sample)
            packed.u8(r < 48 ? 48 + 12 * (r / 16) : 254);    // 254: cut
            if (r < 48) packed.u8(1);
        }
        packed.u8(0);
    }
    f.u16(static_cast<int>(packed.b.size())), f.u16(64), f.u32(0);
    f.b.insert(f.b.end(), packed.b.begin(), packed.b.end());
    f.patch32(dataPointer, f.b.size());
    for (int i = 0; i < kSineFrames; ++i) f.u16(sineFrame(i));
    return f.b;
}

/// `channels` (2 or more): the header's count, every channel after the first empty; `name` and
/// `tracker`: the song's and the writer's names, 20 bytes each, padded with zeros.
/// The header of an XM of one order entry, one pattern and one instrument, linear slides, speed 6
/// at 125 beats a minute; its pattern follows.
inline void xmHeader(Bytes& f, int channels, const char* name, const char* tracker = "") {
    f.text("Extended Module: ", 17);
    f.text(name, 20);
    f.u8(0x1A);
    f.text(tracker, 20);
    f.u16(0x0104);
    f.u32(276);
    // Orders, restart, channels, patterns, instruments, linear slides.
    f.u16(1), f.u16(0), f.u16(channels), f.u16(1), f.u16(1), f.u16(1);
    f.u16(6), f.u16(125);
    f.zeros(256);  // order 0 plays pattern 0
}

inline std::vector<unsigned char> sineOctavesXm(int channels = 2, const char* name = "sine octaves",
                                                const char* tracker = "") {
    Bytes f;
    xmHeader(f, channels, name, tracker);
    Bytes packed;
    for (int r = 0; r < 64; ++r) {
        if (sineNoteRow(r)) {
            packed.u8(0x80 | 0x01 | 0x02), packed.u8(49 + 12 * (r / 16)), packed.u8(1);
        } else if (r == 48) {
            packed.u8(0x80 | 0x01), packed.u8(97);  // key off: no envelope, so silence
        } else {
            packed.u8(0x80);
        }
        for (int c = 1; c < channels; ++c) packed.u8(0x80);  // the other channels stay empty
    }
    f.u32(9), f.u8(0), f.u16(64), f.u16(static_cast<int>(packed.b.size()));
    f.b.insert(f.b.end(), packed.b.begin(), packed.b.end());
    f.u32(243);  // instrument header with its sample part
    f.text("sine", 22);
    f.u8(0), f.u16(1);
    f.u32(40);
    f.zeros(96 + 48 + 48 + 2 + 6 + 2 + 4);  // every key plays sample 0; no envelopes, no vibrato
    f.u16(0), f.zeros(2);                   // no fade-out
    f.u32(kSineFrames * 2), f.u32(0), f.u32(kSineFrames * 2);  // bytes: length, loop
    f.u8(64), f.u8(0), f.u8(0x01 | 0x10), f.u8(128), f.u8(0), f.u8(0);  // volume, finetune, 16-bit looped, centred
    f.text("sine", 22);
    int last = 0;
    for (int i = 0; i < kSineFrames; ++i) {
        f.u16(static_cast<std::uint16_t>(sineFrame(i) - last));
        last = sineFrame(i);
    }
    return f.b;
}

inline std::vector<unsigned char> sineOctavesMod() {
    Bytes f;
    f.text("sine octaves", 20);
    for (int s = 0; s < 31; ++s) {
        f.text(s == 0 ? "sine" : "", 22);
        const int words = s == 0 ? kSineFrames / 2 : 0;
        f.u16be(words), f.u8(0), f.u8(s == 0 ? 64 : 0), f.u16be(0), f.u16be(s == 0 ? words : 1);
    }
    f.u8(1), f.u8(127);
    f.zeros(128);
    f.text("M.K.", 4);
    constexpr int kPeriods[] = {856, 428, 214};  // three octaves up from C
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (c == 0 && sineNoteRow(r)) {
                const int period = kPeriods[r / 16];
                f.u8(period >> 8), f.u8(period & 255), f.u8(0x10), f.u8(0);  // sample 1 (low nibble in byte 2)
            } else if (c == 0 && r == 48) {
                f.u8(0), f.u8(0), f.u8(0x0C), f.u8(0);  // volume 0 cuts
            } else {
                f.u32(0);
            }
        }
    }
    for (int i = 0; i < kSineFrames; ++i) f.u8(static_cast<int>(std::lround(sineFrame(i) / 256.0)));
    return f.b;
}

/// A 16-bit mono WAV of the sine's one cycle at the C-5 rate.
inline std::vector<unsigned char> sineWav() {
    Bytes f;
    f.text("RIFF", 4), f.u32(36 + kSineFrames * 2), f.text("WAVEfmt ", 8);
    f.u32(16), f.u16(1), f.u16(1), f.u32(kSineC5Rate), f.u32(kSineC5Rate * 2), f.u16(2), f.u16(16);
    f.text("data", 4), f.u32(kSineFrames * 2);
    for (int i = 0; i < kSineFrames; ++i) f.u16(sineFrame(i));
    return f.b;
}

}  // namespace TQ::test
