// The guitar and its body responses against outside tools: pitch measured by aubiopitch, the
// generated responses read by soxi, and the responses' spectra against their table.
#include "GuitarRig.h"

#include "tests/engine/sound/synth/SynthRig.h"
#include "tests/support/Fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace TQ {
namespace {

std::string scratch(const std::string& name) { return std::string(QV_TEST_BUILD_DIR) + "/tests/guitar-" + name; }

bool haveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
}

std::string output(const std::string& command) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    return text;
}

// The median pitch aubiopitch finds in the stretch from `from` to `to` seconds of a render, in Hz
// (0 when none); only that stretch is written, which keeps the analysis short. Low notes are
// measured after the body response has ended (it plays one frame per output frame, so its modes
// move with the rate and would pull the estimate); high notes die sooner, but the body's modes
// near them die sooner still. Time-domain YIN: the spectral variant (yinfft) reads a plucked
// string's decaying, comb-shaped spectrum several cents sharp, where YIN and a plain
// autocorrelation of the same file agree within a cent.
double medianPitch(const std::vector<float>& samples, int rate, const std::string& name, double from = 0.75,
                   double to = 1.25) {
    const auto first = samples.begin() + static_cast<long>(from * rate);
    const auto last = samples.begin() + static_cast<long>(std::min(to * rate, static_cast<double>(samples.size())));
    const std::string wav = scratch(name + ".wav");
    if (!test::writeWav(wav, std::vector<float>(first, last), rate)) return 0.0;
    std::istringstream lines(output("aubiopitch -i " + wav + " -r " + std::to_string(rate) +
                                    " -B 4096 -H 512 -p yin"));
    std::vector<double> pitches;
    double t = 0.0, f = 0.0;
    while (lines >> t >> f)
        if (t > 0.05 && f > 20.0) pitches.push_back(f);
    if (pitches.empty()) return 0.0;
    std::nth_element(pitches.begin(), pitches.begin() + static_cast<long>(pitches.size() / 2), pitches.end());
    return pitches[pitches.size() / 2];
}

double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

TEST(GuitarPitch, KeysPlayTheirFrequenciesOnBothLoopFiltersAtBothRates) {
    if (!haveTool("aubiopitch")) GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
    struct Preset {
        int number;
        const char* name;
    };
    for (const Preset preset : {Preset{0, "acoustic"}, Preset{11, "electric"}})
        for (int rate : {44100, 48000})
            for (const auto& [key, hz] : {std::pair{45, 110.0}, std::pair{57, 220.0}, std::pair{69, 440.0},
                                         std::pair{81, 880.0}}) {
                test::GuitarRig rig(rate, preset.number);
                const auto samples = rig.play(key, rate * 5 / 4);
                const std::string name = std::string(preset.name) + "-" + std::to_string(rate) + "-" + std::to_string(key);
                const double f = key > 80 ? medianPitch(samples, rate, name, 0.35, 0.65)
                                          : medianPitch(samples, rate, name);
                EXPECT_GT(f, 0.0) << name;
                EXPECT_NEAR(cents(f, hz), 0.0, 3.0) << preset.name << " " << rate << " Hz, key " << key << ": " << f;
            }
}

TEST(GuitarPitch, FiftyHundredthsOnKey69AddFiftyCents) {
    if (!haveTool("aubiopitch")) GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
    test::GuitarRig rig(44100, 0);
    const auto samples = rig.play((50 << 8) | 69, 55125);
    const double f = medianPitch(samples, 44100, "hundredths");
    EXPECT_NEAR(cents(f, 440.0), 50.0, 3.0) << f;
}

std::vector<char> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TableMode {
    double frequency, decay, amplitude;
};

// The table's bodies and their modes, as the generator reads them.
std::vector<std::pair<std::string, std::vector<TableMode>>> readTable() {
    std::ifstream in(QV_GUITAR_BODIES);
    std::vector<std::pair<std::string, std::vector<TableMode>>> bodies;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        if (!(words >> word)) continue;
        if (word == "body") {
            std::string name;
            words >> name;
            bodies.push_back({name, {}});
        } else if (word == "mode") {
            TableMode m{};
            words >> m.frequency >> m.decay >> m.amplitude;
            bodies.back().second.push_back(m);
        }
    }
    return bodies;
}

TEST(GuitarBodyTool, WritesTheSameBytesTwiceAs441kHzMonoWithItsStrongestModesAsSpectralPeaks) {
    const std::string first = scratch("bodies-1"), second = scratch("bodies-2");
    for (const auto& folder : {first, second}) {
        ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
        ASSERT_EQ(std::system((std::string(QV_GUITARBODY) + " " + QV_GUITAR_BODIES + " " + folder).c_str()), 0);
    }
    const auto bodies = readTable();
    ASSERT_EQ(bodies.size(), 8u);
    const bool soxi = haveTool("soxi");
    for (const auto& [name, modes] : bodies) {
        const auto a = bytesOf(first + "/" + name), b = bytesOf(second + "/" + name);
        ASSERT_GT(a.size(), 44u) << name;
        EXPECT_EQ(a, b) << name;
        if (soxi) {
            EXPECT_EQ(output("soxi -r " + first + "/" + name), "44100\n") << name;
            EXPECT_EQ(output("soxi -c " + first + "/" + name), "1\n") << name;
        }
        // Spectrum of the whole response (zero-padded).
        std::vector<std::complex<double>> x(1 << 16);
        for (std::size_t i = 44; i + 1 < a.size() && (i - 44) / 2 < x.size(); i += 2)
            x[(i - 44) / 2] = static_cast<std::int16_t>(static_cast<std::uint8_t>(a[i]) | (static_cast<std::uint8_t>(a[i + 1]) << 8));
        test::fft(x);
        auto strongest = modes;
        std::sort(strongest.begin(), strongest.end(),
                  [](const TableMode& p, const TableMode& q) { return p.amplitude > q.amplitude; });
        const double binHz = 44100.0 / static_cast<double>(x.size());
        for (int m = 0; m < 3; ++m) {
            const double f = strongest[static_cast<std::size_t>(m)].frequency;
            // The largest bin within 5% of the mode lies within 1% of it.
            const auto low = static_cast<std::size_t>(f * 0.95 / binHz), high = static_cast<std::size_t>(f * 1.05 / binHz);
            std::size_t best = low;
            for (std::size_t k = low; k <= high; ++k)
                if (std::abs(x[k]) > std::abs(x[best])) best = k;
            EXPECT_NEAR(static_cast<double>(best) * binHz, f, f * 0.01) << name << " mode " << f;
        }
    }
}

}  // namespace
}  // namespace TQ
