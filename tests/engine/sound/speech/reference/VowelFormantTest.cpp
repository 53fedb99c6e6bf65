// The voice's vowels against espeak-ng's: a 100 Hz sawtooth from sox through the voice, and
// espeak-ng speaking the same vowel, both resampled by sox and measured by one LPC analysis
// (autocorrelation, Levinson-Durbin, the predictor's roots). F1 must lie within 20% and F2
// within 15% of espeak-ng's.
#include "engine/sound/speech/Voice.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace TQ::Speech {
namespace {

constexpr double kAnalysisRate = 10000.0;
constexpr int kOrder = 12;

using test::findProgram;
using test::makeTempFile;
using test::runProgram;

// Raw 32-bit float samples a program writes to its standard output; none when it fails.
std::vector<float> readFloats(const std::vector<std::string>& argv) {
    const test::ProgramRun run = runProgram(argv);
    if (run.exitCode != 0) return {};
    std::vector<float> out(run.output.size() / sizeof(float));
    std::memcpy(out.data(), run.output.data(), out.size() * sizeof(float));
    return out;
}

// sox's arguments for raw mono 32-bit floats at `rate`.
std::vector<std::string> rawFloats(int rate) {
    return {"-t", "raw", "-e", "float", "-b", "32", "-c", "1", "-r", std::to_string(rate)};
}

// sox reading `in` (its type arguments first) and writing raw floats at the analysis rate.
std::vector<float> soxToAnalysisRate(std::vector<std::string> inType, const std::string& in) {
    std::vector<std::string> argv{"sox"};
    argv.insert(argv.end(), inType.begin(), inType.end());
    argv.push_back(in);
    const std::vector<std::string> out = rawFloats(10000);
    argv.insert(argv.end(), out.begin(), out.end());
    argv.push_back("-");
    return readFloats(argv);
}

// Through sox: raw floats at `rate` to raw floats at the analysis rate, by a file of our own.
std::vector<float> resampled(const std::vector<float>& in, int rate, const std::string& folder) {
    const std::string path = makeTempFile(folder, "voice-f32");
    if (path.empty()) return {};
    std::vector<float> out;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        const bool written = std::fwrite(in.data(), sizeof(float), in.size(), f) == in.size();
        if (std::fclose(f) == 0 && written) out = soxToAnalysisRate(rawFloats(rate), path);
    }
    std::remove(path.c_str());
    return out;
}

// The formant frequencies (ascending) of one frame: the angles of the LPC polynomial's complex
// roots whose bandwidth stays below 700 Hz.
std::vector<double> frameFormants(const std::vector<float>& x, std::size_t at, std::size_t length) {
    std::vector<double> w(length);
    for (std::size_t i = 0; i < length; ++i) {
        const double pre = x[at + i] - (at + i > 0 ? 0.97 * x[at + i - 1] : 0.0);
        w[i] = pre * (0.54 - 0.46 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(length - 1)));
    }
    double r[kOrder + 1] = {};
    for (int k = 0; k <= kOrder; ++k)
        for (std::size_t i = static_cast<std::size_t>(k); i < length; ++i) r[k] += w[i] * w[i - static_cast<std::size_t>(k)];
    if (r[0] <= 0.0) return {};
    // Levinson-Durbin: a[0] = 1, prediction error polynomial A(z) = sum a[k] z^-k.
    double a[kOrder + 1] = {1.0};
    double error = r[0];
    for (int i = 1; i <= kOrder; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / error;
        double next[kOrder + 1];
        std::copy(std::begin(a), std::end(a), std::begin(next));
        for (int j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
        next[i] = k;
        std::copy(std::begin(next), std::end(next), std::begin(a));
        error *= 1.0 - k * k;
    }
    // Roots of z^p + a1 z^(p-1) + ... + ap by Durand-Kerner.
    using C = std::complex<double>;
    std::vector<C> roots(kOrder);
    for (int i = 0; i < kOrder; ++i) roots[static_cast<std::size_t>(i)] = std::pow(C(0.4, 0.9), i);
    const auto poly = [&](C z) {
        C v = 1.0;
        for (int k = 1; k <= kOrder; ++k) v = v * z + a[k];
        return v;
    };
    for (int iteration = 0; iteration < 500; ++iteration)
        for (int i = 0; i < kOrder; ++i) {
            C d = 1.0;
            for (int j = 0; j < kOrder; ++j)
                if (j != i) d *= roots[static_cast<std::size_t>(i)] - roots[static_cast<std::size_t>(j)];
            roots[static_cast<std::size_t>(i)] -= poly(roots[static_cast<std::size_t>(i)]) / d;
        }
    std::vector<double> formants;
    for (const C& z : roots) {
        if (z.imag() <= 0.0) continue;
        const double f = std::arg(z) * kAnalysisRate / (2.0 * M_PI);
        const double b = -std::log(std::abs(z)) * kAnalysisRate / M_PI;
        if (f > 150.0 && f < kAnalysisRate / 2.0 - 100.0 && b < 700.0) formants.push_back(f);
    }
    std::sort(formants.begin(), formants.end());
    return formants;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// F1 and F2 as medians over the 25 ms frames of the loud middle of the sound.
std::pair<double, double> formants(const std::vector<float>& x) {
    const std::size_t length = 250, hop = 100;
    std::vector<double> energy;
    for (std::size_t at = 0; at + length <= x.size(); at += hop) {
        double e = 0.0;
        for (std::size_t i = 0; i < length; ++i) e += static_cast<double>(x[at + i]) * x[at + i];
        energy.push_back(e);
    }
    if (energy.empty()) return {0.0, 0.0};
    const double loudest = *std::max_element(energy.begin(), energy.end());
    std::vector<std::size_t> loud;
    for (std::size_t i = 0; i < energy.size(); ++i)
        if (energy[i] > 0.3 * loudest) loud.push_back(i);
    std::vector<double> f1, f2;
    // The middle half of the loud frames: away from onsets and glides.
    for (std::size_t k = loud.size() / 4; k < loud.size() - loud.size() / 4; ++k) {
        const std::vector<double> f = frameFormants(x, loud[k] * hop, length);
        if (f.size() < 2) continue;
        f1.push_back(f[0]);
        f2.push_back(f[1]);
    }
    return {median(f1), median(f2)};
}

// The voice over a 100 Hz sawtooth from sox, speaking `name` at 48 kHz in 10 ms frames.
std::vector<float> voiceVowel(const std::string& name, const std::string& folder) {
    std::vector<std::string> argv{"sox", "-n"};
    for (const std::string& a : rawFloats(48000)) argv.push_back(a);
    for (const char* a : {"-", "synth", "0.6", "sawtooth", "100", "vol", "0.5"}) argv.push_back(a);
    const std::vector<float> saw = readFloats(argv);
    if (saw.empty()) return {};
    setSpeechRate(48000);
    Voice v;
    // The first target after a note-on lasts one frame: the vowel twice, the second held long.
    v.setPhrase((name + "10" + name + " _").c_str());
    v.noteOn();
    std::vector<float> out(saw);
    for (std::size_t at = 0; at + 480 <= out.size(); at += 480) {
        v.advance(1);
        v.renderChannel(out.data() + at, 480);
    }
    return resampled(out, 48000, folder);
}

// espeak-ng saying one vowel given by its phoneme mnemonic, through a WAV file of our own.
std::vector<float> espeakVowel(const std::string& mnemonic, const std::string& folder) {
    const std::string wav = makeTempFile(folder, "espeak-wav");
    if (wav.empty()) return {};
    std::vector<float> out;
    if (runProgram({"espeak-ng", "-v", "en-us", "-w", wav, "[[" + mnemonic + "]]"}).exitCode == 0)
        out = soxToAnalysisRate({"-t", "wav"}, wav);
    std::remove(wav.c_str());
    return out;
}

TEST(VowelFormants, TheVoicesVowelsMeetEspeakNgsWithinTolerance) {
    if (findProgram("sox").empty()) GTEST_SKIP() << "sox is not installed";
    if (findProgram("espeak-ng").empty()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::string folder = test::ownFolder();
    // Our phoneme name and espeak-ng's mnemonic for the same American English vowel.
    const struct {
        const char* name;
        const char* espeak;
    } vowels[] = {{"IY", "i:"}, {"EH", "E"}, {"AE", "a"}, {"AA", "A:"},
                  {"AH", "V"},  {"AX", "@"}, {"UH", "U"}, {"ER", "3:"}};
    for (const auto& vowel : vowels) {
        const auto ours = formants(voiceVowel(vowel.name, folder));
        const auto theirs = formants(espeakVowel(vowel.espeak, folder));
        std::printf("%s: voice F1 %.0f F2 %.0f, espeak-ng F1 %.0f F2 %.0f\n", vowel.name, ours.first, ours.second,
                    theirs.first, theirs.second);
        ASSERT_GT(theirs.first, 0.0) << "espeak-ng gave no vowel for " << vowel.espeak;
        EXPECT_NEAR(ours.first, theirs.first, 0.20 * theirs.first) << vowel.name << " F1";
        EXPECT_NEAR(ours.second, theirs.second, 0.15 * theirs.second) << vowel.name << " F2";
    }
}

}  // namespace
}  // namespace TQ::Speech
