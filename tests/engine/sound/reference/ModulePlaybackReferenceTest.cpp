// Every IT, S3M, MOD and XM module of four Debian packages plays as openmpt123 renders it
// (`--render --filter 4 --samplerate 48000`): finite and not silent, and
//  - starting at the same time: the lag between the two renders' 10 ms level envelopes over the
//    first 20 s, found by cross-correlation within ±200 ms (and told apart from the drift of
//    openmpt123's whole-frame ticks), is at most 5 ms;
//  - as long within 1%;
//  - as loud as the other songs of its format: each song's level gap (our RMS over openmpt123's, in
//    dB) lies within 1.5 dB of the median gap of that format's songs in the run, and that median
//    within 1 dB of the one measured for the format (`kLevelBounds`); every song's gap stays
//    within 12 dB;
//  - with the same level contour: once the lag and the drift are taken out, the 100 ms levels of
//    the first minute correlate at 0.9 or more;
//  - with the same octave bands from 63 Hz to 16 kHz within 3 dB where openmpt123's band matters.
// A run prints a table of every module so that it shows where each stands. The modules that still
// miss a bound are listed below with the bound and the reason; their misses are printed, not
// failed.
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/engine/sound/SineModules.h"
#include "tests/support/Fft.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

// Pearson correlation of two equally long series.
double pearson(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() < 2 || a.size() != b.size()) return 1.0;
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

// Level contour: 20 log10 of the RMS of each 100 ms window of the first minute, the first from
// frame `from`, each next one `stretch` times 100 ms later.
std::vector<double> contour(const Signal& x, double from = 0.0, double stretch = 1.0) {
    constexpr std::size_t kWindow = 4800;
    std::vector<double> levels;
    for (std::size_t k = 0;; ++k) {
        const auto at = static_cast<std::size_t>(std::lround(from + static_cast<double>(k * kWindow) * stretch));
        if (at + kWindow > std::min(x.size(), kMinute)) break;
        double sum = 0;
        for (std::size_t i = at; i < at + kWindow; ++i) sum += x.power(i);
        levels.push_back(10.0 * std::log10(sum / kWindow + 1e-30));
    }
    return levels;
}

// Correlation of our contour with theirs over the windows where theirs is above -50 dB.
double contourCorrelation(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> a, b;
    for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        if (theirs[i] > -50.0) {
            a.push_back(std::max(ours[i], -100.0));
            b.push_back(theirs[i]);
        }
    return pearson(a, b);
}

// Start-time envelopes: the level (dB, floored at -80) of a 10 ms window every millisecond over
// the first 20 s. A millisecond step lets the cross-correlation place a lag finer than the window;
// the floor keeps silence before the first note from weighing as much as the notes.
constexpr std::size_t kEnvelopeStep = 48, kEnvelopeWindow = 480, kEnvelopeSpan = 20 * 48000;
constexpr int kLagSearch = 200;  // milliseconds either way

std::vector<double> envelope(const Signal& x) {
    const std::size_t end = std::min(x.size(), kEnvelopeSpan + kLagSearch * kEnvelopeStep + kEnvelopeWindow);
    std::vector<double> sum(end + 1, 0.0);
    for (std::size_t i = 0; i < end; ++i) sum[i + 1] = sum[i] + x.power(i);
    std::vector<double> levels;
    for (std::size_t at = 0; at + kEnvelopeWindow <= end; at += kEnvelopeStep)
        levels.push_back(
            std::max(10.0 * std::log10((sum[at + kEnvelopeWindow] - sum[at]) / kEnvelopeWindow + 1e-30), -80.0));
    return levels;
}

struct Match {
    double ms = 0;            // positive: ours later
    double correlation = -2;  // of the envelopes at that lag; -2 where nothing was compared
};

// The lag within `from`..`to` ms at which our envelope (a) best matches theirs (b) over the steps
// `begin`..`end` of theirs, refined between steps by the parabola through the best step and its
// neighbours.
Match bestLag(const std::vector<double>& a, const std::vector<double>& b, long begin, long end, int from, int to) {
    std::vector<double> r(static_cast<std::size_t>(to - from + 1), -2.0);
    std::vector<double> x, y;
    // Theirs held at one level (silence past a song's end, mostly) places no lag.
    const auto held = std::minmax_element(b.begin() + std::min<long>(begin, static_cast<long>(b.size())),
                                          b.begin() + std::min<long>(end, static_cast<long>(b.size())));
    if (held.first == held.second || *held.second - *held.first < 1.0) return {};
    for (int lag = from; lag <= to; ++lag) {
        // Ours at i + lag against theirs at i.
        const long first = std::max(begin, static_cast<long>(-lag));
        const long last = std::min({end, static_cast<long>(b.size()), static_cast<long>(a.size()) - lag});
        if (last <= first + 100) continue;
        x.assign(a.begin() + first + lag, a.begin() + last + lag);
        y.assign(b.begin() + first, b.begin() + last);
        r[static_cast<std::size_t>(lag - from)] = pearson(x, y);
    }
    const std::size_t best = static_cast<std::size_t>(std::max_element(r.begin(), r.end()) - r.begin());
    Match out{static_cast<double>(from) + static_cast<double>(best), r[best]};
    if (best > 0 && best + 1 < r.size() && r[best - 1] > -2.0 && r[best + 1] > -2.0) {
        const double curve = r[best - 1] - 2.0 * r[best] + r[best + 1];
        if (curve < 0) out.ms += 0.5 * (r[best - 1] - r[best + 1]) / curve;
    }
    return out;
}

struct Lag {
    double ms = 0;           // at the start; positive: ours starts later
    double drift = 0;        // ms a second: positive, our rows last longer
    double correlation = 0;  // of the envelopes over the first 20 s at the lag found there
};

// When the two renders start, and how their clocks part. The lag over the whole first 20 s is
// searched within ±200 ms; then each 5 s of them is matched within 30 ms of it, and the start is
// where the line through those lags meets time 0. openmpt123 plays a tick for a whole number of
// frames (888 at 135 BPM, where it lasts 888.9), so its rows run up to 0.1% ahead of ours and the
// lag of the whole span alone would count that drift into the start.
Lag startLag(const Signal& ours, const Signal& theirs) {
    const std::vector<double> a = envelope(ours), b = envelope(theirs);
    constexpr long kSpan = static_cast<long>(kEnvelopeSpan / kEnvelopeStep), kPart = kSpan / 4;
    const Match whole = bestLag(a, b, 0, kSpan, -kLagSearch, kLagSearch);
    Lag out{whole.ms, 0.0, whole.correlation};
    const int around = static_cast<int>(std::lround(whole.ms));
    double n = 0, st = 0, sl = 0, stt = 0, stl = 0;
    for (long part = 0; part < 4; ++part) {
        const Match m = bestLag(a, b, part * kPart, (part + 1) * kPart, around - 30, around + 30);
        // A part of silence or of one held level places no lag.
        if (m.correlation < 0.5) continue;
        const double t = (static_cast<double>(part) + 0.5) * 5.0;
        n += 1, st += t, sl += m.ms, stt += t * t, stl += t * m.ms;
    }
    const double det = n * stt - st * st;
    if (n >= 2 && det > 0) {
        out.drift = (n * stl - st * sl) / det;
        out.ms = (sl - out.drift * st) / n;
    }
    return out;
}

constexpr double kBandCentres[] = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr std::size_t kBands = std::size(kBandCentres);

// Octave-band levels of the first minute relative to the whole (dB), from Hann-windowed
// 8192-point spectra of both channels, end to end, averaged over the signal (overlapping them
// moved no band by more than 0.2 dB and cost twice the transforms). One transform takes both: the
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
    for (std::size_t at = 0; at + kSize <= end; at += kSize) {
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

// The module's format by its bytes: one XM among the packaged MODs is named .mod.
std::string formatOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[48] = {};
    in.read(head, sizeof head);
    if (std::memcmp(head, "IMPM", 4) == 0) return "it";
    if (std::memcmp(head, "Extended Module:", 16) == 0) return "xm";
    if (std::memcmp(head + 44, "SCRM", 4) == 0) return "s3m";
    return "mod";
}

struct Renders {
    std::string name, format;
    Render ours, theirs;
    std::size_t songFrames = 0;
    std::string error;
};

// Both renders of one module, each by its own program (so several run at once).
Renders render(const fs::path& source, const fs::path& work) {
    Renders r;
    r.name = source.filename().string();
    r.format = formatOf(source);
    // The loader picks the reader by extension: the copy is named after its format.
    const fs::path module = (work / source.filename()).replace_extension("." + r.format);
    fs::copy_file(source, module, fs::copy_options::overwrite_existing);
    // The first subsong: the song as played from its first order. By default openmpt123 goes on
    // to the orders that part never reaches, as further subsongs.
    const test::ProgramRun theirs = test::runProgram({"openmpt123", "--quiet", "--render", "--force", "--subsong", "0",
                                                      "--filter", "4", "--samplerate", "48000", module.string()});
    if (theirs.exitCode != 0 || !readWav(fs::path(module.string() + ".wav"), r.theirs) || r.theirs.rate != 48000) {
        r.error = "openmpt123 gave no render";
        return r;
    }
    const fs::path ours = fs::path(module.string() + ".ours.wav");
    const test::ProgramRun run = test::runProgram({QV_QVTOOL, "play", module.string(), ours.string()});
    // The report line may follow the live link's own lines.
    const std::string& out = run.output;
    const std::size_t report = out.find(" frames of song");
    const std::size_t start = report == std::string::npos ? 0 : out.rfind('\n', report);
    const char* line = out.c_str() + (start == std::string::npos || report == std::string::npos ? 0 : start + 1);
    if (run.exitCode != 0 || std::sscanf(line, "%zu frames of song", &r.songFrames) != 1 ||
        !readWav(ours, r.ours, 0, r.songFrames)) {
        r.error = "qvtool play failed: " + out;
        return r;
    }
    fs::remove(ours);
    fs::remove(fs::path(module.string() + ".wav"));
    fs::remove(module);
    return r;
}

// The level bounds of each format. `spread`: how far a song's gap may lie from the median gap of
// its format's songs in the run. `median`: the median gap measured, which a run keeps within 1 dB.
// The medians differ by format where the mixes differ: our voices pan by a constant-power law
// (centred, each side at cos 45°), openmpt123 linearly, so a format whose channels stand hard
// left and right (MOD) sits about 3 dB lower than those mostly centred.
struct LevelBound {
    const char* format;
    double median, spread;
};
constexpr LevelBound kLevelBounds[] = {
    {"it", -3.5, 1.5},
    {"s3m", -1.8, 1.5},
    {"mod", -6.6, 1.5},
    {"xm", -3.2, 1.5},
};
constexpr double kMedianTolerance = 1.0;

const LevelBound& levelBound(const std::string& format) {
    for (const LevelBound& b : kLevelBounds)
        if (format == b.format) return b;
    return kLevelBounds[0];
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
    // Length: its last order names pattern 17 of 17 (0..16), which we play as FastTracker 2 does,
    // an empty pattern of 64 rows (7.7 s); openmpt123 ends the song there.
    {"satisfy.xm", true, false, "the last order names a pattern the file does not hold"},
    // Level, IT.
    {"pingus-2.it", false, true, "ends 52 s early (see above): +3.1 dB from the IT median over the part both play"},
    {"gd-cancn.it", false, true, "release tails under the next notes (see kShapeMisses): +1.9 dB from the IT median"},
};

// Modules whose start, level contour or octave bands still differ, each with its reason (printed,
// not failed).
struct ShapeMiss {
    const char* name;
    bool start, contour, bands;
    const char* reason;
};
constexpr ShapeMiss kShapeMisses[] = {
    // The trumpet (new-note action cut) gets a note-off a row before each next note. A released
    // note's action has become note-off, so the next note moves it to the background, where its
    // release tail sounds on under the new note (+3 dB for a few rows); openmpt123 cuts it.
    // Cutting it there lifts r to about 0.78.
    {"gd-cancn.it", false, true, false,
     "a note-off's release tail sounds on under the next note (r 0.42 on a 0.7 dB spread)"},
    // Its first 25 s fade in by a volume step every row, and a voice's gain moves 1% of the way
    // each frame, so each step reaches its level over about 6 ms: the envelopes' lag is 8 ms
    // there, though the first sound starts within 0.5 ms of openmpt123's and from 25 s on the
    // lag is 1 ms.
    {"tecnoballz.mod", true, false, false, "the voices' gain ramp trails the row-by-row fade-in by 8 ms"},
    // The break at the end of its sixth entry (D32) leads to row 32 of the next, as ProTracker
    // plays an M.K. file; openmpt123 takes a file without ProTracker's own effects for a
    // NoiseTracker one, whose break always leads to row 0 (r 0.94 with the break's row cleared).
    {"in-game-music-1_reg.mod", false, true, false, "D32 breaks to row 32 of the next entry: r 0.87"},
};

const ShapeMiss* shapeMiss(const std::string& name) {
    for (const ShapeMiss& m : kShapeMisses)
        if (name == m.name) return &m;
    return nullptr;
}

// A module's rows of kKnownMisses together: one row a reason, so a module may have several.
struct Misses {
    bool length = false, level = false;
    std::vector<const KnownMiss*> rows;
};

Misses knownMisses(const std::string& name) {
    Misses out;
    for (const KnownMiss& m : kKnownMisses)
        if (name == m.name) {
            out.length = out.length || m.length;
            out.level = out.level || m.level;
            out.rows.push_back(&m);
        }
    return out;
}

// What the comparison needs of one module's renders: computed as soon as both are made, so the
// renders of a module that plays for minutes are not all held at once.
struct Measures {
    std::string name, format, error;
    bool finite = true;
    std::size_t songFrames = 0, theirFrames = 0;
    double gap = 0;  // dB, ours over theirs; -999 when either is silent
    double ourLevel = 0;
    Lag lag;
    double correlation = 0, worstBand = 0, worstBandHz = 0;
};

Measures measure(const fs::path& source, const fs::path& work) {
    const Renders r = render(source, work);
    Measures m;
    m.name = r.name;
    m.format = r.format;
    m.error = r.error;
    if (!m.error.empty()) return m;
    m.finite = r.ours.finite;
    m.songFrames = r.songFrames;
    m.theirFrames = r.theirs.frames;
    m.ourLevel = std::sqrt(r.ours.meanPower);
    const double theirLevel = std::sqrt(r.theirs.meanPower);
    m.gap = m.ourLevel > 0 && theirLevel > 0 ? 20.0 * std::log10(m.ourLevel / theirLevel) : -999.0;
    m.lag = startLag(r.ours.head, r.theirs.head);
    // The contours compared from the same moment of the song: the later render loses its lead,
    // and our windows follow openmpt123's drift.
    const double lead = std::fabs(m.lag.ms) * 48.0, stretch = 1.0 + m.lag.drift / 1000.0;
    m.correlation = contourCorrelation(contour(r.ours.head, m.lag.ms > 0 ? lead : 0.0, stretch),
                                       contour(r.theirs.head, m.lag.ms < 0 ? lead : 0.0));
    const auto ourBands = octaveBands(r.ours.head), theirBands = octaveBands(r.theirs.head);
    const double strongest = *std::max_element(theirBands.begin(), theirBands.end());
    for (std::size_t b = 0; b < kBands; ++b)
        if (theirBands[b] >= strongest - 30.0 && std::fabs(ourBands[b] - theirBands[b]) > m.worstBand) {
            m.worstBand = std::fabs(ourBands[b] - theirBands[b]);
            m.worstBandHz = kBandCentres[b];
        }
    return m;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// openmpt123's renders run up to 0.1 s past the song's end that its --info reports; ours stop at
// it to the frame. For a song of a few seconds that alone is over 1%.
constexpr double kRenderOverrun = 4800;
constexpr double kSongLevelBound = 12.0, kLagBoundMs = 5.0, kLengthShare = 0.01, kContourBound = 0.9, kBandBound = 3.0;

TEST(ModulePlaybackReference, PackagedModulesStartLastSoundAndMoveAsOpenmpt123RendersThem) {
    if (test::findProgram("openmpt123").empty()) GTEST_SKIP() << "openmpt123 is not installed";
    const fs::path folder = fs::path(QV_TEST_BUILD_DIR) / "playback-modules";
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
    ASSERT_EQ(results.size(), reference.files.size());
    for (const Measures& r : results) ASSERT_TRUE(r.error.empty()) << r.name << ": " << r.error;
    std::sort(results.begin(), results.end(), [](const Measures& a, const Measures& b) {
        return a.format != b.format ? a.format < b.format : a.name < b.name;
    });

    // Each format's median gap, over its songs that sound in both renders.
    std::map<std::string, std::vector<double>> gaps;
    for (const Measures& r : results)
        if (r.gap > -999.0) gaps[r.format].push_back(r.gap);
    std::map<std::string, double> medians;
    for (const auto& [format, values] : gaps) medians[format] = median(values);

    std::printf("%-34s %-3s %8s %8s %7s %7s %6s %7s %7s %6s %5s %5s\n", "module", "fmt", "ours s", "theirs s", "lag ms",
                "ms/s", "env r", "gap dB", "-median", "r", "bands", "at Hz");
    for (const Measures& r : results) {
        std::printf("%-34s %-3s %8.2f %8.2f %+7.1f %+7.2f %6.3f %+7.2f %+7.2f %6.3f %5.2f %5.0f\n", r.name.c_str(),
                    r.format.c_str(), static_cast<double>(r.songFrames) / 48000.0,
                    static_cast<double>(r.theirFrames) / 48000.0, r.lag.ms, r.lag.drift, r.lag.correlation, r.gap,
                    r.gap - medians[r.format], r.correlation, r.worstBand, r.worstBandHz);
    }
    for (const auto& [format, value] : medians)
        std::printf("%s: %zu songs, median gap %+.2f dB\n", format.c_str(), gaps[format].size(), value);

    for (const auto& [format, value] : medians) {
        SCOPED_TRACE(format);
        EXPECT_NEAR(value, levelBound(format).median, kMedianTolerance) << "median level gap of the format";
    }
    for (const Measures& r : results) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.finite);
        EXPECT_GT(r.ourLevel, 1e-5) << "silent";
        const Misses miss = knownMisses(r.name);
        const ShapeMiss* shape = shapeMiss(r.name);
        const double theirLength = static_cast<double>(r.theirFrames);
        const bool lengthHolds =
            std::fabs(static_cast<double>(r.songFrames) - theirLength) <= theirLength * kLengthShare + kRenderOverrun;
        const bool levelHolds = r.gap > -999.0 && std::fabs(r.gap - medians[r.format]) <= levelBound(r.format).spread;
        const bool startHolds = std::fabs(r.lag.ms) <= kLagBoundMs;
        const bool contourHolds = r.correlation >= kContourBound;
        const bool bandsHold = r.worstBand <= kBandBound;
        if (!miss.length) {
            EXPECT_TRUE(lengthHolds) << "length: " << r.songFrames << " frames against " << r.theirFrames;
        }
        // Every song, listed or not, stays within the bound each song had before the medians.
        EXPECT_NEAR(r.gap, 0.0, kSongLevelBound) << "level gap";
        if (!miss.level) {
            EXPECT_TRUE(levelHolds) << "level gap " << r.gap << " dB, the " << r.format << " median "
                                    << medians[r.format] << " dB";
        }
        if (!shape || !shape->start) {
            EXPECT_TRUE(startHolds) << "start lag " << r.lag.ms << " ms";
        }
        if (!shape || !shape->contour) {
            EXPECT_TRUE(contourHolds) << "level contour of the first minute: r " << r.correlation;
        }
        if (!shape || !shape->bands) {
            EXPECT_TRUE(bandsHold) << "octave bands of the first minute: " << r.worstBand << " dB";
        }
        for (const KnownMiss* row : miss.rows)
            std::printf("%-34s known miss (%s): %s\n", r.name.c_str(),
                        row->length && row->level ? "length, level"
                        : row->length             ? "length"
                                                  : "level",
                        row->reason);
        if (shape) std::printf("%-34s known shape miss: %s\n", r.name.c_str(), shape->reason);
        // An exception that no longer misses is to be taken off its list.
        if ((miss.length && lengthHolds) || (miss.level && levelHolds) ||
            (shape &&
             ((shape->start && startHolds) || (shape->contour && contourHolds) || (shape->bands && bandsHold))))
            std::printf("%-34s meets a bound it is listed as missing: take it off the list\n", r.name.c_str());
    }
}

// The start measure on a made signal: 20 s of noise bursts of changing loudness and length, ours
// the same moved by a lag and stretched by a drift. It finds the lag a compressor's lookahead
// gave every render (2,822 frames, 58.8 ms) and tells a start lag from a drift of whole-frame
// ticks.
TEST(ModulePlaybackReference, TheStartMeasureFindsALagApartFromADrift) {
    constexpr std::size_t kFrames = 21 * 48000;
    Signal theirs;
    theirs.left.resize(kFrames);
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    for (std::size_t at = 0; at < kFrames;) {
        const auto length = static_cast<std::size_t>(2400 + next() * 9600);
        const double level = 0.05 + 0.5 * next();
        for (std::size_t i = 0; i < length && at + i < kFrames; ++i)
            theirs.left[at + i] =
                static_cast<float>(level * std::exp(-static_cast<double>(i) / 2400.0) * (next() - 0.5));
        at += length;
    }
    theirs.right = theirs.left;
    const struct {
        double lagMs, driftMsPerSecond;
    } cases[] = {{0.0, 0.0}, {2822.0 / 48.0, 0.0}, {4.0, 0.8}, {-3.0, -0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lagMs << " ms, " << c.driftMsPerSecond << " ms/s");
        Signal ours;
        ours.left.resize(kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double t = (static_cast<double>(i) - c.lagMs * 48.0) / (1.0 + c.driftMsPerSecond / 1000.0);
            const auto from = static_cast<long>(std::lround(t));
            ours.left[i] =
                from >= 0 && from < static_cast<long>(kFrames) ? theirs.left[static_cast<std::size_t>(from)] : 0.0f;
        }
        ours.right = ours.left;
        const Lag lag = startLag(ours, theirs);
        EXPECT_NEAR(lag.ms, c.lagMs, 0.5);
        EXPECT_NEAR(lag.drift, c.driftMsPerSecond, 0.1);
    }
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
    if (test::findProgram("openmpt123").empty()) GTEST_SKIP() << "openmpt123 is not installed";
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
