// An IT file's global and mixing volumes set the level `qvtool play` renders it at: files that
// differ only in those header bytes differ in level by the ratio of the volumes. An XM file's
// writer sets it, and for one writer its header's channel count. Each render plays the sine
// module's first note; its level is read over rows 2 to 14.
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

constexpr double kPlayRate = 48000.0;

// The level (dB of the mean power over both channels) of the first note of a sine module, as
// qvtool play renders it; NaN when the render fails.
double renderedLevel(const fs::path& work, const std::string& file, const std::vector<unsigned char>& image) {
    const fs::path module = work / file, wav = work / (file + ".wav");
    test::Bytes{image}.write(module);
    const std::string command =
        std::string("'") + QV_QVTOOL + "' play '" + module.string() + "' '" + wav.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return std::nan("");
    std::ifstream in(wav, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A 44-byte header, then interleaved float frames.
    const auto from = static_cast<std::size_t>(2 * test::kSineRowSeconds * kPlayRate);
    const auto to = static_cast<std::size_t>(14 * test::kSineRowSeconds * kPlayRate);
    if (bytes.size() < 44 + 8 * to) return std::nan("");
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        float v[2];
        std::memcpy(v, &bytes[44 + 8 * i], sizeof v);
        sum += 0.5 * (double(v[0]) * v[0] + double(v[1]) * v[1]);
    }
    return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

TEST(HeaderVolumeLevel, FilesThatDifferOnlyInTheirGlobalOrMixingVolumePlayThatMuchLouderOrQuieter) {
    const fs::path work = fs::path(QV_TEST_BUILD_DIR) / "header-volume-levels";
    fs::create_directories(work);
    const auto renderIt = [&](int global, int mix) {
        const std::string name = "sine-" + std::to_string(global) + "-" + std::to_string(mix) + ".it";
        return renderedLevel(work, name, test::sineOctavesIt(1, global, mix));
    };
    const double unity = renderIt(128, 48);
    ASSERT_TRUE(std::isfinite(unity));
    struct Case {
        int global, mix;
    };
    // Halves and doubles land on whole decibels of the song's level; 100 of 128 lies between
    // them and needs the gain as well.
    for (const Case c : {Case{64, 48}, Case{100, 48}, Case{128, 96}, Case{64, 96}}) {
        SCOPED_TRACE("global " + std::to_string(c.global) + ", mixing " + std::to_string(c.mix));
        const double expected = 20.0 * std::log10(c.global / 128.0 * c.mix / 48.0);
        EXPECT_NEAR(expected, renderIt(c.global, c.mix) - unity, 0.05);
    }
}

TEST(HeaderVolumeLevel, XmFilesPlayAtTheirWritersLevelForTheirHeadersChannelCount) {
    const fs::path work = fs::path(QV_TEST_BUILD_DIR) / "header-volume-levels";
    fs::create_directories(work);
    const auto render = [&](const std::string& file, int channels, const char* name, const char* tracker) {
        return renderedLevel(work, file, test::sineOctavesXm(channels, name, tracker));
    };
    const double other = render("sine-other.xm", 2, "sine octaves", "");
    ASSERT_TRUE(std::isfinite(other));
    // FastTracker 2 pads both names with spaces: 3 dB up, in two channels as in 32.
    const char* tracker = "FastTracker v2.00   ";
    const double own2 = render("sine-ft2-2.xm", 2, "sine octaves        ", tracker);
    EXPECT_NEAR(10.0 * std::log10(2.0), own2 - other, 0.05);
    EXPECT_NEAR(own2, render("sine-ft2-32.xm", 32, "sine octaves        ", tracker), 0.05);
    // A writer that borrowed the name (zeros after the song's name): 5.89 dB quieter in 32
    // channels than in two.
    const double borrowed2 = render("sine-borrowed-2.xm", 2, "sine octaves", tracker);
    EXPECT_NEAR(-3.52, borrowed2 - other, 0.05);
    EXPECT_NEAR(-9.41 + 3.52, render("sine-borrowed-32.xm", 32, "sine octaves", tracker) - borrowed2, 0.05);
}

}  // namespace
}  // namespace TQ
