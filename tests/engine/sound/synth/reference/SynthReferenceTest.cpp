// The synthesizer against outside tools: pitch measured by aubiopitch, the saw's alias energy
// against sox's sawtooth, the bass boost against sox's bass shelf.
#include "SynthRig.h"

#include "engine/sound/synth/SynthEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TQ {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Files go into the build tree's tests directory, which must already exist, since fopen creates no
// directories.
std::string scratch(const std::string& name) { return std::string(QV_TEST_BUILD_DIR) + "/tests/synth-" + name; }

// The shell's command -v exits with 0 only when it finds the tool; its output is discarded.
bool haveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
}

// The median pitch aubiopitch finds over the file, in Hz (0 when none).
double medianPitch(const std::string& wav, int rate) {
    // The tool prints one line per hop, a time and a pitch, which the loop below reads as pairs
    // until a line does not parse or the output ends.
    const std::string command = "aubiopitch -i " + wav + " -r " + std::to_string(rate) + " -B 4096 -H 512 -p yinfft";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0.0;
    std::vector<double> pitches;
    double t = 0.0, f = 0.0;
    // The first 0.2 s are left out so the attack does not count, and the 20 Hz floor drops frames
    // reported as 0 for lack of a pitch.
    while (std::fscanf(pipe, "%lf %lf", &t, &f) == 2)
        if (t > 0.2 && f > 20.0) pitches.push_back(f);
    pclose(pipe);
    if (pitches.empty()) return 0.0;
    // Only the middle element has to be in place, so a full sort is not needed. With an even count
    // this is the upper of the two middle values: index 2 of 4.
    std::nth_element(pitches.begin(), pitches.begin() + static_cast<long>(pitches.size() / 2), pitches.end());
    return pitches[pitches.size() / 2];
}

// Reads raw 32-bit floats in the machine's byte order. A missing file gives an empty vector, and a
// partial float at the end is dropped: 10 bytes give 2 values.
std::vector<float> readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// In this engine's numbering key 60 sounds at 130.81 Hz, an octave below MIDI's middle C. Each
// rate plays one second, and the limit of 2 cents allows about 0.15 Hz of error.
TEST(SynthPitch, TheDefaultPatchPlaysKey60At13081HzAtEveryRate) {
    if (!haveTool("aubiopitch")) GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
    for (int rate : {44100, 48000, 96000}) {
        test::SynthRig rig(rate, 127);  // slot 127: the default patch
        const auto samples = rig.play(60, rate);
        const std::string wav = scratch("default-" + std::to_string(rate) + ".wav");
        ASSERT_TRUE(test::writeWav(wav, samples, rate));
        const double f = medianPitch(wav, rate);
        ASSERT_GT(f, 0.0) << rate;
        EXPECT_NEAR(1200.0 * std::log2(f / 130.81279), 0.0, 2.0) << rate << " Hz: " << f;
    }
}

// One rig serves the whole bank: each patch is loaded into program 0, the one the rig's instrument
// plays. Patch numbers start at 1 and slots at 0, hence the subtraction. 26460 frames are 0.6 s.
TEST(SynthPitch, EveryPitchedBankPatchPlaysAnAAtKey69) {
    if (!haveTool("aubiopitch")) GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
    test::SynthRig rig(44100);
    for (const auto& p : test::sourcePatches()) {
        if (!p.pitched) continue;
        rig.synth->loadProgram(0, p.number - 1);
        const auto samples = rig.play(69, 26460);
        const std::string wav = scratch("patch-" + std::to_string(p.number) + ".wav");
        ASSERT_TRUE(test::writeWav(wav, samples, 44100));
        const double f = medianPitch(wav, 44100);
        ASSERT_GT(f, 0.0) << p.name;
        const double semitones = 12.0 * std::log2(f / 440.0);
        // Whole octaves are taken out, as a patch may sound in another register. 220 Hz is -12
        // semitones and leaves 0, while 445 Hz leaves about 0.196, or 19.6 cents, and fails.
        const double off = semitones - 12.0 * std::round(semitones / 12.0);
        EXPECT_LT(std::fabs(off) * 100.0, 10.0) << p.name << ": " << f << " Hz";
    }
}

// Energy away from the harmonics of f0 over the whole energy (dB), from a Hann-windowed DFT.
double aliasRatio(const std::vector<float>& x, double f0, int rate) {
    // The length must be a power of two for the FFT below. Reading starts 4096 samples in, past
    // the attack, so x needs at least 36864 samples.
    const int n = 32768;
    std::vector<std::complex<double>> a(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        a[static_cast<std::size_t>(i)] =
            x[static_cast<std::size_t>(i + 4096)] * (0.5 - 0.5 * std::cos(2 * kPi * i / n));
    // Radix-2 FFT.
    for (int i = 1, j = 0; i < n; ++i) {
        // Bit-reversed reordering: j counts upwards with its bits mirrored, so i = 1 pairs with j
        // = 16384. Swapping only when i < j keeps a pair from being swapped back.
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[static_cast<std::size_t>(i)], a[static_cast<std::size_t>(j)]);
    }
    // Butterfly passes merge transforms of half the length into ones of length len, in place. v
    // has to be written before u, because both results need the old u.
    for (int len = 2; len <= n; len <<= 1) {
        const std::complex<double> w(std::cos(-2 * kPi / len), std::sin(-2 * kPi / len));
        for (int i = 0; i < n; i += len) {
            std::complex<double> wk(1.0);
            for (int k = 0; k < len / 2; ++k) {
                auto& u = a[static_cast<std::size_t>(i + k)];
                auto& v = a[static_cast<std::size_t>(i + k + len / 2)];
                const auto t = v * wk;
                v = u - t;
                u += t;
                wk *= w;
            }
        }
    }
    // About 1.35 Hz per bin at 44100 Hz, so the sum below starts at bin 29, which keeps any DC
    // offset out of both totals.
    const double bin = static_cast<double>(rate) / n;
    double total = 0.0, alias = 0.0;
    for (int k = static_cast<int>(40.0 / bin); k < n / 2; ++k) {
        const double e = std::norm(a[static_cast<std::size_t>(k)]);
        total += e;
        const double h = k * bin / f0;
        // The distance to the nearest harmonic, converted back to Hz. Up to 8 bins, about 10.8 Hz,
        // still counts as the harmonic, which leaves room for the window's spread.
        if (std::fabs(h - std::round(h)) * f0 > 8.0 * bin) alias += e;
    }
    return 10.0 * std::log10(alias / total);
}

// Key 108 is 48 semitones above key 60, four octaves, hence the factor 16 and about 2093 Hz. Only
// ten harmonics fit below 22050 Hz; a naive sawtooth folds the rest back between them.
TEST(SynthAlias, AHighSawHasLessAliasEnergyThanANaiveSawtooth) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const double f0 = 130.81279 * 16.0;  // key 108
    test::SynthRig rig(44100, 127);
    const auto ours = rig.play(108, 44100);
    const std::string raw = scratch("sox-saw.f32");
    char frequency[32];
    std::snprintf(frequency, sizeof frequency, "%.4f", f0);
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -t f32 " + raw + " synth 1 sawtooth " + frequency).c_str()), 0);
    const auto theirs = readRaw(raw);
    ASSERT_GE(theirs.size(), 40000u);
    const double a = aliasRatio(ours, f0, 44100), b = aliasRatio(theirs, f0, 44100);
    std::printf("alias energy: ours %.1f dB, sox %.1f dB\n", a, b);
    // Less is better, and 6 dB lower means about a quarter of the relative alias energy.
    EXPECT_LE(a, b - 6.0);
}

TEST(SynthBassBoost, TheBoostIsTheCookbookShelfSoxApplies) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const int n = 32768;
    // The filters keep a pointer to this, so it must outlive them.
    V2::RateInfo info;
    info.prepare(44100);
    for (int value : {32, 64, 128}) {
        // Our response: the impulse's minus that of silence (the anti-denormal offset).
        std::vector<float> impulse(2 * n, 0.0f), silence(2 * n, 0.0f);
        // Both channels of the first interleaved frame get the impulse; the left one is read back.
        impulse[0] = impulse[1] = 0.1f;
        V2::BassBoost a, b;
        a.info = b.info = &info;
        a.set(static_cast<float>(value));
        b.set(static_cast<float>(value));
        a.renderStereo(impulse.data(), n);
        b.renderStereo(silence.data(), n);
        std::vector<float> ours(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) ours[static_cast<std::size_t>(i)] = impulse[2 * i] - silence[2 * i];

        std::vector<float> in(static_cast<std::size_t>(n), 0.0f);
        in[0] = 0.1f;
        const std::string inPath = scratch("impulse.f32"), outPath = scratch("bass.f32");
        std::FILE* f = std::fopen(inPath.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(in.data(), 4, in.size(), f);
        std::fclose(f);
        char gain[32];
        // Full scale, 128, is 12.0412 dB, a gain of 4; 64 gives 6.0206 dB, a gain of 2.
        std::snprintf(gain, sizeof gain, "%.6f", value / 128.0 * 12.0412);
        const std::string command =
            "sox -V1 -r 44100 -c 1 -t f32 " + inPath + " -t f32 " + outPath + " bass " + gain + " 150 1s";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const auto theirs = readRaw(outPath);
        ASSERT_GE(theirs.size(), static_cast<std::size_t>(n));
        double worst = 0.0;
        // 61 frequencies spaced evenly on a log scale from 20 Hz to 20 kHz; k = 20 is 200 Hz. Each
        // needs only a single DFT term, so no FFT is used.
        for (int k = 0; k <= 60; ++k) {
            const double hz = 20.0 * std::pow(1000.0, k / 60.0);
            std::complex<double> x(0.0), y(0.0);
            for (int i = 0; i < n; ++i) {
                const std::complex<double> w = std::polar(1.0, -2 * kPi * hz * i / 44100.0);
                x += static_cast<double>(ours[static_cast<std::size_t>(i)]) * w;
                y += static_cast<double>(theirs[static_cast<std::size_t>(i)]) * w;
            }
            // Both inputs were impulses of 0.1, so that factor cancels in the ratio and only the
            // difference between the filters remains.
            worst = std::max(worst, std::fabs(20.0 * std::log10(std::abs(x) / std::abs(y))));
        }
        EXPECT_LT(worst, 0.01) << "value " << value;
    }
}

}  // namespace
}  // namespace TQ
