// Reverb decay times at 48 kHz: wet-only impulse responses are cut into octave bands by sox
// (`sox ir.wav band.wav sinc LOW-HIGH`) and the decay time is read from the Schroeder integral
// (T30: the slope from -5 to -35 dB).
#include "engine/sound/reverb/ReverbUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace TQ {
namespace {

// The unit, the WAV header and the conversion from samples to seconds share this rate; the
// measured times hold only while they agree.
constexpr int kReverbRate = 48000;

// Writes mono 32-bit float samples behind a 44-byte header. Numbers go out in memory order, so the
// host must be little-endian.
void writeWav(const std::string& path, const std::vector<float>& x) {
    std::ofstream f(path, std::ios::binary);
    const auto u32 = [&f](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&f](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(x.size() * 4);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the samples.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    // Format tag 3 is IEEE float; the next field is the channel count.
    u16(3);
    u16(1);
    u32(kReverbRate);
    u32(kReverbRate * 4);
    u16(4);
    u16(32);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(x.data()), bytes);
}

// The samples of a mono 32-bit float WAV (sox keeps the encoding of its input).
std::vector<float> readWav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t at = 12;
    // Walks the chunks because sox may put others before the samples, so their offset is not
    // fixed.
    while (at + 8 <= b.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, &b[at + 4], 4);
        if (std::memcmp(&b[at], "data", 4) == 0) {
            // The stored size is capped at the bytes really present, so a short file is not read
            // past its end.
            std::vector<float> x(std::min<std::size_t>(size, b.size() - at - 8) / 4);
            std::memcpy(x.data(), &b[at + 8], x.size() * 4);
            return x;
        }
        // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return {};
}

// T30 of an impulse response in seconds, from the Schroeder backward integral.
double decayTime(const std::vector<float>& h) {
    std::vector<double> e(h.size() + 1, 0.0);
    // Summing from the end makes e[i] the energy still to come at sample i, a curve that never
    // rises.
    for (std::size_t i = h.size(); i-- > 0;) e[i] = e[i + 1] + static_cast<double>(h[i]) * h[i];
    const double total = e[0];
    double t5 = -1.0, t35 = -1.0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        // For a silent response this is 0 / 0, not a number; neither comparison holds and the
        // result is 0.
        const double db = 10.0 * std::log10(e[i] / total);
        if (t5 < 0 && db <= -5.0) t5 = static_cast<double>(i);
        if (db <= -35.0) {
            t35 = static_cast<double>(i);
            break;
        }
    }
    if (t5 < 0 || t35 < 0) return 0.0;
    // The 30 dB span is doubled to give the time for 60 dB: crossings at samples 4800 and 52800
    // are 1 s apart, so 2 s.
    return 2.0 * (t35 - t5) / kReverbRate;
}

// The wet-only impulse response of a preset: the unit's glides settle for a second first.
std::vector<float> impulseResponse(int preset, double seconds) {
    auto unit = std::make_unique<ReverbUnit>();
    unit->setSampleRate(kReverbRate);
    unit->applyPreset(preset);
    if (unit->type == 1) {
        // Dry sound would put the impulse itself into the integral and shorten the measured decay.
        unit->fdn.dryWetMix = -1.0f;
    } else {
        const float* p = unit->presetParameters;
        unit->freeverb.setParameters({p[0], p[1], p[2], 0.0f, p[4], p[5]});
    }
    std::vector<float> l(kReverbRate, 0.0f), r(kReverbRate, 0.0f);
    unit->process(l.data(), r.data(), kReverbRate);
    const auto n = static_cast<std::size_t>(seconds * kReverbRate);
    l.assign(n, 0.0f);
    r.assign(n, 0.0f);
    l[0] = r[0] = 1.0f;
    unit->process(l.data(), r.data(), static_cast<int>(n));
    return l;
}

double bandDecay(const std::vector<float>& ir, double centre, const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(QV_TEST_BUILD_DIR) / "reverb-decay";
    std::filesystem::create_directories(dir);
    const std::string in = (dir / (name + ".wav")).string();
    const std::string out = (dir / (name + "-" + std::to_string(static_cast<int>(centre)) + ".wav")).string();
    writeWav(in, ir);
    char range[64];
    // One octave around the centre: 1000 gives "707-1414".
    std::snprintf(range, sizeof range, "%.0f-%.0f", centre / std::sqrt(2.0), centre * std::sqrt(2.0));
    const std::string command = "sox '" + in + "' '" + out + "' sinc " + range + " 2> /dev/null";
    // A failed sox run gives -1, which no expected decay time comes near.
    if (std::system(command.c_str()) != 0) return -1.0;
    return decayTime(readWav(out));
}

TEST(ReverbDecay, TheNetworkDecaysAsItsTwoBandsAndDampingGive) {
    // The response must outlast the decay well, since the integral takes its end for silence: 8 s
    // here against an expected 2.8 s. The tolerances are 10% of each expected time.
    const std::vector<float> ir = impulseResponse(6, 8.0);
    EXPECT_NEAR(bandDecay(ir, 63.0, "fdn"), 2.8, 0.28);
    EXPECT_NEAR(bandDecay(ir, 1000.0, "fdn"), 1.95, 0.195);
    double previous = bandDecay(ir, 250.0, "fdn");
    // Each octave from 500 Hz up must decay faster than the one below it, starting from the 250 Hz
    // band.
    for (const double centre : {500.0, 1000.0, 2000.0, 4000.0, 8000.0}) {
        const double t = bandDecay(ir, centre, "fdn");
        EXPECT_LT(t, previous) << centre << " Hz";
        previous = t;
    }
}

TEST(ReverbDecay, CathedralAndSmallRoomAtFiveHundredHertz) {
    EXPECT_NEAR(bandDecay(impulseResponse(1, 10.0), 500.0, "cathedral"), 4.6, 0.46);
    EXPECT_NEAR(bandDecay(impulseResponse(4, 3.0), 500.0, "small-room"), 0.9, 0.09);
}

}  // namespace
}  // namespace TQ
