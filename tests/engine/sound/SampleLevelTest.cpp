// One sine sounds equally loud whichever file brought it: a WAV sample, an XM, MOD or IT module,
// and each of them saved as a song archive and loaded again (the archive stores samples in its
// own audio form, so what a reload reads back differs from what the importer read). The renders
// go through the product's own render path, as qvtool play runs it.
#include "engine/core/Engine.h"
#include "engine/instruments/Sample.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "tests/engine/sound/SineModules.h"
#include "tools/SongRender.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

namespace TQ {
namespace {

namespace fs = std::filesystem;

constexpr double kLevelRate = 48000.0;

// The level (dB of the mean power over both channels) of each of the three notes, measured over
// rows 2 to 14 of each.
using Levels = std::array<double, 3>;

struct Played {
    Levels levels{};
    std::size_t onset = 0;  // the first frame louder than -60 dBFS
    std::string error;
};

Played play(const fs::path& path, const std::function<void(Engine&)>& prepare = nullptr) {
    Played p;
    Tools::SongPlayer player;
    if (!player.load(path.c_str(), kLevelRate, p.error, prepare)) return p;
    std::vector<float> left, right;
    std::size_t total = 0;
    player.play(
        [&](const float* l, const float* r, int frames) {
            left.insert(left.end(), l, l + frames);
            right.insert(right.end(), r, r + frames);
        },
        total);
    // The master compressor scales the sound by 1 / unityLevel (the sines stay far below that
    // level): the levels are read as they reached the master stage. The render drops its delay.
    while (p.onset < left.size() && std::fabs(left[p.onset]) < 1e-3f && std::fabs(right[p.onset]) < 1e-3f) ++p.onset;
    const double masterDb = 20.0 * std::log10(CompressorS::unityLevel());
    for (int note = 0; note < 3; ++note) {
        const auto from = static_cast<std::size_t>((16 * note + 2) * test::kSineRowSeconds * kLevelRate);
        const auto to = static_cast<std::size_t>((16 * note + 14) * test::kSineRowSeconds * kLevelRate);
        if (to > left.size()) {
            p.error = "the render ended early";
            return p;
        }
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) sum += 0.5 * (double(left[i]) * left[i] + double(right[i]) * right[i]);
        p.levels[static_cast<std::size_t>(note)] =
            10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30) + masterDb;
    }
    return p;
}

TEST(SampleLevels, OneSineIsEquallyLoudFromEveryFileFormAndAfterASaveAndReload) {
    const fs::path work = fs::path(QV_TEST_BUILD_DIR) / "sample-levels";
    fs::create_directories(work);
    test::Bytes{test::sineOctavesIt()}.write(work / "sine.it");
    test::Bytes{test::sineOctavesXm()}.write(work / "sine.xm");
    test::Bytes{test::sineOctavesMod()}.write(work / "sine.mod");
    test::Bytes{test::sineWav()}.write(work / "sine.wav");

    // The MOD importer pans its channels hard left and right, as the format's hardware did: every
    // form plays centred, so that the sample's level alone is compared.
    const auto centre = [](Engine& e) {
        for (auto& c : e.module->channels) c.panning = 32;
    };
    // The WAV form: the IT song with its sample replaced by the WAV file, looped as before.
    const std::string wav = (work / "sine.wav").string();
    const auto fromWav = [&](Engine& e) {
        centre(e);
        DUVorudSample& s = *e.module->instruments.sample(1);
        ASSERT_EQ(s.loadFile(wav.c_str()), DUVorudSample::kLoaded);
        s.loop.set(1, 0, test::kSineFrames);
    };
    struct Form {
        const char* name;
        const char* file;
        std::function<void(Engine&)> prepare;
    };
    const Form forms[] = {
        {"IT", "sine.it", centre},
        {"XM", "sine.xm", centre},
        {"MOD", "sine.mod", centre},
        {"WAV", "sine.it", fromWav},
    };
    // A centred half-scale sine at full volume: 0.25 x 45/64 on each side.
    const double peak = 0.25 * 45.0 / 64.0;
    const double expected = 10.0 * std::log10(peak * peak / 2.0);
    Levels first{};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const Played direct = play(work / form.file, form.prepare);
        ASSERT_TRUE(direct.error.empty()) << direct.error;
        if (&form == &forms[0]) first = direct.levels;
        // The render's first frame is the first row's: the note of row 0 sounds at once.
        EXPECT_LT(direct.onset, 48u) << "the first note sounds " << direct.onset << " frames into the render";
        const fs::path archive = work / (std::string(form.name) + ".zq");
        fs::remove(archive);
        Tools::SongPlayer saver;
        std::string error;
        ASSERT_TRUE(saver.load((work / form.file).c_str(), kLevelRate, error, [&](Engine& e) {
            form.prepare(e);
            ASSERT_TRUE(saveSong(e, archive.c_str(), 0x61));
        })) << error;
        const Played reloaded = play(archive);
        ASSERT_TRUE(reloaded.error.empty()) << reloaded.error;
        for (std::size_t note = 0; note < 3; ++note) {
            EXPECT_NEAR(direct.levels[note], expected, 0.1) << "note " << note;
            EXPECT_NEAR(direct.levels[note], first[note], 0.1) << "note " << note << " against the IT form";
            EXPECT_NEAR(reloaded.levels[note], direct.levels[note], 0.1) << "note " << note << " after a reload";
        }
    }
}

}  // namespace
}  // namespace TQ
