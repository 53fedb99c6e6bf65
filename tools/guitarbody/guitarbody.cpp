// Synthesizes the guitar body responses from our own table (resources/guitar/bodies.txt) at
// build time: each body is a sum of exponentially decaying resonances (air cavity, top-plate and
// higher modes) plus a decaying, low-pass filtered noise tail, written as 44.1 kHz mono 16-bit
// WAV files. The noise comes from the project generator with a fixed seed per body, so every
// build writes the same bytes.
//
//   guitarbody TABLE OUTPUT-FOLDER
//
// The table: "body NAME SECONDS NOISE-LEVEL NOISE-DECAY NOISE-CUTOFF SEED" opens a body, then
// "mode FREQUENCY DECAY AMPLITUDE" lines (Hz, seconds, linear), "end" closes it; '#' starts a
// comment.
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

struct Mode {
    double frequency = 0.0, decay = 0.0, amplitude = 0.0;
};

struct Body {
    std::string name;
    double seconds = 0.0, noiseLevel = 0.0, noiseDecay = 0.0, noiseCutoff = 0.0;
    std::uint32_t seed = 1;
    std::vector<Mode> modes;
};

[[noreturn]] void fail(int line, const std::string& what) {
    std::cerr << "guitarbody: line " << line << ": " << what << "\n";
    std::exit(1);
}

std::vector<Body> readTable(const char* path) {
    std::ifstream in(path);
    if (!in) fail(0, std::string("cannot read ") + path);
    std::vector<Body> bodies;
    std::string text;
    bool open = false;
    for (int line = 1; std::getline(in, text); ++line) {
        if (const auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::istringstream words(text);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "body") {
            if (open) fail(line, "body inside a body");
            Body b;
            if (!(words >> b.name >> b.seconds >> b.noiseLevel >> b.noiseDecay >> b.noiseCutoff >> b.seed) ||
                b.seconds <= 0.0 || b.seconds > 5.0 || b.noiseDecay <= 0.0 || b.noiseCutoff <= 0.0)
                fail(line, "body NAME SECONDS NOISE-LEVEL NOISE-DECAY NOISE-CUTOFF SEED");
            bodies.push_back(b);
            open = true;
        } else if (word == "mode") {
            Mode m;
            if (!open) fail(line, "mode outside a body");
            if (!(words >> m.frequency >> m.decay >> m.amplitude) || m.frequency <= 0.0 ||
                m.frequency >= kRate / 2.0 || m.decay <= 0.0)
                fail(line, "mode FREQUENCY DECAY AMPLITUDE");
            bodies.back().modes.push_back(m);
        } else if (word == "end") {
            if (!open || bodies.back().modes.empty()) fail(line, "end without a body or its modes");
            open = false;
        } else {
            fail(line, "unknown word " + word);
        }
    }
    if (open) fail(0, "the last body has no end");
    return bodies;
}

std::vector<double> synthesize(const Body& b) {
    const int frames = static_cast<int>(b.seconds * kRate);
    std::vector<double> out(static_cast<std::size_t>(frames), 0.0);
    for (const Mode& m : b.modes) {
        const double w = 2.0 * std::numbers::pi * m.frequency / kRate;
        const double fall = std::exp(-1.0 / (m.decay * kRate));
        double envelope = m.amplitude;
        for (int i = 0; i < frames; ++i) {
            out[static_cast<std::size_t>(i)] += envelope * std::sin(w * i);
            envelope *= fall;
        }
    }
    TQ::System::Random random(b.seed);
    const double pole = std::exp(-2.0 * std::numbers::pi * b.noiseCutoff / kRate);
    const double fall = std::exp(-1.0 / (b.noiseDecay * kRate));
    double envelope = b.noiseLevel, state = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double white = random.next() / 16383.5 - 1.0;
        state = (1.0 - pole) * white + pole * state;
        out[static_cast<std::size_t>(i)] += envelope * state;
        envelope *= fall;
    }
    return out;
}

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A canonical 44-byte PCM header: mono, 16 bits, 44.1 kHz.
bool writeWav(const std::string& path, const std::vector<double>& samples) {
    double peak = 0.0;
    for (double v : samples) peak = std::max(peak, std::fabs(v));
    const double scale = peak > 0.0 ? 0.9 * 32767.0 / peak : 0.0;
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string image = "RIFF";
    put32(image, 36 + bytes);
    image += "WAVEfmt ";
    put32(image, 16);
    put16(image, 1);
    put16(image, 1);
    put32(image, kRate);
    put32(image, kRate * 2);
    put16(image, 2);
    put16(image, 16);
    image += "data";
    put32(image, bytes);
    for (double v : samples) {
        const long q = std::lround(std::clamp(v * scale, -32768.0, 32767.0));
        put16(image, static_cast<unsigned>(static_cast<std::uint16_t>(static_cast<std::int16_t>(q))));
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: guitarbody TABLE OUTPUT-FOLDER\n";
        return 2;
    }
    for (const Body& b : readTable(argv[1]))
        if (!writeWav(std::string(argv[2]) + "/" + b.name, synthesize(b))) {
            std::cerr << "guitarbody: cannot write " << b.name << "\n";
            return 1;
        }
    return 0;
}
