// Every IT, S3M and MOD module of two Debian packages plays as openmpt123 renders it: finite and
// not silent, of the same length within 1% and of the same loudness within 12 dB. Level
// differences up to a few decibels are expected: the importers leave out IT's global and mixing
// volumes, and trackers differ in their mixing headroom. Over the first minute the level moves as
// openmpt123's does (the contours of 100 ms windows correlate), and the octave bands from 63 Hz to
// 16 kHz weigh the same within 3 dB where openmpt123's band matters. The modules that still miss
// are listed below with their reasons.
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/engine/sound/SineModules.h"
#include "tests/support/Fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace {

using test::fft;

namespace fs = std::filesystem;

// Two channels at 48 kHz. Levels are measured by power over both channels, never on a mono mix:
// a surround channel that a renderer plays in opposite phase on the two sides cancels in a mix.
struct Signal {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
    double power(std::size_t i) const {
        const double l = left[i], r = right[i];
        return 0.5 * (l * l + r * r);
    }
};

constexpr std::size_t kMinute = 60 * 48000;

// What the comparison takes of one render: songs play for minutes, so a render is read through
// once and only its first minute kept.
struct Render {
    int rate = 0;
    std::size_t frames = 0;  // of the part measured
    double meanPower = 0;    // of the part measured
    bool finite = true;      // over the whole file
    Signal head;             // the first minute of the part measured
};

// Reads a float or 16-bit PCM WAV (a mono one into both channels), measuring its frames from
// `from` up to `to` (or its end); false when it is no WAV.
bool readWav(const fs::path& path, Render& render, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0) return false;
    const auto u16 = [](const unsigned char* at) { return static_cast<unsigned>(at[0] | (at[1] << 8)); };
    const auto u32 = [&](const unsigned char* at) { return static_cast<std::uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    unsigned format = 0, channels = 0, bits = 0;
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), 8)) {
        const std::uint32_t size = u32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char body[40] = {};
            in.read(reinterpret_cast<char*>(body), std::min<std::uint32_t>(size, sizeof body));
            format = u16(body);
            channels = u16(body + 2);
            render.rate = static_cast<int>(u32(body + 4));
            bits = u16(body + 14);
            if (format == 0xFFFE) format = u16(body + 24);
            if (size > sizeof body) in.seekg(size - sizeof body, std::ios::cur);
            if (size & 1) in.seekg(1, std::ios::cur);
        } else if (std::memcmp(chunk, "data", 4) == 0 && channels > 0) {
            const std::size_t bytes = bits / 8, width = bytes * channels;
            if (width == 0 || !((format == 3 && bits == 32) || (format == 1 && bits == 16))) return false;
            const std::size_t all = size / width, measured = all > from ? std::min(all, to) - from : 0;
            render.head.left.reserve(std::min(measured, kMinute));
            render.head.right.reserve(std::min(measured, kMinute));
            std::vector<unsigned char> block(width * 4096);
            double power = 0;
            std::size_t frame = 0;
            for (std::size_t left = all; left > 0;) {
                const std::size_t n = std::min<std::size_t>(left, 4096);
                in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n * width));
                const std::size_t got = static_cast<std::size_t>(in.gcount()) / width;
                for (std::size_t i = 0; i < got; ++i, ++frame) {
                    float v[2] = {};
                    for (unsigned c = 0; c < std::min(channels, 2u); ++c) {
                        const unsigned char* p = block.data() + i * width + c * bytes;
                        if (bits == 32) std::memcpy(&v[c], p, 4);
                        else v[c] = static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
                    }
                    if (channels == 1) v[1] = v[0];
                    if (!std::isfinite(v[0]) || !std::isfinite(v[1])) render.finite = false;
                    if (frame < from || frame >= to) continue;
                    power += 0.5 * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1]);
                    if (frame - from < kMinute) {
                        render.head.left.push_back(v[0]);
                        render.head.right.push_back(v[1]);
                    }
                }
                if (got < n) break;
                left -= n;
            }
            render.frames = frame > from ? std::min(frame, to) - from : 0;
            render.meanPower = render.frames == 0 ? 0.0 : power / static_cast<double>(render.frames);
            return true;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    return false;
}

// Level contour: 20 log10 of the RMS of each 100 ms window of the first minute.
std::vector<double> contour(const Signal& x) {
    constexpr std::size_t kWindow = 4800;
    std::vector<double> levels;
    for (std::size_t at = 0; at + kWindow <= std::min(x.size(), kMinute); at += kWindow) {
        double sum = 0;
        for (std::size_t i = at; i < at + kWindow; ++i) sum += x.power(i);
        levels.push_back(10.0 * std::log10(sum / kWindow + 1e-30));
    }
    return levels;
}

// Pearson correlation of our contour with theirs over the windows where theirs is above -50 dB.
double contourCorrelation(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> a, b;
    for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        if (theirs[i] > -50.0) {
            a.push_back(std::max(ours[i], -100.0));
            b.push_back(theirs[i]);
        }
    if (a.size() < 2) return 1.0;
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : (saa == sbb ? 1.0 : 0.0);
}

constexpr double kBandCentres[] = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr std::size_t kBands = std::size(kBandCentres);

// Octave-band levels of the first minute relative to the whole (dB), from Hann-windowed
// 8192-point spectra of both channels averaged over the signal. One transform takes both: the
// left channel as the real part, the right as the imaginary part; |L(k)|^2 + |R(k)|^2 is then
// (|Z(k)|^2 + |Z(N-k)|^2) / 2.
std::array<double, kBands> octaveBands(const Signal& x) {
    constexpr std::size_t kSize = 8192;
    std::vector<double> power(kSize / 2, 0.0);
    std::vector<std::complex<double>> frame(kSize);
    static const std::vector<double> hann = [] {
        std::vector<double> w(kSize);
        for (std::size_t i = 0; i < kSize; ++i)
            w[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kSize);
        return w;
    }();
    const std::size_t end = std::min<std::size_t>(x.size(), kMinute);
    for (std::size_t at = 0; at + kSize <= end; at += kSize / 2) {
        for (std::size_t i = 0; i < kSize; ++i)
            frame[i] = std::complex<double>(x.left[at + i] * hann[i], x.right[at + i] * hann[i]);
        fft(frame);
        for (std::size_t k = 0; k < kSize / 2; ++k)
            power[k] += 0.5 * (std::norm(frame[k]) + std::norm(frame[(kSize - k) % kSize]));
    }
    std::array<double, kBands> bands{};
    double total = 1e-30;
    for (std::size_t k = 1; k < kSize / 2; ++k) total += power[k];
    for (std::size_t b = 0; b < kBands; ++b) {
        double sum = 1e-30;
        for (std::size_t k = 1; k < kSize / 2; ++k) {
            const double hz = static_cast<double>(k) * 48000.0 / kSize;
            if (hz >= kBandCentres[b] / std::sqrt(2.0) && hz < kBandCentres[b] * std::sqrt(2.0)) sum += power[k];
        }
        bands[b] = 10.0 * std::log10(sum / total);
    }
    return bands;
}

struct Renders {
    std::string name;
    Render ours, theirs;
    std::size_t songFrames = 0;
    std::string error;
};

std::string run(const std::string& command, int& status) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p)) out += line;
        status = pclose(p);
    } else {
        status = -1;
    }
    return out;
}

// Both renders of one module, each by its own program (so several run at once).
Renders render(const fs::path& source, const fs::path& work) {
    Renders r;
    r.name = source.filename().string();
    // One of them is an XM file named .mod: the loader picks the reader by extension.
    fs::path module = work / source.filename();
    if (source.filename() == "area1-game2.mod") module.replace_extension(".xm");
    fs::copy_file(source, module, fs::copy_options::overwrite_existing);
    int status = 0;
    // The first subsong: the song as played from its first order. By default openmpt123 goes on
    // to the orders that part never reaches, as further subsongs.
    run("openmpt123 --quiet --render --force --subsong 0 --filter 4 --samplerate 48000 '" + module.string() + "' 2>&1",
        status);
    if (status != 0 || !readWav(fs::path(module.string() + ".wav"), r.theirs) || r.theirs.rate != 48000) {
        r.error = "openmpt123 gave no render";
        return r;
    }
    const fs::path ours = fs::path(module.string() + ".ours.wav");
    const std::string out =
        run(std::string("'") + QV_QVTOOL + "' play '" + module.string() + "' '" + ours.string() + "'", status);
    // The report line may follow the live link's own lines.
    const std::size_t report = out.find(" frames of song");
    const std::size_t start = report == std::string::npos ? 0 : out.rfind('\n', report);
    const char* line = out.c_str() + (start == std::string::npos || report == std::string::npos ? 0 : start + 1);
    if (status != 0 || std::sscanf(line, "%zu frames of song", &r.songFrames) != 1 ||
        !readWav(ours, r.ours, 0, r.songFrames)) {
        r.error = "qvtool play failed: " + out;
        return r;
    }
    fs::remove(ours);
    fs::remove(fs::path(module.string() + ".wav"));
    return r;
}

// Modules that still miss a bound, each with its reason: they must play finite and not silent,
// and their miss is printed, not failed.
struct KnownMiss {
    const char* name;
    bool length, level;
    const char* reason;
};
constexpr KnownMiss kKnownMisses[] = {
    // Impulse Tracker's speeds run to 255 ticks a row; the engine's speed command holds them to 64.
    {"pingus-2.it", true, false, "AFF asks for 255 ticks a row over the last 16 rows; speeds are held to 1..64"},
    // openmpt123's renders run about 0.1 s (4,800 frames) past the end its --info reports; songs
    // end there to the frame, which for a song this short is more than the 1% allowed.
    {"success_1.it", true, false, "6.400 s of song, as openmpt123 --info says (6.399 s); its render lasts 6.5 s"},
};

// Modules whose level contour or octave bands still differ, each with its reason (printed, not
// failed).
struct ShapeMiss {
    const char* name;
    bool contour, bands;
    const char* reason;
};
constexpr ShapeMiss kShapeMisses[] = {
    // The trumpet (new-note action cut) gets a note-off a row before each next note. A released
    // note's action has become note-off, so the next note moves it to the background, where its
    // release tail sounds on under the new note (+3 dB for a few rows); openmpt123 cuts it.
    // Cutting it there lifts r to about 0.78.
    {"gd-cancn.it", true, false, "a note-off's release tail sounds on under the next note (r 0.42 on a 0.7 dB spread)"},
};

const ShapeMiss* shapeMiss(const std::string& name) {
    for (const ShapeMiss& m : kShapeMisses)
        if (name == m.name) return &m;
    return nullptr;
}

const KnownMiss* knownMiss(const std::string& name) {
    for (const KnownMiss& m : kKnownMisses)
        if (name == m.name) return &m;
    return nullptr;
}

// What the comparison needs of one module's renders: computed as soon as both are made, so the
// renders of a module that plays for minutes are not all held at once.
struct Measures {
    std::string name, error;
    bool finite = true;
    std::size_t songFrames = 0, theirFrames = 0;
    double ourLevel = 0, theirLevel = 0, correlation = 0, worstBand = 0;
};

Measures measure(const fs::path& source, const fs::path& work) {
    const Renders r = render(source, work);
    Measures m;
    m.name = r.name;
    m.error = r.error;
    if (!m.error.empty()) return m;
    m.finite = r.ours.finite;
    m.songFrames = r.songFrames;
    m.theirFrames = r.theirs.frames;
    m.ourLevel = std::sqrt(r.ours.meanPower);
    m.theirLevel = std::sqrt(r.theirs.meanPower);
    m.correlation = contourCorrelation(contour(r.ours.head), contour(r.theirs.head));
    const auto ourBands = octaveBands(r.ours.head), theirBands = octaveBands(r.theirs.head);
    const double strongest = *std::max_element(theirBands.begin(), theirBands.end());
    for (std::size_t b = 0; b < kBands; ++b)
        if (theirBands[b] >= strongest - 30.0)
            m.worstBand = std::max(m.worstBand, std::fabs(ourBands[b] - theirBands[b]));
    return m;
}

TEST(ModulePlaybackReference, PackagedModulesPlayAsLongAsLoudAndWithTheSameContourAndBandsAsOpenmpt123RendersThem) {
    if (std::system("command -v openmpt123 >/dev/null 2>&1") != 0) GTEST_SKIP() << "openmpt123 is not installed";
    const fs::path folder = fs::path(QV_TEST_BUILD_DIR) / "reference-voice-modules";
    const test::ReferenceFiles reference = test::fetchReferenceFiles(QV_FETCH_VOICE_MODULES, folder, "modules");
    if (reference.files.empty()) GTEST_SKIP() << reference.skipReason;
    const fs::path work = folder / "renders";
    fs::create_directories(work);
    // As many modules at a time as the machine has cores, each worker taking the next module.
    const std::size_t parallel =
        std::min<std::size_t>(std::max(4u, std::thread::hardware_concurrency()), reference.files.size());
    std::vector<Measures> results(reference.files.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < parallel; ++w)
        workers.emplace_back([&] {
            for (std::size_t k; (k = next++) < reference.files.size();) results[k] = measure(reference.files[k], work);
        });
    for (std::thread& worker : workers) worker.join();
    for (const Measures& r : results) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_TRUE(r.finite);
        const KnownMiss* miss = knownMiss(r.name);
        const double theirLength = static_cast<double>(r.theirFrames);
        if (!miss || !miss->length) {
            EXPECT_NEAR(static_cast<double>(r.songFrames), theirLength, theirLength * 0.01 + 512);
        }
        const double ourLevel = r.ourLevel, theirLevel = r.theirLevel;
        EXPECT_GT(ourLevel, 1e-5) << "silent";
        const double difference = ourLevel > 0 && theirLevel > 0 ? 20.0 * std::log10(ourLevel / theirLevel) : -999.0;
        if (ourLevel > 0 && theirLevel > 0 && (!miss || !miss->level)) {
            EXPECT_NEAR(difference, 0.0, 12.0);
        }
        const double correlation = r.correlation, worstBand = r.worstBand;
        const ShapeMiss* shape = shapeMiss(r.name);
        if (!shape || !shape->contour) {
            EXPECT_GE(correlation, 0.8) << "level contour of the first minute";
        }
        if (!shape || !shape->bands) {
            EXPECT_LE(worstBand, 3.0) << "octave bands of the first minute";
        }
        if (shape) std::printf("%-40s known shape miss: %s\n", r.name.c_str(), shape->reason);
        std::printf("%-40s contour r %.3f, worst band %.2f dB\n", r.name.c_str(), correlation, worstBand);
        if (miss) std::printf("%-40s known miss: %s\n", r.name.c_str(), miss->reason);
        std::printf("%-40s length %8.2f s (openmpt123 %8.2f s), level %+6.2f dB\n", r.name.c_str(),
                    static_cast<double>(r.songFrames) / 48000.0, theirLength / 48000.0, difference);
    }
    EXPECT_EQ(results.size(), reference.files.size());
}

// The fundamental of a channel between two times (seconds), from its rising zero crossings.
double fundamental(const std::vector<float>& x, double from, double to) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (auto i = static_cast<std::size_t>(from * 48000) + 1; i < static_cast<std::size_t>(to * 48000) && i < x.size();
         ++i)
        if (x[i - 1] < 0.0 && x[i] >= 0.0) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    return crossings < 2 ? 0.0 : (crossings - 1) * 48000.0 / (last - first);
}

TEST(ModulePlaybackReference, AnItSineInThreeOctavesSoundsAtOpenmpt123sFundamentals) {
    if (std::system("command -v openmpt123 >/dev/null 2>&1") != 0) GTEST_SKIP() << "openmpt123 is not installed";
    const fs::path work = fs::path(QV_TEST_BUILD_DIR) / "sine-octaves";
    fs::create_directories(work);
    fs::create_directories(work / "source");
    const fs::path module = work / "source" / "sine-octaves.it";
    const std::vector<unsigned char> bytes = test::sineOctavesIt();
    std::ofstream(module, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    const Renders r = render(module, work);
    ASSERT_TRUE(r.error.empty()) << r.error;
    // Each note lasts 16 rows of 0.12 s; the middle of each is measured.
    const double row = 0.12;
    for (int octave = 0; octave < 3; ++octave) {
        const double from = (16 * octave + 2) * row, to = (16 * octave + 14) * row;
        const double ours = fundamental(r.ours.head.left, from, to), theirs = fundamental(r.theirs.head.left, from, to);
        SCOPED_TRACE(octave);
        ASSERT_GT(theirs, 0.0);
        EXPECT_NEAR(theirs, 220.0 * std::exp2(octave), 220.0 * std::exp2(octave) * 0.01);
        EXPECT_NEAR(1200.0 * std::log2(ours / theirs), 0.0, 1.0) << ours << " Hz against " << theirs << " Hz";
    }
}

}  // namespace
}  // namespace TQ
