// Renders compared with fluidsynth's: a MIDI file that plays presets one after the other, float
// WAV reading, and the level and pitch of a render measured in the same way on both sides (the
// pitch as the shift that best aligns two log-frequency spectra).
#pragma once

#include "engine/io/FileBuffer.h"
#include "tests/support/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <vector>

namespace TQ::test {

constexpr int kRate = 44100;
constexpr double kSlot = 1.5;  // seconds between the presets of fluidsynth's one render

/// A SoundFont preset by bank and program.
struct Preset {
    int bank, program;
};

// A type-0 MIDI file that plays every preset for one second, one after the other kSlot seconds
// apart: bank select and program change, the key at full velocity, all sound off after 1 s.
// Kits (bank 128) play on channel 10.
inline void writeMidi(const std::filesystem::path& path, const std::vector<Preset>& presets) {
    std::vector<unsigned char> track;
    std::uint32_t last = 0;
    const auto event = [&](std::uint32_t tick, std::initializer_list<unsigned char> bytes) {
        std::uint32_t delta = tick - last;
        last = tick;
        unsigned char v[5];
        int n = 0;
        v[n++] = delta & 0x7F;
        while (delta >>= 7) v[n++] = static_cast<unsigned char>(0x80 | (delta & 0x7F));
        while (n) track.push_back(v[--n]);
        track.insert(track.end(), bytes);
    };
    // 480 ticks a quarter at 120 bpm: 960 ticks a second.
    event(0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20});
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const Preset& h = presets[i];
        const bool kit = h.bank == 128;
        const unsigned char ch = kit ? 9 : 0;
        const unsigned char key = kit ? 38 : 60;
        const auto at = static_cast<std::uint32_t>(std::lround(static_cast<double>(i) * kSlot * 960));
        if (!kit) event(at, {static_cast<unsigned char>(0xB0 | ch), 0, static_cast<unsigned char>(h.bank & 0x7F)});
        event(at, {static_cast<unsigned char>(0xC0 | ch), static_cast<unsigned char>(h.program & 0x7F)});
        event(at, {static_cast<unsigned char>(0x90 | ch), key, 127});
        event(at + 960, {static_cast<unsigned char>(0xB0 | ch), 120, 0});
        event(at + 960, {static_cast<unsigned char>(0x80 | ch), key, 0});
    }
    event(last + 960, {0xFF, 0x2F, 0});
    std::ofstream out(path, std::ios::binary);
    const auto be = [&](std::uint32_t v, int bytes) {
        for (int b = bytes - 1; b >= 0; --b) out.put(static_cast<char>((v >> (8 * b)) & 0xFF));
    };
    out.write("MThd", 4);
    be(6, 4);
    be(0, 2);
    be(1, 2);
    be(480, 2);
    out.write("MTrk", 4);
    be(static_cast<std::uint32_t>(track.size()), 4);
    out.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
}

// A 32-bit float WAV's frames as left/right pairs; empty when it is none.
inline std::vector<float> readFloatWav(const std::filesystem::path& path, int& channels) {
    FileBuffer file;
    std::vector<float> out;
    channels = 0;
    if (!file.load(path.string().c_str()) || file.size < 12) return out;
    const auto* b = reinterpret_cast<const unsigned char*>(file.data);
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
    };
    for (std::size_t at = 12; at + 8 <= file.size;) {
        const std::size_t size = std::min<std::size_t>(u32(at + 4), file.size - at - 8);
        if (std::memcmp(b + at, "fmt ", 4) == 0) channels = b[at + 10];
        if (std::memcmp(b + at, "data", 4) == 0) {
            out.resize(size / 4);
            std::memcpy(out.data(), b + at + 8, out.size() * 4);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// The loudest 20 ms RMS (both channels) in the first 0.5 s, in dB.
inline double levelDb(const std::vector<float>& stereo, std::size_t from) {
    const std::size_t window = kRate / 50;
    double best = 0;
    for (std::size_t start = 0; start + window <= kRate / 2; start += window / 4) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            const std::size_t at = 2 * (from + i);
            if (at + 1 >= stereo.size()) break;
            sum += stereo[at] * stereo[at] + stereo[at + 1] * stereo[at + 1];
        }
        best = std::max(best, sum / (2.0 * static_cast<double>(window)));
    }
    return 10.0 * std::log10(best + 1e-20);
}

constexpr double kLowHz = 40.0;
constexpr int kCents = 9000;  // 40 Hz .. about 7.1 kHz in cents

// The magnitude spectrum of 0.1 .. 0.9 s (Hann window) on a log-frequency axis, one value a cent.
inline std::vector<double> logSpectrum(const std::vector<float>& stereo, std::size_t from) {
    const std::size_t n = 65536;
    const std::size_t begin = kRate / 10, count = kRate * 8 / 10;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 2 * (from + begin + i);
        const double v = at + 1 < stereo.size() ? (stereo[at] + stereo[at + 1]) * 0.5 : 0.0;
        a[i] = v * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count)));
    }
    fft(a);
    std::vector<double> out(kCents);
    for (int c = 0; c < kCents; ++c) {
        const double bin = kLowHz * std::exp2(c / 1200.0) * static_cast<double>(n) / kRate;
        const auto k = static_cast<std::size_t>(bin);
        const double f = bin - static_cast<double>(k);
        out[static_cast<std::size_t>(c)] = std::sqrt((1 - f) * std::abs(a[k]) + f * std::abs(a[k + 1]));
    }
    return out;
}

// The shift in cents (ours against theirs, -300 .. 300) that best aligns two log spectra: the
// peak of their cross-correlation (through the FFT), refined by a parabola.
inline double pitchShift(const std::vector<double>& ours, const std::vector<double>& theirs) {
    const int range = 300;
    const std::size_t n = 16384;  // above kCents + range: no wrap-around within the range
    std::vector<std::complex<double>> a(n), b(n);
    for (std::size_t i = 0; i < ours.size(); ++i) a[i] = ours[i];
    for (std::size_t i = 0; i < theirs.size(); ++i) b[i] = theirs[i];
    fft(a);
    fft(b);
    for (std::size_t i = 0; i < n; ++i) a[i] = std::conj(a[i] * std::conj(b[i]));
    fft(a);  // the conjugate trick: the inverse transform, unscaled and conjugated
    const auto score = [&](int s) {
        return a[static_cast<std::size_t>((s + static_cast<int>(n)) % static_cast<int>(n))].real();
    };
    int best = -range;
    for (int s = -range; s <= range; ++s)
        if (score(s) > score(best)) best = s;
    double offset = 0;
    if (best > -range && best < range) {
        const double l = score(best - 1), m = score(best), r = score(best + 1);
        const double d = l - 2 * m + r;
        if (d != 0) offset = 0.5 * (l - r) / d;
    }
    return best + offset;
}

}  // namespace TQ::test
