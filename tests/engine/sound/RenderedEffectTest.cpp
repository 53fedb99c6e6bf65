// Effect commands on rendered sines: a song is saved as an archive, rendered by `qvtool play` at
// 48 kHz, and each tick's window of the output is measured (frequency from zero crossings, level
// from the peak). The song plays a 480 Hz sine at tempo T and speed S with T x S = 720, so every
// tick is 1000 frames long.
#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace TQ {
namespace {

constexpr int kTick = 1000;
constexpr double kRate = 48000.0;

struct Render {
    std::vector<float> left;
    bool ok = false;
};

// Builds the song (row 0 plays key 60, the effects from row 1), saves it and renders it.
Render render(const std::string& name, int speed, const std::vector<const char*>& effects) {
    Render out;
    test::SongRig rig(48000.0f);
    Module& song = rig.song();
    song.speed = speed;
    song.tempo = 720.0 / speed;
    test::makeSine(song, 1, 100, 40, 48000.0);
    test::note(song, 0, 60, 1, 64);
    // Rows 0 .. 3 are all the measures need; the song (and its render) ends after them.
    song.pattern(0)->setRowCount(4);
    for (std::size_t i = 0; i < effects.size(); ++i) {
        DUVorudEffect& e = test::cellAt(song, static_cast<int>(i) + 1).effect;
        e.command = effects[i][0];
        e.high = effects[i][1];
        e.low = effects[i][2];
    }
    const std::filesystem::path dir = std::filesystem::path(QV_TEST_BUILD_DIR) / "effect-renders";
    std::filesystem::create_directories(dir);
    const std::string archive = (dir / (name + ".zq")).string();
    const std::string wav = (dir / (name + ".wav")).string();
    std::filesystem::remove(archive);
    if (!saveSong(rig.engine, archive.c_str(), 0x61)) return out;
    const std::string command = std::string("'") + QV_QVTOOL + "' play '" + archive + "' '" + wav + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return out;
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44) return out;
    // The master compressor scales the sound by 1 / unityLevel (the sine stays far below that
    // level): undone here, the ticks are measured as they were played. The render drops its delay.
    const std::size_t frames = (bytes.size() - 44) / 8;
    if (frames == 0) return out;
    out.left.resize(frames);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        std::memcpy(&out.left[i], &bytes[44 + 8 * i], 4);
        out.left[i] *= CompressorS::unityLevel();
    }
    out.ok = true;
    return out;
}

// The first tick of row 1.
std::size_t tickStart(int speed, int tick) { return static_cast<std::size_t>((speed + tick) * kTick); }

double frequencyInTick(const Render& r, int speed, int tick) {
    const std::size_t from = tickStart(speed, tick);
    return test::frequencyOf(r.left, from + 50, from + kTick - 20, kRate);
}

double cents(double ratio) { return 1200.0 * std::log2(ratio); }

TEST(RenderedEffects, F01RaisesEachActingTickByOneStep) {
    const Render r = render("f01", 6, {"F01", "F01"});
    ASSERT_TRUE(r.ok);
    // Wait 1: the row tick plays on, then each later tick of the row multiplies by 2^(1/192).
    EXPECT_NEAR(cents(frequencyInTick(r, 6, 0) / 480.0), 0.0, 1.0);
    for (const int t : {1, 2, 3, 4, 5, 7, 8, 9})
        EXPECT_NEAR(cents(frequencyInTick(r, 6, t) / frequencyInTick(r, 6, t - 1)), 100.0 / 16.0, 1.0) << "tick " << t;
    EXPECT_NEAR(cents(frequencyInTick(r, 6, 6) / frequencyInTick(r, 6, 5)), 0.0, 1.0) << "the next row tick waits";
}

TEST(RenderedEffects, H48SwingsFiftyCentsEachWayOverSixteenTicks) {
    const Render r = render("h48", 16, {"H48", "H00"});
    ASSERT_TRUE(r.ok);
    double high = -1e9, low = 1e9;
    for (int t = 0; t < 16; ++t) {
        const double c = cents(frequencyInTick(r, 16, t) / 480.0);
        high = std::max(high, c);
        low = std::min(low, c);
        // The period: tick t + 16 plays what tick t played.
        EXPECT_NEAR(c, cents(frequencyInTick(r, 16, t + 16) / 480.0), 2.0) << "tick " << t;
    }
    const double swing = cents(std::exp2(32.0 / 768.0));
    EXPECT_NEAR(high, swing, 2.0);
    EXPECT_NEAR(low, -swing, 2.0);
}

TEST(RenderedEffects, J37StepsThroughThreeAndSevenSemitones) {
    const Render r = render("j37", 6, {"J37"});
    ASSERT_TRUE(r.ok);
    const double expected[6] = {0, 300, 700, 0, 300, 700};
    for (int t = 0; t < 6; ++t) EXPECT_NEAR(cents(frequencyInTick(r, 6, t) / 480.0), expected[t], 1.0) << "tick " << t;
}

TEST(RenderedEffects, D0FLowersTheLevelAsTheVolumeFormulaGives) {
    const Render plain = render("plain", 6, {".00"});
    const Render slide = render("d0f", 6, {"D0F"});
    ASSERT_TRUE(plain.ok && slide.ok);
    // The level is linear in the cell volume; the comparison with the plain render cancels the
    // master level's glide. The last 400 frames of a tick are past the voice's gain ramp.
    const int volumes[4] = {49, 34, 19, 4};
    for (int t = 0; t < 4; ++t) {
        const std::size_t to = tickStart(6, t) + kTick, from = to - 400;
        const double ratio = test::peakOf(slide.left, from, to) / test::peakOf(plain.left, from, to);
        EXPECT_NEAR(20.0 * std::log10(ratio), 20.0 * std::log10(volumes[t] / 64.0), 0.1) << "tick " << t;
    }
}

}  // namespace
}  // namespace TQ
