// Imported instruments played through a whole engine: an SFZ region's volume, whatever its text,
// leaves every output sample finite and the note no louder than the format's loudest volume.
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "tests/engine/instruments/AudioTestSupport.h"
#include "tests/engine/sound/SineSong.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace TQ {
namespace {

constexpr float kRate = 48000.0f;

// A second of a 16-bit sine at half of full scale.
std::vector<std::uint8_t> sineWav() {
    test::WavBuilder w;
    const int frames = static_cast<int>(kRate);
    w.header(1, 1, static_cast<std::uint32_t>(kRate), 16).chunk("data", static_cast<std::uint32_t>(frames * 2));
    for (int i = 0; i < frames; ++i) w.sample(static_cast<std::int32_t>(16384.0 * std::sin(i * 0.05)), 2);
    return w.close().bytes;
}

// The output of key 60 played for a second by the SFZ text's instrument; the import's result
// in `result`.
struct SfzRender {
    SfzRender(const test::ScratchFolder& folder, const char* text) : rig(kRate) {
        const std::string path = folder.file("v.sfz");
        test::writeFile(path, std::vector<std::uint8_t>(text, text + std::strlen(text)));
        Module& song = rig.song();
        result = song.instruments.instrumentAt(0)->importFile(path.c_str(), song.instruments, 0);
        test::note(song, 0, 60);
        rig.start();
        rig.run(static_cast<int>(kRate));
    }
    int nonFinite() const {
        int count = 0;
        for (const std::vector<float>* channel : {&rig.left, &rig.right})
            for (const float v : *channel) count += !std::isfinite(v);
        return count;
    }
    float peak() const {
        return std::max(test::peakOf(rig.left, 0, rig.left.size()), test::peakOf(rig.right, 0, rig.right.size()));
    }
    test::SongRig rig;
    int result = 0;
};

TEST(ImportedInstrumentPlayback, AnSfzVolumeBeyondItsRangeOrNoNumberPlaysFiniteAndBounded) {
    test::ScratchFolder folder("SfzPlayback");
    test::writeFile(folder.file("a.wav"), sineWav());
    const SfzRender plain(folder, "<region> sample=a.wav");
    ASSERT_EQ(plain.result, 2);
    ASSERT_GT(plain.peak(), 0.01f) << "the note sounds";
    const struct {
        const char* text;
        double decibels;  // the level the note plays at, against the plain region's
    } cases[] = {
        {"<region> sample=a.wav volume=nan", 0.0},
        {"<region> sample=a.wav volume=-nan", 0.0},
        {"<region> sample=a.wav volume=800", 6.0},
        {"<region> sample=a.wav volume=inf", 6.0},
        {"<group> volume=800\n<region> sample=a.wav volume=nan", 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SfzRender render(folder, c.text);
        ASSERT_EQ(render.result, 2);
        EXPECT_EQ(render.nonFinite(), 0);
        EXPECT_NEAR(render.peak(), plain.peak() * std::pow(10.0, c.decibels / 20.0), plain.peak() * 0.02);
    }
}

}  // namespace
}  // namespace TQ
