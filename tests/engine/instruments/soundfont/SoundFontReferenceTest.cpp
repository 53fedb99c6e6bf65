// The SoundFont banks of three Debian packages (TimGM6mb, sf_GMbank, FluidR3_GS) as fluidsynth
// reads and plays them: `qvtool presets` lists what fluidsynth's "inst 1" lists, `qvtool samples`
// every sample header but the terminal one, and every preset played through the engine
// (`qvtool play`) sounds at fluidsynth's pitch and, within the bank's own offset, its level.
#include "engine/instruments/Instrument.h"
#include "tests/support/Fft.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/SoundFont.h"
#include "engine/model/io/FileBuffer.h"
#include "tests/engine/model/reference/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::fft;

namespace fs = std::filesystem;

std::string run(const std::string& command, int& status) { return test::runCommand(command, status); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// fluidsynth's preset lines, "BBB-PPP name" without trailing spaces; its prompt may stand in
// front of the first.
std::vector<std::string> fluidsynthPresets(const fs::path& bank) {
    int status = 0;
    const std::string text = run("printf 'inst 1\\nquit\\n' | fluidsynth -q -n -a file -o audio.file.name=/dev/null '" +
                                     bank.string() + "' 2>/dev/null",
                                 status);
    std::vector<std::string> out;
    for (std::string line : lines(text)) {
        if (line.rfind("> ", 0) == 0) line.erase(0, 2);
        if (line.size() < 8 || line[3] != '-' || line[7] != ' ') continue;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

class SoundFontReference : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0) GTEST_SKIP() << "fluidsynth is not installed";
        const test::ReferenceFiles reference = test::fetchReferenceFiles(
            QV_FETCH_SOUNDFONTS, fs::path(QV_TEST_BUILD_DIR) / "reference-soundfonts", "SoundFont banks");
        if (reference.files.empty()) GTEST_SKIP() << reference.skipReason;
        for (const fs::path& f : reference.files) banks.push_back(f);
    }
    fs::path bank(const std::string& name) const {
        for (const fs::path& f : banks)
            if (f.filename() == name) return f;
        return {};
    }
    std::vector<fs::path> banks;
};

TEST_F(SoundFontReference, PresetAndSampleListingsMatchFluidsynth) {
    const struct {
        const char* file;
        std::size_t presets;
        std::size_t samples;
    } cases[] = {{"TimGM6mb.sf2", 136, 520}, {"sf_GMbank.sf2", 329, 488}, {"FluidR3_GS.sf2", 33, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = bank(c.file);
        ASSERT_FALSE(path.empty()) << "the packages no longer hold " << c.file;
        int status = 0;
        const std::vector<std::string> ours =
            lines(run(std::string(QV_QVTOOL) + " presets '" + path.string() + "'", status));
        EXPECT_EQ(status, 0);
        const std::vector<std::string> theirs = fluidsynthPresets(path);
        EXPECT_EQ(theirs.size(), c.presets);
        EXPECT_EQ(ours, theirs);
        const std::vector<std::string> samples =
            lines(run(std::string(QV_QVTOOL) + " samples '" + path.string() + "'", status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(samples.size(), c.samples);
    }
}

// The sample numbers a key plays: its cell's, else its layers'.
std::vector<int> keySamples(const Instrument& instrument, int key) {
    std::vector<int> out;
    const DUVorudRow* cell = instrument.keymap.findCell(key);
    if (cell && cell->instrument > 0) out.push_back(cell->instrument);
    for (KeyLayer w : instrument.layers[static_cast<std::size_t>(key)])
        if (w) out.push_back(Instrument::layerSample(w));
    return out;
}

TEST_F(SoundFontReference, KitsThatBorrowAnotherKitPlayOnlyTheirOwnKeys) {
    // sf_GMbank's "Brush" kit takes "Standard" for the keys outside its own: key 38 is the
    // brush snare alone, not the standard snare beside it.
    const fs::path path = bank("sf_GMbank.sf2");
    const auto presets = SF2::listPresets(path.string().c_str());
    ASSERT_TRUE(presets);
    std::size_t brush = presets->size();
    for (std::size_t i = 0; i < presets->size(); ++i)
        if ((*presets)[i].record.bank == 128 && (*presets)[i].name.rfind("Brush", 0) == 0) brush = i;
    ASSERT_LT(brush, presets->size());
    auto samples = std::make_unique<DUVorudInstruments>(99, 2000);
    auto kit = std::make_unique<Instrument>(0);
    ASSERT_EQ(kit->importFile((path.string() + "::" + std::to_string(brush)).c_str(), *samples, 0), 2);
    const std::vector<int> played = keySamples(*kit, 38);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(samples->sample(played[0])->name, "Brush Snare");
}

TEST_F(SoundFontReference, StereoPairsImportAsTwoChannelsOfTheirLeftAndRightData) {
    const fs::path path = bank("FluidR3_GS.sf2");
    FileBuffer buffer;
    ASSERT_TRUE(buffer.load(path.string().c_str()));
    SF2::File file;
    ASSERT_TRUE(file.parse(buffer.data, buffer.size));
    const auto headers = file.samples();
    BoundedReader smpl = file.smpl->reader();
    const auto value = [&](std::uint32_t at) {
        smpl.seek(static_cast<std::size_t>(at) * 2);
        return static_cast<float>(static_cast<std::int16_t>(smpl.readU16le()));
    };
    auto samples = std::make_unique<DUVorudInstruments>(99, 2000);
    auto instrument = std::make_unique<Instrument>(0);
    const std::uint32_t presets = file.presets().count() - 1;
    int pairs = 0;
    for (std::uint32_t p = 0; p < presets; ++p) {
        samples->clear();
        ASSERT_EQ(instrument->importFile((path.string() + "::" + std::to_string(p)).c_str(), *samples, 0), 2);
        for (int n = 1; n <= samples->sampleCount() && !samples->sample(n)->isDefault(); ++n) {
            const DUVorudSample& s = *samples->sample(n);
            if (s.audio.channels != 2) continue;
            ++pairs;
            // The left header names the pair; its partner holds the right channel. The bank's
            // pairs link to sample 0 instead of to each other: the partner is the next header.
            std::uint32_t left = headers.count();
            for (std::uint32_t h = 0; h + 1 < headers.count(); ++h)
                if (SF2::recordName(headers.at(h)) == s.name && (headers.at(h).sampleType & 4)) left = h;
            ASSERT_LT(left, headers.count()) << s.name;
            const SF2::SampleHeader l = headers.at(left);
            const SF2::SampleHeader linked = headers.at(l.sampleLink);
            const SF2::SampleHeader r = linked.sampleLink == left ? linked : headers.at(left + 1);
            EXPECT_TRUE(r.sampleType & 2) << s.name;
            for (std::int32_t f : {0, s.audio.frames / 2, s.audio.frames - 1}) {
                EXPECT_EQ(s.audio.buffer.channel[0][f], value(l.start + static_cast<std::uint32_t>(f))) << s.name;
                EXPECT_EQ(s.audio.buffer.channel[1][f], value(r.start + static_cast<std::uint32_t>(f))) << s.name;
            }
        }
    }
    EXPECT_GT(pairs, 0);
}

// polyphone's SFZ export of TimGM6mb: each .sfz imports with its preset's key map. On every key
// where one zone plays, the same sample (by name), base pitch, audio up to the region's gain, and
// loop.
TEST_F(SoundFontReference, PolyphoneSfzExportsImportAsTheirPresets) {
    if (std::system("command -v polyphone >/dev/null 2>&1") != 0) GTEST_SKIP() << "polyphone is not installed";
    const fs::path path = bank("TimGM6mb.sf2");
    const fs::path dir = fs::path(QV_TEST_BUILD_DIR) / "soundfont-sfz";
    if (!fs::exists(dir / "tim")) {
        fs::create_directories(dir);
        int status = 0;
        run("QT_QPA_PLATFORM=offscreen polyphone -3 -i '" + path.string() + "' -d '" + dir.string() +
                "' -o tim >/dev/null 2>&1",
            status);
    }
    const auto presets = SF2::listPresets(path.string().c_str());
    ASSERT_TRUE(presets);
    auto fromBank = std::make_unique<DUVorudInstruments>(99, 2000);
    auto fromSfz = std::make_unique<DUVorudInstruments>(99, 2000);
    auto a = std::make_unique<Instrument>(0);
    auto b = std::make_unique<Instrument>(1);
    int files = 0, keys = 0;
    for (const auto& entry : fs::directory_iterator(dir / "tim")) {
        if (entry.path().extension() != ".sfz") continue;
        ++files;
        const std::string name = entry.path().stem().string();
        std::size_t preset = presets->size();
        for (std::size_t i = 0; i < presets->size(); ++i) {
            std::string n = (*presets)[i].name;
            while (!n.empty() && n.back() == ' ') n.pop_back();
            if (n == name) preset = i;
        }
        if (preset == presets->size()) continue;  // a name the exporter had to change
        SCOPED_TRACE(name);
        fromBank->clear();
        fromSfz->clear();
        ASSERT_EQ(a->importFile((path.string() + "::" + std::to_string(preset)).c_str(), *fromBank, 0), 2);
        ASSERT_EQ(b->importFile(entry.path().string().c_str(), *fromSfz, 0), 2);
        // The importer reads no loop opcodes: zones whose loop offsets the exporter writes as
        // loop_start / loop_end keep their WAV's loop, and are not compared for it.
        std::ifstream sfz(entry.path());
        const std::string text((std::istreambuf_iterator<char>(sfz)), std::istreambuf_iterator<char>());
        const bool loopOpcodes =
            text.find("loop_start") != std::string::npos || text.find("loop_end") != std::string::npos;
        for (int key = 0; key < Instrument::kKeys; ++key) {
            const std::vector<int> x = keySamples(*a, key), y = keySamples(*b, key);
            // Where the preset layers instruments, the conversion keeps the first one's (by
            // name) and the export all of them: those keys are not compared.
            if (x.size() != 1 || y.size() != 1) continue;
            ++keys;
            const DUVorudSample& s = *fromBank->sample(x[0]);
            const DUVorudSample& t = *fromSfz->sample(y[0]);
            EXPECT_EQ(t.name, s.name + ".wav") << "key " << key;
            // SFZ keys end at 120.
            EXPECT_EQ(t.audio.pitch, std::min(s.audio.pitch, 120)) << "key " << key << " " << s.name;
            ASSERT_GE(t.audio.frames, s.audio.frames) << s.name;
            // The WAV's values are scaled to full scale 0.5 and by the region's volume.
            std::int32_t loudest = 0;
            for (std::int32_t f = 0; f < s.audio.frames; ++f)
                if (std::fabs(s.audio.buffer.channel[0][f]) > std::fabs(s.audio.buffer.channel[0][loudest]))
                    loudest = f;
            const double gain = t.audio.buffer.channel[0][loudest] / s.audio.buffer.channel[0][loudest];
            for (std::int32_t f : {0, s.audio.frames / 3, s.audio.frames - 1})
                EXPECT_NEAR(t.audio.buffer.channel[0][f], s.audio.buffer.channel[0][f] * gain, 1e-6)
                    << s.name << " frame " << f;
            if (!loopOpcodes && (s.loop.type != 0 || s.sustain.type != 0)) {
                const LoopRegion& l = s.loop.type != 0 ? s.loop : s.sustain;
                EXPECT_EQ(t.loop.begin, l.begin) << s.name;
                EXPECT_EQ(t.loop.end, l.end) << s.name;
            }
        }
    }
    EXPECT_EQ(files, 136);
    EXPECT_GT(keys, 5000);
}

// ---- Rendering comparison

constexpr int kRate = 44100;
constexpr double kSlot = 1.5;  // seconds between the presets of fluidsynth's one render

// A type-0 MIDI file that plays every preset for one second, one after the other kSlot seconds
// apart: bank select and program change, the key at full velocity, all sound off after 1 s.
// Kits (bank 128) play on channel 10.
void writeMidi(const fs::path& path, const std::vector<SF2::ListEntry<SF2::PresetHeader>>& presets) {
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
        const auto& h = presets[i].record;
        const bool kit = h.bank == 128;
        const unsigned char ch = kit ? 9 : 0;
        const unsigned char key = kit ? 38 : 60;
        const auto at = static_cast<std::uint32_t>(std::lround(static_cast<double>(i) * kSlot * 960));
        if (!kit) event(at, {static_cast<unsigned char>(0xB0 | ch), 0, static_cast<unsigned char>(h.bank & 0x7F)});
        event(at, {static_cast<unsigned char>(0xC0 | ch), static_cast<unsigned char>(h.preset & 0x7F)});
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
std::vector<float> readFloatWav(const fs::path& path, int& channels) {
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
double levelDb(const std::vector<float>& stereo, std::size_t from) {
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
std::vector<double> logSpectrum(const std::vector<float>& stereo, std::size_t from) {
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
double pitchShift(const std::vector<double>& ours, const std::vector<double>& theirs) {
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

struct Comparison {
    std::string name;
    bool alone = false;      // one zone on the key, scale tuning 100, program below 120, no kit
    double attenuation = 0;  // the zone's, dB (negative)
    double cents = 0;
    double levelDifference = 0;  // ours - theirs, dB
    bool silent = false;
};

std::vector<Comparison> compareBank(const fs::path& bank, const fs::path& work) {
    std::vector<Comparison> out;
    const auto presets = SF2::listPresets(bank.string().c_str());
    if (!presets) return out;
    fs::create_directories(work);
    writeMidi(work / "notes.mid", *presets);
    int status = 0;
    run("fluidsynth -ni -R 0 -C 0 -g 1 -r 44100 -O float -T wav -F '" + (work / "theirs.wav").string() + "' '" +
            bank.string() + "' '" + (work / "notes.mid").string() + "' >/dev/null 2>&1",
        status);
    run(std::string(QV_QVTOOL) + " play '" + bank.string() + "' '" + (work / "ours").string() + "' --rate 44100 2>&1",
        status);
    int channels = 0;
    const std::vector<float> theirs = readFloatWav(work / "theirs.wav", channels);
    if (theirs.empty() || channels != 2) return out;
    FileBuffer buffer;
    buffer.load(bank.string().c_str());
    SF2::File file;
    file.parse(buffer.data, buffer.size);
    for (std::size_t i = 0; i < presets->size(); ++i) {
        const auto& h = (*presets)[i].record;
        Comparison c;
        char label[16];
        std::snprintf(label, sizeof label, "%03u-%03u ", unsigned{h.bank}, unsigned{h.preset});
        c.name = label + (*presets)[i].name;
        const int key = h.bank == 128 ? 38 : 60;
        std::vector<SF2::Zone> zones;
        SF2::collectPresetZones(file, static_cast<std::uint32_t>(i), -1, zones);
        int sounding = 0;
        for (const SF2::Zone& z : zones) {
            if (z.lowKey <= key && key <= z.highKey && z.lowVelocity <= 127 && 127 <= z.highVelocity) {
                ++sounding;
                c.attenuation = z[SF2::Zone::kAttenuationValue];
                c.alone = z.scaleTuning == 100;
            }
        }
        c.alone = c.alone && sounding == 1 && h.preset < 120 && h.bank != 128;
        char wav[32];
        std::snprintf(wav, sizeof wav, "%03zu.wav", i);
        const std::vector<float> ours = readFloatWav(work / "ours" / wav, channels);
        const std::size_t from = static_cast<std::size_t>(std::lround(static_cast<double>(i) * kSlot * kRate));
        const double ourLevel = levelDb(ours, 0), theirLevel = levelDb(theirs, from);
        c.silent = ourLevel < -80 || theirLevel < -80;
        c.levelDifference = ourLevel - theirLevel;
        if (!c.silent) c.cents = pitchShift(logSpectrum(ours, 0), logSpectrum(theirs, from));
        out.push_back(c);
    }
    return out;
}

// Presets whose key zone sounds alone but that differ from fluidsynth beyond the tolerances,
// with what is known of why. They are reported, not checked.
struct Exception {
    const char* bank;
    const char* preset;  // "BBB-PPP name" as listed
    const char* reason;
};
constexpr Exception kExceptions[] = {
    {"sf_GMbank.sf2", "008-028 Funk Guitar",
     "fluidsynth also sounds the preset's second instrument, \"Funk Bass 2 No A0\", which the conversion leaves "
     "out (another instrument's name): its render mixes two samples"},
    {"sf_GMbank.sf2", "008-031 Guitar Feedback",
     "a 2.5 s attack (the preset stretches it 312 times): the conversion curves the attack like every segment "
     "(45 of 64 after a quarter), fluidsynth's rises linearly, 8 dB below ours at 0.5 s"},
    {"sf_GMbank.sf2", "008-080 Sine Wave", "a bare sine: the spectra share no harmonics to align beyond 3 semitones"},
    {"sf_GMbank.sf2", "008-107 Taisho Koto",
     "fluidsynth also sounds the preset's second instrument, \"Koto\", which the conversion leaves out (another "
     "instrument's name): its render mixes two samples"},
    {"sf_GMbank.sf2", "127-046 Bell Singer",
     "the preset's pitch LFO of 25 cents becomes pitch envelope points of one step (50 cents), taken tick by "
     "tick (+8, +7 against -8, -5 192nds of an octave): the alignment of this inharmonic bell moves 18 cents; "
     "without the LFO on both sides the renders agree within 0.3 cents"},
};

const Exception* exceptionFor(const std::string& bank, const std::string& preset) {
    for (const Exception& e : kExceptions)
        if (bank == e.bank && preset == e.preset) return &e;
    return nullptr;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

TEST_F(SoundFontReference, EveryPresetPlaysAtFluidsynthsPitchAndLevel) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "hundreds of renders: compared once, in the normal build";
#endif
    const char* names[] = {"TimGM6mb.sf2", "sf_GMbank.sf2"};
    std::vector<std::future<std::vector<Comparison>>> renders;
    for (const char* name : names) {
        const fs::path path = bank(name);
        ASSERT_FALSE(path.empty()) << name;
        renders.push_back(std::async(std::launch::async, compareBank, path,
                                     fs::path(QV_TEST_BUILD_DIR) / "soundfont-renders" / path.stem()));
    }
    for (std::size_t b = 0; b < renders.size(); ++b) {
        const char* name = names[b];
        SCOPED_TRACE(name);
        const std::vector<Comparison> results = renders[b].get();
        ASSERT_FALSE(results.empty()) << "no renders";
        std::vector<double> offsets;
        for (const Comparison& c : results)
            if (c.alone && !c.silent) offsets.push_back(c.levelDifference - 0.6 * c.attenuation);
        const double bankOffset = median(offsets);
        int checked = 0;
        for (const Comparison& c : results) {
            if (std::getenv("QV_SOUNDFONT_REPORT"))
                std::printf("%-32s alone %d silent %d cents %7.2f level %7.2f att %6.2f\n", c.name.c_str(), c.alone,
                            c.silent, c.cents, c.levelDifference - bankOffset, c.attenuation);
            if (!c.alone || c.silent) continue;
            if (const Exception* e = exceptionFor(name, c.name)) {
                std::printf("%s %s: not checked (%s): %.2f cents, level %.2f dB\n", name, c.name.c_str(), e->reason,
                            c.cents, c.levelDifference - 0.6 * c.attenuation - bankOffset);
                continue;
            }
            ++checked;
            EXPECT_LE(std::fabs(c.cents), 5.0) << c.name;
            EXPECT_LE(std::fabs(c.levelDifference - 0.6 * c.attenuation - bankOffset), 6.0) << c.name;
        }
        EXPECT_GT(checked, 50);
    }
}

}  // namespace
}  // namespace TQ
