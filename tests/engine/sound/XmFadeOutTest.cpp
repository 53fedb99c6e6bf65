// A FastTracker 2 instrument's fade-out, rendered through qvtool play: a released note falls
// silent after 32768 / fade-out ticks, as in the tracker (the engine fades from 1024 a tick, so
// the importer divides by 32). The module plays the sine on one channel from row 0 and releases
// it on row 8; its volume envelope holds on tick 0 and ends a tick after the release.
#include "tests/engine/sound/PlayedRowLevels.h"
#include "tests/engine/sound/SineModules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TQ {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReleaseRowFrames = 5760;  // speed 6 at 125 beats a minute, 48 kHz
constexpr int kReleaseRow = 8;

std::vector<unsigned char> fadingSineXm(int fadeOut) {
    test::Bytes f;
    test::xmHeader(f, 1, "fading sine");
    test::Bytes packed;
    for (int r = 0; r < 64; ++r) {
        if (r == 0) packed.u8(0x80 | 0x01 | 0x02), packed.u8(49), packed.u8(1);
        else if (r == kReleaseRow) packed.u8(0x80 | 0x01), packed.u8(97);  // key off
        else packed.u8(0x80);
    }
    f.u32(9), f.u8(0), f.u16(64), f.u16(static_cast<int>(packed.b.size()));
    f.b.insert(f.b.end(), packed.b.begin(), packed.b.end());
    const std::size_t instrument = f.b.size();
    f.u32(263), f.text("sine", 22), f.u8(0), f.u16(1), f.u32(40);
    f.zeros(96);                                                             // every key plays sample 0
    f.u16(0), f.u16(64), f.u16(1), f.u16(64), f.zeros(40);                   // volume envelope: two points at 64
    f.zeros(48);                                                             // no panning envelope
    f.u8(2), f.u8(0), f.u8(0), f.u8(0), f.u8(0), f.u8(0), f.u8(0), f.u8(0);  // counts, sustain on point 0
    f.u8(0x01 | 0x02), f.u8(0);                                              // volume envelope on, sustained
    f.zeros(4), f.u16(fadeOut), f.zeros(2);
    f.zeros(instrument + 263 - f.b.size());
    f.u32(test::kSineFrames * 2), f.u32(0), f.u32(test::kSineFrames * 2);
    f.u8(64), f.u8(0), f.u8(0x01 | 0x10), f.u8(128), f.u8(0), f.u8(0);  // volume, finetune, 16-bit looped, centred
    f.text("sine", 22);
    int last = 0;
    for (int i = 0; i < test::kSineFrames; ++i) {
        f.u16(static_cast<std::uint16_t>(test::sineFrame(i) - last));
        last = test::sineFrame(i);
    }
    return f.b;
}

// The level (dB of the mean power over both channels) of each row of the render.
std::vector<double> rowLevels(const fs::path& work, int fadeOut) {
    const fs::path module = work / ("fade-" + std::to_string(fadeOut) + ".xm");
    test::Bytes{fadingSineXm(fadeOut)}.write(module);
    return test::playedRowLevels(QV_QVTOOL, module, kReleaseRowFrames);
}

TEST(XmFadeOut, AReleasedNoteFallsSilentAsManyTicksAfterItsReleaseAs32768OverItsFadeOut) {
    const fs::path work = fs::path(QV_TEST_BUILD_DIR) / "xm-fade-out";
    fs::create_directories(work);
    struct Case {
        int fadeOut;
        int lastSounding, firstSilent;  // rows
    };
    // 1024: 32 ticks (5.3 rows) after the envelope ends; 256: 128 ticks (21.3 rows).
    for (const Case c : {Case{1024, kReleaseRow + 4, kReleaseRow + 6}, Case{256, kReleaseRow + 19, kReleaseRow + 22}}) {
        SCOPED_TRACE("fade-out " + std::to_string(c.fadeOut));
        const std::vector<double> levels = rowLevels(work, c.fadeOut);
        ASSERT_GT(levels.size(), static_cast<std::size_t>(c.firstSilent));
        EXPECT_GT(levels[static_cast<std::size_t>(c.lastSounding)], -80.0);
        EXPECT_LT(levels[static_cast<std::size_t>(c.firstSilent)], -100.0);
    }
}

}  // namespace
}  // namespace TQ
