// FastTracker 2 sample offsets, rendered through qvtool play: 9xx starts a note xx * 256 frames
// into its sample, and an offset at or past the sample's end sounds nothing. The sample is 4096
// frames of silence, then 4096 of a sine, played one-shot at C-4 (8363 Hz: 4096 frames last
// 4.1 rows of 0.12 s). Row 0 starts at 910 (the sine at once), row 4 at 920 (the end: silence,
// and the note before is gone), row 8 at 908 (2048 frames of silence first, then the sine).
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

constexpr std::size_t kOffsetRowFrames = 5760;  // speed 6 at 125 beats a minute, 48 kHz
constexpr int kOffsetHalf = 4096;               // frames of silence, then of sine

std::vector<unsigned char> offsetXm() {
    test::Bytes f;
    test::xmHeader(f, 1, "offsets");
    test::Bytes packed;
    for (int r = 0; r < 16; ++r) {
        const int offset = r == 0 ? 0x10 : r == 4 ? 0x20 : r == 8 ? 0x08 : 0;
        if (offset == 0) {
            packed.u8(0x80);
            continue;
        }
        packed.u8(0x80 | 0x01 | 0x02 | 0x08 | 0x10), packed.u8(49), packed.u8(1), packed.u8(0x09), packed.u8(offset);
    }
    f.u32(9), f.u8(0), f.u16(16), f.u16(static_cast<int>(packed.b.size()));
    f.b.insert(f.b.end(), packed.b.begin(), packed.b.end());
    const std::size_t instrument = f.b.size();
    f.u32(263), f.text("half sine", 22), f.u8(0), f.u16(1), f.u32(40);
    f.zeros(instrument + 263 - f.b.size());  // every key plays sample 0; no envelopes
    f.u32(4 * kOffsetHalf), f.u32(0), f.u32(0);
    f.u8(64), f.u8(0), f.u8(0x10), f.u8(128), f.u8(0), f.u8(0);  // volume, finetune, 16-bit one-shot, centred
    f.text("half sine", 22);
    int last = 0;
    for (int i = 0; i < 2 * kOffsetHalf; ++i) {
        const int v = i < kOffsetHalf ? 0 : test::sineFrame(i - kOffsetHalf);
        f.u16(static_cast<std::uint16_t>(v - last));
        last = v;
    }
    return f.b;
}

// The level (dB of the mean power over both channels) of each row of the render.
std::vector<double> offsetRowLevels(const fs::path& work) {
    const fs::path module = work / "offsets.xm";
    test::Bytes{offsetXm()}.write(module);
    return test::playedRowLevels(QV_QVTOOL, module, kOffsetRowFrames);
}

TEST(XmSampleOffset, NotesStartAtTheirOffsetsFrameAndOffsetsPastTheEndSoundNothing) {
    const fs::path work = fs::path(QV_TEST_BUILD_DIR) / "xm-sample-offset";
    fs::create_directories(work);
    const std::vector<double> levels = offsetRowLevels(work);
    ASSERT_GE(levels.size(), 11u);
    EXPECT_GT(levels[0], -30.0) << "910 starts on the sine";
    EXPECT_GT(levels[3], -30.0) << "the sine lasts four rows";
    EXPECT_LT(levels[4], -40.0) << "920 is the end: the note before is cut";
    for (int r = 5; r < 8; ++r)
        EXPECT_LT(levels[static_cast<std::size_t>(r)], -100.0) << "and nothing sounds; row " << r;
    EXPECT_LT(levels[8], -100.0) << "908 starts in the silence";
    EXPECT_GT(levels[10], -30.0) << "and reaches the sine two rows on";
}

}  // namespace
}  // namespace TQ
