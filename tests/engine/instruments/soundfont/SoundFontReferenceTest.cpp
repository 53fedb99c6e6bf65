// The SoundFont banks of three Debian packages (TimGM6mb, sf_GMbank, FluidR3_GS) as fluidsynth
// reads and plays them: `qvtool presets` lists what fluidsynth's "inst 1" lists, `qvtool samples`
// every sample header but the terminal one, and every preset played through the engine
// (`qvtool play`) sounds at fluidsynth's pitch and, within the bank's own offset, its level.
#include "engine/instruments/Instrument.h"
#include "tests/support/Fft.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/SoundFont.h"
#include "engine/io/FileBuffer.h"
#include "tests/engine/instruments/soundfont/FluidsynthRender.h"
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

// Hands the command to test::runCommand: callers parse the returned text and get the outcome
// through `status`, which the fluidsynth and polyphone calls leave unchecked because what they
// produced is checked instead.
std::string run(const std::string& command, int& status) { return test::runCommand(command, status); }

// std::getline drops the newline and yields no extra entry for a final one, so "a\nb\n" gives two
// lines and empty text gives none. The listing test relies on this when it takes size() as the
// number of presets or samples.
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
    // The doubled backslashes leave "\n" for the shell's printf, which feeds fluidsynth two
    // commands: list the presets of the font, then quit. Sending audio to a file at /dev/null
    // means the listing needs no sound device.
    const std::string text = run("printf 'inst 1\\nquit\\n' | fluidsynth -q -n -a file -o audio.file.name=/dev/null '" +
                                     bank.string() + "' 2>/dev/null",
                                 status);
    std::vector<std::string> out;
    for (std::string line : lines(text)) {
        // The prompt has to go before the column test below, since it would shift the dash and the
        // space by two places.
        if (line.rfind("> ", 0) == 0) line.erase(0, 2);
        // Keeps lines shaped like "008-028 Funk Guitar": the dash is at index 3, the space at 7,
        // and the name starts at 8. The length test comes first so that both indexes exist. Other
        // output is dropped.
        if (line.size() < 8 || line[3] != '-' || line[7] != ' ') continue;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// SetUp runs before each test and fills `banks`. A skip there also skips the test body, so a
// machine without the tools or the banks reports skipped tests, not failures.
class SoundFontReference : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0) GTEST_SKIP() << "fluidsynth is not installed";
        // The fetch command and the build folder are macros set by the build. An empty file list
        // is a reason to skip, and the reason given is printed.
        const test::ReferenceFiles reference = test::fetchReferenceFiles(
            QV_FETCH_SOUNDFONTS, fs::path(QV_TEST_BUILD_DIR) / "reference-soundfonts", "SoundFont banks");
        if (reference.files.empty()) GTEST_SKIP() << reference.skipReason;
        for (const fs::path& f : reference.files) banks.push_back(f);
    }
    // Matches the file name alone, whatever folder the bank lies in. An unknown name gives an
    // empty path, which the listing and rendering tests assert against before they use it.
    fs::path bank(const std::string& name) const {
        for (const fs::path& f : banks)
            if (f.filename() == name) return f;
        return {};
    }
    std::vector<fs::path> banks;
};

TEST_F(SoundFontReference, PresetAndSampleListingsMatchFluidsynth) {
    // The expected counts are fixed numbers, so a changed bank or a listing that comes back short
    // is noticed even if both programs agree.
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
        // The vectors are compared entry by entry, so order, numbers and names must all agree. The
        // separate count keeps two empty listings from passing as equal.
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
    // A cell sample of 0 adds nothing and an empty layer slot is skipped, so a silent key gives an
    // empty list. The layers are walked whether or not the cell added a sample, so the size counts
    // both. The key indexes `layers` directly and must be below Instrument::kKeys.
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
    // The list's size stands for "not found", and the assertion after the loop rejects it. If
    // several kits in bank 128 began with "Brush", the last would be taken.
    std::size_t brush = presets->size();
    for (std::size_t i = 0; i < presets->size(); ++i)
        if ((*presets)[i].record.bank == 128 && (*presets)[i].name.rfind("Brush", 0) == 0) brush = i;
    ASSERT_LT(brush, presets->size());
    auto samples = std::make_unique<DUVorudInstruments>(99, 2000);
    auto kit = std::make_unique<Instrument>(0);
    // The text after "::" is the preset's index in the bank's listing, not its program number. 2
    // is the result each import in these tests must return before its samples are looked at.
    ASSERT_EQ(kit->importFile((path.string() + "::" + std::to_string(brush)).c_str(), *samples, 0), 2);
    const std::vector<int> played = keySamples(*kit, 38);
    // The count is the real check: a standard snare borrowed beside the brush one would make it 2.
    // It also guards the played[0] below.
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
    // Reads one sample point straight from the bank: point 1000 lies at byte 2000, and the cast
    // restores the sign, so 0xFFFF becomes -1. Nothing is scaled, which is why the imported audio
    // can be compared for exact equality. The calls share one reader, so each seeks first.
    const auto value = [&](std::uint32_t at) {
        smpl.seek(static_cast<std::size_t>(at) * 2);
        return static_cast<float>(static_cast<std::int16_t>(smpl.readU16le()));
    };
    auto samples = std::make_unique<DUVorudInstruments>(99, 2000);
    auto instrument = std::make_unique<Instrument>(0);
    // A SoundFont's preset list ends with a terminal record that is no preset, hence one less than
    // the count.
    const std::uint32_t presets = file.presets().count() - 1;
    int pairs = 0;
    for (std::uint32_t p = 0; p < presets; ++p) {
        // Emptying the set before each import keeps the previous preset's samples out of the walk
        // below.
        samples->clear();
        ASSERT_EQ(instrument->importFile((path.string() + "::" + std::to_string(p)).c_str(), *samples, 0), 2);
        // Sample numbers start at 1, and the walk ends at the first slot still at its default, so
        // it counts on the import filling slots without gaps.
        for (int n = 1; n <= samples->sampleCount() && !samples->sample(n)->isDefault(); ++n) {
            const DUVorudSample& s = *samples->sample(n);
            if (s.audio.channels != 2) continue;
            ++pairs;
            // The left header names the pair; its partner holds the right channel. The bank's
            // pairs link to sample 0 instead of to each other: the partner is the next header.
            std::uint32_t left = headers.count();
            // Type bit 4 marks a left sample and bit 2 a right one. The bound h + 1 leaves out the
            // terminal header, and `left` stays at count() when no name matches, which the
            // assertion catches.
            for (std::uint32_t h = 0; h + 1 < headers.count(); ++h)
                if (SF2::recordName(headers.at(h)) == s.name && (headers.at(h).sampleType & 4)) left = h;
            ASSERT_LT(left, headers.count()) << s.name;
            const SF2::SampleHeader l = headers.at(left);
            const SF2::SampleHeader linked = headers.at(l.sampleLink);
            // The linked header is the partner only if it links back. With the left at 10 and its
            // link at 0, header 0 is taken only if its own link is 10, otherwise header 11.
            const SF2::SampleHeader r = linked.sampleLink == left ? linked : headers.at(left + 1);
            EXPECT_TRUE(r.sampleType & 2) << s.name;
            // First, middle and last frame, 0, 500 and 999 of 1000, are enough to show a wrong
            // start, a shifted length or swapped channels.
            for (std::int32_t f : {0, s.audio.frames / 2, s.audio.frames - 1}) {
                EXPECT_EQ(s.audio.buffer.channel[0][f], value(l.start + static_cast<std::uint32_t>(f))) << s.name;
                EXPECT_EQ(s.audio.buffer.channel[1][f], value(r.start + static_cast<std::uint32_t>(f))) << s.name;
            }
        }
    }
    // Without this the test would pass if every sample came in as mono, since the loop would then
    // compare nothing.
    EXPECT_GT(pairs, 0);
}

// polyphone's SFZ export of TimGM6mb: each .sfz imports with its preset's key map. On every key
// where one zone plays, the same sample (by name), base pitch, audio up to the region's gain, and
// loop.
TEST_F(SoundFontReference, PolyphoneSfzExportsImportAsTheirPresets) {
    if (std::system("command -v polyphone >/dev/null 2>&1") != 0) GTEST_SKIP() << "polyphone is not installed";
    const fs::path path = bank("TimGM6mb.sf2");
    const fs::path dir = fs::path(QV_TEST_BUILD_DIR) / "soundfont-sfz";
    // The export is made once and then reused from the build folder. Delete "tim" there to have
    // polyphone write it again, for example after the bank changes.
    if (!fs::exists(dir / "tim")) {
        fs::create_directories(dir);
        int status = 0;
        // The offscreen platform lets this Qt program run without a display. Its status is not
        // looked at: the file count at the end of the test shows whether the export is complete.
        run("QT_QPA_PLATFORM=offscreen polyphone -3 -i '" + path.string() + "' -d '" + dir.string() +
                "' -o tim >/dev/null 2>&1",
            status);
    }
    const auto presets = SF2::listPresets(path.string().c_str());
    ASSERT_TRUE(presets);
    // Two separate sets, so each import numbers its samples on its own. The numbers on the two
    // sides need not agree, and samples are therefore compared by name.
    auto fromBank = std::make_unique<DUVorudInstruments>(99, 2000);
    auto fromSfz = std::make_unique<DUVorudInstruments>(99, 2000);
    auto a = std::make_unique<Instrument>(0);
    auto b = std::make_unique<Instrument>(1);
    int files = 0, keys = 0;
    for (const auto& entry : fs::directory_iterator(dir / "tim")) {
        if (entry.path().extension() != ".sfz") continue;
        ++files;
        const std::string name = entry.path().stem().string();
        // The file's stem is looked up among the preset names with their trailing spaces removed,
        // and the list's size again means that none matched.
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
        // Each key is looked up on both sides, so a sample that covers many keys is compared once
        // for each of them.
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
            // The export may be longer but not shorter. This must hold before the loops below,
            // which index both sides by the bank sample's frames.
            ASSERT_GE(t.audio.frames, s.audio.frames) << s.name;
            // The WAV's values are scaled to full scale 0.5 and by the region's volume.
            std::int32_t loudest = 0;
            for (std::int32_t f = 0; f < s.audio.frames; ++f)
                if (std::fabs(s.audio.buffer.channel[0][f]) > std::fabs(s.audio.buffer.channel[0][loudest]))
                    loudest = f;
            // The gain is measured where the signal is strongest, so rounding weighs least. If the
            // bank has 16384 there and the WAV 0.25, the gain is 0.25 / 16384, and a frame of
            // -8192 must read -0.125.
            const double gain = t.audio.buffer.channel[0][loudest] / s.audio.buffer.channel[0][loudest];
            for (std::int32_t f : {0, s.audio.frames / 3, s.audio.frames - 1})
                EXPECT_NEAR(t.audio.buffer.channel[0][f], s.audio.buffer.channel[0][f] * gain, 1e-6)
                    << s.name << " frame " << f;
            if (!loopOpcodes && (s.loop.type != 0 || s.sustain.type != 0)) {
                // The preset's loop may sit in either field, with `loop` preferred, while the SFZ
                // import is read from `loop` in both cases.
                const LoopRegion& l = s.loop.type != 0 ? s.loop : s.sustain;
                EXPECT_EQ(t.loop.begin, l.begin) << s.name;
                EXPECT_EQ(t.loop.end, l.end) << s.name;
            }
        }
    }
    // Equals the preset count the listing test expects for this bank. Files are counted before the
    // name lookup, so those with changed names are included.
    EXPECT_EQ(files, 136);
    // Counts only keys with one sample on each side, so this fails if the skips above leave too
    // little to compare.
    EXPECT_GT(keys, 5000);
}

// ---- Rendering comparison

using test::kRate;
using test::kSlot;
using test::levelDb;
using test::logSpectrum;
using test::pitchShift;
using test::readFloatWav;

// One preset's result from compareBank. `alone` decides whether the rendering test may judge it,
// and `cents` stays 0 when `silent` is set because no pitch is measured then.
struct Comparison {
    std::string name;
    bool alone = false;      // one zone on the key, scale tuning 100, program below 120, no kit
    double attenuation = 0;  // the zone's, dB (negative)
    double cents = 0;
    double levelDifference = 0;  // ours - theirs, dB
    bool silent = false;
};

// Renders the bank with both programs and measures them preset by preset. The index i ties
// everything together: the slot in fluidsynth's single render, our numbered WAV, and the zones
// read from the bank. An empty result means the presets could not be listed or fluidsynth's render
// was not readable stereo. Calls run in parallel, so each needs its own work folder.
std::vector<Comparison> compareBank(const fs::path& bank, const fs::path& work) {
    std::vector<Comparison> out;
    const auto presets = SF2::listPresets(bank.string().c_str());
    if (!presets) return out;
    fs::create_directories(work);
    std::vector<test::Preset> played;
    for (const auto& p : *presets) played.push_back({p.record.bank, p.record.preset});
    test::writeMidi(work / "notes.mid", played);
    int status = 0;
    // Reverb and chorus are off, so only the voices themselves are compared. The rate must equal
    // kRate, because slot starts and spectrum bins are computed from it, and the float format is
    // the one readFloatWav expects.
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
        // Builds the same "BBB-PPP name" form as the listings, such as "008-028 Funk Guitar",
        // which is also what exceptionFor looks up.
        std::snprintf(label, sizeof label, "%03u-%03u ", unsigned{h.bank}, unsigned{h.preset});
        c.name = label + (*presets)[i].name;
        // These keys, and velocity 127 below, must stay the ones writeMidi plays, or the zones
        // examined would not be the ones heard.
        const int key = h.bank == 128 ? 38 : 60;
        std::vector<SF2::Zone> zones;
        SF2::collectPresetZones(file, static_cast<std::uint32_t>(i), -1, zones);
        int sounding = 0;
        for (const SF2::Zone& z : zones) {
            if (z.lowKey <= key && key <= z.highKey && z.lowVelocity <= 127 && 127 <= z.highVelocity) {
                ++sounding;
                // With several sounding zones the last one's values remain, which does no harm:
                // `alone` then becomes false and the attenuation is not used for checking.
                c.attenuation = z[SF2::Zone::kAttenuationValue];
                c.alone = z.scaleTuning == 100;
            }
        }
        // Programs from 120 up are the sound effects of General MIDI, and kits play drums, so
        // neither offers a steady pitch to align.
        c.alone = c.alone && sounding == 1 && h.preset < 120 && h.bank != 128;
        char wav[32];
        std::snprintf(wav, sizeof wav, "%03zu.wav", i);
        const std::vector<float> ours = readFloatWav(work / "ours" / wav, channels);
        // Counted in frames, not floats: preset 2 starts at 2 * 1.5 * 44100 = 132300. Our side has
        // a file for each preset and starts at 0.
        const std::size_t from = static_cast<std::size_t>(std::lround(static_cast<double>(i) * kSlot * kRate));
        const double ourLevel = levelDb(ours, 0), theirLevel = levelDb(theirs, from);
        // A missing or empty WAV measures -200 dB, the floor that levelDb's 1e-20 sets, and so
        // counts as silent.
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
    // Both names are matched exactly, so `preset` needs the three-digit numbers and the bank's own
    // spelling.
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

// Compares text, not pointers, since one side is a std::string. The result points into the
// constant table and is null for a preset that is to be checked.
const Exception* exceptionFor(const std::string& bank, const std::string& preset) {
    for (const Exception& e : kExceptions)
        if (bank == e.bank && preset == e.preset) return &e;
    return nullptr;
}

// Takes a copy, so sorting leaves the caller's list alone. An even count averages the middle two:
// {1, 2, 4, 9} gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

TEST_F(SoundFontReference, EveryPresetPlaysAtFluidsynthsPitchAndLevel) {
    const char* names[] = {"TimGM6mb.sf2", "sf_GMbank.sf2"};
    std::vector<std::future<std::vector<Comparison>>> renders;
    for (const char* name : names) {
        const fs::path path = bank(name);
        ASSERT_FALSE(path.empty()) << name;
        // Each bank renders on its own thread into a folder named after the bank, so the equally
        // named notes.mid and theirs.wav do not collide.
        renders.push_back(std::async(std::launch::async, compareBank, path,
                                     fs::path(QV_TEST_BUILD_DIR) / "soundfont-renders" / path.stem()));
    }
    for (std::size_t b = 0; b < renders.size(); ++b) {
        const char* name = names[b];
        SCOPED_TRACE(name);
        // Waits for this bank's renders. The futures were added in the order of `names`, so the
        // same index fits both.
        const std::vector<Comparison> results = renders[b].get();
        ASSERT_FALSE(results.empty()) << "no renders";
        std::vector<double> offsets;
        // Ours is expected to fall 0.6 dB further below fluidsynth's for each dB of attenuation.
        // At -10 dB a difference of -6 gives -6 + 6 = 0, so what remains is the bank's constant
        // offset. Taking the median keeps a few odd presets, the listed exceptions among them,
        // from moving it.
        for (const Comparison& c : results)
            if (c.alone && !c.silent) offsets.push_back(c.levelDifference - 0.6 * c.attenuation);
        const double bankOffset = median(offsets);
        int checked = 0;
        for (const Comparison& c : results) {
            // Setting this variable prints every preset, also those skipped below. The level shown
            // has the bank's offset removed but not the 0.6 share of the attenuation.
            if (std::getenv("QV_SOUNDFONT_REPORT"))
                std::printf("%-32s alone %d silent %d cents %7.2f level %7.2f att %6.2f\n", c.name.c_str(), c.alone,
                            c.silent, c.cents, c.levelDifference - bankOffset, c.attenuation);
            if (!c.alone || c.silent) continue;
            // Looked up only after the `alone` and `silent` filter, and left out of `checked`. The
            // measured values are still printed, so a change in them can be seen.
            if (const Exception* e = exceptionFor(name, c.name)) {
                std::printf("%s %s: not checked (%s): %.2f cents, level %.2f dB\n", name, c.name.c_str(), e->reason,
                            c.cents, c.levelDifference - 0.6 * c.attenuation - bankOffset);
                continue;
            }
            ++checked;
            EXPECT_LE(std::fabs(c.cents), 5.0) << c.name;
            // For example, a difference of -8 dB with an attenuation of -10 and a bank offset of 1
            // leaves -8 + 6 - 1 = -3, which passes.
            EXPECT_LE(std::fabs(c.levelDifference - 0.6 * c.attenuation - bankOffset), 6.0) << c.name;
        }
        // Silent presets are skipped rather than failed, so this minimum catches a bank whose
        // renders are mostly missing.
        EXPECT_GT(checked, 50);
    }
}

}  // namespace
}  // namespace TQ
